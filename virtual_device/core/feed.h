// The document feed of a virtual device: the documents an operator would put in,
// read from an ini file with one section per document, in file order:
//
//   [FEED]        optional; LOOP=0 leaves the input empty after the last document
//   [cheque1]     any other section is one document
//   FRONT=front.jpg   REAR=rear.tif   (JPEG or TIFF, relative to the feed file)
//   WIDTH_MM=175  HEIGHT_MM=80        (size on paper)
//   REAR_WIDTH_MM=  REAR_HEIGHT_MM=   (a rear of its own size; default the front's)
//   SKEW=1.5                          (placed at an angle, degrees clockwise, up to +-3)
//   CODELINE=...  STRIPE=...          (MICR line, passbook stripe data)
//   FAULT=none|nodoc|jam|scanerror|state4|state5|micrerror|shortreply|overflow|hang|
//         rearflag|nowidth|slow|deadpipe|unplug|blankrear|streak
//   MICRFONT=E13B|CMC7  FEEDER=0      (codeline font; a Plus model's hand feed)
//
// Every key of a section is kept (upper-cased name) so that each device of the
// kit (scanner, printer) takes the keys it knows; a key no device knows is kept too,
// and named in warnings() (a misspelt key would otherwise go unnoticed). Without a
// feed file a device uses its built-in sample documents.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kx72::virt {

struct FeedDocument {
    std::string name;                         // section name
    std::map<std::string, std::string> keys;  // KEY (upper case) -> value as written
    std::filesystem::path base_dir;           // folder of the feed file

    // Value of `key` (upper case), or `fallback` when absent.
    std::string Get(const std::string& key, const std::string& fallback = {}) const;
    double GetNumber(const std::string& key, double fallback) const;
    // An image key (FRONT, REAR) resolved against the feed folder; empty when absent.
    std::filesystem::path ImagePath(const std::string& key) const;
    std::string Fault() const;  // FAULT in lower case, "none" when absent or empty
};

class Feed {
  public:
    // Reads `path`. On failure returns false with a reason in `error`. Only a regular
    // file of at most 1 MiB is read (fileio::ReadRegularFile): a device, a FIFO or
    // anything larger is refused at once.
    bool Load(const std::filesystem::path& path, std::string* error);
    // Adopts documents made in code (the built-in samples); loops.
    void Assign(std::vector<FeedDocument> documents, bool loop);

    // The next document in feed order, or nullptr when the feed is exhausted.
    const FeedDocument* Next();
    bool empty() const { return documents_.empty(); }
    std::size_t size() const { return documents_.size(); }
    bool loop() const { return loop_; }
    // "feed.ini [cheque2]: unknown key SKEWW", one per key no device knows.
    const std::vector<std::string>& warnings() const { return warnings_; }

  private:
    std::vector<FeedDocument> documents_;
    std::size_t cursor_ = 0;
    bool loop_ = true;
    std::vector<std::string> warnings_;
};

}  // namespace kx72::virt
