/*
 * Finds the window's standard buttons by object name, gives each an opacity effect, and fades it
 * to 0 or 1 while disabling or enabling it. setHidden only records the state and schedules apply.
 * A burst of calls therefore ends with the last state written. In screenshot mode the opacity is
 * set at once instead of faded.
 */
#include "app/ui/chrome/window_button_visibility_accessor.h"

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QTimer>

#include "app/state/screenshot_mode.h"

namespace calvoro {

WindowButtonVisibilityAccessor::WindowButtonVisibilityAccessor(QWidget* view) : QObject(view), view_(view) {}

void WindowButtonVisibilityAccessor::setHidden(bool hidden) {
    hidden_ = hidden;
    // Applied after the current update has finished, as every update of the view does.
    QTimer::singleShot(0, this, &WindowButtonVisibilityAccessor::apply);
}

void WindowButtonVisibilityAccessor::apply() {
    // No effect when the view has been destroyed or has no window.
    if (!view_ || !view_->window()) return;
    QWidget* window = view_->window();
    const double target = hidden_ ? 0.0 : 1.0;
    for (const char* name : buttonNames) {
        auto* button = window->findChild<QWidget*>(QLatin1String(name));
        // A button the window lacks is skipped.
        if (!button) continue;
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(button->graphicsEffect());
        // The effect is made once per button and reused.
        if (!effect) {
            effect = new QGraphicsOpacityEffect(button);
            effect->setOpacity(1.0);
            button->setGraphicsEffect(effect);
        }
        if (ScreenshotMode::active) {
            effect->setOpacity(target);
        } else if (effect->opacity() != target) {
            auto* fade = new QPropertyAnimation(effect, "opacity", effect);
            fade->setDuration(180);
            fade->setEndValue(target);
            fade->start(QAbstractAnimation::DeleteWhenStopped);
        }
        // Enabled state follows hidden_ at once, not at the end of the fade.
        button->setEnabled(!hidden_);
    }
}

}  // namespace calvoro
