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
#include <string>
#include <vector>

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t declared before it
#include <jpeglib.h>
// clang-format on

#include "scanner_lib/files/image_writers.h"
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
    return kx72::saveTiffJpeg(c ? kx72::IMAGE_COLOUR : 0, p, kWidth, kHeight, kQuality, i, 3,
                              kDpi);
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
            return LibtiffWrite(theirs.c_str(), kWidth, 8, 3, COMPRESSION_JPEG, PHOTOMETRIC_RGB,
                                32, top_down.data(), row_bytes);
        });
    CountPixels(state);
}
BENCHMARK(BM_TiffJpegVsLibtiff)->Name("tiffjpeg_vs_libtiff")->UseManualTime();

// The PDF builder on three colour cheque JPEGs, against copying its output.
std::vector<kx72::PdfPage> ChequePages() {
    std::vector<kx72::PdfPage> pages(3);
    for (int i = 0; i < 3; ++i) {
        const std::string path = Scratch("page" + std::to_string(i) + ".jpg");
        Jpeg(path.c_str(), i != 1, i != 1 ? TheCheque().colour.data() : TheCheque().grey.data());
        if (kx72::ReadJpegPage(path, &pages[size_t(i)]) != 1) std::abort();
    }
    return pages;
}

void BM_PdfBuilder(benchmark::State& state) {
    const auto pages = ChequePages();
    const std::string out = Scratch("doc.pdf");
    for (auto _ : state)
        if (kx72::WritePdf(out.c_str(), pages) < 1) state.SkipWithError("PDF failed");
    std::ifstream in(out, std::ios::binary | std::ios::ate);
    state.SetBytesProcessed(int64_t(in.tellg()) * int64_t(state.iterations()));
}
BENCHMARK(BM_PdfBuilder)->Name("pdf_builder")->UseRealTime();

void BM_FileCopy(benchmark::State& state) {
    const auto pages = ChequePages();
    const std::string source = Scratch("copy-source.pdf"), out = Scratch("copy.pdf");
    kx72::WritePdf(source.c_str(), pages);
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

}  // namespace

BENCHMARK_MAIN();
