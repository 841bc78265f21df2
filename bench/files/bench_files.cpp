// Image writers on a 300 dpi cheque (175 x 80 mm = 2066 x 944 pixels), grey and
// colour, in megapixels per second; the PDF builder in bytes per second against a
// plain copy of its output.
//
// The compressed writers are also compared with libjpeg and libtiff called in this
// process on the same pixels, with the same settings, writing a file in the same
// folder: each iteration runs ours and theirs one after the other, timed by the
// thread's CPU clock (on a shared machine the wall clock mostly measures the other
// processes). The counter x_theirs is our time over theirs; ours_ms and theirs_ms
// are the times per write. The libtiff Group 4 baseline is handed the bilevel bits
// ready made: our writer binarises the grey picture on top.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t declared before it
#include <jpeglib.h>
// clang-format on

#include "scanner_lib/files/image_writers.h"
#include "scanner_lib/files/multi_page.h"
#include "scanner_lib/files/pdf_builder.h"

namespace {

constexpr int kWidth = 2066, kHeight = 944, kDpi = 300, kQuality = 75, kThreshold = 128;

struct Cheque {
    std::vector<uint8_t> grey, colour;
    Cheque() : grey(size_t(kWidth) * kHeight), colour(size_t(kWidth) * kHeight * 3) {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const size_t i = size_t(y) * kWidth + x;
                // paper with a soft gradient, dark strokes of print and handwriting
                const bool ink =
                    (y % 48 < 5 && x % 140 < 100) || ((x + y / 3) % 97 < 3 && y % 300 < 180);
                grey[i] = static_cast<uint8_t>(ink ? 30 + x % 20 : 200 + (x + y) % 40);
                colour[3 * i] = static_cast<uint8_t>(grey[i] - (ink ? 0 : 20 * (x % 3)));
                colour[3 * i + 1] = static_cast<uint8_t>(grey[i] - (ink ? 10 : 10));
                colour[3 * i + 2] = static_cast<uint8_t>(ink ? 120 : grey[i] - 30);
            }
    }
};

const Cheque& TheCheque() {
    static const Cheque cheque;
    return cheque;
}

// The run's scratch folder, removed with everything in it when the program ends.
struct ScratchFolder {
    std::string path;
    ScratchFolder() {
        const char* base = std::getenv("TMPDIR");
        path = std::string(base && *base ? base : "/tmp") + "/kx72bench.XXXXXX";
        if (::mkdtemp(path.data()) == nullptr) std::abort();
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

std::string Scratch(const std::string& name) {
    static const ScratchFolder folder;
    return folder.path + "/" + name;
}

void CountPixels(benchmark::State& state) {
    state.counters["MPix/s"] = benchmark::Counter(
        double(kWidth) * kHeight * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

using Writer = int (*)(const char* path, bool colour, const uint8_t* image);

template <Writer write>
void BM_Writer(benchmark::State& state) {
    const bool colour = state.range(0) != 0;
    const Cheque& cheque = TheCheque();
    const std::string path = Scratch("w");
    for (auto _ : state)
        if (write(path.c_str(), colour, colour ? cheque.colour.data() : cheque.grey.data()) != 1)
            state.SkipWithError("writer failed");
    CountPixels(state);
}

int Raw(const char* p, bool c, const uint8_t* i) {
    return kx72::saveRaw(p, kWidth, kHeight, c, i);
}
int Bmp(const char* p, bool c, const uint8_t* i) {
    return c ? kx72::saveColorBitmap(p, kWidth, kHeight, i, kDpi)
             : kx72::saveBitmap(p, kWidth, kHeight, i, kDpi);
}
int Bmp16(const char* p, bool c, const uint8_t* i) {
    return c ? kx72::saveColorBitmap(p, kWidth, kHeight, i, kDpi)
             : kx72::saveBitmap16(p, kWidth, kHeight, i, kDpi);
}
int Tiff(const char* p, bool c, const uint8_t* i) {
    return c ? kx72::saveColorTiff(p, kWidth, kHeight, i, kDpi)
             : kx72::saveTiff8(p, kWidth, kHeight, i, kDpi);
}
int Tiff16(const char* p, bool c, const uint8_t* i) {
    return c ? kx72::saveColorTiff(p, kWidth, kHeight, i, kDpi)
             : kx72::saveTiff16(p, kWidth, kHeight, i, kDpi);
}
int Jpeg(const char* p, bool c, const uint8_t* i) {
    return kx72::saveJpeg(c ? kx72::IMAGE_COLOUR : 0, p, kWidth, kHeight, kQuality, i, kDpi);
}
int TiffJpeg(const char* p, bool c, const uint8_t* i) {  // kind 9: a new file each time
    return kx72::saveTiffJpeg(c ? kx72::IMAGE_COLOUR : 0, p, kWidth, kHeight, kQuality, i, 3, kDpi);
}
int TiffG4(const char* p, bool, const uint8_t* i) {  // kind 5: a new file each time
    return kx72::SaveTiffKind(5, false, p, kWidth, kHeight, kThreshold, i, kDpi);
}

BENCHMARK(BM_Writer<Raw>)->Name("raw")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_Writer<Bmp>)->Name("bmp")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_Writer<Bmp16>)->Name("bmp16")->Arg(0)->UseRealTime();
BENCHMARK(BM_Writer<Tiff>)->Name("tiff")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_Writer<Tiff16>)->Name("tiff16")->Arg(0)->UseRealTime();
BENCHMARK(BM_Writer<Jpeg>)->Name("jpeg")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_Writer<TiffJpeg>)->Name("tiffjpeg")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_Writer<TiffG4>)->Name("tiffg4")->Arg(0)->UseRealTime();

// ---- the same pixels through libjpeg and libtiff, interleaved with ours -----

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// Runs `ours` and `theirs` once per iteration, in turns first (so that neither
// always finds the caches as the other left them), and reports their CPU times.
template <typename Ours, typename Theirs>
void Interleave(benchmark::State& state, Ours ours, Theirs theirs) {
    double our_s = 0, their_s = 0;
    bool ours_first = true;
    for (auto _ : state) {
        double ours_took = 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool our_turn = (turn == 0) == ours_first;
            const double t0 = ThreadCpuSeconds();
            if (our_turn ? !ours() : !theirs())
                state.SkipWithError(our_turn ? "our writer failed" : "the baseline failed");
            const double took = ThreadCpuSeconds() - t0;
            (our_turn ? our_s : their_s) += took;
            if (our_turn) ours_took = took;
        }
        ours_first = !ours_first;
        state.SetIterationTime(ours_took);
    }
    const double n = double(std::max<int64_t>(1, state.iterations()));
    state.counters["ours_ms"] = 1e3 * our_s / n;
    state.counters["theirs_ms"] = 1e3 * their_s / n;
    state.counters["x_theirs"] = their_s > 0 ? our_s / their_s : 0;
}

struct QuietJpegErrors {
    jpeg_error_mgr standard;  // first member
    jmp_buf escape;
};
extern "C" void BaselineJpegErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<QuietJpegErrors*>(cinfo->err)->escape, 1);
}

// libjpeg as our JPEG writer drives it: defaults, quality, baseline, density in
// dots per inch, bottom-up rows written top line first.
bool LibjpegWrite(const char* path, bool colour, const uint8_t* image) {
    FILE* out = std::fopen(path, "wb");
    if (out == nullptr) return false;
    jpeg_compress_struct cinfo;
    QuietJpegErrors errors;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&errors.standard);
    errors.standard.error_exit = BaselineJpegErrorExit;
    if (setjmp(errors.escape)) {
        jpeg_destroy_compress(&cinfo);
        std::fclose(out);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = kWidth;
    cinfo.image_height = kHeight;
    cinfo.input_components = colour ? 3 : 1;
    cinfo.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, kQuality, TRUE);
    cinfo.density_unit = 1;
    cinfo.X_density = cinfo.Y_density = kDpi;
    jpeg_start_compress(&cinfo, TRUE);
    const size_t row = size_t(kWidth) * (colour ? 3 : 1);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW line =
            const_cast<JSAMPROW>(image + size_t(kHeight - 1 - cinfo.next_scanline) * row);
        jpeg_write_scanlines(&cinfo, &line, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(out) == 0;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void BM_JpegVsLibjpeg(benchmark::State& state) {
    const bool colour = state.range(0) != 0;
    const uint8_t* image = colour ? TheCheque().colour.data() : TheCheque().grey.data();
    const std::string ours = Scratch("ours.jpg"), theirs = Scratch("libjpeg.jpg");
    Interleave(
        state, [&] { return Jpeg(ours.c_str(), colour, image) == 1; },
        [&] { return LibjpegWrite(theirs.c_str(), colour, image); });
    state.counters["same_bytes"] = ReadAll(ours) == ReadAll(theirs) ? 1 : 0;
    CountPixels(state);
}
BENCHMARK(BM_JpegVsLibjpeg)->Name("jpeg_vs_libjpeg")->Arg(0)->Arg(1)->UseManualTime();

// libtiff writing one page with the tags our writer sets, from rows of `row_bytes`
// bytes, top line first (`rows` already in that order).
bool LibtiffWrite(const char* path, uint32_t width, int bits, int samples, uint16_t compression,
                  int photometric, uint32_t rows_per_strip, const uint8_t* rows, size_t row_bytes) {
    TIFF* tif = TIFFOpen(path, "w");
    if (tif == nullptr) return false;
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width) &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(kHeight)) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, compression) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples) &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows_per_strip) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric) &&
              TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
              TIFFSetField(tif, TIFFTAG_XRESOLUTION, double(kDpi)) &&
              TIFFSetField(tif, TIFFTAG_YRESOLUTION, double(kDpi));
    if (compression == COMPRESSION_JPEG) {
        ok = ok && TIFFSetField(tif, TIFFTAG_JPEGQUALITY, kQuality) &&
             TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    std::vector<uint8_t> line(row_bytes);
    for (int y = 0; ok && y < kHeight; ++y) {
        // A copy per row, as any caller whose codec may alter its input makes
        // (the JPEG codec may; Group 4 reads only).
        const uint8_t* row = rows + size_t(y) * row_bytes;
        if (compression == COMPRESSION_JPEG) {
            std::memcpy(line.data(), row, row_bytes);
            row = line.data();
        }
        ok = TIFFWriteScanline(tif, const_cast<uint8_t*>(row), uint32_t(y), 0) == 1;
    }
    ok = ok && TIFFWriteDirectory(tif);
    TIFFClose(tif);
    return ok;
}

void BM_TiffG4VsLibtiff(benchmark::State& state) {
    const uint32_t w8 = (kWidth + 7) & ~7;
    const size_t row_bytes = w8 / 8;
    std::vector<uint8_t> bits(row_bytes * kHeight, 0xFF);  // padding black
    const Cheque& cheque = TheCheque();
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* out = &bits[size_t(y) * row_bytes];
        const uint8_t* grey = &cheque.grey[size_t(kHeight - 1 - y) * kWidth];
        for (int x = 0; x < kWidth; ++x)
            if (grey[x] > kThreshold) out[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
    }
    const std::string ours = Scratch("ours-g4.tif"), theirs = Scratch("libtiff-g4.tif");
    Interleave(
        state, [&] { return TiffG4(ours.c_str(), false, cheque.grey.data()) == 1; },
        [&] {
            return LibtiffWrite(theirs.c_str(), w8, 1, 1, COMPRESSION_CCITTFAX4,
                                PHOTOMETRIC_MINISWHITE, kHeight, bits.data(), row_bytes);
        });
    CountPixels(state);
}
BENCHMARK(BM_TiffG4VsLibtiff)->Name("tiffg4_vs_libtiff")->UseManualTime();

// TIFF with JPEG compression, RGB components (kind 9), against libtiff alone.
void BM_TiffJpegVsLibtiff(benchmark::State& state) {
    const Cheque& cheque = TheCheque();
    const size_t row_bytes = size_t(kWidth) * 3;
    std::vector<uint8_t> top_down(row_bytes * kHeight);
    for (int y = 0; y < kHeight; ++y)
        std::memcpy(&top_down[size_t(y) * row_bytes],
                    &cheque.colour[size_t(kHeight - 1 - y) * row_bytes], row_bytes);
    const std::string ours = Scratch("ours-j.tif"), theirs = Scratch("libtiff-j.tif");
    Interleave(
        state, [&] { return TiffJpeg(ours.c_str(), true, cheque.colour.data()) == 1; },
        [&] {
            return LibtiffWrite(theirs.c_str(), kWidth, 8, 3, COMPRESSION_JPEG, PHOTOMETRIC_RGB, 32,
                                top_down.data(), row_bytes);
        });
    CountPixels(state);
}
BENCHMARK(BM_TiffJpegVsLibtiff)->Name("tiffjpeg_vs_libtiff")->UseManualTime();

// The PDF builder on three cheque JPEGs (colour, grey, colour), against copying its
// output.
std::vector<std::string> ChequePages() {
    std::vector<std::string> pages;
    for (int i = 0; i < 3; ++i) {
        pages.push_back(Scratch("page" + std::to_string(i) + ".jpg"));
        Jpeg(pages.back().c_str(), i != 1,
             i != 1 ? TheCheque().colour.data() : TheCheque().grey.data());
    }
    return pages;
}

bool BuildPdf(const std::string& out, const std::vector<std::string>& pages) {
    kx72::PdfDocument document;
    if (!document.Begin(out.c_str(), pages.size())) return false;
    for (const std::string& page : pages)
        if (document.AddPage(page, kx72::PageKind::Jpeg) < 0) return false;
    return document.Finish();
}

void BM_PdfBuilder(benchmark::State& state) {
    const auto pages = ChequePages();
    const std::string out = Scratch("doc.pdf");
    for (auto _ : state)
        if (!BuildPdf(out, pages)) state.SkipWithError("PDF failed");
    std::ifstream in(out, std::ios::binary | std::ios::ate);
    state.SetBytesProcessed(int64_t(in.tellg()) * int64_t(state.iterations()));
}
BENCHMARK(BM_PdfBuilder)->Name("pdf_builder")->UseRealTime();

void BM_FileCopy(benchmark::State& state) {
    const auto pages = ChequePages();
    const std::string source = Scratch("copy-source.pdf"), out = Scratch("copy.pdf");
    if (!BuildPdf(source, pages)) std::abort();
    std::vector<char> chunk(64 * 1024);
    int64_t bytes = 0;
    for (auto _ : state) {
        FILE* in = std::fopen(source.c_str(), "rb");
        FILE* to = std::fopen(out.c_str(), "wb");
        size_t got = 0;
        while ((got = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) {
            std::fwrite(chunk.data(), 1, got, to);
            bytes += int64_t(got);
        }
        std::fclose(in);
        std::fclose(to);
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_FileCopy)->Name("baseline_file_copy")->UseRealTime();

// A document of 20 pages (10 duplex cheques at 300 dpi, colour fronts and grey
// rears; or the pages in $KX72_BENCH_PAGES) from the list of names, as kxMultiPageClose builds it,
// against what `cat` does with the same files into one file: open, read in 128 KiB blocks, write.
// Both are timed by the thread's CPU clock, system time included.
bool CatFiles(const std::vector<std::string>& names, const std::string& out) {
    const int to = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (to < 0) return false;
    std::vector<char> block(128 * 1024);
    bool ok = true;
    for (const std::string& name : names) {
        const int from = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (from < 0) return ::close(to), false;
        ssize_t got = 0;
        while ((got = ::read(from, block.data(), block.size())) > 0)
            ok = ok && ::write(to, block.data(), size_t(got)) == got;
        ::close(from);
    }
    return ::close(to) == 0 && ok;
}

void BM_PdfDocumentVsCat(benchmark::State& state) {
    std::vector<std::string> names;
    // $KX72_BENCH_PAGES: a folder of JPEG pages (kx72 scan's) to take instead.
    if (const char* folder = std::getenv("KX72_BENCH_PAGES"))
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().extension() == ".jpg") names.push_back(entry.path());
    std::sort(names.begin(), names.end());
    const bool synthetic = names.empty();
    for (int i = 0; synthetic && i < 20; ++i) {
        const bool colour = i % 2 == 0;
        names.push_back(Scratch("doc" + std::to_string(i) + ".jpg"));
        if (Jpeg(names.back().c_str(), colour,
                 colour ? TheCheque().colour.data() : TheCheque().grey.data()) != 1)
            std::abort();
    }
    const std::string pdf = Scratch("list.pdf"), copy = Scratch("cat.out");
    kx72::MultiPageOpen();
    for (const std::string& name : names) kx72::MultiPageAppend(name.c_str());
    Interleave(
        state, [&] { return kx72::MultiPageClose(pdf.c_str()) == 1; },
        [&] { return CatFiles(names, copy); });
    std::ifstream in(pdf, std::ios::binary | std::ios::ate);
    state.SetBytesProcessed(int64_t(in.tellg()) * int64_t(state.iterations()));
}
BENCHMARK(BM_PdfDocumentVsCat)->Name("pdf_document_vs_cat")->UseManualTime();

// ---- Huffman-optimised JPEG files against the standard tables ----------------

struct Picture {
    int w = 0, h = 0;
    bool colour = false;
    std::vector<uint8_t> pixels;  // bottom row first, RGB or grey: the library's buffer
};

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

// Reads back a BMP of the library's writers (8-bit grey or 24-bit, bottom-up).
bool ReadBmp(const std::string& path, Picture* picture) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), {});
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return false;
    const size_t offset = Le32(b, 10), bits = b[28];
    picture->w = int(Le32(b, 18));
    picture->h = int(Le32(b, 22));
    picture->colour = bits == 24;
    if ((bits != 8 && bits != 24) || picture->w <= 0 || picture->h <= 0) return false;
    const size_t row = size_t(picture->w) * (bits / 8), stride = (row + 3) / 4 * 4;
    if (offset + stride * size_t(picture->h) > b.size()) return false;
    picture->pixels.resize(row * size_t(picture->h));
    for (int y = 0; y < picture->h; ++y) {
        const uint8_t* from = &b[offset + size_t(y) * stride];
        uint8_t* to = &picture->pixels[size_t(y) * row];
        std::memcpy(to, from, row);
        if (picture->colour)
            for (size_t x = 0; x < row; x += 3) std::swap(to[x], to[x + 2]);  // BGR to RGB
    }
    return true;
}

// The BMP pictures in $KX72_BENCH_PICTURES (kx72 scan --front bmp --rear bmp of the
// samples: bench/scripts/jpeg_huffman.sh), else the grey and colour cheque.
std::vector<Picture> BenchPictures() {
    std::vector<Picture> pictures;
    if (const char* folder = std::getenv("KX72_BENCH_PICTURES")) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().extension() == ".bmp") names.push_back(entry.path());
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            Picture picture;
            if (ReadBmp(name, &picture)) pictures.push_back(std::move(picture));
        }
    }
    if (pictures.empty())
        for (bool colour : {false, true})
            pictures.push_back(
                {kWidth, kHeight, colour, colour ? TheCheque().colour : TheCheque().grey});
    return pictures;
}

constexpr int kScanQuality = 80;  // kx72 scan's default

// Every picture written with the optimised tables ("ours") and with the standard
// ones ("theirs"), interleaved; size_ratio is the optimised files' bytes over the
// standard files'.
void BM_JpegHuffman(benchmark::State& state) {
    const std::vector<Picture> pictures = BenchPictures();
    const std::string standard = Scratch("standard.jpg"), optimised = Scratch("optimised.jpg");
    auto write = [&](const std::string& path, kx72::HuffmanTables tables, double* bytes) {
        for (const Picture& p : pictures) {
            if (kx72::SaveJpegFile(p.colour ? kx72::IMAGE_COLOUR : 0, path.c_str(), p.w, p.h,
                                   kScanQuality, p.pixels.data(), kDpi, tables) != 1)
                return false;
            *bytes += double(std::filesystem::file_size(path));
        }
        return true;
    };
    double standard_bytes = 0, optimised_bytes = 0;
    Interleave(
        state, [&] { return write(optimised, kx72::HuffmanTables::kOptimised, &optimised_bytes); },
        [&] { return write(standard, kx72::HuffmanTables::kStandard, &standard_bytes); });
    state.counters["size_ratio"] = standard_bytes > 0 ? optimised_bytes / standard_bytes : 0;
    state.counters["pictures"] = double(pictures.size());
}
BENCHMARK(BM_JpegHuffman)->Name("jpeg_huffman_optimised_vs_standard")->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
