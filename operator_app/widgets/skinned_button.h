// The panel's skinned button: a custom-painted push button with a colour scheme, a
// lighter face under the mouse, a darker one while pressed, a dotted focus rectangle and
// an optional check behaviour (it then stays down while checked). It raises clicked()
// like any push button and is exposed to accessibility as a push button named by its
// caption. Window thread only, like every widget.
#pragma once

#include <QAbstractButton>
#include <QColor>

namespace kx72::panel {

struct ButtonScheme {
    QColor face;   // top of the face gradient
    QColor shade;  // bottom of the face gradient
    QColor border;
    QColor text;
    QColor hover;    // top of the face under the mouse
    QColor pressed;  // face while down or checked
    QColor focus;    // the dotted focus rectangle

    static ButtonScheme Steel();  // the panel's buttons
    static ButtonScheme Sand();
};

class SkinnedButton : public QAbstractButton {
    Q_OBJECT
  public:
    explicit SkinnedButton(const QString& caption, QWidget* parent = nullptr);

    void SetScheme(const ButtonScheme& scheme);
    const ButtonScheme& Scheme() const { return scheme_; }
    // Check behaviour: a click toggles the checked state, which is drawn pressed.
    void SetCheckBehaviour(bool on) { setCheckable(on); }
    // Redraws the button at once.
    void Refresh();
    bool Hovered() const { return hovered_; }

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    ButtonScheme scheme_;
    bool hovered_ = false;
};

}  // namespace kx72::panel
