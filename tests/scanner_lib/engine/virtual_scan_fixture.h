// A session of the library on the builtin virtual scanner with a feed written by the
// test: documents (40 x 20 mm unless a test says otherwise) whose front carries a dark
// block near its top left corner and whose rear carries one near its bottom right
// corner, so a scanned side shows whether it came out upright and unmirrored.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/platform/scanner_protocol.h"
#include "include/kx72/kx72lib.h"
#include "scanner_lib/engine/engine_testing.h"
#include "scanner_lib/engine/scan_loop.h"
#include "scanner_lib/link/device_link.h"
#include "scanner_lib/link/link_testing.h"
#include "scanner_lib/link/scanner_commands.h"
#include "virtual_device/scanner/virtual_scanner.h"

namespace kx72::test {

inline constexpr int kDocWidthMm = 40;
inline constexpr int kDocHeightMm = 20;

// A block of a side picture, in fractions of its width and height from the top left.
struct Block {
    double x0, y0, x1, y1;
};
inline constexpr Block kFrontMark{0.10, 0.15, 0.30, 0.40};
inline constexpr Block kRearMark{0.70, 0.60, 0.90, 0.85};

// One document of the feed.
struct FeedDoc {
    std::string fault = "none";
    std::string codeline = "<12345<";
    std::string micr_font;  // "CMC7" or "E13B": the font the reader must be set to
    std::string feeder;     // "0": put in by hand on the Plus model
    int width_mm = kDocWidthMm;
    int height_mm = kDocHeightMm;
};

// Commands the builtin virtual scanner received since its frames were last cleared.
struct ReceivedCommands {
    int scans = 0;       // scan commands (with their parameter block)
    int resets = 0;      // resets (the scan command without a block)
    int images[2] = {};  // image commands for the front and the rear side

    static ReceivedCommands Read() {
        using namespace scanner_protocol;
        ReceivedCommands seen;
        for (const std::vector<uint8_t>& f : link::testing::BuiltinScanner()->frames()) {
            if (f.size() < 8 || f[3] != kClassCommand || f[6] != kOpDevice) continue;
            const std::size_t payload = f[4] | f[5] << 8;
            if (f[7] == kDeviceScan) ++(payload >= 2 + kScanBlockBytes ? seen.scans : seen.resets);
            if (f[7] == kDeviceImage && f.size() > 8) ++seen.images[f[8] == 2 ? 1 : 0];
        }
        return seen;
    }
};

// A side image as kxGetBuffer hands it out: rows bottom-up.
struct ScannedSide {
    int width = 0;
    int height = 0;
    int bits = 0;
    std::vector<unsigned char> pixels;

    // Mean grey value of a block given from the top left of the picture.
    double Mean(const Block& b) const {
        const int bpp = bits / 8;
        double sum = 0;
        int n = 0;
        for (int y = static_cast<int>(b.y0 * height); y < static_cast<int>(b.y1 * height); ++y) {
            const int row = height - 1 - y;  // bottom-up
            for (int x = static_cast<int>(b.x0 * width); x < static_cast<int>(b.x1 * width); ++x) {
                const unsigned char* p = &pixels[(static_cast<std::size_t>(row) * width + x) * bpp];
                for (int c = 0; c < bpp; ++c) sum += p[c];
                n += bpp;
            }
        }
        return n > 0 ? sum / n : -1;
    }
    // The block is dark and the three other corners' blocks are bright.
    bool MarkedAt(const Block& mark) const {
        const Block corners[] = {
            kFrontMark, {0.70, 0.15, 0.90, 0.40}, {0.10, 0.60, 0.30, 0.85}, kRearMark};
        for (const Block& c : corners) {
            const bool is_mark = c.x0 == mark.x0 && c.y0 == mark.y0;
            const double mean = Mean(c);
            if (is_mark ? mean > 90 : mean < 150) return false;
        }
        return true;
    }
};

class VirtualScan : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = "/tmp/kx72_engine_e2e_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0) << dir_;
        WriteSide(dir_ + "/front.tif", kFrontMark);
        WriteSide(dir_ + "/rear.tif", kRearMark);
    }
    void TearDown() override {
        kxClose();
        LoadSetupApi(-1);
        link::testing::SetWaits(0, 0);
        engine::testing::SetDownloadStallLimit(0);
        for (const char* name :
             {"KX72_VIRTUAL_FEED", "KX72_VIRTUAL_MODEL", "KX72_VIRTUAL_NO_REAR"}) {
            unsetenv(name);
        }
        const std::string cmd = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }

    // Starts a session on a fresh virtual scanner fed with `docs` (the input is empty
    // after the last one). `ini_extra` is added to the settings file.
    void StartDevice(const std::vector<FeedDoc>& docs, const char* model = "base",
                     bool rear_camera = true, const std::string& ini_extra = "") {
        std::ofstream feed(dir_ + "/feed.ini");
        feed << "[FEED]\nLOOP=0\n";
        for (std::size_t i = 0; i < docs.size(); ++i) {
            feed << "[doc" << i
                 << "]\nFRONT=front.tif\nREAR=rear.tif\nWIDTH_MM=" << docs[i].width_mm
                 << "\nHEIGHT_MM=" << docs[i].height_mm << "\nCODELINE=" << docs[i].codeline
                 << "\nFAULT=" << docs[i].fault << "\n";
            if (!docs[i].micr_font.empty()) feed << "MICRFONT=" << docs[i].micr_font << "\n";
            if (!docs[i].feeder.empty()) feed << "FEEDER=" << docs[i].feeder << "\n";
        }
        feed.close();
        std::ofstream ini(dir_ + "/kx72lib.ini");
        ini << "[IMAGE]\nFRONT=2\nREAR=2\nDPI=300\nCOLOURS=0\nCUT=15\nDIRECTORY=" << dir_
            << "\n[TIMEOUTS]\nWAITINGDOCUMENTDONE=20000\n"
            << ini_extra;
        ini.close();
        setenv("KX72_VIRTUAL_DEVICE", "builtin", 1);
        setenv("KX72_VIRTUAL_FEED", (dir_ + "/feed.ini").c_str(), 1);
        setenv("KX72_VIRTUAL_MODEL", model, 1);
        setenv("KX72_VIRTUAL_NO_REAR", rear_camera ? "0" : "1", 1);
        kxClose();
        LoadSetupApi(-1);  // the next kxInit loads the device with this feed
        ASSERT_EQ(kxInit(0, (dir_ + "/kx72lib.ini").c_str()), 1);
    }

    // One kxScan; then, as a host does, the document leaves into pocket 1 (not after -18,
    // nothing came, nor -22, the library has reset the device and the track is empty).
    int Scan(int mode = 0, int font = 0, std::string* codeline = nullptr, int timeout = 3000) {
        char text[128] = {};
        unsigned length = sizeof text;
        const int id = kxScan(mode, font, timeout, text, &length);
        if (id != -18 && id != -22) kxEject(0, 1, 0);
        if (codeline != nullptr) *codeline = text;
        return id;
    }

    // The image of side request `type` (0x41 front, 0x42 rear) of document `id`.
    static ScannedSide Image(int id, int type) {
        ScannedSide image;
        int bits = 0, height = 0, size = 0;
        const int size_type = (type & 0x0F) == 1 ? 0x44 : 0x48;
        if (kxGetBuffer(id, size_type, &bits, &height, &size, nullptr) != 1) {
            return image;
        }
        image.pixels.resize(static_cast<std::size_t>(size));
        if (size == 0 || kxGetBuffer(id, type, &bits, &height, &size,
                                     reinterpret_cast<char*>(image.pixels.data())) != 1) {
            return image;
        }
        image.width = size;
        image.height = height;
        image.bits = bits;
        return image;
    }
    static std::string FileName(int id, int side) {
        char name[512] = {};
        int bits = 0, height = 0, size = sizeof name;
        return kxGetBuffer(id, side, &bits, &height, &size, name) == 1 ? name : "";
    }
    static std::string FileBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string dir_;

  private:
    // A grey side picture at 300 dpi: light paper with one dark block.
    static void WriteSide(const std::string& path, const Block& mark) {
        const int w = kDocWidthMm * 300 * 10 / 254, h = kDocHeightMm * 300 * 10 / 254;
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
        std::vector<unsigned char> row(static_cast<std::size_t>(w));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const bool dark =
                    x >= mark.x0 * w && x < mark.x1 * w && y >= mark.y0 * h && y < mark.y1 * h;
                row[static_cast<std::size_t>(x)] = dark ? 20 : 235;
            }
            ASSERT_EQ(TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0), 1);
        }
        TIFFClose(tif);
    }
};

}  // namespace kx72::test
