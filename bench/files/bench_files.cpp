// Image writers on a 300 dpi cheque (175 x 80 mm = 2066 x 944 pixels), grey and
// colour, in megapixels per second, against the same pixels through the
// libjpeg-turbo and libtiff command-line tools (cjpeg, tiffcp -c g4) in the same
// run; the PDF builder in bytes per second against a plain copy of its output.
// Compare: ratio = our time / their time (the items report real time).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "image_writers.h"
#include "pdf_builder.h"

extern char** environ;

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

std::string Scratch(const std::string& name) {
    static const std::string folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/kx72bench.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        return pattern;
    }();
    return folder + "/" + name;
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

// CPU seconds used by finished child processes so far.
double ChildCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// The tool's own CPU time per run, comparable with our CPU column on a busy machine.
void CountChildCpu(benchmark::State& state, double before) {
    state.counters["tool_cpu_ms"] =
        1e3 * (ChildCpuSeconds() - before) / double(std::max<int64_t>(1, state.iterations()));
}

// Runs a tool and waits for it; false when it did not exit with 0.
bool RunTool(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void WritePnm(const std::string& path, bool colour) {
    const Cheque& cheque = TheCheque();
    std::ofstream out(path, std::ios::binary);
    out << (colour ? "P6\n" : "P5\n") << kWidth << " " << kHeight << "\n255\n";
    const auto& pixels = colour ? cheque.colour : cheque.grey;
    const size_t row = size_t(kWidth) * (colour ? 3 : 1);
    for (int y = kHeight - 1; y >= 0; --y)  // top line first
        out.write(reinterpret_cast<const char*>(&pixels[size_t(y) * row]), std::streamsize(row));
}

// The baseline: the same picture through cjpeg at the same quality.
void BM_Cjpeg(benchmark::State& state) {
    const bool colour = state.range(0) != 0;
    const std::string in = Scratch(colour ? "in.ppm" : "in.pgm"), out = Scratch("cjpeg.jpg");
    WritePnm(in, colour);
    std::vector<std::string> args = {"cjpeg", "-quality", std::to_string(kQuality)};
    if (state.range(0) == 2) {  // RGB components at full size, as TIFFJPEG kind 9 writes them
        args.push_back("-rgb");
        args.push_back("-sample");
        args.push_back("1x1");
    }
    args.insert(args.end(), {"-outfile", out, in});
    const double before = ChildCpuSeconds();
    for (auto _ : state)
        if (!RunTool(args)) state.SkipWithError("cjpeg failed");
    CountPixels(state);
    CountChildCpu(state, before);
}
// 0 grey, 1 colour (YCbCr 2x2), 2 colour as RGB 1x1 (the TIFFJPEG kind 9 baseline)
BENCHMARK(BM_Cjpeg)->Name("baseline_cjpeg")->Arg(0)->Arg(1)->Arg(2)->UseRealTime();

// The baseline: the binarised picture, uncompressed, through tiffcp -c g4.
void BM_TiffcpG4(benchmark::State& state) {
    const std::string in = Scratch("bilevel.tif"), out = Scratch("tiffcp.tif");
    TIFF* tif = TIFFOpen(in.c_str(), "w");
    const uint32_t w8 = (kWidth + 7) & ~7;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w8);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(kHeight));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(kHeight));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    std::vector<uint8_t> bits(w8 / 8);
    const Cheque& cheque = TheCheque();
    for (int y = 0; y < kHeight; ++y) {
        std::fill(bits.begin(), bits.end(), 0xFF);
        const uint8_t* grey = &cheque.grey[size_t(kHeight - 1 - y) * kWidth];
        for (int x = 0; x < kWidth; ++x)
            if (grey[x] > kThreshold) bits[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
        TIFFWriteScanline(tif, bits.data(), uint32_t(y), 0);
    }
    TIFFClose(tif);
    const double before = ChildCpuSeconds();
    for (auto _ : state)
        if (!RunTool({"tiffcp", "-c", "g4", in, out})) state.SkipWithError("tiffcp failed");
    CountPixels(state);
    CountChildCpu(state, before);
}
BENCHMARK(BM_TiffcpG4)->Name("baseline_tiffcp_g4")->UseRealTime();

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
