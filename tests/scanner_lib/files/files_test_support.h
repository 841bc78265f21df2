// Helpers of the image file tests: scratch folders, test pictures, running the
// external validators and decoding what they produce.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace kx72::test {

// A TempFolder whose names are plain strings, as the writers take them.
class ScratchDir {
  public:
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return folder_.File(name); }

  private:
    TempFolder folder_{"kx72files"};
    std::string path_ = folder_.path().string();
};

// A side image as the imaging steps hand it over: rows bottom-up, 1 or 3 bytes
// per pixel, no padding.
struct SideImage {
    int w = 0, h = 0;
    bool colour = false;
    std::vector<uint8_t> pixels;
    int type() const { return colour ? 4 : 0; }
    // Channel c of the pixel at picture column x, picture line y (0 = top line).
    uint8_t At(int x, int y, int c = 0) const {
        const int row = h - 1 - y;
        return pixels[(size_t(row) * w + x) * (colour ? 3 : 1) + (colour ? c : 0)];
    }
};

// Smooth gradients with a few sharp edges: what a cheque scan looks like to a codec.
SideImage MakeGrey(int w, int h);
SideImage MakeColour(int w, int h);
// Dark strokes on light paper, for bilevel output.
SideImage MakeInk(int w, int h);

// A decoded picture, top line first, 1 or 3 channels.
struct Picture {
    int w = 0, h = 0, channels = 0;
    std::vector<uint8_t> pixels;
    uint8_t At(int x, int y, int c = 0) const {
        return pixels[(size_t(y) * w + x) * channels + (channels == 3 ? c : 0)];
    }
};

// Reads a binary PGM (P5) or PPM (P6) file; an empty picture when it is neither.
Picture ReadPnm(const std::string& path);
// Decodes every page-1 pixel of a TIFF with libtiff (RGBA reader), as RGB.
Picture ReadTiffRgb(const std::string& path, int directory = 0);

// Mean absolute difference of all channels over the common area; grey against
// colour compares the first channel of each pixel.
double MeanDifference(const SideImage& image, const Picture& picture);

std::vector<uint8_t> ReadBytes(const std::string& path);
inline std::string Text(const std::vector<uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
bool Exists(const std::string& path);

struct CommandResult {
    int status = -1;     // exit status, -1 when it did not run or ended by a signal
    std::string output;  // standard output and standard error
};
CommandResult RunTool(const std::string& command);
std::string Quote(const std::string& text);

// Runs `work` in a child process whose files can't grow beyond `limit` bytes (a
// write past it fails as on a full disk) and returns what `work` returned;
// -1000 when the child did not report.
int RunWithFileSizeLimit(uint64_t limit, const std::function<int()>& work);
// The names in a folder, sorted.
std::vector<std::string> FolderNames(const std::string& folder);

// Little-endian readers for header checks.
uint32_t Le16(const std::vector<uint8_t>& bytes, size_t offset);
uint32_t Le32(const std::vector<uint8_t>& bytes, size_t offset);

}  // namespace kx72::test
