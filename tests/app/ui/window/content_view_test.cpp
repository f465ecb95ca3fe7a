/*
 * Drives ContentView inside a shown host widget through its view model and through synthetic drag,
 * drop, key and mouse events. Each test checks which card, layer, popover, toast or log panel the
 * view shows, and how a MainWindow around it resizes. The fixture puts buttons named from
 * WindowButtonVisibilityAccessor::buttonNames into the host before building the view, so drag
 * tests can watch them switch off and on. Widget work mostly runs inside onMain. Results that
 * settle later are polled with waitUntil between onMain blocks. Tests needing a real MainWindow
 * delete the fixture's view and build their own ContentView. The last test calls the static folder
 * check with no fixture.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QWindow>

#include <set>

#include "app/ui/compress_sheet/compress_sheet.h"
#include "app/ui/console/console_sidebar.h"
#include "app/ui/console/console_view.h"
#include "app/ui/window/content_view.h"
#include "app/ui/overlays/conversions_info_popover.h"
#include "app/ui/overlays/drop_overlay.h"
#include "app/ui/drop_zone/drop_zone_view.h"
#include "app/ui/log_panel/log_panel_view.h"
#include "app/ui/overlays/toast_view.h"
#include "app/ui/chrome/main_window.h"
#include "app/ui/chrome/window_button_visibility_accessor.h"
#include "app/ui/ui_test_support.h"
#include "core/settings_store.h"

namespace calvoro {
namespace {

using testing::onMain;
using testing::waitUntil;

// Holds one ContentView in the base fixture's host, plus the temporary directory the helpers below
// write into.
class ContentViewTest : public testing::ViewTest {
protected:
    // The buttons are created first, so they already sit in host when the view is built. The host
    // is shown only after the view is sized 900x700, so isVisible checks in the tests see a
    // laid-out view.
    void SetUp() override {
        ViewTest::SetUp();
        onMain([&] {
            // The window's own buttons, as the chrome names them.
            for (const char* name : WindowButtonVisibilityAccessor::buttonNames) {
                auto* button = new QPushButton(host.get());
                button->setObjectName(name);
                buttons.push_back(button);
            }
            view = new ContentView(*model, console, host.get());
            view->resize(900, 700);
            host->show();
        });
    }
    // The host is hidden before the base teardown runs.
    void TearDown() override {
        onMain([&] { host->hide(); });
        ViewTest::TearDown();
    }

    // Rebuilds the view with a plain card for the settings popover; the card hands over its closure.
    void useStandInSettingsCard(std::function<void()>* onShowConversions = nullptr) {
        // The factory keeps the pointer, not the function it points to, so the caller's
        // std::function must outlive every popover the view builds. With a null pointer the
        // closure is simply dropped. Each popover is a bare 400x300 QWidget.
        console.settingsPopover = [onShowConversions](ConversionViewModel&, std::function<void()> closure, QWidget* parent) {
            if (onShowConversions) *onShowConversions = std::move(closure);
            auto* card = new QWidget(parent);
            card->resize(400, 300);
            return card;
        };
        // Rebuilding means the view under test is one made after the factory was replaced. It
        // keeps the fixture's 900x700 size but is not shown again here.
        onMain([&] {
            delete view;
            view = new ContentView(*model, console, host.get());
            view->resize(900, 700);
        });
    }

    // Sends a drag carrying the URLs over the view, then drops or leaves.
    void drag(const QList<QUrl>& urls, bool drop) {
        // The QMimeData lives on this lambda's stack and the events point at it, so both are sent
        // with the synchronous sendEvent before it goes away. Enter and drop both use point
        // (100,100) and CopyAction.
        onMain([&] {
            QMimeData data;
            data.setUrls(urls);
            QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(view, &enter);
            if (drop) {
                QDropEvent dropped(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(view, &dropped);
            } else {
                // Leaving instead of dropping lets a test check that targeting is undone without
                // anything being added.
                QDragLeaveEvent leave;
                QApplication::sendEvent(view, &leave);
            }
        });
    }
    // Turns a filesystem path into a local-file QUrl, the form a file-manager drag carries.
    QUrl url(const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }
    // Every call writes the same two-line CSV, so the files differ only by name.
    std::filesystem::path file(const std::string& name) {
        testing::writeFile(dir / name, std::string("a,b\n1,2\n"));
        return dir / name;
    }
    // create_directories does nothing if the directory exists, so repeated calls with one name
    // give the same path.
    std::filesystem::path folder(const std::string& name) {
        std::filesystem::create_directories(dir / name);
        return dir / name;
    }

    // Handed to every ContentView the fixture builds; useStandInSettingsCard replaces its
    // settingsPopover before rebuilding.
    ContentView::ConsoleViews console;
    ContentView* view = nullptr;
    // Host-owned, in buttonNames order; the tests read indices 0, 1 and 2.
    std::vector<QPushButton*> buttons;
    testing::TempDir dir;
};

// One added job replaces the drop zone with another card. Removing that job brings the drop zone
// back and visible.
TEST_F(ContentViewTest, MainCardIsTheDropZoneOnlyWhileTheListIsEmpty) {
    onMain([&] {
        EXPECT_EQ(view->mainCardContent(), view->dropZone());
        model->addFiles({file("table.csv")});
        ASSERT_EQ(model->jobs().size(), 1u);
        EXPECT_NE(view->mainCardContent(), view->dropZone());
        EXPECT_TRUE(view->mainCardContent()->isVisible());
        model->removeJob(model->jobs().front());
        EXPECT_EQ(view->mainCardContent(), view->dropZone());
        EXPECT_TRUE(view->dropZone()->isVisible());
        // The snapshot is taken after the round trip, so it shows the restored empty state.
        testing::saveSnapshot(view, "content-empty-dark");
    });
}

// Two checks here. Folders get one warning toast per drop, however many the drop holds. Files in
// the same drop are still added in order, and a package directory is passed on as a file.
TEST_F(ContentViewTest, FoldersAreRefusedOncePerDropAndFilesBesideThemAreAdded) {
    const auto a = folder("photos"), b = folder("more");
    int toasts = 0;
    // Counts only emissions that leave a toast set, so a toast being cleared never adds to the
    // count.
    onMain([&] { QObject::connect(model.get(), &ConversionViewModel::toastChanged, [&] { toasts += model->toast() ? 1 : 0; }); });
    drag({url(a)}, true);
    onMain([&] {
        ASSERT_TRUE(model->toast());
        EXPECT_EQ(model->toast()->title, "Folders aren't supported yet");
        EXPECT_EQ(model->toast()->detail, std::optional<std::string>("Drop the files inside instead"));
        EXPECT_TRUE(model->jobs().empty());
    });
    // Two folders in one drop give a single toast: the count goes from 1 after the first drop to
    // 2.
    drag({url(a), url(b)}, true);
    EXPECT_EQ(toasts, 2) << "one toast per drop, however many folders";
    // The two CSVs are added in drop order. The folder raises the folder toast again. The https
    // URL is not a local file and adds no job. Earlier drops added nothing, so the list holds
    // exactly 2.
    drag({url(file("one.csv")), url(a), url(file("two.csv")), QUrl("https://example.com/x.csv")}, true);
    onMain([&] {
        ASSERT_EQ(model->jobs().size(), 2u);
        EXPECT_EQ(model->jobs()[0].fileName, "one.csv");
        EXPECT_EQ(model->jobs()[1].fileName, "two.csv");
        EXPECT_EQ(model->toast()->title, "Folders aren't supported yet");
    });
    // A package counts as a file: it reaches the job list's own check, which skips its format.
    folder("Tool.app");
    // The .app directory is not a real folder (see the last test), so no folder toast appears; the
    // job list's unsupported-file toast appears instead.
    drag({url(dir / "Tool.app")}, true);
    onMain([&] {
        ASSERT_TRUE(model->toast());
        EXPECT_EQ(model->toast()->title, "Skipped unsupported file");
    });
}

// A text-only drag is refused and leaves the view untargeted. A file drag marks both the view and
// its drop zone as targeted and shows the overlay.
TEST_F(ContentViewTest, OnlyFileDragsTargetTheWindowAndTheWindowButtonsStepAside) {
    onMain([&] {
        QMimeData text;
        text.setText("hello");
        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &enter);
        EXPECT_FALSE(view->dropTargeted());
        EXPECT_FALSE(enter.isAccepted());

        QMimeData files;
        files.setUrls({url(file("a.csv"))});
        QDragEnterEvent fileEnter(QPoint(50, 50), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &fileEnter);
        EXPECT_TRUE(view->dropTargeted());
        EXPECT_TRUE(view->dropZone()->dropTargeted());
        EXPECT_TRUE(view->dropOverlay()->isVisible());
    });
    // The window buttons change only after the event returns, so they are polled outside onMain.
    ASSERT_TRUE(waitUntil([&] { return !buttons[0]->isEnabled() && !buttons[2]->isEnabled(); }));
    onMain([&] { testing::saveSnapshot(view, "content-drop-overlay-dark"); });
    onMain([&] {
        QDragLeaveEvent leave;
        QApplication::sendEvent(view, &leave);
        EXPECT_FALSE(view->dropTargeted());
    });
    // After leaving, buttons 0 and 1 must be enabled again and the overlay hidden. These also
    // settle later, so they are polled.
    ASSERT_TRUE(waitUntil([&] { return buttons[0]->isEnabled() && buttons[1]->isEnabled() && !view->dropOverlay()->isVisible(); }));
}

// Each dimming layer closes its own sheet when clicked. While the settings layer is up, the card's
// container ignores the mouse.
TEST_F(ContentViewTest, DimmingLayersCloseTheirSheetsAndHoldTheRowStill) {
    onMain([&] {
        model->setShowSettingsPopover(true);
        ASSERT_TRUE(view->settingsLayer());
        EXPECT_TRUE(view->mainCardContent()->parentWidget()->parentWidget()->testAttribute(Qt::WA_TransparentForMouseEvents));
        // The click lands on the layer itself at (5,5) and turns showSettingsPopover off.
        QTest::mouseClick(view->settingsLayer(), Qt::LeftButton, {}, QPoint(5, 5));
        EXPECT_FALSE(model->showSettingsPopover());

        // A 1000-byte PNG job is enough for setCompressingJob to bring up the compress sheet and
        // its layer.
        ConversionJob job(dir / "photo.png", "photo.png", 1000, SupportedFormat::png);
        model->setCompressingJob(job);
        ASSERT_TRUE(view->compressSheet());
        EXPECT_TRUE(view->compressLayer()->isVisible());
        testing::saveSnapshot(view, "content-compress-dark");
        QTest::mouseClick(view->compressLayer(), Qt::LeftButton, {}, QPoint(5, 5));
        EXPECT_FALSE(model->compressingJob());

        model->setShowConversionsInfo(true);
        ASSERT_TRUE(view->conversionsPopover());
        QTest::mouseClick(view->conversionsPopover(), Qt::LeftButton, {}, QPoint(5, 5));
        EXPECT_FALSE(model->showConversionsInfo());
    });
    // Layer pointers become null only after a later turn of the event loop, so they are polled
    // rather than checked at once.
    ASSERT_TRUE(waitUntil([&] { return !view->settingsLayer() && !view->compressLayer() && !view->conversionsPopover(); }));
    onMain([&] { EXPECT_FALSE(view->mainCardContent()->parentWidget()->parentWidget()->testAttribute(Qt::WA_TransparentForMouseEvents)); });
}

// When the settings layer opens, focus leaves a text field behind it. Keys typed then must not
// reach that field.
TEST_F(ContentViewTest, AnOpenedSettingsCardTakesTheKeysFromTheFieldBehindIt) {
    QLineEdit* field = nullptr;
    useStandInSettingsCard();
    onMain([&] {
        view->show();
        field = new QLineEdit(view);
        field->show();
        // The window is activated before setFocus so QApplication::focusWidget reports the field,
        // which the ASSERT relies on.
        host->activateWindow();
        field->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), field);
        model->setShowSettingsPopover(true);
    });
    // Focus moves into the layer only after events run, hence the poll.
    ASSERT_TRUE(waitUntil([&] { return view->settingsLayer() && view->settingsLayer()->isAncestorOf(QApplication::focusWidget()); }));
    onMain([&] {
        // The keys go to whatever holds focus inside the layer; the field behind must stay empty.
        QTest::keyClicks(QApplication::focusWidget(), "abc");
        EXPECT_EQ(field->text(), "");
    });
}

// The closure given to the settings popover closes it and opens the conversions popover in one
// call, with no event loop turn in between.
TEST_F(ContentViewTest, SettingsPopoverCanHandOverToTheConversionsCardInOneStep) {
    std::function<void()> showConversions;
    useStandInSettingsCard(&showConversions);
    onMain([&] {
        model->setShowSettingsPopover(true);
        // The factory ran during setShowSettingsPopover, so the closure is already stored.
        ASSERT_TRUE(showConversions);
        showConversions();
        EXPECT_FALSE(model->showSettingsPopover());
        EXPECT_TRUE(model->showConversionsInfo());
        EXPECT_TRUE(view->conversionsPopover());
    });
}

// A second toast reuses the first ToastView and only changes its text. A toast disappears once the
// model clears it, and a click dismisses one early.
TEST_F(ContentViewTest, ToastsReplaceEachOtherInPlaceAndLeaveWhenTheirTimeIsUp) {
    onMain([&] {
        model->showToast(Toast(Toast::Kind::success, "Converted 1 file"));
        ASSERT_TRUE(view->toastView());
        ToastView* first = view->toastView();
        model->showToast(Toast(Toast::Kind::warning, "Skipped 2 unsupported files", std::string("a.xyz, b.xyz")));
        EXPECT_EQ(view->toastView(), first) << "a newer toast replaces the text in place";
        EXPECT_EQ(first->toast().title, "Skipped 2 unsupported files");
    });
    // Only the view model's own timer clears the toast here, so the wait relies on waitUntil
    // lasting longer than the toast.
    ASSERT_TRUE(waitUntil([&] { return !view->toastView(); })) << "the view model clears it after its time";
    onMain([&] {
        model->showToast(Toast(Toast::Kind::error, "Conversion failed"));
        ASSERT_TRUE(view->toastView());
        testing::saveSnapshot(view, "content-toast-dark");
        // Clicking the toast at (40,10) clears the model's toast at once.
        QTest::mouseClick(view->toastView(), Qt::LeftButton, {}, QPoint(40, 10));
        EXPECT_FALSE(model->toast());
    });
}

// Search text and level filter set before closing are gone when the panel reopens.
TEST_F(ContentViewTest, LogPanelComesBackUnfiltered) {
    onMain([&] {
        model->setShowLogPanel(true);
        ASSERT_TRUE(view->logPanel());
        view->logPanel()->setSearchText("abc");
        view->logPanel()->setFilterLevel(ConversionLogger::Level::error);
        model->setShowLogPanel(false);
    });
    // The panel pointer goes null only after the close has taken effect.
    ASSERT_TRUE(waitUntil([&] { return !view->logPanel(); }));
    onMain([&] {
        model->setShowLogPanel(true);
        ASSERT_TRUE(view->logPanel());
        EXPECT_TRUE(view->logPanel()->searchText().isEmpty());
        EXPECT_FALSE(view->logPanel()->filterLevel());
    });
}

// Tests how the window grows when the log panel opens: only as far as needed, never past the
// screen room, and back again on close. The window stays put if it is already tall enough or the
// user resized it.
TEST_F(ContentViewTest, TheWindowGrowsForTheLogPanelOnlyAsFarAsItMustAndGivesTheGrowthBack) {
    std::unique_ptr<MainWindow> window;
    // The view reads the screen room through the setScreenRoom callback. At 2000 there is no
    // practical cap; at 660 growth is capped 20 px above the 640 start.
    int room = 2000;
    onMain([&] {
        delete view;
        view = nullptr;
        window = std::make_unique<MainWindow>(*model);
        // The content view is made without a parent; setContentView puts it into the window.
        auto* content = new ContentView(*model, consoleViews());
        content->setScreenRoom([&room] { return room; });
        window->setContentView(content);
        window->resize(980, 640);
        window->show();
    });
    auto content = [&] { return static_cast<ContentView*>(window->findChild<ContentView*>()); };
    // When shown, waits until the panel's bottom, y plus panelHeight, lies within the content
    // height. When hidden, waits until the panel is gone.
    auto setLog = [&](bool shown) {
        onMain([&] { model->setShowLogPanel(shown); });
        ASSERT_TRUE(waitUntil([&] {
            LogPanelView* panel = content()->logPanel();
            return shown ? panel && panel->y() + LogPanelView::panelHeight <= content()->height() : !panel;
        }));
    };
    int grown = 0;
    setLog(true);
    onMain([&] {
        QWidget* sidebar = content()->findChild<ConsoleSidebar*>();
        ASSERT_TRUE(sidebar);
        EXPECT_GE(sidebar->height(), sidebar->sizeHint().height()) << "the library rows keep their height";
        grown = window->height();
        // At 640 the panel and sidebar do not both fit, so the window grows, and the content fills
        // the whole new height.
        EXPECT_GT(grown, 640) << "too short for the panel and the sidebar";
        EXPECT_EQ(content()->height(), grown);
    });
    setLog(false);
    onMain([&] {
        EXPECT_EQ(window->height(), 640) << "the growth is given back";
        // Closing gives back exactly what was added: window height and the content's minimum both
        // return to 640.
        EXPECT_EQ(content()->minimumHeight(), 640);
        // Tall enough already: the window keeps its height, open or closed.
        window->resize(980, grown + 100);
    });
    setLog(true);
    // At grown+100 the panel already fits, so opening and closing leave the height alone.
    onMain([&] { EXPECT_EQ(window->height(), grown + 100); });
    setLog(false);
    onMain([&] {
        EXPECT_EQ(window->height(), grown + 100);
        window->resize(980, 640);
    });
    // Resized by the user while the panel is open: the size the user chose stays.
    setLog(true);
    // The user's resize to grown+30 happens while the panel is open, and closing keeps it.
    onMain([&] { window->resize(980, grown + 30); });
    setLog(false);
    onMain([&] {
        EXPECT_EQ(window->height(), grown + 30);
        window->resize(980, 640);
        // From 640 with room 660, the window can grow by only 20.
        room = 660;
    });
    // A short screen: the window grows to its edge and no further, and shrinks back.
    setLog(true);
    // The window stops at the 660 screen room, short of the grown height it would otherwise take.
    onMain([&] { EXPECT_EQ(window->height(), 660); });
    setLog(false);
    onMain([&] {
        EXPECT_EQ(window->height(), 640);
        // The window is destroyed inside onMain, like every other widget change in this test.
        window.reset();
    });
}

// After a batch the sidebar holds recents and stats, the list more jobs and the log more entries
// than fit. The window may grow for the panel or not, as the window manager allows: either way the
// panel, its newest entry included, is inside it, and the columns above give way.
TEST_F(ContentViewTest, TheWholeLogPanelAndItsNewestEntryAreInsideAWindowThatDoesNotGrow) {
    // Five recent conversions from .mov to .mp4, enough to fill the sidebar's recents.
    std::vector<RecentJob> recents;
    for (int i = 0; i < 5; ++i)
        recents.push_back(RecentJob{Uuid(), (dir / ("clip-" + std::to_string(i) + ".mov")).string(), "mov", "mp4",
                                    std::chrono::system_clock::now(), std::nullopt});
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < 8; ++i) files.push_back(file("table-" + std::to_string(i) + ".csv"));
    std::unique_ptr<MainWindow> window;
    ContentView* content = nullptr;
    onMain([&] {
        delete view;
        view = nullptr;
        // The model is rebuilt after the store is written, so the new model starts from the seeded
        // stats and recents.
        model.reset();
        auto& store = SettingsStore::shared();
        store.set("Calvoro.statsTotalConversions", 5);
        store.set("Calvoro.statsBytesSaved", 1 << 20);
        const std::string json = RecentJob::encodeList(recents);
        // The recents go in as the bytes of encodeList's JSON text.
        store.setData("Calvoro.recents", std::vector<uint8_t>(json.begin(), json.end()));
        model = std::make_unique<ConversionViewModel>();
        model->addFiles(files);
        // Thirty log lines, more than the panel's list can show at once.
        for (int i = 0; i < 30; ++i)
            ConversionLogger::shared().append(ConversionLogger::Level::success, "Convert", "Converted clip-" + std::to_string(i));
        window = std::make_unique<MainWindow>(*model);
        content = new ContentView(*model, consoleViews());
        window->setContentView(content);
        window->show();
    });
    // Runs once at the default size and once at the minimum content size.
    for (const QSize size : {MainWindow::defaultSize, MainWindow::minimumContentSize}) {
        SCOPED_TRACE(QString("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        onMain([&] {
            window->resize(size);
            model->setShowLogPanel(true);
            // The window manager keeps the window at the size it had.
            window->windowHandle()->resize(size);
        });
        ASSERT_TRUE(waitUntil([&] {
            LogPanelView* panel = content->logPanel();
            // The panel must sit flush with the content's bottom edge while the window keeps its
            // size.
            return window->size() == size && panel && panel->y() == content->height() - LogPanelView::panelHeight;
        }));
        // The batch ends while the panel is open: its last line scrolls into view.
        onMain([&] { ConversionLogger::shared().append(ConversionLogger::Level::info, "Batch", "Batch complete: 30 converted, 0 failed"); });
        LogPanelView* panel = content->logPanel();
        QListView* list = panel->list();
        QModelIndex newest;
        ASSERT_TRUE(waitUntil([&] {
            // The index is taken again on every poll, since the row count grows when the new entry
            // arrives.
            newest = list->model()->index(list->model()->rowCount() - 1, 0);
            return newest.isValid() && panel->filteredEntries().back().message.starts_with("Batch complete") &&
                   list->viewport()->rect().contains(list->visualRect(newest));
        })) << "the newest entry scrolls into view";
        onMain([&] {
            const QRect inWindow(panel->mapTo(window.get(), QPoint(0, 0)), panel->size());
            EXPECT_TRUE(window->rect().contains(inWindow)) << "panel at y " << inWindow.y() << ", window " << window->height();
            const QRect row = list->visualRect(newest);
            EXPECT_TRUE(window->rect().contains(QRect(list->viewport()->mapTo(window.get(), row.topLeft()), row.size())));
            // The columns end above the panel; the sidebar's rows scroll where they need the room.
            for (QWidget* column : {content->sidebar(), content->mainCardContent()})
                EXPECT_LE(column->mapTo(content, QPoint(0, column->height())).y(), panel->y()) << column->metaObject()->className();
        });
        onMain([&] { model->setShowLogPanel(false); });
        ASSERT_TRUE(waitUntil([&] { return !content->logPanel(); }));
    }
    onMain([&] {
        window.reset();
        // The seeded keys are removed so later tests do not read these stats and recents.
        for (const char* key : {"Calvoro.statsTotalConversions", "Calvoro.statsBytesSaved", "Calvoro.recents"})
            SettingsStore::shared().remove(key);
    });
}

// With a category set, the file dialog offers that category's names and sits clear of the drop
// zone's content. Cancelling clears both the picker flag and the category, and adds no job.
TEST_F(ContentViewTest, OpenPanelResetsItsCategoryWhetherCancelledOrNot) {
    onMain([&] {
        model->setFilePickerCategory(FileCategory::image);
        model->setShowFilePicker(true);
        auto* dialog = view->findChild<QFileDialog*>();
        ASSERT_TRUE(dialog);
        // The image category's filter includes *.png.
        EXPECT_TRUE(dialog->nameFilters().join(' ').contains("*.png"));
        // Qt's own panel hangs from the window's top and leaves the drop zone's tiles and words in view.
        DropZoneView* zone = view->dropZone();
        const QRectF band = zone->contentBand();
        // The drop zone's content band, mapped to global coordinates so it can be compared with
        // the dialog's frame.
        const QRect words(zone->mapToGlobal(band.topLeft()).toPoint(), zone->mapToGlobal(band.bottomRight()).toPoint());
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(dialog->frameGeometry().intersects(words)) << "the panel covers the drop zone";
        EXPECT_EQ(dialog->frameGeometry().top(), host->frameGeometry().top());
        // The dialog's top meets the host's top, and its centre is within 1 px of the host's
        // centre horizontally, allowing for rounding.
        EXPECT_LE(std::abs(dialog->frameGeometry().center().x() - host->frameGeometry().center().x()), 1);
        dialog->reject();
        EXPECT_FALSE(model->showFilePicker());
        EXPECT_FALSE(model->filePickerCategory());
        EXPECT_TRUE(model->jobs().empty());
    });
}

// File names containing #, %, brackets and an accented letter must reach the job list unchanged.
TEST_F(ContentViewTest, OpenPanelAddsTheChosenFilesByTheirOwnNames) {
    const auto first = file("q1 #2 100% [é].csv"), second = file("plain.csv");
    onMain([&] {
        model->openFilePicker();
        auto* dialog = view->findChild<QFileDialog*>();
        ASSERT_TRUE(dialog);
        dialog->setDirectory(QString::fromStdString(dir.path().string()));
        // Two quoted names in one string is how QFileDialog takes several files to select.
        dialog->selectFile(QString("\"%1\" \"%2\"").arg(QString::fromStdString(first.filename().string()),
                                                         QString::fromStdString(second.filename().string())));
        // Accept is called directly, so the jobs are added before the next line runs.
        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
        ASSERT_EQ(model->jobs().size(), 2u);
        std::set<std::filesystem::path> added;
        // Compared as sets, since the order of the selection is not checked.
        for (const auto& job : model->jobs()) added.insert(job.sourceURL);
        EXPECT_EQ(added, (std::set<std::filesystem::path>{first, second}));
    });
}

// Never in the folder the program started in: first in Pictures, then in the folder files were
// last added from, however they came, while it exists.
TEST_F(ContentViewTest, OpenPanelStartsInPicturesThenWhereFilesWereLastAdded) {
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    ASSERT_TRUE(QDir().mkpath(pictures));
    const auto picked = file("picked.csv");
    const auto droppedFolder = folder("dropped");
    testing::writeFile(droppedFolder / "dropped.csv", std::string("a\n"));
    // The one open now: a closed panel goes only once the event loop has run.
    auto openPanel = [&]() -> QFileDialog* {
        model->openFilePicker();
        for (QFileDialog* dialog : view->findChildren<QFileDialog*>())
            if (dialog->isVisible()) return dialog;
        return nullptr;
    };
    onMain([&] {
        // If the working directory were Pictures, the first-use check could not tell the two
        // apart.
        ASSERT_NE(QDir::current(), QDir(pictures));
        QFileDialog* dialog = openPanel();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->directory(), QDir(pictures)) << "first use";
        dialog->setDirectory(QString::fromStdString(dir.path().string()));
        dialog->selectFile(QString::fromStdString(picked.filename().string()));
        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
        ASSERT_EQ(model->jobs().size(), 1u);
        dialog = openPanel();
        ASSERT_TRUE(dialog);
        // After accepting from dir, the next panel opens in dir.
        EXPECT_EQ(dialog->directory(), QDir(QString::fromStdString(dir.path().string()))) << "where the panel added from";
        dialog->reject();
    });
    // A drop from another folder moves the next panel's start there.
    drag({url(droppedFolder / "dropped.csv")}, true);
    onMain([&] {
        ASSERT_EQ(model->jobs().size(), 2u);
        QFileDialog* dialog = openPanel();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->directory(), QDir(QString::fromStdString(droppedFolder.string()))) << "where a drop added from";
        dialog->reject();
    });
    // Open With, a second start or a recent: the files join the list without the window's help.
    const auto openedFolder = folder("opened");
    testing::writeFile(openedFolder / "opened.csv", std::string("a\n"));
    onMain([&] {
        model->addFiles({openedFolder / "opened.csv"});
        QFileDialog* dialog = openPanel();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->directory(), QDir(QString::fromStdString(openedFolder.string()))) << "where Open With added from";
        dialog->reject();
    });
    // With that folder deleted, the next panel falls back to Pictures.
    std::filesystem::remove_all(openedFolder);
    onMain([&] {
        QFileDialog* dialog = openPanel();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->directory(), QDir(pictures)) << "the folder has gone";
        dialog->reject();
    });
}

// Without a category there are 8 filters: all supported names, then six categories, then all
// files. The first filter is preselected.
TEST_F(ContentViewTest, OpenPanelWithoutACategoryOffersEverySupportedNameThenEachCategoryThenAnyFile) {
    onMain([&] {
        model->openFilePicker();
        auto* dialog = view->findChild<QFileDialog*>();
        ASSERT_TRUE(dialog);
        const QStringList filters = dialog->nameFilters();
        ASSERT_EQ(filters.size(), 8);
        EXPECT_TRUE(filters[0].startsWith("All supported files (*.png *.jpeg *.jpg"));
        for (const char* pattern : {"*.cr2", "*.mp4", "*.flac", "*.docx", "*.bz2", "*.woff2", "*.vtt", "*.jpe"})
            EXPECT_TRUE(filters[0].contains(QString(pattern) + ' ') || filters[0].contains(QString(pattern) + ')')) << pattern;
        // *.mkv is not among the supported names.
        EXPECT_FALSE(filters[0].contains("*.mkv"));
        EXPECT_TRUE(filters[1].startsWith("Images (*.png"));
        EXPECT_FALSE(filters[1].contains("*.mp4"));
        EXPECT_TRUE(filters[2].startsWith("Video (*.mp4"));
        EXPECT_TRUE(filters[3].startsWith("Audio ("));
        EXPECT_TRUE(filters[4].startsWith("Documents (*.pdf"));
        EXPECT_TRUE(filters[5].startsWith("Archives (*.zip"));
        EXPECT_TRUE(filters[6].startsWith("Fonts (*.ttf"));
        EXPECT_EQ(filters[7], "All files (*)");
        EXPECT_EQ(dialog->selectedNameFilter(), filters[0]);
        dialog->reject();
    });
}

// Only an existing plain directory counts. Directories ending in .app or .rtfd, regular files and
// missing paths all return false.
TEST(ContentViewFolders, OnlyPlainDirectoriesAreFolders) {
    testing::TempDir dir;
    std::filesystem::create_directories(dir / "plain");
    std::filesystem::create_directories(dir / "Editor.app");
    std::filesystem::create_directories(dir / "Notes.rtfd");
    testing::writeFile(dir / "file.txt", std::string("x"));
    EXPECT_TRUE(ContentView::isRealFolder(dir / "plain"));
    EXPECT_FALSE(ContentView::isRealFolder(dir / "Editor.app"));
    EXPECT_FALSE(ContentView::isRealFolder(dir / "Notes.rtfd"));
    EXPECT_FALSE(ContentView::isRealFolder(dir / "file.txt"));
    EXPECT_FALSE(ContentView::isRealFolder(dir / "gone"));
}

}  // namespace
}  // namespace calvoro
