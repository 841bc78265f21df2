// Any bytes as a document feed file: the reader returns a verdict, and every document
// it accepts answers each of its keys, numbers and image paths, round and round.
#include <cmath>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_temp_file.h"
#include "virtual_device/core/feed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static kx72::fuzz::TempFile file(".ini");
    file.Write(data, size);
    kx72::virt::Feed feed;
    std::string error;
    if (!feed.Load(file.path(), &error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    const size_t rounds = feed.loop() ? 2 * feed.size() + 1 : feed.size() + 1;
    for (size_t i = 0; i < rounds; ++i) {
        const kx72::virt::FeedDocument* document = feed.Next();
        if (document == nullptr) {
            if (feed.loop() && !feed.empty()) std::abort();  // a looping feed never runs dry
            break;
        }
        for (const auto& [key, value] : document->keys) {
            if (document->Get(key) != value) std::abort();
            (void)document->GetNumber(key, 1.0);
        }
        const double width = document->GetNumber("WIDTH_MM", 175);
        (void)std::isfinite(width);
        (void)document->ImagePath("FRONT");
        (void)document->ImagePath("REAR");
        if (document->Fault().empty()) std::abort();
    }
    return 0;
}
