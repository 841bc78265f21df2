// What a camera of the virtual scanner sees of one document side: a colour at a
// point given in millimetres from the side's top-left corner (as a person holds
// the document upright, looking at that side).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kx72::virt {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
};

class SidePicture {
  public:
    virtual ~SidePicture() = default;
    // `x_mm`, `y_mm` lie inside the document's size on paper.
    virtual Rgb At(double x_mm, double y_mm) const = 0;
    // A name that only this picture carries, so that its rendered sides can be kept
    // (RenderCache); empty when it has none and is drawn afresh each time.
    virtual std::string Identity() const { return {}; }
};

// A picture from an image file, stretched over the document's size on paper.
class RasterPicture : public SidePicture {
  public:
    RasterPicture(int width, int height, std::vector<Rgb> pixels, double width_mm,
                  double height_mm);
    Rgb At(double x_mm, double y_mm) const override;

  private:
    int width_, height_;
    std::vector<Rgb> pixels_;  // top row first
    double width_mm_, height_mm_;
};

// Reads a JPEG or TIFF file (grey or colour). Null with a reason on failure.
std::unique_ptr<SidePicture> LoadPictureFile(const std::filesystem::path& path, double width_mm,
                                             double height_mm, std::string* error);

}  // namespace kx72::virt
