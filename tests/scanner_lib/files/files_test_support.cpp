/*
 * Builds synthetic pictures, decodes the files written from them and measures how far the two
 * differ. The pictures are stored bottom-up as the writers take them, while the PNM and TIFF
 * readers return the top line first; the At methods of both types hide this, so MeanDifference can
 * use the same coordinates for each. Failed decoding gives an empty picture, not an exception. The
 * rest runs shell commands, limits file sizes in a child process and reads or lists files.
 */
#include "tests/scanner_lib/files/files_test_support.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kx72::test {

SideImage MakeGrey(int w, int h) {
    SideImage image{w, h, false, std::vector<uint8_t>(size_t(w) * h)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The sum can't leave a byte: the largest value is below 40 + 180 + 30 = 250.
            int v = 40 + (x * 180) / w + (y * 30) / h;
            if ((x / 64 + y / 64) % 7 == 0) v = 20;  // a few dark blocks
            image.pixels[size_t(h - 1 - y) * w + x] = static_cast<uint8_t>(v);
        }
    return image;
}

SideImage MakeColour(int w, int h) {
    SideImage image{w, h, true, std::vector<uint8_t>(size_t(w) * h * 3)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &image.pixels[(size_t(h - 1 - y) * w + x) * 3];
            // Red rises from 60 to at most 209 across the picture and green falls from 200 to no
            // less than 81 down it, while blue jumps between 30 and 170 in blocks of 80 pixels. A
            // swapped channel or a flipped picture therefore shows up as a large difference.
            p[0] = static_cast<uint8_t>(60 + (x * 150) / w);
            p[1] = static_cast<uint8_t>(200 - (y * 120) / h);
            p[2] = static_cast<uint8_t>((x / 80 + y / 80) % 5 == 0 ? 30 : 170);
        }
    return image;
}

SideImage MakeInk(int w, int h) {
    SideImage image{w, h, false, std::vector<uint8_t>(size_t(w) * h, 235)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((y % 40 < 6 && x % 100 < 70) || (x % 57 < 4 && y % 90 < 60))
                image.pixels[size_t(h - 1 - y) * w + x] = 25;
    return image;
}

Picture ReadPnm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Header tokens, passing over "#" comment lines.
    auto token = [&in]() {
        // The rest of a comment line is dropped up to its newline, then the next word is tried.
        std::string text;
        while (in >> text && text[0] == '#') in.ignore(1 << 20, '\n');
        return text;
    };
    const std::string magic = token();
    const int w = std::atoi(token().c_str()), h = std::atoi(token().c_str());
    const int max = std::atoi(token().c_str());
    // Exactly one whitespace byte separates the header from the samples. Skipping more would
    // swallow leading samples that happen to equal a space or newline.
    in.get();
    Picture picture;
    if (!in || (magic != "P5" && magic != "P6") || max != 255) return picture;
    picture.w = w;
    picture.h = h;
    picture.channels = magic == "P6" ? 3 : 1;
    picture.pixels.resize(size_t(w) * h * picture.channels);
    in.read(reinterpret_cast<char*>(picture.pixels.data()),
            static_cast<std::streamsize>(picture.pixels.size()));
    // Too few samples for the stated size gives an empty picture, not a partly filled one.
    if (!in) return Picture{};
    return picture;
}

Picture ReadTiffRgb(const std::string& path, int directory) {
    Picture picture;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) return picture;
    uint32_t w = 0, h = 0;
    if (TIFFSetDirectory(tif, static_cast<tdir_t>(directory)) &&
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h)) {
        std::vector<uint32_t> rgba(size_t(w) * h);
        // The top-left orientation makes libtiff deliver the top line first, as Picture expects.
        // The final 0 tells it to carry on after a decoding error.
        if (TIFFReadRGBAImageOriented(tif, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0)) {
            picture.w = int(w);
            picture.h = int(h);
            // The RGBA reader expands grey and bilevel pages too, so the result has three channels
            // whatever the file holds.
            picture.channels = 3;
            picture.pixels.reserve(rgba.size() * 3);
            for (uint32_t px : rgba) {
                picture.pixels.push_back(static_cast<uint8_t>(TIFFGetR(px)));
                picture.pixels.push_back(static_cast<uint8_t>(TIFFGetG(px)));
                picture.pixels.push_back(static_cast<uint8_t>(TIFFGetB(px)));
            }
        }
    }
    TIFFClose(tif);
    return picture;
}

double MeanDifference(const SideImage& image, const Picture& picture) {
    const int w = std::min(image.w, picture.w), h = std::min(image.h, picture.h);
    const int channels = image.colour && picture.channels == 3 ? 3 : 1;
    // An empty picture must fail any tolerance, and this also avoids dividing by zero below.
    if (w <= 0 || h <= 0) return 1e9;
    double sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c)
                sum += std::abs(int(image.At(x, y, c)) - int(picture.At(x, y, c)));
    return sum / (double(w) * h * channels);
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that can't be opened yields an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

bool Exists(const std::string& path) {
    return std::filesystem::exists(path);
}

CommandResult RunTool(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    char chunk[4096];
    // Output is drained to its end before pclose, otherwise a tool with much to say could block on
    // a full pipe.
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) result.output.append(chunk, got);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

int RunWithFileSizeLimit(uint64_t limit, const std::function<int()>& work) {
    int channel[2];
    if (::pipe(channel) != 0) return -1000;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
        // Soft and hard limit are both lowered. This is done in the child because the limit lasts
        // for the life of a process.
        const rlimit size{limit, limit};
        int result = -1000;
        if (::setrlimit(RLIMIT_FSIZE, &size) == 0) result = work();
        // The file size limit does not apply to pipes, so the result gets through even when the
        // limit is tiny.
        const bool sent = ::write(channel[1], &result, sizeof result) == ssize_t(sizeof result);
        ::_exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    // The parent's own write end is closed by now, so a child that dies without reporting ends the
    // read with 0 bytes instead of blocking it.
    int result = -1000;
    if (child < 0 || ::read(channel[0], &result, sizeof result) != ssize_t(sizeof result))
        result = -1000;
    ::close(channel[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return result;
}

std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    // A single quote can't be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string reopened: it's becomes 'it'\''s'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// An offset past the end throws through at(). The bytes F0 03 give 0x03F0, which is 1008.
uint32_t Le16(const std::vector<uint8_t>& bytes, size_t offset) {
    return bytes.at(offset) | uint32_t(bytes.at(offset + 1)) << 8;
}
uint32_t Le32(const std::vector<uint8_t>& bytes, size_t offset) {
    // Le16 returns an unsigned 32-bit value, so shifting the upper half by 16 can't overflow a
    // signed int.
    return Le16(bytes, offset) | Le16(bytes, offset + 2) << 16;
}

}  // namespace kx72::test
