/*
 * Drives DropZoneView through the shared view-test fixture. A mouse click and a screen reader's
 * press action must both raise showFilePicker on the model, with the picker category cleared
 * first. Being drop-targeted swaps the title and fades a frame in, then out, as dropProgress moves
 * between 0 and 1. Widgets are built and touched only inside onMain, while waitUntil polls from
 * outside it for each fade to finish.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QTest>

#include "app/ui/drop_zone/drop_zone_view.h"
#include "app/ui/ui_test_support.h"

namespace calvoro {
namespace {

using testing::onMain;
using testing::waitUntil;

class DropZoneViewTest : public testing::ViewTest {};

TEST_F(DropZoneViewTest, ClickOpensTheOpenPanelForEveryKindOfFile) {
    onMain([&] {
        DropZoneView zone(*model, host.get());
        zone.resize(600, 500);
        model->setFilePickerCategory(FileCategory::image);
        // The outer optional is set only if showFilePickerChanged fires, and the inner one holds
        // the category the model reports at that moment. This lets the check below tell a missing
        // signal from a category not yet cleared.
        std::optional<std::optional<FileCategory>> categoryWhenShown;
        QObject::connect(model.get(), &ConversionViewModel::showFilePickerChanged, [&] {
            categoryWhenShown = model->filePickerCategory();
        });
        // (20, 20) is near the corner of the 600 × 500 zone, so the whole zone, not only its
        // middle, takes the click.
        QTest::mouseClick(&zone, Qt::LeftButton, {}, QPoint(20, 20));
        EXPECT_TRUE(model->showFilePicker());
        ASSERT_TRUE(categoryWhenShown);
        EXPECT_FALSE(*categoryWhenShown) << "the category is cleared before the panel opens";
        testing::saveSnapshot(&zone, "drop-zone-dark");
    });
}

// A screen reader offers the zone as a button, and pressing it there does what a click does.
TEST_F(DropZoneViewTest, AccessibilityToolsSeeAButtonThatOpensTheOpenPanel) {
    onMain([&] {
        DropZoneView zone(*model, host.get());
        zone.resize(600, 500);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&zone);
        ASSERT_TRUE(accessible);
        EXPECT_EQ(accessible->role(), QAccessible::Button);
        EXPECT_EQ(accessible->text(QAccessible::Name), "Drop files here or click to browse");
        QAccessibleActionInterface* actions = accessible->actionInterface();
        ASSERT_TRUE(actions);
        EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
        // A category is set before the press so the check below shows that the press action clears
        // it, as a click does.
        model->setFilePickerCategory(FileCategory::font);
        actions->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_TRUE(model->showFilePicker());
        EXPECT_FALSE(model->filePickerCategory());
    });
}

TEST_F(DropZoneViewTest, DragOverChangesTheTitleAndFadesTheFrameInAndOut) {
    setScheme(ColorScheme::light, AccentChoice::blue);
    // Held outside onMain so the zone outlives each main-thread block and waitUntil can poll its
    // fade between them; it is destroyed on the main thread at the end.
    std::unique_ptr<DropZoneView> zone;
    onMain([&] {
        zone = std::make_unique<DropZoneView>(*model, host.get());
        zone->resize(600, 500);
        EXPECT_EQ(zone->title(), "Drop files to convert");
        zone->setDropTargeted(true);
        EXPECT_EQ(zone->title(), "Release to add your files");
    });
    ASSERT_TRUE(waitUntil([&] { return zone->dropProgress() == 1.0; }));
    onMain([&] {
        const QImage image = zone->grab().toImage();
        // The frame, 6 points in, in the blue made darker by 0.1 (the light scheme's accent fill).
        const QColor frame = image.pixelColor(image.width() / 2, 6);
        // Blue must lead red by more than 60, which holds only while the accent frame is drawn at
        // this point.
        EXPECT_GT(frame.blue(), frame.red() + 60);
        testing::saveSnapshot(zone.get(), "drop-zone-targeted-light");
        zone->setDropTargeted(false);
    });
    ASSERT_TRUE(waitUntil([&] { return zone->dropProgress() == 0.0; }));
    onMain([&] { zone.reset(); });
}

}  // namespace
}  // namespace calvoro
