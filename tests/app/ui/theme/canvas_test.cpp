/*
 * Tests CanvasBackground on the main thread. It animates only while it is shown, its window is
 * active, it is tinted and ScreenshotMode::active is false, and a child canvas follows its
 * top-level window's activation. Rendering is checked pixel by pixel: at phase 0 the glow sits at
 * (0.5, 0.2) of the size, a tint of strength 0 still reddens it, and the vignette keeps the
 * corners near black.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "app/state/screenshot_mode.h"
#include "app/ui/theme/canvas_background.h"
#include "app/ui/theme/theme.h"
#include "platform/qt/main_thread.h"

namespace calvoro {
namespace {

TEST(Canvas, AnimatesOnlyWhenTintedActiveAndNotInScreenshotMode) {
    qtmain::runOnMain([] {
        CanvasBackground canvas;
        canvas.resize(400, 300);
        canvas.show();
        canvas.activateWindow();
        // Activation is waited for, since the animation also depends on the window being active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&canvas));
        EXPECT_FALSE(canvas.isAnimating());
        canvas.setTint(true);
        EXPECT_TRUE(canvas.isAnimating());
        canvas.hide();
        EXPECT_FALSE(canvas.isAnimating());
        // ScreenshotMode::active is a global flag; it is set back to false below so later tests
        // animate normally.
        ScreenshotMode::active = true;
        canvas.show();
        canvas.setTint(true);
        EXPECT_FALSE(canvas.isAnimating());
        ScreenshotMode::active = false;
        canvas.hide();

        // In the window, as a child: it follows the window's activation too.
        QWidget window;
        // Owned by window, so it is destroyed with it when the lambda ends.
        auto* inside = new CanvasBackground(&window);
        inside->resize(400, 300);
        inside->setTint(true);
        window.show();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(inside->isAnimating());
        QApplication::setActiveWindow(nullptr);
        EXPECT_FALSE(inside->isAnimating());
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(inside->isAnimating());
    });
}

TEST(Canvas, GlowStandsAtItsRestingPlaceAtPhaseZeroAndOnlyWhenTinted) {
    // Needs no widget, so it runs outside runOnMain.
    EXPECT_EQ(CanvasBackground::glowCentre(0), QPointF(0.5, 0.20));
    qtmain::runOnMain([] {
        CanvasBackground canvas;
        canvas.setScheme(ColorScheme::dark);
        canvas.setAccent(AccentChoice::red);
        const QSize size(200, 200);
        const QImage plain = canvas.render(size, 0);
        canvas.setTint(true);
        canvas.setTintStrength(0);
        const QImage tinted = canvas.render(size, 0);
        // A strength of 0 still leaves a faint red glow around (0.5, 0.2).
        const QColor before = plain.pixelColor(100, 40), after = tinted.pixelColor(100, 40);
        EXPECT_GT(after.red(), before.red());
        EXPECT_GE(after.red() - after.blue(), 2);
        // The corners stay dark under the vignette.
        EXPECT_LT(tinted.pixelColor(199, 199).value(), 10);
    });
}

}  // namespace
}  // namespace calvoro
