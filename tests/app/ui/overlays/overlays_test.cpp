/*
 * Tests the app's chrome and overlay widgets against the shared view-test fixture:
 * ChromeIconButton's outline and hover fill, FullScreenWindowButtons' dimming and dots,
 * ConversionsInfoPopover's card, scrolling and dismissal, and how sentenceLines wraps a sentence.
 * The hover helper sends synthetic enter and leave events without moving the pointer. The
 * full-screen test also moves the real pointer and the window, to check that hovering follows
 * where the pointer actually is. Widgets are made and destroyed inside onMain, and waitUntil polls
 * animated values such as hoverProgress and groupOpacity until a fade ends.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCursor>
#include <QEnterEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "app/ui/controls/chrome_icon_button.h"
#include "app/ui/overlays/conversions_info_popover.h"
#include "app/ui/overlays/drop_overlay.h"
#include "app/ui/chrome/full_screen_window_buttons.h"
#include "app/ui/overlays/modal_chrome.h"
#include "app/ui/ui_test_support.h"

namespace calvoro {
namespace {

using testing::onMain;
using testing::onMainValue;
using testing::waitUntil;

// Sends a synthetic enter at local (5, 5), or a plain leave, straight to the widget; the real
// pointer stays where it is, so this tests only event-driven hover.
void hover(QWidget* widget, bool inside) {
    if (inside) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(widget, &leave);
    }
}

class OverlaysTest : public testing::ViewTest {};

TEST_F(OverlaysTest, ChromeIconButtonOutlinesWhenBorderedOrHovered) {
    std::unique_ptr<ChromeIconButton> plain, bordered;
    QImage rest;
    int clicks = 0;
    onMain([&] {
        // The flag is false here and true for the bordered button below; only the plain button
        // counts its clicks.
        plain = std::make_unique<ChromeIconButton>("xmark", false, "Hide sidebar", [&] { ++clicks; }, host.get());
        bordered = std::make_unique<ChromeIconButton>("xmark", true, "Hide sidebar", [] {}, host.get());
        EXPECT_EQ(plain->size(), QSize(30, 30));
        EXPECT_EQ(plain->toolTip(), "Hide sidebar");
        rest = plain->grab().toImage();
        // Pixel (15, 0) is the middle of the 30-point top edge, where an outline is drawn; (4, 15)
        // below lies inside the left side, where the hover fill shows.
        EXPECT_NE(rest.pixelColor(15, 0), bordered->grab().toImage().pixelColor(15, 0)) << "only the bordered one has its outline at rest";
        hover(plain.get(), true);
    });
    // hoverProgress animates, so the hovered picture is grabbed only after it reaches 1.
    ASSERT_TRUE(waitUntil([&] { return plain->hoverProgress() == 1.0; }));
    onMain([&] {
        const QImage hovered = plain->grab().toImage();
        EXPECT_NE(hovered.pixelColor(15, 0), rest.pixelColor(15, 0)) << "hovering brings the outline";
        EXPECT_NE(hovered.pixelColor(4, 15), rest.pixelColor(4, 15)) << "and the fill";
        QTest::mouseClick(plain.get(), Qt::LeftButton);
        EXPECT_EQ(clicks, 1);
        plain.reset();
        bordered.reset();
    });
}

TEST_F(OverlaysTest, FullScreenButtonsDimUntilHoveredAndMinimiseNeverActs) {
    std::unique_ptr<QWidget> window;
    FullScreenWindowButtons* windowButtons = nullptr;
    // The pointer's place before the test, put back near the end so later tests start from it.
    const QPoint pointerBefore = onMainValue<QPoint>([] { return QCursor::pos(); });
    onMain([&] {
        window = std::make_unique<QWidget>();
        // Closing it must not end the tests' event loop.
        window->setAttribute(Qt::WA_QuitOnClose, false);
        window->resize(400, 300);
        windowButtons = new FullScreenWindowButtons(*model, window.get());
        // Parked at (300, 250), away from the 96 × 44 buttons at the window's origin, so they
        // start dim at 0.35.
        QCursor::setPos(window->mapToGlobal(QPoint(300, 250)));
        window->show();
        window->activateWindow();
        EXPECT_EQ(windowButtons->size(), QSize(96, 44));
        EXPECT_DOUBLE_EQ(windowButtons->groupOpacity(), 0.35);
        hover(windowButtons, true);
    });
    ASSERT_TRUE(waitUntil([&] { return windowButtons->groupOpacity() == 1.0; }));
    onMain([&] { hover(windowButtons, false); });
    ASSERT_TRUE(waitUntil([&] { return windowButtons->groupOpacity() == 0.35; }));

    // The pointer itself, not only its events: entering full screen moves the window from under
    // a pointer that stays still, and no leave comes.
    QPoint windowAt;
    onMain([&] {
        windowAt = window->pos();
        // (48, 22) is the middle of the 96 × 44 group. Only the real pointer moves here and no
        // enter event is sent, so the brightening below shows that hovering is read from the
        // pointer's position.
        QCursor::setPos(windowButtons->mapToGlobal(QPoint(48, 22)));
    });
    ASSERT_TRUE(waitUntil([&] { return windowButtons->groupOpacity() == 1.0; }));
    // Moving the window 200 points down takes the buttons out from under the still pointer.
    onMain([&] { window->move(windowAt + QPoint(0, 200)); });
    ASSERT_TRUE(waitUntil([&] { return window->pos() != windowAt; }));
    onMain([&] {
        EXPECT_FALSE(windowButtons->hovering());
        // Checked without waiting: leaving by a move must drop straight to 0.35 rather than fade.
        EXPECT_DOUBLE_EQ(windowButtons->groupOpacity(), 0.35) << "dim from the first frame after the move";
    });
    // Back under the still pointer: bright at once.
    onMain([&] { window->move(windowAt); });
    ASSERT_TRUE(waitUntil([&] { return window->pos() == windowAt; }));
    onMain([&] {
        EXPECT_TRUE(windowButtons->hovering());
        EXPECT_DOUBLE_EQ(windowButtons->groupOpacity(), 1.0);
        // A new set shown under the pointer is bright from its first frame; elsewhere, dim.
        FullScreenWindowButtons under(*model, window.get());
        under.show();
        EXPECT_DOUBLE_EQ(under.groupOpacity(), 1.0);
        FullScreenWindowButtons away(*model, window.get());
        away.move(250, 200);
        away.show();
        EXPECT_DOUBLE_EQ(away.groupOpacity(), 0.35);
    });
    // The pointer is put back before the dots are clicked, so the clicks below depend only on the
    // positions QTest gives them.
    onMain([&] { QCursor::setPos(pointerBefore); });
    onMain([&] {
        QApplication::setActiveWindow(window.get());
        // dotRect is static, so the dot centres are the same for every set; clicking minimise must
        // leave the window shown and not minimised.
        const QPoint minimise = FullScreenWindowButtons::dotRect(FullScreenWindowButtons::Dot::minimise).center().toPoint();
        QTest::mouseClick(windowButtons, Qt::LeftButton, {}, minimise);
        EXPECT_FALSE(window->isMinimized());
        EXPECT_TRUE(window->isVisible());
        const QPoint leave = FullScreenWindowButtons::dotRect(FullScreenWindowButtons::Dot::leaveFullScreen).center().toPoint();
        // The leave-full-screen dot toggles: the first click makes the window full screen, the
        // second takes it back.
        QTest::mouseClick(windowButtons, Qt::LeftButton, {}, leave);
        EXPECT_TRUE(window->isFullScreen());
        QTest::mouseClick(windowButtons, Qt::LeftButton, {}, leave);
        EXPECT_FALSE(window->isFullScreen());
        const QPoint close = FullScreenWindowButtons::dotRect(FullScreenWindowButtons::Dot::close).center().toPoint();
        // The close dot hides the window.
        QTest::mouseClick(windowButtons, Qt::LeftButton, {}, close);
        EXPECT_FALSE(window->isVisible());
        hover(windowButtons, false);
        window.reset();
    });
}

TEST_F(OverlaysTest, ConversionsCardListsSixCategoriesAndClosesFromOutsideOrItsButton) {
    onMain([&] {
        int dismissed = 0;
        ConversionsInfoPopover popover([&] { ++dismissed; }, host.get());
        popover.resize(900, 700);
        host->show();
        // Lets the shown host lay out the popover so the card and scroll sizes below are final.
        QApplication::processEvents();
        ASSERT_EQ(popover.summaries().size(), 6u);
        EXPECT_EQ(popover.summaries().front().category, FileCategory::image);
        EXPECT_EQ(popover.summaries().back().category, FileCategory::font);
        EXPECT_NE(popover.summaries()[0].id, popover.summaries()[1].id);
        EXPECT_EQ(popover.card()->size(), QSize(460, 560));
        // Every wrapped line is there: the rows are as tall as they need, scrolling when taller.
        QScrollArea* scroll = popover.scrollArea();
        EXPECT_EQ(scroll->verticalScrollBar()->maximum(), std::max(0, scroll->widget()->height() - scroll->viewport()->height()));

        // A click inside the card leaves the popover open, while one at (10, 10), in the popover's
        // corner outside the card, calls the dismiss callback.
        QTest::mouseClick(&popover, Qt::LeftButton, {}, popover.card()->geometry().center());
        EXPECT_EQ(dismissed, 0);
        QTest::mouseClick(&popover, Qt::LeftButton, {}, QPoint(10, 10));
        EXPECT_EQ(dismissed, 1);
        // The close button calls the same callback, so the count reaches 2.
        static_cast<QAbstractButton*>(popover.closeButton())->click();
        EXPECT_EQ(dismissed, 2);
        EXPECT_EQ(popover.closeButton()->toolTip(), "Close");
        testing::saveSnapshot(&popover, "conversions-dark");
        host->hide();
    });
    // A second pass in the light scheme, for its snapshots.
    setScheme(ColorScheme::light);
    onMain([&] {
        ConversionsInfoPopover popover([] {}, host.get());
        popover.resize(900, 700);
        testing::saveSnapshot(&popover, "conversions-light");
        DropOverlay overlay(host.get());
        overlay.resize(900, 700);
        // The drop overlay passes mouse events through to the widgets beneath it.
        EXPECT_TRUE(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));
        testing::saveSnapshot(&overlay, "drop-overlay-light");
    });
}

TEST_F(OverlaysTest, ACodecsNameNeverBreaksAcrossLines) {
    onMain([&] {
        const QString sentence = QStringLiteral("MP4, MOV, and M4V all interconvert, and any video can become an animated GIF or "
                                                "have its audio saved as M4A. AVI can be opened when it uses a codec this system "
                                                "can decode (like MJPEG or H.264).");
        // Every width from 120 to 420 is tried, so each break point that could fall inside H.264
        // is reached.
        for (int width = 120; width <= 420; ++width) {
            const QStringList lines = ConversionsInfoPopover::sentenceLines(sentence, width);
            // Joining the lines with nothing between them must give the sentence back, so no
            // character, space included, is dropped or added at a break.
            EXPECT_EQ(lines.join(QString()), sentence) << width;
            // A line ending in H. would mean the codec name was split at its dot.
            for (const QString& line : lines) EXPECT_FALSE(line.trimmed().endsWith("H.")) << width;
        }
    });
}

}  // namespace
}  // namespace calvoro
