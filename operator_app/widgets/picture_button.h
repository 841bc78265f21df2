// A picture that acts as a button: draws an SVG picture (from the application's
// resources) scaled into its rectangle and raises clicked() like a push button. The
// panel's exit picture, Save and Exit picture and the setup dialog's OK and Cancel.
// Exposed to accessibility as a push button with the name it is given.
#pragma once

#include <QAbstractButton>
#include <QSvgRenderer>

namespace kx72::panel {

class PictureButton : public QAbstractButton {
    Q_OBJECT
  public:
    // `svg` is a resource path (":/pictures/exit.svg"); `name` the accessible name.
    PictureButton(const QString& svg, const QString& name, QWidget* parent = nullptr);
    bool HasPicture() const { return renderer_.isValid(); }
    QSize sizeHint() const override { return {48, 48}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QSvgRenderer renderer_;
};

}  // namespace kx72::panel
