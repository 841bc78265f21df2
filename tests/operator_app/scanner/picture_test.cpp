// The image viewer's fitting and centring, and the picture export, checked with
// ImageMagick's identify.
#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QSignalSpy>
#include <QWidget>

#include "operator_app/scanner/image_viewer.h"
#include "operator_app/scanner/picture_export.h"
#include "tests/operator_app/scanner/scanner_test_support.h"

namespace kx72::panel {
namespace {

using test::WorkFolder;

// Checks how a picture is fitted into a box, centred and repainted by the viewer, and then written
// to a file in the format its extension names. The viewer tests compare exact rectangles, while
// the export tests let ImageMagick's identify judge the files, so identify must be installed. Each
// test that touches files works in its own WorkFolder. The exporter reports in two ways: its
// return value tells whether a file was written, and its Error signal is kept for failed writes.
TEST(FitPicture, Rule) {
    struct Case {
        // Picture size first, then box size. The width is fitted before the height: 1000 x 2000 in
        // a 400 box becomes 400 x 800, then 400 * 400 / 800 = 200 wide.
        int w, h, bw, bh;
        bool optimize;
        QSize fitted;
    } cases[] = {
        {1000, 500, 400, 400, false, {400, 200}},   // wider: to the box width
        {1000, 2000, 400, 400, false, {200, 400}},  // then taller: to the box height
        {100, 50, 400, 400, false, {100, 50}},      // smaller: as it is
        {100, 50, 400, 400, true, {400, 200}},      // optimize: enlarged to the width
        {3, 7, 2, 100, false, {2, 4}},              // 7 * 2 / 3 truncates to 4
        {300, 200, 640, 100, true, {150, 100}},     // 426 tall, then 640 * 100 / 426 = 150
        {400, 100, 400, 400, false, {400, 100}},    // exactly the width: untouched
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FitPicture(c.w, c.h, c.bw, c.bh, c.optimize), c.fitted)
            << c.w << "x" << c.h << " in " << c.bw << "x" << c.bh << (c.optimize ? " optimize" : "");
    }
}

TEST(ImageViewer, CentresFitsAndReloads) {
    WorkFolder work;
    QImage small(100, 50, QImage::Format_RGB32);
    small.fill(Qt::red);
    ASSERT_TRUE(small.save(work.File("small.png")));
    QImage big(1600, 400, QImage::Format_RGB32);
    big.fill(Qt::blue);
    ASSERT_TRUE(big.save(work.File("big.png")));

    QWidget box;
    box.resize(400, 300);
    // Declared after box and so destroyed before it; the viewer does not outlive the widget it was
    // given.
    CImage viewer;
    viewer.Init(&box, true);
    // The spaces around the name must be dropped, or the file would not be found.
    viewer.SetFileImg("  " + work.File("small.png") + " ");
    EXPECT_EQ(viewer.FileImg(), work.File("small.png"));
    // The picture is smaller than the box and keeps its size: (400 - 100) / 2 = 150 and (300 - 50)
    // / 2 = 125.
    EXPECT_EQ(viewer.PaintedRect(), QRect(150, 125, 100, 50));
    viewer.SetFileImg(work.File("big.png"));
    // 1600 x 400 shrinks to the box width as 400 x 100, which leaves (300 - 100) / 2 = 100 above
    // it.
    EXPECT_EQ(viewer.PaintedRect(), QRect(0, 100, 400, 100));
    box.resize(200, 300);  // a resize repaints at the new size
    EXPECT_EQ(viewer.PaintedRect(), QRect(0, 125, 200, 50));
    // The same name again reloads the file as it is now.
    ASSERT_TRUE(small.save(work.File("big.png")));
    // The name has not changed but the content has, so a viewer that skipped equal names would
    // still show the big picture.
    viewer.SetFileImg(work.File("big.png"));
    EXPECT_EQ(viewer.Picture().size(), QSize(100, 50));
    // A missing file clears the picture but is kept as the current name, which the last check
    // depends on.
    viewer.SetFileImg(work.File("missing.png"));
    EXPECT_FALSE(viewer.IsLoaded());
    EXPECT_TRUE(viewer.PaintedRect().isEmpty());
    viewer.enabled = false;
    viewer.SetFileImg(work.File("small.png"));
    EXPECT_EQ(viewer.FileImg(), work.File("missing.png")) << "a disabled viewer ignores new files";
}

QString Identify(const QString& format, const QString& file) {
    QProcess identify;
    identify.start("identify", {"-format", format, file});
    // Covers a program that cannot be started, a run over 30 seconds and a bad exit code. The text
    // returned then matches none of the expected answers, so the calling test fails.
    if (!identify.waitForFinished(30000) || identify.exitCode() != 0) return "identify failed";
    return QString::fromLatin1(identify.readAllStandardOutput()).trimmed();
}

QImage Picture() {
    QImage picture(160, 90, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        // Each channel varies, so the picture is not a flat area. Red reaches 159 and green 178,
        // while the product is cut to a byte: 159 * 89 = 14151 gives 71.
        for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(x, y * 2, (x * y) & 255));
    }
    return picture;
}

TEST(PictureExport, JpegGetsTheQualityBmpGoesWithout) {
    WorkFolder work;
    cGdiPlus gdi;
    QSignalSpy errors(&gdi, &cGdiPlus::Error);
    // The extension in capitals must still select the JPEG encoder, and identify must read back
    // the quality of 37.
    ASSERT_TRUE(gdi.PictureBoxToFile(Picture(), work.File("a.JPEG"), 37));
    EXPECT_EQ(Identify("%m %Q", work.File("a.JPEG")), "JPEG 37");
    ASSERT_TRUE(gdi.PictureBoxToFile(Picture(), work.File("b.bmp"), 37));
    const QString bmp = Identify("%m %wx%h", work.File("b.bmp"));
    // Both names are accepted, as identify may report either for a bitmap.
    EXPECT_TRUE(bmp == "BMP 160x90" || bmp == "BMP3 160x90") << bmp.toStdString();
    EXPECT_EQ(errors.count(), 0);
}

TEST(PictureExport, NoEncoderForADotInAFolderName) {
    WorkFolder work;
    // The folder exists, so a write into it could succeed; the empty listing at the end shows that
    // none was tried.
    ASSERT_TRUE(QDir(work.Path()).mkdir("v1.2"));
    cGdiPlus gdi;
    QSignalSpy errors(&gdi, &cGdiPlus::Error);
    struct Case {
        const char* name;
        const char* extension;
    } cases[] = {{"v1.2/picture", ""}, {"v1.2\\picture", ""}, {"picture", ""}, {"a.b.Png", "Png"}};
    // Only a dot after the last slash or backslash counts, and the last such dot wins: a.b.Png
    // gives Png, with its case kept.
    for (const auto& c : cases) EXPECT_EQ(cGdiPlus::ExtensionOf(c.name), c.extension) << c.name;
    EXPECT_FALSE(gdi.PictureBoxToFile(Picture(), work.File("v1.2/picture"), 80));
    EXPECT_FALSE(gdi.PictureBoxToFile(Picture(), work.File("picture.xyz"), 80));
    EXPECT_EQ(errors.count(), 0) << "no encoder is no error";
    EXPECT_EQ(QDir(work.File("v1.2")).entryList(QDir::Files).size(), 0);
}

TEST(PictureExport, FailedWriteRaisesError) {
    WorkFolder work;
    cGdiPlus gdi;
    QSignalSpy errors(&gdi, &cGdiPlus::Error);
    // The png extension has an encoder, so the failure comes from the missing folder, and this
    // kind does raise the signal.
    EXPECT_FALSE(gdi.PictureBoxToFile(Picture(), work.File("no/such/folder/x.png"), 80));
    ASSERT_EQ(errors.count(), 1);
    // The signal carries the status number first and its text second.
    EXPECT_EQ(errors[0][0].toInt(), 7);
    EXPECT_EQ(errors[0][1].toString(), "Win32 Error");
}

TEST(PictureExport, StatusTexts) {
    // 0 and 21 lie just outside the range of known codes and share the fallback text; 20 is the
    // last code with a text of its own.
    EXPECT_EQ(cGdiPlus::GdiErrorString(0), "Unknown GDI+ Error");
    EXPECT_EQ(cGdiPlus::GdiErrorString(1), "Generic Error");
    EXPECT_EQ(cGdiPlus::GdiErrorString(13), "Unknown Image Format");
    EXPECT_EQ(cGdiPlus::GdiErrorString(20), "Property Not Supported");
    EXPECT_EQ(cGdiPlus::GdiErrorString(21), "Unknown GDI+ Error");
}

}  // namespace
}  // namespace kx72::panel
