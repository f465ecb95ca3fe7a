/*
 * Paints the window's background canvas. render() builds a layered image from a diagonal base
 * gradient, a white sheen from above, an accent glow when tinted, and a dark vignette. paintEvent
 * draws that image at a quarter of the size and scales it up. The glow's position comes from
 * phase(), which reads the wall clock, so a QTimer only has to repaint every 50 ms. updateTimer
 * runs that timer only while tinted, outside screenshot mode, visible and in the active window,
 * and it is rerun on tint changes, show, hide and activation. The other setters just store their
 * value and repaint.
 */
#include "app/ui/theme/canvas_background.h"

#include <QDateTime>
#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

#include "app/state/screenshot_mode.h"
#include "app/ui/theme/theme.h"

namespace calvoro {

namespace {

// The gradients vary slowly, so they are drawn at a quarter of the size and scaled up: a frame
// then costs little even on a large window.
constexpr int downscale = 4;

// The same colour at zero alpha, so a gradient fades the colour out rather than blending it toward
// transparent black.
QColor clearOf(const QColor& color) {
    QColor clear = color;
    clear.setAlpha(0);
    return clear;
}

// The centre is given in unit coordinates of area. The colour stays at inner out to startRadius,
// then blends to outer at endRadius. For the vignette on a 1000-pixel side the solid stop falls at
// 300/920 ≈ 0.33.
void radial(QPainter& painter, const QRectF& area, QPointF unitCentre, double startRadius, double endRadius,
            const QColor& inner, const QColor& outer) {
    const QPointF centre(area.left() + unitCentre.x() * area.width(), area.top() + unitCentre.y() * area.height());
    QRadialGradient gradient(centre, endRadius);
    // Guards the division when the area, and so endRadius, is zero.
    const double start = endRadius > 0 ? startRadius / endRadius : 0;
    gradient.setColorAt(0, inner);
    gradient.setColorAt(start, inner);
    gradient.setColorAt(1, outer);
    painter.fillRect(area, gradient);
}

}  // namespace

CanvasBackground::CanvasBackground(QWidget* parent) : QWidget(parent) {
    // Each paint covers every pixel with the scaled opaque image, so Qt need not clear the widget
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    timer_.setInterval(50);
    // qOverload picks the no-argument update(), since QWidget::update is overloaded.
    connect(&timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void CanvasBackground::setScheme(ColorScheme scheme) {
    scheme_ = scheme;
    update();
}

void CanvasBackground::setAccent(AccentChoice accent) {
    accent_ = accent;
    update();
}

void CanvasBackground::setTint(bool tint) {
    tint_ = tint;
    updateTimer();
    update();
}

void CanvasBackground::setTintStrength(double strength) {
    tintStrength_ = strength;
    update();
}

QPointF CanvasBackground::glowCentre(double phase) {
    // At phase 0 this gives (0.5, 0.2). x swings within 0.45–0.55 over about 69 s (2π·11), and y
    // within 0.12–0.20 over about 94 s.
    return {0.5 + 0.05 * std::sin(phase / 11), 0.16 + 0.04 * std::cos(phase / 15)};
}

double CanvasBackground::phase() const {
    // Read from the clock, so that after a pause the glow stands where the time puts it.
    if (!tint_ || ScreenshotMode::active) return 0;
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    // Whole seconds with a millisecond fraction since a fixed instant, so two paints at the same
    // moment agree.
    return reference.msecsTo(QDateTime::currentDateTimeUtc()) / 1000.0;
}

QImage CanvasBackground::render(const QSize& size, double phase) const {
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area(QPointF(0, 0), QSizeF(size));
    // Sizing the circles by the longer side gives wide and tall windows the same reach.
    const double side = std::max(area.width(), area.height());
    const bool dark = scheme_ == ColorScheme::dark;

    QLinearGradient base(area.topLeft(), area.bottomRight());
    if (dark) {
        base.setStops({{0, QColor(5, 5, 5)}, {0.28, QColor(3, 3, 3)}, {0.55, QColor(5, 5, 5)}, {0.80, QColor(2, 2, 2)}, {1.0, QColor(0, 0, 0)}});
    } else {
        base.setStops({{0, QColor(252, 252, 253)}, {0.30, QColor(244, 245, 247)}, {0.58, QColor(237, 238, 241)},
                       {0.82, QColor(230, 231, 234)}, {1.0, QColor(225, 226, 230)}});
    }
    painter.fillRect(area, base);

    const QColor sheen = rgbColor(0xFFFFFF, dark ? 0.055 : 0.55);
    radial(painter, area, {0.5, -0.08}, 0, side * 0.95, sheen, clearOf(sheen));

    if (tint_) {
        // At strength 0.5 this is 0.08 in dark and 0.04 in light; at strength 0 it is still 0.03.
        const double opacity = (tintStrength_ * 0.1 + 0.03) * (dark ? 1.0 : 0.5);
        QColor glow = accent_.baseColor();
        glow.setAlphaF(static_cast<float>(opacity));
        radial(painter, area, glowCentre(phase), 0, side * 0.8, glow, clearOf(glow));
    }

    const QColor vignette = rgbColor(0x000000, dark ? 0.34 : 0.06);
    // Clear out to 0.3 of the side, darkening toward the edges and corners.
    radial(painter, area, {0.5, 0.5}, side * 0.3, side * 0.92, clearOf(vignette), vignette);
    return image;
}

void CanvasBackground::paintEvent(QPaintEvent*) {
    // Rounds up, so a 1001-pixel width gives 251 and the scaled image still covers the last
    // column.
    const QSize small((width() + downscale - 1) / downscale, (height() + downscale - 1) / downscale);
    // Drawn at the small size with the geometry of the full one, then scaled up smoothly.
    QImage image = render(small, phase());
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), image);
}

bool CanvasBackground::event(QEvent* event) {
    // What a window and its children alike hear of activation (ActivationChange reaches windows only).
    const bool handled = QWidget::event(event);
    // The base class handles the event first, and its result is returned unchanged.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) updateTimer();
    return handled;
}

void CanvasBackground::showEvent(QShowEvent* event) {
    updateTimer();
    QWidget::showEvent(event);
}

void CanvasBackground::hideEvent(QHideEvent* event) {
    updateTimer();
    QWidget::hideEvent(event);
}

void CanvasBackground::updateTimer() {
    const bool animate = tint_ && !ScreenshotMode::active && isVisible() && isActiveWindow();
    // An unchanged state returns early, with no restart and no repaint.
    if (animate == timer_.isActive()) return;
    if (animate) {
        timer_.start();
    } else {
        timer_.stop();
    }
    // One repaint redraws the glow where the current state puts it: at the clock's phase, or at
    // phase 0 when untinted or in screenshot mode.
    update();
}

}  // namespace calvoro
