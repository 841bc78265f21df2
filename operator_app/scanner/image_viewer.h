// CImage: shows an image file inside a widget, scaled to fit and centred, repainted when
// the widget is painted or resized. Window thread only.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

class QWidget;

namespace kx72::panel {

// The fitting rule in whole pixels (truncating): wider than the box, or `optimize` set,
// scales to the box width; then taller than the box scales to the box height.
QSize FitPicture(int w, int h, int boxWidth, int boxHeight, bool optimize);

class CImage : public QObject {
    Q_OBJECT
  public:
    // When false, new files and paint requests are ignored.
    bool enabled = true;
    // When true, pictures are always scaled to the box width, also enlarged.
    bool optimize = false;

    // Binds the box (made visible) whose painting and resizing this viewer handles.
    void Init(QWidget* box, bool fit);
    // Loads the file (trimmed of blanks) and shows it; "" empties the box. Ignored while
    // not enabled. An unreadable file leaves the box empty.
    void SetFileImg(const QString& file);
    QString FileImg() const { return file_; }
    void ViewImage();
    bool IsLoaded() const { return !holder_.isNull(); }
    void Clear() { SetFileImg(QString()); }
    // The loaded picture and where the last paint put it (for export and checks).
    const QImage& Picture() const { return holder_; }
    QRect PaintedRect() const { return painted_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QPointer<QWidget> box_;
    QImage holder_;
    QString file_;
    bool fit_ = true;
    int width_ = 0, height_ = 0;
    bool shown_ = false;
    QRect painted_;
};

}  // namespace kx72::panel
