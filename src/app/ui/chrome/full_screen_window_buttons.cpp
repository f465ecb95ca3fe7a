/*
 * Draws three coloured dots in a fixed 96×44 widget and turns left clicks on them into closing the
 * program's window or toggling its full screen. A spring from 0 to 1 holds the hover state and
 * scales the whole group's opacity from 0.35 up to 1. Enter and leave animate the spring.
 * settleHover instead snaps it to where the pointer stands, each time the widget is shown and
 * whenever its window moves, resizes or changes state. It sees those changes through an event
 * filter that each show installs on the window.
 */
#include "app/ui/chrome/full_screen_window_buttons.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>

#include "app/ui/theme/symbols.h"
#include "app/ui/theme/theme.h"

namespace calvoro {
namespace {

// Dot i starts at x = i × 20.5 (0, 20.5, 41) and is centred vertically: (44 − 12.5) / 2 = 15.75.
constexpr double diameter = 12.5, spacing = 8;

struct DotLook {
    std::uint32_t colour;
    const char* symbol;
};

// leaveFullScreen breaks out to the final return, which therefore also answers any value outside
// the three named ones.
DotLook look(FullScreenWindowButtons::Dot dot) {
    switch (dot) {
        case FullScreenWindowButtons::Dot::close: return {0xFF5F57, "xmark"};
        case FullScreenWindowButtons::Dot::minimise: return {0xFEBC2E, "minus"};
        case FullScreenWindowButtons::Dot::leaveFullScreen: break;
    }
    return {0x28C840, "arrow.down.right.and.arrow.up.left"};
}

}  // namespace

FullScreenWindowButtons::FullScreenWindowButtons(ConversionViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel) {
    setFixedSize(96, 44);
    setAttribute(Qt::WA_Hover);
    connect(&hover_, &SpringValue::valueChanged, this, [this] { update(); });
}

QRectF FullScreenWindowButtons::dotRect(Dot dot) {
    const int index = static_cast<int>(dot);
    return QRectF(index * (diameter + spacing), (44 - diameter) / 2, diameter, diameter);
}

QWidget* FullScreenWindowButtons::window() {
    // The fallback takes only visible plain Qt::Window widgets, so tooltips and dialogs are passed
    // over; nullptr when there is none.
    if (QWidget* active = QApplication::activeWindow()) return active;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isWindow() && widget->isVisible() && widget->windowType() == Qt::Window) return widget;
    return nullptr;
}

void FullScreenWindowButtons::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    // Animated, unlike settleHover, so a real pointer crossing fades the group in rather than
    // jumping.
    hover_.animateTo(1.0, Spring{0.16, 1.0, 0});
    QWidget::enterEvent(event);
}

void FullScreenWindowButtons::leaveEvent(QEvent* event) {
    hovering_ = false;
    hover_.animateTo(0.0, Spring{0.16, 1.0, 0});
    QWidget::leaveEvent(event);
}

void FullScreenWindowButtons::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Its window's moves and resizes carry it under the pointer or away from it.
    QWidget::window()->removeEventFilter(this);
    // Qualified because the class's own static window() hides QWidget::window(); this one is the
    // widget's own top-level window.
    QWidget::window()->installEventFilter(this);
    settleHover();
}

bool FullScreenWindowButtons::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowStateChange: settleHover(); break;
        default: break;
    }
    // Never consumes the event: the window still gets its moves and resizes.
    return QWidget::eventFilter(watched, event);
}

void FullScreenWindowButtons::settleHover() {
    const bool inside = isVisible() && rect().contains(mapFromGlobal(QCursor::pos()));
    // Nothing changes when both the flag and the spring's target already agree with the pointer;
    // otherwise the value jumps there without animating.
    if (inside == hovering_ && hover_.target() == (inside ? 1.0 : 0.0)) return;
    hovering_ = inside;
    hover_.setImmediately(inside ? 1.0 : 0.0);
    update();
}

void FullScreenWindowButtons::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPointF at = event->position();
    auto hit = [&](Dot dot) {
        const QRectF r = dotRect(dot);
        // The hit test is round: within 6.25 of the centre, so the square's corners miss.
        return QLineF(r.center(), at).length() <= diameter / 2;
    };
    QWidget* target = window();
    if (!target) return;
    // Clicks go to window(), not necessarily this widget's own window; with no window found the
    // click is dropped.
    if (hit(Dot::close)) target->close();
    else if (hit(Dot::leaveFullScreen)) target->isFullScreen() ? target->showNormal() : target->showFullScreen();
    // Minimise takes no clicks in full screen.
}

void FullScreenWindowButtons::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(groupOpacity());
    for (Dot dot : {Dot::close, Dot::minimise, Dot::leaveFullScreen}) {
        const DotLook l = look(dot);
        const QRectF circle = dotRect(dot);
        painter.save();
        // The minimise dot is dimmed further: at rest it shows at 0.35 × 0.35 ≈ 0.12.
        if (dot == Dot::minimise) painter.setOpacity(painter.opacity() * 0.35);
        painter.setPen(Qt::NoPen);
        painter.setBrush(rgbColor(l.colour));
        painter.drawEllipse(circle);
        Symbols::paint(painter, circle, l.symbol, 7, QFont::Bold, rgbColor(0x000000, 0.55));
        painter.restore();
    }
}

}  // namespace calvoro
