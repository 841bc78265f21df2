// EllipticButton: a push button whose window is clipped to an ellipse.
//
// The control holds one inner QPushButton, "Command1", that always fills it. The
// properties below are passed straight through to that button, and its keyboard and
// mouse events are forwarded to the host as signals. At every resize the control's
// mask becomes the ellipse with corners (5, 5) and (width - 5, height - 5), so presses
// outside the ellipse never reach the button.
//
// Thread rules: like every QWidget, create and use it on the GUI thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>
#include <QVariantMap>
#include <QWidget>
#include <QtGlobal>

class QPushButton;

#if defined(KX72ROUNDEL_BUILDING)
#define KX72ROUNDEL_EXPORT Q_DECL_EXPORT
#else
#define KX72ROUNDEL_EXPORT Q_DECL_IMPORT
#endif

class KX72ROUNDEL_EXPORT EllipticButton : public QWidget {
    Q_OBJECT
    // Every property has a reset function: Qt Designer then writes a property into the
    // .ui file only while it differs from its default.
    Q_PROPERTY(QColor BackColor READ BackColor WRITE setBackColor
                   RESET resetBackColor NOTIFY BackColorChanged)
    Q_PROPERTY(bool Enabled READ Enabled WRITE setButtonEnabled
                   RESET resetEnabled NOTIFY EnabledChanged)
    Q_PROPERTY(QFont Font READ Font WRITE setButtonFont RESET resetFont NOTIFY FontChanged)
    Q_PROPERTY(QPixmap Picture READ Picture WRITE setPicture
                   RESET resetPicture NOTIFY PictureChanged)
    Q_PROPERTY(QPixmap DisabledPicture READ DisabledPicture WRITE setDisabledPicture
                   RESET resetDisabledPicture NOTIFY DisabledPictureChanged)
    Q_PROPERTY(QPixmap DownPicture READ DownPicture WRITE setDownPicture
                   RESET resetDownPicture NOTIFY DownPictureChanged)
    Q_PROPERTY(int MousePointer READ MousePointer WRITE setMousePointer
                   RESET resetMousePointer NOTIFY MousePointerChanged)
    Q_PROPERTY(QPixmap MouseIcon READ MouseIcon WRITE setMouseIcon
                   RESET resetMouseIcon NOTIFY MouseIconChanged)
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption
                   RESET resetCaption NOTIFY CaptionChanged)

public:
    // Caption of a newly placed control.
    static constexpr const char* kDefaultCaption = "Button";
    // MousePointer value that shows MouseIcon as the cursor.
    static constexpr int kCustomPointer = 99;

    explicit EllipticButton(QWidget* parent = nullptr);
    ~EllipticButton() override;

    // The inner push button ("Command1"); owned by the control.
    QPushButton* innerButton() const { return m_inner; }

    // BackColor: the inner button's face colour. Default: the palette's button colour
    // (the system button face), followed as the palette changes.
    QColor BackColor() const;
    void setBackColor(const QColor& color);
    void resetBackColor();

    // Enabled: whether the inner button takes input. Default true. (The control's own
    // QWidget::enabled stays as the host sets it.)
    bool Enabled() const;
    void setButtonEnabled(bool enabled);
    void resetEnabled();

    // Font: the inner button's font. Default: inherited from the host (the form).
    QFont Font() const;
    void setButtonFont(const QFont& font);
    void resetFont();

    // Picture shown on the button; DisabledPicture while it is disabled (falls back to
    // Picture greyed); DownPicture while it is held down (falls back to Picture).
    // Default for each: no picture (a null pixmap).
    QPixmap Picture() const { return m_picture; }
    void setPicture(const QPixmap& picture);
    void resetPicture();
    QPixmap DisabledPicture() const { return m_disabledPicture; }
    void setDisabledPicture(const QPixmap& picture);
    void resetDisabledPicture();
    QPixmap DownPicture() const { return m_downPicture; }
    void setDownPicture(const QPixmap& picture);
    void resetDownPicture();

    // MousePointer: cursor over the button, a 16-bit code. 0 (default) inherits the
    // host's cursor; 1 arrow, 2 cross, 3 I-beam, 5 and 15 size all, 6 size NE-SW,
    // 7 size N-S, 8 size NW-SE, 9 size W-E, 10 up arrow, 11 busy, 12 forbidden,
    // 13 arrow with busy, 14 what's this; 99 shows MouseIcon. Other codes are kept and
    // read back but show the host's cursor. Values outside -32768..32767 are ignored.
    int MousePointer() const { return m_mousePointer; }
    void setMousePointer(int code);
    void resetMousePointer();

    // MouseIcon: the cursor picture used while MousePointer is 99. Default: none.
    QPixmap MouseIcon() const { return m_mouseIcon; }
    void setMouseIcon(const QPixmap& icon);
    void resetMouseIcon();

    // Caption: the inner button's text. Default "Button".
    QString Caption() const;
    void setCaption(const QString& caption);
    void resetCaption();

    // Writes into |store| every property of the table whose value differs from its
    // default, under the property's own name; properties at their default are left out
    // (and removed from |store| if present).
    void saveProperties(QVariantMap& store) const;
    // Applies every property of the table from |store|, the default where it is absent.
    void loadProperties(const QVariantMap& store);

    // Shows the modal information box "About this control" with an OK button.
    void AboutBox();

signals:
    // Each writer emits its own signal and then PropertyChanged with the property's name.
    void BackColorChanged(const QColor& color);
    void EnabledChanged(bool enabled);
    void FontChanged(const QFont& font);
    void PictureChanged(const QPixmap& picture);
    void DisabledPictureChanged(const QPixmap& picture);
    void DownPictureChanged(const QPixmap& picture);
    void MousePointerChanged(int code);
    void MouseIconChanged(const QPixmap& icon);
    void CaptionChanged(const QString& caption);
    void PropertyChanged(const QString& name);

    // Events of the inner button. Shift is a bit set: 1 Shift, 2 Ctrl, 4 Alt.
    // Button is a bit set: 1 left, 2 right, 4 middle (for MouseMove: the buttons held).
    // X and Y are in pixels from the control's top-left corner.
    void Click();
    // KeyCode: the key's virtual key code (letters as upper-case ASCII, digits as ASCII).
    void KeyDown(qint16 KeyCode, qint16 Shift);
    // KeyAscii: the character the key produced (its UTF-16 code unit).
    void KeyPress(qint16 KeyAscii);
    void KeyUp(qint16 KeyCode, qint16 Shift);
    void MouseDown(qint16 Button, qint16 Shift, float X, float Y);
    void MouseMove(qint16 Button, qint16 Shift, float X, float Y);
    void MouseUp(qint16 Button, qint16 Shift, float X, float Y);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyIcon(bool down);
    void applyCursor();
    void notify(const char* name);

    QPushButton* m_inner;
    QPixmap m_picture;
    QPixmap m_disabledPicture;
    QPixmap m_downPicture;
    QPixmap m_mouseIcon;
    int m_mousePointer = 0;
};
