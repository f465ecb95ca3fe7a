/*
 * Drives the frameless main window on the GUI thread and checks the window buttons it draws
 * itself: their corner position through resizes, group hover, zoom into full screen along with the
 * view model's flag, minimise and close, bringing a minimised window forward, edge hit-testing and
 * background dragging, and how the buttons are repainted as the window loses and regains
 * activation. Each test builds a ConversionViewModel and a MainWindow inside qtmain::runOnMain and
 * reaches the buttons through the window's accessor. Before any test runs, settings are isolated
 * and quitting on last window close is turned off once per suite.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

#include <optional>

#include "app/state/conversion_view_model.h"
#include "app/ui/chrome/main_window.h"
#include "app/ui/chrome/window_buttons.h"
#include "app/ui/chrome/window_accessor.h"
#include "app/ui/overlays/drop_overlay.h"
#include "app/ui/window/content_view.h"
#include "platform/qt/main_thread.h"
#include "support/test_support.h"

namespace calvoro {
namespace {

using Kind = WindowButton::Kind;

class WindowChrome : public ::testing::Test {
protected:
    // Runs once, before the first test in the suite, so every window in the suite shares these
    // settings.
    static void SetUpTestSuite() {
        testing::isolateSettings();
        // Closing a window here must not end the test program, as in the program itself.
        qtmain::runOnMain([] { QApplication::setQuitOnLastWindowClosed(false); });
    }
};

// Buttons sit in the order close, minimise, zoom at x 22, 42 and 62 (22 + 20·i) in window
// coordinates. Their centre line is y 28, and QRect::center rounds down: a 14-high button at y 21
// reads centre 27, which becomes 28 after the +1.
void expectButtonsInPlace(MainWindow& window) {
    const Kind kinds[] = {Kind::close, Kind::minimize, Kind::zoom};
    for (int i = 0; i < 3; ++i) {
        WindowButton* button = window.accessor()->windowButtons()->button(kinds[i]);
        const QRect frame(button->mapTo(&window, QPoint(0, 0)), button->size());
        EXPECT_EQ(frame.x(), 22 + 20 * i);
        EXPECT_EQ(frame.center().y() + 1, 28) << "centre line";  // QRect's centre rounds down
        EXPECT_TRUE(button->isVisibleTo(&window));
    }
}

// Whether the button's window was active the last time the button was drawn: what it shows
// until it is drawn again.
class LastDrawing : public QObject {
public:
    // The filter is installed on construction, so only paints from then on count, and
    // windowWasActive stays empty until the first one.
    explicit LastDrawing(QWidget* button) : button_(button) { button->installEventFilter(this); }
    std::optional<bool> windowWasActive;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Records the window's activation at the moment of painting; returning false lets the
        // paint go ahead unchanged.
        if (event->type() == QEvent::Paint) windowWasActive = button_->window()->isActiveWindow();
        return false;
    }

private:
    QWidget* button_;
};

// A drag from another program and a resize by an edge both hold the keyboard for a while: the
// window is inactive meanwhile and draws its buttons so, then active again, and they follow.
TEST_F(WindowChrome, ButtonsFollowTheWindowsActivationThroughADropAndAResize) {
    testing::TempDir dir;
    testing::writeFile(dir / "a.csv", std::string("a\n1\n"));
    qtmain::runOnMain([&] {
        ConversionViewModel viewModel;
        MainWindow window(viewModel);
        auto* content = new ContentView(viewModel);
        window.setContentView(content);
        window.show();
        // The checks below need a starting point where the window is active and its buttons are
        // lit.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        LastDrawing close(window.accessor()->windowButtons()->button(Kind::close));
        LastDrawing zoom(window.accessor()->windowButtons()->button(Kind::zoom));
        // Waits until both close and zoom were last painted in the given state, so a stale paint
        // of either one fails the wait.
        auto drawnAs = [&](bool active) {
            return QTest::qWaitFor([&] { return close.windowWasActive == active && zoom.windowWasActive == active; });
        };

        // With no active window the application behaves as while a drag from another program holds
        // the keyboard.
        QApplication::setActiveWindow(nullptr);
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString((dir / "a.csv").string()))});
        // The enter and the drop go straight to the content view; one job afterwards shows the
        // drop was accepted.
        QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(content, &enter);
        QDropEvent drop(QPointF(400, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(content, &drop);
        EXPECT_EQ(viewModel.jobs().size(), 1u);
        // The buttons step aside for the drag and come back; nothing moves once they are back.
        auto* closeButton = window.accessor()->windowButtons()->button(Kind::close);
        // Waits for the drag's effects to undo (full opacity, re-enabled button, hidden overlay)
        // so the drawing checks see the settled window.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            auto* fade = qobject_cast<QGraphicsOpacityEffect*>(closeButton->graphicsEffect());
            return fade && fade->opacity() == 1.0 && closeButton->isEnabled() && !content->dropOverlay()->isVisible();
        }));
        // Flushes posted events and runs the queue so repaints caused by the drop happen before
        // drawnAs looks.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_TRUE(drawnAs(false)) << "drawn while the drag held the keyboard";
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(drawnAs(true)) << "lit again after the drop";

        QApplication::setActiveWindow(nullptr);
        // Growing the window by 120 by 80 while no window is active forces a repaint in the
        // inactive state.
        window.resize(window.width() + 120, window.height() + 80);
        EXPECT_TRUE(drawnAs(false)) << "drawn while the resize held the keyboard";
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(drawnAs(true)) << "lit again after the resize";
    });
}

TEST_F(WindowChrome, ButtonsKeepTheirCornerThroughResizes) {
    qtmain::runOnMain([] {
        ConversionViewModel viewModel;
        MainWindow window(viewModel);
        // A fresh window opens at defaultSize and cannot shrink below 820 by 640; the frameless
        // flag is why it draws its own buttons.
        EXPECT_EQ(window.size(), MainWindow::defaultSize);
        EXPECT_EQ(window.minimumSize(), QSize(820, 640));
        EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
        window.show();
        expectButtonsInPlace(window);
        window.resize(1300, 900);
        expectButtonsInPlace(window);
        // Content added later stays beneath the buttons.
        window.setContentView(new QWidget);
        QCoreApplication::processEvents();
        // The point (29, 28) lies inside the close button (which starts at x 22), so childAt
        // finding the button there shows that later content stays under it.
        EXPECT_EQ(window.childAt(29, 28), window.accessor()->windowButtons()->button(Kind::close));
        // The zoom button can also be found by its object name.
        EXPECT_EQ(window.findChild<QWidget*>("zoomButton"), window.accessor()->windowButtons()->button(Kind::zoom));
    });
}

TEST_F(WindowChrome, HoveringTheGroupOrItsMarginHighlightsAllThree) {
    qtmain::runOnMain([] {
        ConversionViewModel viewModel;
        MainWindow window(viewModel);
        window.show();
        WindowButtonGroup* windowButtons = window.accessor()->windowButtons();
        // The hover area is the buttons' union grown by 4 points.
        EXPECT_EQ(QRect(windowButtons->mapTo(&window, QPoint(0, 0)), windowButtons->size()), QRect(18, 17, 62, 22));
        // (1, 1) in the group's coordinates lies in the margin, outside every button, yet entering
        // there still lights all three.
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QCoreApplication::sendEvent(windowButtons, &enter);
        for (Kind kind : {Kind::close, Kind::minimize, Kind::zoom}) EXPECT_TRUE(windowButtons->button(kind)->isHighlighted());
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(windowButtons, &leave);
        for (Kind kind : {Kind::close, Kind::minimize, Kind::zoom}) EXPECT_FALSE(windowButtons->button(kind)->isHighlighted());
    });
}

TEST_F(WindowChrome, ZoomEntersFullScreenAndTheFlagFollows) {
    qtmain::runOnMain([] {
        ConversionViewModel viewModel;
        MainWindow window(viewModel);
        window.show();
        // Counts isFullScreenChanged emissions, so the test can check there is exactly one per
        // real change.
        QSignalSpy flag(&viewModel, &ConversionViewModel::isFullScreenChanged);
        WindowButtonGroup* windowButtons = window.accessor()->windowButtons();
        QTest::mouseClick(windowButtons->button(Kind::zoom), Qt::LeftButton);
        // The state change is asynchronous, so QTRY_VERIFY polls for it.
        QTRY_VERIFY(window.isFullScreen());
        EXPECT_TRUE(viewModel.isFullScreen());
        // The corner buttons are hidden in full screen.
        EXPECT_FALSE(windowButtons->isVisible());
        EXPECT_EQ(flag.count(), 1);
        // Nothing changed: nothing written.
        window.accessor()->position();
        window.accessor()->position();
        EXPECT_EQ(flag.count(), 1);
        window.showNormal();
        QTRY_VERIFY(!window.isFullScreen());
        EXPECT_FALSE(viewModel.isFullScreen());
        EXPECT_TRUE(windowButtons->isVisible());
        expectButtonsInPlace(window);
        // Leaving full screen gives the second emission and puts the buttons back in their corner.
        EXPECT_EQ(flag.count(), 2);
    });
}

// Files handed over while the window is minimised (a later start, Open With, a compress link)
// bring it back as it was, in front and active, where the user sees them.
TEST_F(WindowChrome, CloseAndMinimiseActOnTheWindowAndFilesHandedOverBringItBack) {
    testing::TempDir dir;
    testing::writeFile(dir / "a.csv", std::string("a\n1\n"));
    qtmain::runOnMain([&] {
        ConversionViewModel viewModel;
        MainWindow window(viewModel);
        QSignalSpy closed(&window, &MainWindow::closed);
        window.show();
        WindowButtonGroup* windowButtons = window.accessor()->windowButtons();
        QTest::mouseClick(windowButtons->button(Kind::minimize), Qt::LeftButton);
        QTRY_VERIFY(window.isMinimized());
        // Files are added while the window is minimised, before it is brought forward, as a
        // handover from another start would do.
        viewModel.addFiles({dir / "a.csv"});
        window.bringForward();
        // A failed QTRY_VERIFY would only leave this function: the test waits and expects.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isMinimized(); }));
        EXPECT_TRUE(window.isVisible());
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.isActiveWindow(); }));
        EXPECT_EQ(viewModel.jobs().size(), 1u);

        // The window is maximised before it is minimised, so bringForward has to restore the
        // maximised state rather than the normal one.
        window.showMaximized();
        window.showMinimized();
        QTRY_VERIFY(window.isMinimized());
        window.bringForward();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isMinimized(); }));
        EXPECT_TRUE(window.isMaximized()) << "it comes back as it was";
        window.showNormal();
        // Close hides the window and emits closed exactly once; because quitting on last window
        // close is off, the test program keeps running.
        QTest::mouseClick(windowButtons->button(Kind::close), Qt::LeftButton);
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(closed.count(), 1);
    });
}

TEST_F(WindowChrome, EdgesResizeAndTheInsideDoesNot) {
    qtmain::runOnMain([] {
        ConversionViewModel viewModel;
        MainWindow window(viewModel);
        window.show();
        const WindowAccessor& accessor = *window.accessor();
        // Points close to a border map to that border's edge, a corner maps to both edges it
        // touches, and the middle of the window maps to none.
        EXPECT_EQ(accessor.edgesAt(QPoint(1, 1)), Qt::LeftEdge | Qt::TopEdge);
        EXPECT_EQ(accessor.edgesAt(QPoint(979, 400)), Qt::RightEdge);
        EXPECT_EQ(accessor.edgesAt(QPoint(500, 719)), Qt::BottomEdge);
        EXPECT_EQ(accessor.edgesAt(QPoint(500, 400)), Qt::Edges());
        // The background moves the window only on a real drag: a tap leaves nothing pending.
        QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(500, 400));
        EXPECT_TRUE(accessor.awaitsDrag());
        QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(500, 400));
        EXPECT_FALSE(accessor.awaitsDrag());
        QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(500, 400));
        // Moving twice the start-drag distance turns the pending press into a move, so nothing is
        // left waiting.
        QTest::mouseMove(&window, QPoint(500 + 2 * QApplication::startDragDistance(), 400));
        EXPECT_FALSE(accessor.awaitsDrag()) << "the drag has begun";
        QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(500 + 2 * QApplication::startDragDistance(), 400));
        window.showFullScreen();
        QTRY_VERIFY(window.isFullScreen());
        // In full screen no point resizes the window, corners included.
        EXPECT_EQ(accessor.edgesAt(QPoint(1, 1)), Qt::Edges());
    });
}

}  // namespace
}  // namespace calvoro
