/*
 * Checks how ToastView sizes its card and fits the detail line, and that a click on the card or on
 * its close button calls the dismiss callback. Sizes are compared through sizeHint: a detail, even
 * an empty one, adds a line, and the width stops at 320. A detail too long for its lines is
 * shortened inside the file names passed with the toast, keeping their extension, while plain
 * words wrap to a second line uncut. Snapshots are saved in the dark scheme, then one in the
 * light.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "app/ui/controls/hover_button.h"
#include "app/ui/overlays/toast_view.h"
#include "app/ui/ui_test_support.h"

namespace calvoro {
namespace {

using testing::onMain;

class ToastViewTest : public testing::ViewTest {};

TEST_F(ToastViewTest, DetailAddsALineAndLongTextsStayWithinTheCard) {
    onMain([&] {
        ToastView plain(Toast(Toast::Kind::success, "Done"), {}, host.get());
        ToastView detailed(Toast(Toast::Kind::warning, "Done", std::string("3 files")), {}, host.get());
        EXPECT_LT(plain.sizeHint().height(), detailed.sizeHint().height());
        // The close button is 22 tall with 18 of padding, so even a one-line toast is at least 40.
        EXPECT_GE(plain.sizeHint().height(), 22 + 18) << "never lower than the close button with its padding";

        ToastView empty(Toast(Toast::Kind::error, "Done", std::string()), {}, host.get());
        EXPECT_EQ(empty.sizeHint().height(), detailed.sizeHint().height()) << "an empty detail still takes a line";

        ToastView longer(Toast(Toast::Kind::error, std::string(200, 'W'), std::string("/very/long/") + std::string(300, 'p')),
                         {}, host.get());
        // 200 W's and an 11 + 300 = 311-character path both exceed the card, which stops at 320
        // wide.
        EXPECT_EQ(longer.sizeHint().width(), 320);

        // Too long a detail is cut in its file names, on one line or two: what it says of them
        // stays readable.
        const std::string name = "holiday-photos-from-the-long-summer-of-2024-" + std::string(80, 'x') + ".jpg";
        // The last argument lists the file names in the detail; the cut falls inside the long one,
        // which keeps its start and its .jpg, while the rest of the detail is kept whole.
        ToastView longFirst(Toast(Toast::Kind::warning, "Skipped 2 files", name + " not found; notes.xyz unsupported", {name, "notes.xyz"}),
                            {}, host.get());
        EXPECT_EQ(longFirst.sizeHint().height(), detailed.sizeHint().height()) << "one line";
        EXPECT_TRUE(longFirst.shownDetail().startsWith("holi")) << longFirst.shownDetail().toStdString();
        // U+2026 is the ellipsis marking where the name was cut.
        EXPECT_TRUE(longFirst.shownDetail().endsWith(QString::fromUtf8("\u2026.jpg not found; notes.xyz unsupported")))
            << longFirst.shownDetail().toStdString();
        ToastView mixed(Toast(Toast::Kind::warning, "Skipped 3 files", "deleted-too.jpg not found; 2 unsupported, including " + name,
                              {"deleted-too.jpg", name}),
                        {}, host.get());
        // This detail can't fit one line even with the name cut, so it takes two, and the name is
        // still shortened.
        EXPECT_GT(mixed.sizeHint().height(), detailed.sizeHint().height()) << "two lines";
        const QString shown = mixed.shownDetail();
        EXPECT_TRUE(shown.startsWith("deleted-too.jpg not found; 2 unsupported, including holi")) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(".jpg") && shown.contains(QChar(0x2026))) << shown.toStdString();
        // A newer toast of the same width is fitted anew.
        longFirst.setToast(mixed.toast());
        EXPECT_EQ(longFirst.shownDetail().toStdString(), shown.toStdString());
        EXPECT_EQ(longFirst.sizeHint(), mixed.sizeHint());
        // Words alone take a second line too.
        const std::string advice = "Pick where your converted files should be saved, then convert.";
        // advice names no files, so it wraps to a second line and is shown whole.
        ToastView words(Toast(Toast::Kind::warning, "Choose an output folder", advice), {}, host.get());
        EXPECT_EQ(words.shownDetail().toStdString(), advice);
        // Sized to its hint so the snapshot shows the card as laid out.
        mixed.resize(mixed.sizeHint());
        testing::saveSnapshot(&mixed, "toast-names");
        testing::saveSnapshot(&detailed, "toast-dark");
    });
    setScheme(ColorScheme::light);
    onMain([&] {
        ToastView light(Toast(Toast::Kind::warning, "Some files were skipped", std::string("notes.xyz isn't supported")), {},
                        host.get());
        testing::saveSnapshot(&light, "toast-light");
    });
}

TEST_F(ToastViewTest, CardAndCloseButtonBothDismiss) {
    onMain([&] {
        int dismissed = 0;
        ToastView toast(Toast(Toast::Kind::success, "Converted 3 files", std::string("Saved 2 MB")), [&] { ++dismissed; },
                        host.get());
        toast.show();
        // Each way of dismissing calls the callback once, so the count steps to 1, then 2.
        QTest::mouseClick(toast.closeButton(), Qt::LeftButton);
        EXPECT_EQ(dismissed, 1);
        QTest::mouseClick(&toast, Qt::LeftButton, {}, QPoint(30, toast.height() / 2));
        EXPECT_EQ(dismissed, 2) << "a click on the text dismisses too";
        EXPECT_EQ(toast.toolTip(), "Click to dismiss");
    });
}

}  // namespace
}  // namespace calvoro
