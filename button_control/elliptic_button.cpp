/*
 * Implements an elliptic push button as a widget wrapped round an ordinary QPushButton, m_inner,
 * which fills it and is clipped by the widget's mask. Colour, font, caption and enabled state live
 * in the inner button; the pictures and the pointer are kept here and applied to it. Setters
 * change the state first, then emit their own signal and then PropertyChanged. Key and mouse
 * events of the inner button pass through eventFilter, which reports them as signals and lets the
 * button handle them as usual. saveProperties and loadProperties carry the properties to and from
 * a map.
 */
#include "include/kx72/elliptic_button.h"

#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegion>
#include <QResizeEvent>
#include <limits>

namespace {

// Distance of the ellipse from each edge of the control, in pixels.
constexpr int kEllipseInset = 5;

// Packs the modifiers into bits: Shift 1, Control 2, Alt 4, so Shift with Alt gives 5. Other
// modifiers are dropped.
qint16 shiftState(Qt::KeyboardModifiers mods) {
    qint16 shift = 0;
    if (mods & Qt::ShiftModifier) shift |= 1;
    if (mods & Qt::ControlModifier) shift |= 2;
    if (mods & Qt::AltModifier) shift |= 4;
    return shift;
}

// Takes one button or a set: left and right held together give 3. Buttons beyond these three give
// 0.
qint16 buttonBits(Qt::MouseButtons buttons) {
    qint16 bits = 0;
    if (buttons & Qt::LeftButton) bits |= 1;
    if (buttons & Qt::RightButton) bits |= 2;
    if (buttons & Qt::MiddleButton) bits |= 4;
    return bits;
}

// Virtual key codes as host forms know them: letters and digits are their upper-case
// ASCII codes, which Qt's key numbers already are.
qint16 virtualKeyCode(int key) {
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return static_cast<qint16>(key);
    // The function keys are consecutive in Qt, so F1 gives 0x70 and F24 gives 0x70 + 23 = 0x87.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return static_cast<qint16>(0x70 + key - Qt::Key_F1);
    switch (key) {
        case Qt::Key_Backspace:
            return 0x08;
        // Qt reports Shift+Tab as Key_Backtab; both give the same code, and the shift bit tells
        // them apart.
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return 0x09;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return 0x0D;
        case Qt::Key_Shift:
            return 0x10;
        case Qt::Key_Control:
            return 0x11;
        case Qt::Key_Alt:
            return 0x12;
        case Qt::Key_Pause:
            return 0x13;
        case Qt::Key_CapsLock:
            return 0x14;
        case Qt::Key_Escape:
            return 0x1B;
        case Qt::Key_Space:
            return 0x20;
        case Qt::Key_PageUp:
            return 0x21;
        case Qt::Key_PageDown:
            return 0x22;
        case Qt::Key_End:
            return 0x23;
        case Qt::Key_Home:
            return 0x24;
        case Qt::Key_Left:
            return 0x25;
        case Qt::Key_Up:
            return 0x26;
        case Qt::Key_Right:
            return 0x27;
        case Qt::Key_Down:
            return 0x28;
        case Qt::Key_Insert:
            return 0x2D;
        case Qt::Key_Delete:
            return 0x2E;
        // Keys outside the table are still reported by eventFilter, with code 0.
        default:
            return 0;
    }
}

// Translates a pointer code into a Qt shape. For codes without an entry, such as 0 and 4, it
// returns false and leaves *shape unset, so the caller must test the result before reading it.
bool cursorShape(int code, Qt::CursorShape* shape) {
    switch (code) {
        case 1:
            *shape = Qt::ArrowCursor;
            return true;
        case 2:
            *shape = Qt::CrossCursor;
            return true;
        case 3:
            *shape = Qt::IBeamCursor;
            return true;
        case 5:
        case 15:
            *shape = Qt::SizeAllCursor;
            return true;
        case 6:
            *shape = Qt::SizeBDiagCursor;
            return true;
        case 7:
            *shape = Qt::SizeVerCursor;
            return true;
        case 8:
            *shape = Qt::SizeFDiagCursor;
            return true;
        case 9:
            *shape = Qt::SizeHorCursor;
            return true;
        case 10:
            *shape = Qt::UpArrowCursor;
            return true;
        case 11:
            *shape = Qt::WaitCursor;
            return true;
        case 12:
            *shape = Qt::ForbiddenCursor;
            return true;
        case 13:
            *shape = Qt::BusyCursor;
            return true;
        case 14:
            *shape = Qt::WhatsThisCursor;
            return true;
        default:
            return false;
    }
}

// Called with m_inner, whose parent is the control: the colour comes from the control's palette,
// which a colour set on the button does not touch.
QColor systemButtonFace(const QWidget* w) {
    // The palette the button would have without a colour of its own.
    return w->parentWidget() ? w->parentWidget()->palette().color(QPalette::Button)
                             : QApplication::palette(w).color(QPalette::Button);
}

}  // namespace

EllipticButton::EllipticButton(QWidget* parent)
    : QWidget(parent), m_inner(new QPushButton(QString::fromLatin1(kDefaultCaption), this)) {
    m_inner->setObjectName(QStringLiteral("Command1"));
    // Hover moves are events of the button too, not only drags.
    m_inner->setMouseTracking(true);
    // Key and mouse events go to the inner button, not to this widget; without the filter none of
    // the key and mouse signals would be emitted.
    m_inner->installEventFilter(this);
    connect(m_inner, &QPushButton::clicked, this, &EllipticButton::Click);
    // The pressed face follows the button's own signals, so it also shows when the button is
    // pressed from the keyboard.
    connect(m_inner, &QPushButton::pressed, this, [this] { applyIcon(true); });
    connect(m_inner, &QPushButton::released, this, [this] { applyIcon(false); });
    // Focus given to the control goes on to the inner button, where key presses are then seen by
    // the filter.
    setFocusProxy(m_inner);
    // The same size as in the plugin's domXml().
    resize(100, 60);
}

EllipticButton::~EllipticButton() = default;

void EllipticButton::notify(const char* name) {
    emit PropertyChanged(QString::fromLatin1(name));
}

QColor EllipticButton::BackColor() const {
    return m_inner->palette().color(QPalette::Button);
}

// Starts from the present palette so that only the button colour changes and the other roles stay.
void EllipticButton::setBackColor(const QColor& color) {
    QPalette pal = m_inner->palette();
    pal.setColor(QPalette::Button, color);
    m_inner->setPalette(pal);
    emit BackColorChanged(BackColor());
    notify("BackColor");
}

void EllipticButton::resetBackColor() {
    // An empty palette sets no role of its own, so the button takes its colours from its parent
    // again.
    m_inner->setPalette(QPalette());
    emit BackColorChanged(BackColor());
    notify("BackColor");
}

bool EllipticButton::Enabled() const {
    // Asks for the button's own state relative to this control: a disabled control or host window
    // does not make it false, and so is not saved as a property.
    return m_inner->isEnabledTo(this);
}

void EllipticButton::setButtonEnabled(bool enabled) {
    m_inner->setEnabled(enabled);
    emit EnabledChanged(enabled);
    notify("Enabled");
}

void EllipticButton::resetEnabled() {
    setButtonEnabled(true);
}

QFont EllipticButton::Font() const {
    return m_inner->font();
}

void EllipticButton::setButtonFont(const QFont& font) {
    m_inner->setFont(font);
    emit FontChanged(Font());
    notify("Font");
}

void EllipticButton::resetFont() {
    // A font with nothing set of its own: the button follows the host's font again.
    m_inner->setFont(QFont());
    emit FontChanged(Font());
    notify("Font");
}

// Builds the whole icon anew for the given state. The down picture is used only while pressed and
// only if there is one; otherwise the normal picture stays. Without a disabled picture, Qt derives
// a greyed one from the face.
void EllipticButton::applyIcon(bool down) {
    QIcon icon;
    const QPixmap& face = (down && !m_downPicture.isNull()) ? m_downPicture : m_picture;
    if (!face.isNull()) icon.addPixmap(face, QIcon::Normal);
    if (!m_disabledPicture.isNull()) icon.addPixmap(m_disabledPicture, QIcon::Disabled);
    m_inner->setIcon(icon);
    // The size is in device-independent pixels: a 64 by 64 pixmap with a pixel ratio of 2 is shown
    // as 32 by 32. With no face the former size remains.
    if (!face.isNull()) m_inner->setIconSize(face.deviceIndependentSize().toSize());
}

void EllipticButton::setPicture(const QPixmap& picture) {
    m_picture = picture;
    // isDown() keeps the right face when a picture is replaced while the button is held.
    applyIcon(m_inner->isDown());
    emit PictureChanged(m_picture);
    notify("Picture");
}

void EllipticButton::resetPicture() {
    setPicture(QPixmap());
}

void EllipticButton::setDisabledPicture(const QPixmap& picture) {
    m_disabledPicture = picture;
    applyIcon(m_inner->isDown());
    emit DisabledPictureChanged(m_disabledPicture);
    notify("DisabledPicture");
}

void EllipticButton::resetDisabledPicture() {
    setDisabledPicture(QPixmap());
}

void EllipticButton::setDownPicture(const QPixmap& picture) {
    m_downPicture = picture;
    applyIcon(m_inner->isDown());
    emit DownPictureChanged(m_downPicture);
    notify("DownPicture");
}

void EllipticButton::resetDownPicture() {
    setDownPicture(QPixmap());
}

// The user's own picture wins when the custom code is set and a picture exists; then the table of
// shapes; a code without a shape removes the cursor, and the button shows its parent's. As both
// setters call this, code and picture may be set in either order.
void EllipticButton::applyCursor() {
    Qt::CursorShape shape;
    if (m_mousePointer == kCustomPointer && !m_mouseIcon.isNull())
        m_inner->setCursor(QCursor(m_mouseIcon));
    else if (cursorShape(m_mousePointer, &shape))
        m_inner->setCursor(shape);
    else
        m_inner->unsetCursor();
}

void EllipticButton::setMousePointer(int code) {
    // Codes must fit 16 bits; others are ignored without a signal and the old pointer stays. A
    // code in range but without a shape, say 99, is stored and announced.
    if (code < std::numeric_limits<qint16>::min() || code > std::numeric_limits<qint16>::max())
        return;
    m_mousePointer = code;
    applyCursor();
    emit MousePointerChanged(m_mousePointer);
    notify("MousePointer");
}

void EllipticButton::resetMousePointer() {
    setMousePointer(0);
}

void EllipticButton::setMouseIcon(const QPixmap& icon) {
    m_mouseIcon = icon;
    applyCursor();
    emit MouseIconChanged(m_mouseIcon);
    notify("MouseIcon");
}

void EllipticButton::resetMouseIcon() {
    setMouseIcon(QPixmap());
}

QString EllipticButton::Caption() const {
    return m_inner->text();
}

void EllipticButton::setCaption(const QString& caption) {
    m_inner->setText(caption);
    emit CaptionChanged(caption);
    notify("Caption");
}

void EllipticButton::resetCaption() {
    setCaption(QString::fromLatin1(kDefaultCaption));
}

// Writes only what differs from the default. A property at its default is also removed, so that a
// map used before does not bring an old value back on loading.
void EllipticButton::saveProperties(QVariantMap& store) const {
    auto put = [&store](const char* name, bool atDefault, const QVariant& value) {
        if (atDefault)
            store.remove(QString::fromLatin1(name));
        else
            store.insert(QString::fromLatin1(name), value);
    };
    // Compared by value: a colour set explicitly but equal to the inherited one counts as default
    // and is not stored.
    put("BackColor", BackColor() == systemButtonFace(m_inner), BackColor());
    put("Enabled", Enabled(), Enabled());
    // Qt sets this attribute when a font with attributes of its own is given and clears it for
    // QFont(), so resetFont() leads to nothing being stored.
    put("Font", !m_inner->testAttribute(Qt::WA_SetFont), Font());
    put("Picture", m_picture.isNull(), m_picture);
    put("DisabledPicture", m_disabledPicture.isNull(), m_disabledPicture);
    put("DownPicture", m_downPicture.isNull(), m_downPicture);
    put("MousePointer", m_mousePointer == 0, m_mousePointer);
    put("MouseIcon", m_mouseIcon.isNull(), m_mouseIcon);
    put("Caption", Caption() == QLatin1String(kDefaultCaption), Caption());
}

// Goes through the setters and resets, so the change signals are emitted for absent properties
// too. A missing key means the default, never "leave as it is".
void EllipticButton::loadProperties(const QVariantMap& store) {
    auto has = [&store](const char* name) { return store.contains(QString::fromLatin1(name)); };
    auto get = [&store](const char* name) { return store.value(QString::fromLatin1(name)); };
    if (has("BackColor"))
        setBackColor(get("BackColor").value<QColor>());
    else
        resetBackColor();
    // Here and for the caption the default must be named, since a missing value would read as
    // false or as an empty text. For the pictures, a missing value already gives the null pixmap
    // that is their default.
    setButtonEnabled(has("Enabled") ? get("Enabled").toBool() : true);
    if (has("Font"))
        setButtonFont(get("Font").value<QFont>());
    else
        resetFont();
    setPicture(get("Picture").value<QPixmap>());
    setDisabledPicture(get("DisabledPicture").value<QPixmap>());
    setDownPicture(get("DownPicture").value<QPixmap>());
    setMousePointer(has("MousePointer") ? get("MousePointer").toInt() : 0);
    setMouseIcon(get("MouseIcon").value<QPixmap>());
    setCaption(has("Caption") ? get("Caption").toString() : QString::fromLatin1(kDefaultCaption));
}

void EllipticButton::AboutBox() {
    QMessageBox::information(this, QStringLiteral("About this control"),
                             QStringLiteral("EllipticButton (Roundel)\n"
                                            "An elliptic push button of the KX72 device kit.\n"
                                            "Written by the KX72 device kit team."),
                             QMessageBox::Ok);
}

void EllipticButton::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int w = width();
    const int h = height();
    // The button covers the whole rectangle; the mask set below on the control cuts it to the
    // ellipse, both for drawing and for the mouse.
    m_inner->setGeometry(0, 0, w, h);
    // Corners (5, 5) and (w - 5, h - 5), the far corner exclusive.
    const QRect bounds(QPoint(kEllipseInset, kEllipseInset),
                       QPoint(w - kEllipseInset - 1, h - kEllipseInset - 1));
    // QRect's second point is inclusive, hence the extra -1 above. For 100 by 60 the bounds run
    // from (5, 5) to (94, 54), which is 90 by 50 pixels.
    setMask(QRegion(bounds, QRegion::Ellipse));
}

// Watches the inner button only and returns false for its events, so the button still acts on
// them. The signals therefore come before the button's reaction: MouseDown before the pressed
// face, MouseUp before Click.
bool EllipticButton::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_inner) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::KeyPress: {
            const auto* key = static_cast<QKeyEvent*>(event);
            emit KeyDown(virtualKeyCode(key->key()), shiftState(key->modifiers()));
            // KeyDown names the key, KeyPress the character: typing "a" gives 0x41 and then 97.
            // Keys without a printable character, such as the arrows or Backspace, give KeyDown
            // alone.
            if (!key->text().isEmpty() && key->text().at(0).isPrint())
                emit KeyPress(static_cast<qint16>(key->text().at(0).unicode()));
            break;
        }
        case QEvent::KeyRelease: {
            const auto* key = static_cast<QKeyEvent*>(event);
            emit KeyUp(virtualKeyCode(key->key()), shiftState(key->modifiers()));
            break;
        }
        case QEvent::MouseButtonPress:
        // Qt sends the second press of a double click as this type instead of a press; without the
        // case a double click would give one MouseDown but two MouseUp.
        case QEvent::MouseButtonDblClick: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            const QPointF at = m_inner->mapTo(this, mouse->position());
            emit MouseDown(buttonBits(mouse->button()), shiftState(mouse->modifiers()),
                           static_cast<float>(at.x()), static_cast<float>(at.y()));
            break;
        }
        case QEvent::MouseMove: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            const QPointF at = m_inner->mapTo(this, mouse->position());
            // Here buttons(), the set now held, since button() is empty for a move. A plain hover
            // therefore reports 0.
            emit MouseMove(buttonBits(mouse->buttons()), shiftState(mouse->modifiers()),
                           static_cast<float>(at.x()), static_cast<float>(at.y()));
            break;
        }
        case QEvent::MouseButtonRelease: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            const QPointF at = m_inner->mapTo(this, mouse->position());
            // button() names the one let go; it is no longer in buttons() at this point.
            emit MouseUp(buttonBits(mouse->button()), shiftState(mouse->modifiers()),
                         static_cast<float>(at.x()), static_cast<float>(at.y()));
            break;
        }
        default:
            break;
    }
    return false;
}
