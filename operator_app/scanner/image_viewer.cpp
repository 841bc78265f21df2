/*
 * Shows one picture file in a widget by filtering that widget's events. SetFileImg loads the file
 * and calls ViewImage, which works out the target rectangle and asks for a repaint; the drawing
 * happens later, when the paint event reaches eventFilter. A resize runs ViewImage again on the
 * picture already loaded.
 */
#include "operator_app/scanner/image_viewer.h"

#include <QEvent>
#include <QPainter>
#include <QWidget>

namespace kx72::panel {

// A 400 x 300 picture in a 200 x 100 box first becomes 200 x 150, then 133 x 100. The products are
// formed in long long to avoid int overflow, and the tests against 0 guard the divisions.
QSize FitPicture(int w, int h, int boxWidth, int boxHeight, bool optimize) {
    if ((boxWidth < w || optimize) && w > 0) {
        h = static_cast<int>(static_cast<long long>(h) * boxWidth / w);
        w = boxWidth;
    }
    if (boxHeight < h && h > 0) {
        w = static_cast<int>(static_cast<long long>(w) * boxHeight / h);
        h = boxHeight;
    }
    return {w, h};
}

void CImage::Init(QWidget* box, bool fit) {
    box_ = box;
    fit_ = fit;
    shown_ = true;
    box->installEventFilter(this);
    box->setVisible(true);
}

void CImage::SetFileImg(const QString& file) {
    if (!enabled) return;
    file_ = file.trimmed();
    QImage picture;
    if (!file_.isEmpty() && picture.load(file_)) {
        holder_ = picture;
        width_ = picture.width();
        height_ = picture.height();
    } else {
        holder_ = QImage();  // sizes keep their previous values
    }
    ViewImage();
}

void CImage::ViewImage() {
    shown_ = false;
    if (!enabled || !box_) return;
    painted_ = QRect();
    if (!file_.isEmpty() && !holder_.isNull()) {
        QSize size(width_, height_);
        if (fit_) size = FitPicture(width_, height_, box_->width(), box_->height(), optimize);
        // Without fitting, a picture larger than the box gets a negative offset, so its middle
        // shows.
        painted_ = QRect((box_->width() - size.width()) / 2, (box_->height() - size.height()) / 2,
                         size.width(), size.height());
    }
    box_->update();
    if (!file_.isEmpty()) shown_ = true;
}

bool CImage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == box_) {
        if (event->type() == QEvent::Paint && enabled && !painted_.isEmpty() && !holder_.isNull()) {
            QPainter painter(box_);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(painted_, holder_);
        } else if (event->type() == QEvent::Resize && shown_ && enabled) {
            ViewImage();
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace kx72::panel
