/*
 * Checks FolderPanel, a folder chooser built around a QFileDialog reached through browser(), and
 * the DesktopDialogs helpers. Those helpers pick a platform theme and adjust Qt's own file dialog.
 * A FolderPanel spec has four parts: title, optional message, optional accept label and optional
 * start folder. The tests read back the window title, message label, accept button, file mode,
 * start directory and chosen folder. desktopChooser builds a bare QFileDialog from the same spec,
 * using the message as its title when there is one. The last two tests call static DesktopDialogs
 * functions directly.
 */
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QHeaderView>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include "app/ui/ui_test_support.h"
#include "app/ui/theme/window_style.h"
#include "app/ui/window/desktop_dialogs.h"
#include "app/ui/window/folder_panel.h"

namespace calvoro {
namespace {

// Finds the accept-role button in the browser's button box. Returns an empty QString when there is
// no box or no such button, so callers can use isEmpty.
QString acceptText(FolderPanel& panel) {
    auto* buttons = panel.browser()->findChild<QDialogButtonBox*>();
    if (!buttons) return {};
    for (QAbstractButton* button : buttons->buttons())
        if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) return button->text();
    return {};
}

TEST(FolderPanelTest, TheOutputFolderPanelShowsItsMessageAndChooseFolder) {
    testing::onMain([] {
        // Spec order: title, message, accept label, start folder.
        FolderPanel panel({"Choose Output Folder", "Choose where Calvoro should save your converted files.", "Choose Folder", std::nullopt});
        EXPECT_EQ(panel.windowTitle(), "Choose Output Folder");
        ASSERT_TRUE(panel.message());
        EXPECT_EQ(panel.message()->text(), "Choose where Calvoro should save your converted files.");
        EXPECT_EQ(acceptText(panel), "Choose Folder");
        // Folders only, and new ones can be made.
        EXPECT_EQ(panel.browser()->fileMode(), QFileDialog::Directory);
        EXPECT_TRUE(panel.browser()->testOption(QFileDialog::ShowDirsOnly));
        EXPECT_FALSE(panel.browser()->testOption(QFileDialog::ReadOnly));
        testing::saveSnapshot(&panel, "folder-panel");

        // The desktop's chooser covers the window and holds no message but its title: the
        // message is its title, and the rest is as here.
        QWidget window;
        // The chooser is declared after window, so it is destroyed first and window never deletes
        // it as a child.
        std::unique_ptr<QFileDialog> chooser(FolderPanel::desktopChooser(
            {"Choose Output Folder", "Choose where Calvoro should save your converted files.", "Choose Folder", std::nullopt}, &window));
        EXPECT_EQ(chooser->windowTitle(), "Choose where Calvoro should save your converted files.");
        EXPECT_EQ(chooser->labelText(QFileDialog::Accept), "Choose Folder");
        EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
        EXPECT_TRUE(chooser->testOption(QFileDialog::ShowDirsOnly));
        // Without a message, the title.
        std::unique_ptr<QFileDialog> perFile(
            FolderPanel::desktopChooser({"Choose Output Folder for This File", std::nullopt, std::nullopt, std::nullopt}, &window));
        EXPECT_EQ(perFile->windowTitle(), "Choose Output Folder for This File");
    });
}

TEST(FolderPanelTest, ThePerFilePanelHasNoMessageOpensInTheChosenFolderAndCancellingChoosesNothing) {
    testing::TempDir dir;
    // Documents under home is created so the default start folder exists.
    const auto documents = std::filesystem::path(QDir::homePath().toStdString()) / "Documents";
    std::filesystem::create_directories(documents);
    testing::onMain([&] {
        // Nothing chosen yet: Documents, not the folder the program started in.
        EXPECT_EQ(FolderPanel({"Choose Output Folder", std::nullopt, std::nullopt, std::nullopt}).browser()->directory(),
                  QDir(QString::fromStdString(documents.string())));
        FolderPanel panel({"Choose Output Folder for This File", std::nullopt, std::nullopt, dir.path()});
        EXPECT_FALSE(panel.message());
        EXPECT_FALSE(acceptText(panel).isEmpty());
        EXPECT_EQ(panel.browser()->directory(), QDir(QString::fromStdString(dir.path().string())));
        // Rejecting the embedded browser leaves the panel itself Rejected.
        panel.browser()->reject();
        EXPECT_EQ(panel.result(), QDialog::Rejected);
    });
}

// The chosen folder comes back through its URL, which must not eat characters URLs treat specially.
TEST(FolderPanelTest, TheChosenFolderIsTheOneSelected) {
    testing::TempDir dir;
    // #, %, brackets and an accented letter in one folder name.
    const auto folder = dir / "Out #1 100% [é]";
    std::filesystem::create_directories(folder);
    testing::onMain([&] {
        FolderPanel panel({"Choose Output Folder for This File", std::nullopt, std::nullopt, std::nullopt});
        panel.browser()->setDirectory(QString::fromStdString(dir.path().string()));
        panel.browser()->selectFile(QString::fromStdString(folder.string()));
        // Accept runs directly, so the result and chosen folder are ready on the next line.
        QMetaObject::invokeMethod(panel.browser(), "accept", Qt::DirectConnection);
        EXPECT_EQ(panel.result(), QDialog::Accepted);
        EXPECT_EQ(panel.chosenFolder(), std::optional<std::filesystem::path>(folder));
    });
}

TEST(DesktopDialogsTest, ThePortalIsAskedForOnlyWhereQtKnowsNeitherTheUsersChoiceNorTheDesktop) {
    using DesktopDialogs::preferredPlatformTheme;
    // Argument one is the user's platform theme choice, argument two the desktop name. A null or
    // empty choice on these desktops gives the portal.
    EXPECT_EQ(preferredPlatformTheme(nullptr, "sway"), std::optional<std::string>("xdgdesktopportal"));
    EXPECT_EQ(preferredPlatformTheme("", "Hyprland"), std::optional<std::string>("xdgdesktopportal"));
    // GNOME and its kin get GTK's chooser from Qt, KDE its own; the user's choice stands.
    EXPECT_FALSE(preferredPlatformTheme(nullptr, "ubuntu:GNOME"));
    EXPECT_FALSE(preferredPlatformTheme(nullptr, "X-Cinnamon"));
    EXPECT_FALSE(preferredPlatformTheme(nullptr, "KDE"));
    EXPECT_FALSE(preferredPlatformTheme("gtk3", "sway"));
    // A bare X server: Qt's own dialogs.
    EXPECT_FALSE(preferredPlatformTheme(nullptr, nullptr));
    EXPECT_FALSE(preferredPlatformTheme(nullptr, ""));
}

TEST(DesktopDialogsTest, QtsOwnDialogWritesSizesAsTheWindowDoesInColumnsThatFitTheirText) {
    testing::TempDir dir;
    // 374000 bytes must show as "374 KB": 374000 / 1000 = 374. Dividing by 1024 would give 365.
    testing::writeFile(dir / "report.csv", std::string(374000, 'x'));
    testing::onMain([&] {
        QFileDialog dialog;
        // Forcing Qt's widget dialog gives the tree view that the test inspects.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        DesktopDialogs::fitFallback(&dialog);
        EXPECT_FALSE(DesktopDialogs::isNative(&dialog));
        // Its buttons carry words only, as the desktop's do.
        const WindowStyle style;
        EXPECT_EQ(style.styleHint(QStyle::SH_DialogButtonBox_ButtonsHaveIcons), 0);
        dialog.setDirectory(QString::fromStdString(dir.path().string()));
        auto* list = dialog.findChild<QTreeView*>();
        ASSERT_TRUE(list);
        QAbstractItemModel* model = list->model();
        // The file model loads the directory later, so the test waits for its one row.
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount(list->rootIndex()) == 1; }));
        const QModelIndex size = model->index(0, 1, list->rootIndex());
        EXPECT_EQ(size.data().toString(), "374 KB");
        QHeaderView* header = list->header();
        // The name column stretches, and every other column sizes to its contents.
        EXPECT_EQ(header->sectionResizeMode(0), QHeaderView::Stretch);
        for (int column = 1; column < header->count(); ++column)
            EXPECT_EQ(header->sectionResizeMode(column), QHeaderView::ResizeToContents) << column;
    });
}

}  // namespace
}  // namespace calvoro
