#include "scanner_lib/files/pdf_builder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>

#include "scanner_lib/files/jpeg_header.h"
#include "scanner_lib/files/output_file.h"
#include "scanner_lib/files/tiff_support.h"
#include "scanner_lib/frame/result_codes.h"

namespace kx72 {
namespace {

// A JPEG page is read in blocks of this size: the first holds the headers of any
// ordinary file, the rest follows block by block through the same buffer (small
// enough to be kept by the allocator: a fresh large buffer for each page would cost
// more in page faults than the copy itself).
constexpr size_t kJpegBlock = 64 * 1024;
// "c": libtiff must not chop a large uncompressed strip into smaller ones on
// reading; the page takes the strip exactly as the file stores it.
constexpr const char* kTiffReadMode = "rc";

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats twice: the first pass only measures, the second fills a string of that length. The first
// pass uses up `args`, hence the copy taken before it. A formatting error gives an empty string.
std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? size_t(length) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

// Colour space by number of components: 1 (and any other count) grey, 3 RGB,
// 4 CMYK as JPEG encoders write it (inverted).
struct ColourSpace {
    int index;
    const char* text;
};
// The text is spliced in right after "/ColorSpace/" in the image dictionary, which is how the CMYK
// entry can bring its Decode array along. The index is what WritePage returns on success, so it
// must never be negative.
ColourSpace ColourSpaceOf(int components) {
    if (components == 3) return {1, "DeviceRGB"};
    if (components == 4) return {2, "DeviceCMYK/Decode [ 1 0 1 0 1 0 1 0 ] "};
    return {0, "DeviceGray"};
}

// Objects 1 to 3 are the catalog, the document information and the page tree; after them each page
// takes three numbers in a row. Page 0 has 4, 5 and 6, page 1 has 7, 8 and 9.
int ObjectOfPage(size_t i) {
    return int(3 * i + 4);
}
int ObjectOfContents(size_t i) {
    return int(3 * i + 5);
}
int ObjectOfImage(size_t i) {
    return int(3 * i + 6);
}

// Gives the image object up to and including "stream" and its line end, so the caller must write
// exactly `dataLength` bytes of image data next. For TIFF pages the compression tag picks the
// filter.
std::string ImageDictionary(const PdfPage& page, int object, const char* colourSpace,
                            uint64_t dataLength) {
    const long length = static_cast<long>(dataLength);
    if (page.kind == PageKind::Jpeg)
        return Format(
            "%d 0 obj<</Type/XObject/Subtype/Image/Width %ld /Height %ld /BitsPerComponent %ld "
            "/Filter/DCTDecode/ColorSpace/%s/Length %ld >>stream\r\n",
            object, page.width, page.height, page.bitsPerComponent, colourSpace, length);
    switch (page.compression) {
        // Group 4 fax data: K -1 selects that coding, and Columns and Rows give the decoder the
        // image size, which the data itself doesn't carry.
        case 4:
            return Format(
                "%d 0 obj<</Type/XObject/Subtype/Image/Width %ld /Height %ld /BitsPerComponent "
                "%ld /BlackIs1 true /Filter[/CCITTFaxDecode] /DecodeParms[<</K -1/Columns "
                "%d/Rows %d>>]/ColorSpace/%s/Length %ld >>stream\r\n",
                object, page.width, page.height, page.bitsPerComponent, int(page.width),
                int(page.height), colourSpace, length);
        case 7:
            // RGB components are stored as they are: no colour transform when decoding.
            return Format(
                "%d 0 obj<</Type/XObject/Subtype/Image/Width %ld /Height %ld /BitsPerComponent "
                "%ld /BlackIs1 true /Filter/DCTDecode %s/ColorSpace/%s/Length %ld >>stream\r\n",
                object, page.width, page.height, page.bitsPerComponent,
                page.photometric == PHOTOMETRIC_RGB ? "/DecodeParms<</ColorTransform 0>> " : "",
                colourSpace, length);
        // Uncompressed samples: no filter is named, so a viewer takes the bytes as they are.
        default:
            return Format(
                "%d 0 obj<</Type/XObject/Subtype/Image/Width %ld /Height %ld /BitsPerComponent "
                "%ld /BlackIs1 true /ColorSpace/%s/Length %ld >>stream\r\n",
                object, page.width, page.height, page.bitsPerComponent, colourSpace, length);
    }
}

// A file descriptor closed when it goes out of scope.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// Reads exactly `length` bytes; false when the file ends sooner or fails.
bool ReadFully(int fd, uint8_t* out, size_t length) {
    while (length > 0) {
        const ssize_t got = ::read(fd, out, length);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        length -= size_t(got);
    }
    return true;
}

// The checks of a JPEG page on the file's first `available` bytes (of `fileSize`):
// as ReadJpegPage returns them.
int CheckJpegHeader(const uint8_t* data, size_t available, uint64_t fileSize, JpegHeader* header) {
    MemorySource source(data, available);
    const int read = ReadJpegHeader(source, header);
    if (read != KX_OK) return read;
    // A header whose image could not be coded in the bytes there are, or that the
    // decoder refuses, would give a page no viewer can show.
    if (fileSize < MinimumJpegDataBytes(header->width, header->height)) return KX_ERR_FILE_READ;
    return DecoderAcceptsJpegHeader(data, available) ? KX_OK : KX_ERR_FILE_READ;
}

// A JPEG file opened as a page: its first bytes in `head` (kJpegBlock, or as many
// more as its headers take), checked. Returns as ReadJpegPage; on success `fd`
// stands at the end of `head`. The checks pass on the first bytes only when they
// would on the whole file; failing, they are made again on twice as many bytes,
// up to the whole file, whose result is the page's.
int OpenJpegPage(const std::string& path, PdfPage* page, std::vector<uint8_t>* head, int* fd) {
    // Non-blocking: a FIFO at the name must not hold the open up; it is refused below.
    const int opened = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    *fd = opened;
    struct stat info {};
    if (opened < 0 || ::fstat(opened, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0)
        return KX_ERR_FILE_WRITE;
    const uint64_t size = uint64_t(info.st_size);
    head->resize(size_t(std::min<uint64_t>(size, kJpegBlock)));
    if (!ReadFully(opened, head->data(), head->size())) return KX_ERR_FILE_READ;
    JpegHeader header;
    int checked = CheckJpegHeader(head->data(), head->size(), size, &header);
    while (checked != KX_OK && head->size() < size) {  // headers beyond what was read
        const size_t had = head->size();
        head->resize(size_t(std::min<uint64_t>(size, 2 * uint64_t(had))));
        if (!ReadFully(opened, head->data() + had, head->size() - had)) return KX_ERR_FILE_READ;
        checked = CheckJpegHeader(head->data(), head->size(), size, &header);
    }
    if (checked != KX_OK) return checked;
    page->kind = PageKind::Jpeg;
    page->path = path;
    page->dataLength = size;
    page->width = header.width;
    page->height = header.height;
    page->bitsPerComponent = header.precision;
    page->components = header.components;
    page->resolution = header.resolution;
    return KX_OK;
}

}  // namespace

// Goes by the text after the last dot, in any letter case: "a.b.JpG" is a JPEG. A name without a
// dot is compared whole, so "tif" alone counts as TIFF.
PageKind KindOfFile(std::string_view name) {
    const size_t dot = name.rfind('.');
    std::string extension(dot == std::string_view::npos ? name : name.substr(dot + 1));
    // toupper is undefined for negative values, which a plain char above 127 may be; hence the
    // cast to unsigned char.
    for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (extension == "JPG" || extension == "JPEG") return PageKind::Jpeg;
    if (extension == "TIF" || extension == "TIFF") return PageKind::Tiff;
    return PageKind::Unknown;
}

int ReadJpegPage(const std::string& path, PdfPage* page) {
    std::vector<uint8_t> head;
    int fd = -1;
    const int read = OpenJpegPage(path, page, &head, &fd);
    Descriptor closer(fd);
    return read;
}

namespace {

// Whether the tags describe an image that the strip's bytes can hold and a PDF can
// show: 1, -9 for a sample size the page's image has no form for, -4 for tags that
// contradict each other or a strip too short for the image (uncompressed: every
// row's bytes; Group 4: at least one bit a row; JPEG: MinimumJpegDataBytes).
int CheckTiffStrip(uint16_t compression, uint16_t bits, uint16_t samples, uint32_t width,
                   uint32_t height, uint64_t stripBytes) {
    // Zero bits would make `rowBytes` below 0 and the division by it fail. The caller has already
    // refused a zero width for the same reason.
    if (bits == 0 || samples == 0) return KX_ERR_FILE_READ;
    switch (compression) {
        case COMPRESSION_NONE: {
            if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
                return KX_ERR_UNSUPPORTED_COMPRESSION;
            // Counts other than 3 and 4 are measured as one component, matching ColourSpaceOf,
            // which shows them as grey.
            const uint64_t components = samples == 3 || samples == 4 ? samples : 1;
            // Rows are padded to whole bytes: 1001 pixels of 1 bit take (1001 + 7) / 8 = 126
            // bytes. Dividing the strip by the row size, rather than multiplying rows by it, can't
            // overflow.
            const uint64_t rowBytes = (uint64_t(width) * bits * components + 7) / 8;
            return stripBytes / rowBytes < height ? KX_ERR_FILE_READ : KX_OK;
        }
        case COMPRESSION_CCITTFAX4:
            if (bits != 1 || samples != 1) return KX_ERR_FILE_READ;
            // Rounded up: 100 rows need at least 13 bytes.
            return stripBytes < (uint64_t(height) + 7) / 8 ? KX_ERR_FILE_READ : KX_OK;
        default:  // JPEG
            if (bits != 8) return KX_ERR_UNSUPPORTED_COMPRESSION;
            return stripBytes < MinimumJpegDataBytes(long(width), long(height)) ? KX_ERR_FILE_READ
                                                                                : KX_OK;
    }
}

// Reads a TIFF page as ReadTiffPage does, and with `strip` also its strip as stored,
// from the same opening. A JPEG strip that leaves its tables to the file's
// JPEGTables gets them put in front, so that it is a complete JPEG stream: the
// tables without their end marker, then the strip without its start marker.
int LoadTiffPage(const std::string& path, PdfPage* page, std::vector<uint8_t>* strip) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return KX_ERR_FILE_WRITE;
    const uint64_t fileSize = uint64_t(info.st_size);
    TiffHandle tif = OpenTiff(path.c_str(), kTiffReadMode);
    if (!tif) return KX_ERR_FILE_WRITE;
    uint32_t width = 0, height = 0;
    uint16_t compression = 1, bits = 1, samples = 1, unit = RESUNIT_INCH;
    float xResolution = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_RESOLUTIONUNIT, &unit);
    TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, &xResolution);
    if (TIFFNumberOfStrips(tif.get()) != 1) return KX_ERR_NOT_IMPLEMENTED;
    if (compression != COMPRESSION_NONE && compression != COMPRESSION_CCITTFAX4 &&
        compression != COMPRESSION_JPEG)
        return KX_ERR_UNSUPPORTED_COMPRESSION;
    uint64_t* counts = nullptr;
    uint64_t* offsets = nullptr;
    if (!TIFFGetField(tif.get(), TIFFTAG_STRIPBYTECOUNTS, &counts) || counts == nullptr ||
        counts[0] == 0 || width == 0 || height == 0)
        return KX_ERR_FILE_WRITE;
    if (!TIFFGetField(tif.get(), TIFFTAG_STRIPOFFSETS, &offsets) || offsets == nullptr ||
        offsets[0] > fileSize || counts[0] > fileSize - offsets[0])
        return KX_ERR_FILE_READ;
    const int shape = CheckTiffStrip(compression, bits, samples, width, height, counts[0]);
    if (shape != KX_OK) return shape;

    page->kind = PageKind::Tiff;
    page->path = path;
    page->dataLength = counts[0];
    page->width = long(width);
    page->height = long(height);
    page->bitsPerComponent = bits;
    page->components = samples;
    page->compression = compression;
    uint16_t photometric = 0;
    if (TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric)) page->photometric = photometric;
    uint32_t tablesSize = 0;
    const uint8_t* tables = nullptr;
    if (compression == COMPRESSION_JPEG &&
        TIFFGetField(tif.get(), TIFFTAG_JPEGTABLES, &tablesSize, &tables) && tables != nullptr &&
        tablesSize >= 4 && tables[0] == 0xFF && tables[1] == 0xD8 &&
        tables[tablesSize - 2] == 0xFF && tables[tablesSize - 1] == 0xD9)
        page->jpegTables.assign(tables, tables + tablesSize);
    // Truncated like the integer it becomes; NaN and out-of-range values count as none.
    const double dpi = xResolution >= 1 && xResolution < 1e6 ? double(xResolution) : 0;
    page->resolution = unit == RESUNIT_INCH ? int(dpi) : 96;
    if (page->resolution < 1) page->resolution = 72;
    if (strip == nullptr) return KX_OK;

    std::vector<uint8_t> stored(page->dataLength);
    const tmsize_t size = static_cast<tmsize_t>(stored.size());
    if (TIFFReadRawStrip(tif.get(), 0, stored.data(), size) != size) return KX_ERR_FILE_READ;
    const std::vector<uint8_t>& shared = page->jpegTables;
    if (shared.empty() || stored.size() < 2 || stored[0] != 0xFF || stored[1] != 0xD8) {
        *strip = std::move(stored);
        return KX_OK;
    }
    strip->assign(shared.begin(), shared.end() - 2);
    strip->insert(strip->end(), stored.begin() + 2, stored.end());
    return KX_OK;
}

}  // namespace

int ReadTiffPage(const std::string& path, PdfPage* page) {
    return LoadTiffPage(path, page, nullptr);
}

bool PdfDocument::Begin(const char* outputPath, size_t pageCount) {
    pageCount_ = pageCount;
    added_ = 0;
    offsets_.assign(3 * pageCount + 4, 0);
    if (!out_.Create(outputPath)) return false;
    static const char kHead[] = "%PDF-1.4]\r%\xFF\xEE\xDD\xCC\r";
    out_.Write(kHead, sizeof kHead - 1);
    offsets_[1] = out_.written();
    out_.WriteText("1 0 obj<</Type/Catalog/Pages 3 0 R >>endobj\r");
    offsets_[2] = out_.written();
    out_.WriteText(Format("2 0 obj<</Title (%s)\r/Author (%s)>>endobj\r", " - ", " - "));
    offsets_[3] = out_.written();
    std::string tree = Format("3 0 obj<</Type/Pages/Count %d /Kids [ ", int(pageCount));
    for (size_t i = 0; i < pageCount; ++i) tree += Format("%d 0 R ", ObjectOfPage(i));
    out_.WriteText(tree + "] >>endobj\r");
    return out_.ok();
}

int PdfDocument::AddPage(const std::string& path, PageKind kind) {
    if (added_ >= pageCount_) return KX_ERR_FILE_WRITE;
    PdfPage page;
    int fd = -1;
    const int read = kind == PageKind::Jpeg   ? OpenJpegPage(path, &page, &data_, &fd)
                     : kind == PageKind::Tiff ? LoadTiffPage(path, &page, &data_)
                                              : KX_ERR_FILE_OPEN;
    Descriptor closer(fd);
    if (read != KX_OK) {
        Discard();
        return read;
    }
    const size_t i = added_++;
    const long pageWidth = page.width * 72 / page.resolution;
    const long pageHeight = page.height * 72 / page.resolution;
    const char* name = kind == PageKind::Jpeg ? "file.jpg" : "file.tif";
    offsets_[ObjectOfPage(i)] = out_.written();
    out_.WriteText(Format(
        "%d 0 obj<</Type/Page/Parent %d 0 R /MediaBox [ 0 0 %ld %ld ] "
        "/Resources<</XObject<</%s %d 0 R >>>>/Contents %d 0 R>>endobj\r",
        ObjectOfPage(i), 3, pageWidth, pageHeight, name, ObjectOfImage(i), ObjectOfContents(i)));
    const std::string contents =
        Format("q\r%ld 0 0 %ld 0 0 cm\r/%s Do\rQ\r", pageWidth, pageHeight, name);
    offsets_[ObjectOfContents(i)] = out_.written();
    // "stream" ends with CR LF: a carriage return alone is no line end after it.
    out_.WriteText(Format("%d 0 obj<</Length %d>>stream\r\n%sendstream\rendobj\r",
                          ObjectOfContents(i), int(contents.size()), contents.c_str()));
    const ColourSpace colourSpace = ColourSpaceOf(page.components);
    offsets_[ObjectOfImage(i)] = out_.written();
    const uint64_t length = kind == PageKind::Jpeg ? page.dataLength : data_.size();
    out_.WriteText(ImageDictionary(page, ObjectOfImage(i), colourSpace.text, length));
    out_.Write(data_.data(), data_.size());
    // The rest of a JPEG larger than its first block, block by block.
    for (uint64_t left = length - data_.size(); left > 0 && out_.ok();) {
        data_.resize(size_t(std::min<uint64_t>(left, kJpegBlock)));
        if (!ReadFully(fd, data_.data(), data_.size())) {
            Discard();
            return KX_ERR_FILE_READ;
        }
        out_.Write(data_.data(), data_.size());
        left -= data_.size();
    }
    out_.WriteText("\rendstream\rendobj\r");
    return colourSpace.index;
}

bool PdfDocument::Finish() {
    if (!out_.ok() || added_ != pageCount_) {
        Discard();
        return false;
    }
    const uint64_t xref = out_.written();
    std::string table = Format("xref\r0 %d\r0000000000 65535 f\r\n", int(offsets_.size()));
    for (size_t object = 1; object < offsets_.size(); ++object)
        table += Format("%010ld 00000 n\r\n", static_cast<long>(offsets_[object]));
    table += Format("trailer\r<</Size %d /Root 1 0 R /Info 2 0 R >>\rstartxref\r%ld\r%%%%EOF",
                    int(offsets_.size()), static_cast<long>(xref));
    out_.WriteText(table);
    return out_.Commit();
}

void PdfDocument::Discard() {
    out_.Discard();
}

}  // namespace kx72
