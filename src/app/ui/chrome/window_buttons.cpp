#include "app/ui/chrome/window_buttons.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/ui/theme/theme.h"

namespace calvoro {

namespace {

struct Look {
    QColor fill, rim, glyph;
};

Look lookOf(WindowButton::Kind kind) {
    switch (kind) {
        case WindowButton::Kind::close: return {rgbColor(0xFF5F57), rgbColor(0xE0443E), rgbColor(0x4D0000, 0.8)};
        case WindowButton::Kind::minimize: return {rgbColor(0xFEBC2E), rgbColor(0xDEA123), rgbColor(0x995700, 0.9)};
        case WindowButton::Kind::zoom: return {rgbColor(0x28C840), rgbColor(0x1AAB29), rgbColor(0x006500, 0.9)};
    }
    return {};
}

}  // namespace

WindowButton::WindowButton(Kind kind, QWidget* parent) : QAbstractButton(parent), kind_(kind) {
    setFixedSize(side, side);
    setFocusPolicy(Qt::NoFocus);
    static const char* names[] = {"Close", "Minimize", "Zoom"};
    // Views that fade the window's buttons find them by these names.
    static const char* objectNames[] = {"closeButton", "minimiseButton", "zoomButton"};
    setAccessibleName(QString::fromLatin1(names[static_cast<int>(kind)]));
    setObjectName(QString::fromLatin1(objectNames[static_cast<int>(kind)]));
}

void WindowButton::setHighlighted(bool on) {
    if (highlighted_ == on) return;
    highlighted_ = on;
    update();
}

void WindowButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF disc = QRectF(rect()).adjusted(1, 1, -1, -1);
    const bool active = window()->isActiveWindow() || highlighted_;
    Look look = lookOf(kind_);
    if (!active) {
        // A window in the background shows its buttons as quiet grey discs.
        const bool dark = Theme::scheme(this) == ColorScheme::dark;
        look.fill = dark ? QColor(70, 70, 72) : QColor(221, 221, 223);
        look.rim = dark ? QColor(60, 60, 62) : QColor(200, 200, 202);
    }
    if (isDown()) look.fill = look.fill.darker(118);
    painter.setPen(QPen(look.rim, 0.5));
    painter.setBrush(look.fill);
    painter.drawEllipse(disc.adjusted(0.25, 0.25, -0.25, -0.25));
    if (!highlighted_) return;

    const QPointF c = disc.center();
    painter.setPen(QPen(look.glyph, 1.1, Qt::SolidLine, Qt::RoundCap));
    switch (kind_) {
        case Kind::close:
            painter.drawLine(c + QPointF(-2.6, -2.6), c + QPointF(2.6, 2.6));
            painter.drawLine(c + QPointF(-2.6, 2.6), c + QPointF(2.6, -2.6));
            break;
        case Kind::minimize: painter.drawLine(c + QPointF(-3.2, 0), c + QPointF(3.2, 0)); break;
        case Kind::zoom: {
            // Two corner triangles pointing outwards: full screen. Small and well apart, so that
            // they read as two corners and not as one diagonal stroke ("no entry") at 1x.
            painter.setPen(Qt::NoPen);
            painter.setBrush(look.glyph);
            QPainterPath arrows;
            for (const double s : {-1.0, 1.0}) {
                const QPointF corner = c + QPointF(s * 3.3, s * 3.3);
                arrows.moveTo(corner);
                arrows.lineTo(corner - QPointF(s * 3.4, 0));
                arrows.lineTo(corner - QPointF(0, s * 3.4));
                arrows.closeSubpath();
            }
            painter.drawPath(arrows);
            break;
        }
    }
}

bool WindowButton::event(QEvent* event) {
    // A child hears of its window's activation only through these (ActivationChange goes to the
    // window alone): without them, buttons drawn grey while a drag or a resize held the keyboard
    // would stay grey in the active window.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) update();
    return QAbstractButton::event(event);
}

void WindowButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) update();
    QAbstractButton::changeEvent(event);
}

WindowButtonGroup::WindowButtonGroup(QWidget* window) : QWidget(window) {
    setAttribute(Qt::WA_Hover);
    const WindowButton::Kind kinds[] = {WindowButton::Kind::close, WindowButton::Kind::minimize,
                                        WindowButton::Kind::zoom};
    for (int i = 0; i < 3; ++i) {
        buttons_[i] = new WindowButton(kinds[i], this);
        buttons_[i]->move(hoverMargin + spacing * i, hoverMargin);
    }
    connect(buttons_[0], &QAbstractButton::clicked, this, &WindowButtonGroup::closeRequested);
    connect(buttons_[1], &QAbstractButton::clicked, this, &WindowButtonGroup::minimizeRequested);
    connect(buttons_[2], &QAbstractButton::clicked, this, &WindowButtonGroup::zoomRequested);
    // The union of the buttons, grown by the margin on every side.
    setFixedSize(2 * hoverMargin + spacing * 2 + WindowButton::side, 2 * hoverMargin + WindowButton::side);
    position();
}

bool WindowButtonGroup::isHighlighted() const { return buttons_[0]->isHighlighted(); }

void WindowButtonGroup::position() {
    move(leftInset - hoverMargin, centerYFromTop - WindowButton::side / 2 - hoverMargin);
    raise();
}

void WindowButtonGroup::setHighlighted(bool on) {
    for (WindowButton* button : buttons_) button->setHighlighted(on);
}

void WindowButtonGroup::enterEvent(QEnterEvent* event) {
    setHighlighted(true);
    QWidget::enterEvent(event);
}

void WindowButtonGroup::leaveEvent(QEvent* event) {
    setHighlighted(false);
    QWidget::leaveEvent(event);
}

}  // namespace calvoro
