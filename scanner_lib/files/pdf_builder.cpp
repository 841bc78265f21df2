/*
 * Builds a PDF with one image per page, taking JPEG files and single-strip TIFF files in their
 * stored coding instead of decoding them. ReadJpegPage and ReadTiffPage check a file and describe
 * it in a PdfPage; WritePdf later opens the same path again and relies on that description, so the
 * file must not change in between. WritePage writes three objects per page and notes where each
 * starts, and WritePdf turns those offsets into the cross-reference table. The output goes through
 * OutputFile, which puts the PDF in place only on Commit.
 */
#include "scanner_lib/files/pdf_builder.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <memory>

#include "scanner_lib/files/jpeg_header.h"
#include "scanner_lib/files/output_file.h"
#include "scanner_lib/files/tiff_support.h"
#include "scanner_lib/frame/result_codes.h"

namespace kx72 {
namespace {

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

constexpr size_t kCopyChunk = 64 * 1024;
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

// Copies the JPEG file's first `length` bytes; -4 when fewer can be read.
int CopyJpegData(const PdfPage& page, OutputFile& out) {
    FileHandle in(std::fopen(page.path.c_str(), "rb"));
    if (!in) return KX_ERR_FILE_READ;
    std::vector<uint8_t> chunk(kCopyChunk);
    // Copies in chunks to keep memory use small: 150,000 bytes go as 65,536, 65,536 and 18,928.
    // The dictionary with its Length is already written by now, so a file that has since become
    // shorter must fail here, while bytes added to its end are ignored.
    for (uint64_t left = page.dataLength; left > 0;) {
        const size_t want = left < kCopyChunk ? size_t(left) : kCopyChunk;
        if (std::fread(chunk.data(), 1, want, in.get()) != want) return KX_ERR_FILE_READ;
        if (!out.Write(chunk.data(), want)) return KX_ERR_FILE_WRITE;
        left -= want;
    }
    return KX_OK;
}

// Reads the TIFF file's only strip as stored; -4 when it can't be read whole. A
// JPEG strip that leaves its tables to the file's JPEGTables gets them put in
// front, so that it is a complete JPEG stream: the tables without their end
// marker, then the strip without its start marker.
int ReadTiffStrip(const PdfPage& page, std::vector<uint8_t>* data) {
    TiffHandle tif = OpenTiff(page.path.c_str(), kTiffReadMode);
    if (!tif) return KX_ERR_FILE_READ;
    std::vector<uint8_t> strip(page.dataLength);
    const tmsize_t size = static_cast<tmsize_t>(strip.size());
    // Anything but the full byte count is a failure, as a short strip would leave zeros at the end
    // of the buffer.
    if (TIFFReadRawStrip(tif.get(), 0, strip.data(), size) != size) return KX_ERR_FILE_READ;
    const std::vector<uint8_t>& tables = page.jpegTables;
    if (tables.empty() || strip.size() < 2 || strip[0] != 0xFF || strip[1] != 0xD8) {
        *data = std::move(strip);
        return KX_OK;
    }
    // Cutting two bytes is possible because ReadTiffPage keeps only tables of at least 4 bytes
    // that end in the marker FF D9. Tables of 574 bytes and a strip of 10,000 give 572 + 9,998 =
    // 10,570 bytes.
    data->assign(tables.begin(), tables.end() - 2);
    data->insert(data->end(), strip.begin() + 2, strip.end());
    return KX_OK;
}

// Writes page i (page object, content stream, image); returns the colour-space
// index (0 or more) or a negative code.
int WritePage(const PdfPage& page, size_t i, OutputFile& out, std::vector<uint64_t>& offsets) {
    // Pixels to points, 72 to the inch, rounded down: 2480 pixels at 300 dpi give 178,560 / 300 =
    // 595. Multiplying first keeps the precision that an integer division would lose. The
    // resolution must not be 0.
    const long pageWidth = page.width * 72 / page.resolution;
    const long pageHeight = page.height * 72 / page.resolution;
    // The resource name has to be the same in the page's Resources and in its content stream.
    // Pages can share a name because each has its own Resources dictionary.
    const char* name = page.kind == PageKind::Jpeg ? "file.jpg" : "file.tif";
    offsets[ObjectOfPage(i)] = out.written();
    out.WriteText(Format(
        "%d 0 obj<</Type/Page/Parent %d 0 R /MediaBox [ 0 0 %ld %ld ] "
        "/Resources<</XObject<</%s %d 0 R >>>>/Contents %d 0 R>>endobj\r",
        ObjectOfPage(i), 3, pageWidth, pageHeight, name, ObjectOfImage(i), ObjectOfContents(i)));
    // An image is drawn into a square of one by one unit, so the matrix stretches it to the full
    // page; q and Q keep that scaling to this drawing.
    const std::string contents =
        Format("q\r%ld 0 0 %ld 0 0 cm\r/%s Do\rQ\r", pageWidth, pageHeight, name);
    offsets[ObjectOfContents(i)] = out.written();
    // "stream" ends with CR LF: a carriage return alone is no line end after it.
    out.WriteText(Format("%d 0 obj<</Length %d>>stream\r\n%sendstream\rendobj\r",
                         ObjectOfContents(i), int(contents.size()), contents.c_str()));
    const ColourSpace colourSpace = ColourSpaceOf(page.components);
    offsets[ObjectOfImage(i)] = out.written();
    if (page.kind == PageKind::Jpeg) {
        out.WriteText(ImageDictionary(page, ObjectOfImage(i), colourSpace.text, page.dataLength));
        const int copied = CopyJpegData(page, out);
        if (copied != KX_OK) return copied;
    } else {
        // The strip is read before its dictionary is written, because adding the JPEG tables
        // changes the length: Length must come from the finished data, not from `page.dataLength`.
        std::vector<uint8_t> strip;
        const int read = ReadTiffStrip(page, &strip);
        if (read != KX_OK) return read;
        out.WriteText(ImageDictionary(page, ObjectOfImage(i), colourSpace.text, strip.size()));
        out.Write(strip.data(), strip.size());
    }
    out.WriteText("\rendstream\rendobj\r");
    // The writes above go unchecked because OutputFile remembers a failure; this one test covers
    // them all.
    return out.ok() ? colourSpace.index : KX_ERR_FILE_WRITE;
}

uint64_t FileSize(const char* path, bool* exists) {
    // stat follows links, so a link to a regular file counts as existing, while a folder or a
    // device counts as missing.
    struct stat info;
    *exists = ::stat(path, &info) == 0 && S_ISREG(info.st_mode);
    return *exists ? uint64_t(info.st_size) : 0;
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

// Fills `page` only after every check has passed, so a refused file leaves it untouched.
int ReadJpegPage(const std::string& path, PdfPage* page) {
    bool exists = false;
    const uint64_t size = FileSize(path.c_str(), &exists);
    if (!exists || size == 0) return KX_ERR_FILE_WRITE;
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file) return KX_ERR_FILE_WRITE;
    FileSource source(file.get(), size);
    JpegHeader header;
    const int read = ReadJpegHeader(source, &header);
    if (read != KX_OK) return read;
    // A header whose image could not be coded in the bytes there are, or that the
    // decoder refuses, would give a page no viewer can show.
    if (size < MinimumJpegDataBytes(header.width, header.height)) return KX_ERR_FILE_READ;
    // The header was read through this same FILE, so the position goes back to the start before
    // the decoder looks at it.
    if (std::fseek(file.get(), 0, SEEK_SET) != 0 || !DecoderAcceptsJpegHeader(file.get()))
        return KX_ERR_FILE_READ;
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

}  // namespace

// Checks the tags first and fills `page` only when all are accepted. Width and height start at 0,
// so a missing tag is refused further down, and the Defaulted calls supply the TIFF standard's
// value for absent tags.
int ReadTiffPage(const std::string& path, PdfPage* page) {
    bool exists = false;
    const uint64_t fileSize = FileSize(path.c_str(), &exists);
    if (!exists) return KX_ERR_FILE_WRITE;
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
    // The page's image stream is made from strip 0 alone, so an image spread over several strips
    // can't be taken.
    if (TIFFNumberOfStrips(tif.get()) != 1) return KX_ERR_NOT_IMPLEMENTED;
    if (compression != COMPRESSION_NONE && compression != COMPRESSION_CCITTFAX4 &&
        compression != COMPRESSION_JPEG)
        return KX_ERR_UNSUPPORTED_COMPRESSION;
    // Both arrays belong to libtiff and last only as long as `tif`.
    uint64_t* counts = nullptr;
    uint64_t* offsets = nullptr;
    if (!TIFFGetField(tif.get(), TIFFTAG_STRIPBYTECOUNTS, &counts) || counts == nullptr ||
        counts[0] == 0 || width == 0 || height == 0)
        return KX_ERR_FILE_WRITE;
    // Keeps the strip inside the file, and so bounds the buffer ReadTiffStrip allocates from this
    // count. The offset is tested first so that the subtraction can't wrap: in a file of 1,000
    // bytes, offset 900 with count 200 fails because only 100 bytes are left.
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
    // Tables are kept only with both their start and end markers, 4 bytes at the least, since
    // ReadTiffStrip cuts off the end marker blindly. They are copied because libtiff's memory goes
    // away with `tif`.
    if (compression == COMPRESSION_JPEG &&
        TIFFGetField(tif.get(), TIFFTAG_JPEGTABLES, &tablesSize, &tables) && tables != nullptr &&
        tablesSize >= 4 && tables[0] == 0xFF && tables[1] == 0xD8 &&
        tables[tablesSize - 2] == 0xFF && tables[tablesSize - 1] == 0xD9)
        page->jpegTables.assign(tables, tables + tablesSize);
    // Truncated like the integer it becomes; NaN and out-of-range values count as none.
    const double dpi = xResolution >= 1 && xResolution < 1e6 ? double(xResolution) : 0;
    page->resolution = unit == RESUNIT_INCH ? int(dpi) : 96;
    // Keeps the divisor in WritePage above 0: 0.5 dpi counts as none and becomes 72, while 299.9
    // becomes 299.
    if (page->resolution < 1) page->resolution = 72;
    return KX_OK;
}

int WritePdf(const char* outputPath, const std::vector<PdfPage>& pages) {
    OutputFile out;
    if (!out.Create(outputPath)) return KX_ERR_DEVICE_NOT_FOUND;  // -1: can't create
    const size_t n = pages.size();
    // Indexed by object number, with slot 0 unused: two pages need 3 * 2 + 4 = 10 slots, the last
    // being object 9, the second page's image.
    std::vector<uint64_t> offsets(3 * n + 4, 0);
    // The bytes above 127 in the comment line tell programs that the file holds binary data. The
    // size less 1 leaves out the terminating zero.
    static const char kHead[] = "%PDF-1.4]\r%\xFF\xEE\xDD\xCC\r";
    out.Write(kHead, sizeof kHead - 1);
    offsets[1] = out.written();
    out.WriteText("1 0 obj<</Type/Catalog/Pages 3 0 R >>endobj\r");
    offsets[2] = out.written();
    out.WriteText(Format("2 0 obj<</Title (%s)\r/Author (%s)>>endobj\r", " - ", " - "));
    offsets[3] = out.written();
    std::string tree = Format("3 0 obj<</Type/Pages/Count %d /Kids [ ", int(n));
    // The page objects don't exist yet, but their numbers follow from the index, so the tree can
    // refer to them in advance.
    for (size_t i = 0; i < n; ++i) tree += Format("%d 0 R ", ObjectOfPage(i));
    out.WriteText(tree + "] >>endobj\r");

    int result = KX_OK;
    for (size_t i = 0; i < n; ++i) {
        result = WritePage(pages[i], i, out, offsets);
        if (result < 0) return result;  // `out` removes the partial file
    }
    const uint64_t xref = out.written();
    std::string table = Format("xref\r0 %d\r0000000000 65535 f\r\n", int(offsets.size()));
    // Each entry must be exactly 20 bytes, line end included, because readers find an object's
    // entry by multiplying: 10 digits, a space, 5 digits, a space, "n", CR and LF.
    for (size_t object = 1; object < offsets.size(); ++object)
        table += Format("%010ld 00000 n\r\n", static_cast<long>(offsets[object]));
    table += Format("trailer\r<</Size %d /Root 1 0 R /Info 2 0 R >>\rstartxref\r%ld\r%%%%EOF",
                    int(offsets.size()), static_cast<long>(xref));
    out.WriteText(table);
    // Commit also reports any earlier write that failed, including those of the head and the
    // table.
    if (!out.Commit()) return KX_ERR_FILE_WRITE;
    // The result comes from the last page alone: grey's index 0 becomes KX_OK, while RGB gives 1
    // and CMYK 2. Callers should therefore test for less than KX_OK, not for equality.
    return result > 0 ? result : KX_OK;
}

}  // namespace kx72
