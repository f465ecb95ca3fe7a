/*
 * Exercises the console sidebar: library rows with per-category counts and filter selection,
 * collapsible sections (explore, recent, stats) and their persisted state, colours that depend on
 * the accent, animated selection and rolling counts, layout in a short column, and links that
 * raise view-model flags. The fixture builds a ConsoleSidebar over the ConsoleTest model inside
 * the host, and show() must run before anything touches sidebar. Tests that seed settings drop the
 * model, write the store, and build a new model before show(), so the sidebar starts from the
 * seeded recents and stats. Widget work goes through onMain, while animation and batch waits are
 * called outside it.
 */
#include <gtest/gtest.h>

#include <QLocale>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "app/ui/controls/chrome_icon_button.h"
#include "app/ui/console/console_card.h"
#include "app/ui/console/console_sidebar.h"
#include "app/ui/console/console_test_support.h"
#include "app/ui/console/sidebar_add_footer.h"
#include "app/ui/console/sidebar_nav_row.h"
#include "app/ui/console/sidebar_section.h"
#include "app/ui/chrome/full_screen_window_buttons.h"
#include "core/settings_store.h"

namespace calvoro {
namespace {

using testing::onMain;

class ConsoleSidebarTest : public testing::ConsoleTest {
protected:
    // The sidebar is created as a child of the host, so the host owns it; 246 is the column width
    // every test expects.
    void show() {
        onMain([&] {
            sidebar = new ConsoleSidebar(*model, host.get());
            sidebar->resize(246, 700);
            host->show();
        });
    }
    // Headers and the rows of open sections, in order.
    QList<QAbstractButton*> sectionButtons() {
        QList<QAbstractButton*> shown;
        for (auto* button : sidebar->sectionsContent()->findChildren<QAbstractButton*>())
            if (button->isVisibleTo(sidebar)) shown << button;
        return shown;
    }
    // The same, by their text.
    QStringList sectionTexts() {
        // Headers carry an object name and appear in brackets (for example "[explore]"); rows,
        // which have no name, appear by their text.
        QStringList texts;
        for (auto* button : sectionButtons())
            texts << (button->objectName().isEmpty() ? button->text() : "[" + button->objectName() + "]");
        return texts;
    }
    ConsoleSidebar* sidebar = nullptr;
};

TEST_F(ConsoleSidebarTest, LibraryCountsJobsAndFiltersTheList) {
    // A csv, a json and an mp3 file give one audio file and two documents.
    const auto files = std::vector{file("a.csv"), file("b.json", "{}"), file("c.mp3", "ID3")};
    show();
    onMain([&] {
        model->addFiles(files);
        const auto& rows = sidebar->libraryRows();
        // Seven rows, where index 0 is All Files, 2 is the video filter, 3 is Audio and 4 is
        // documents.
        ASSERT_EQ(rows.size(), 7u);
        EXPECT_EQ(rows[0]->text(), "All Files");
        EXPECT_EQ(rows[0]->countText(), "3");
        EXPECT_EQ(rows[3]->text(), "Audio");
        EXPECT_EQ(rows[3]->countText(), "1");
        EXPECT_EQ(rows[4]->countText(), "2") << "data files count as documents";
        EXPECT_EQ(rows[2]->countText(), "0") << "zero is shown too";
        EXPECT_TRUE(rows[0]->isSelected());

        // Tapping the video row sets the filter and moves the selection to that row.
        QTest::mouseClick(rows[2], Qt::LeftButton);
        EXPECT_EQ(model->libraryFilter(), std::optional<FileCategory>(FileCategory::video));
        EXPECT_TRUE(rows[2]->isSelected());
        EXPECT_FALSE(rows[0]->isSelected());
        QTest::mouseClick(rows[2], Qt::LeftButton);
        EXPECT_TRUE(rows[2]->isSelected()) << "a second tap keeps the filter";
        // All Files clears the filter instead of setting a category.
        QTest::mouseClick(rows[0], Qt::LeftButton);
        EXPECT_FALSE(model->libraryFilter().has_value());
    });
}

TEST_F(ConsoleSidebarTest, SelectedRowTextContrastsWithTheAccent) {
    show();
    onMain([&] {
        SidebarNavRow* all = sidebar->libraryRows()[0];
        // Paper's dark fill is nearly white: near-black text; blue's gives white.
        model->setAccent(AccentChoice::paper);
        EXPECT_EQ(all->foregroundColor(), QColor(10, 10, 11));
        QColor count(10, 10, 11);
        count.setAlphaF(0.6f);
        EXPECT_EQ(all->countColor(), count);
        model->setAccent(AccentChoice::blue);
        EXPECT_EQ(all->foregroundColor(), QColor(Qt::white));
        // The add footer's label follows the same contrast rule as the rows.
        EXPECT_EQ(sidebar->addFooter()->labelColor(), QColor(Qt::white));
    });
}

TEST_F(ConsoleSidebarTest, OnlyExploreShowsWithoutRecentsOrStats) {
    show();
    // A fresh model with no recents and no stats shows only the explore header and its two links.
    onMain([&] { EXPECT_EQ(sectionTexts(), (QStringList{"[explore]", "All conversions", "Conversion log"})); });
}

TEST_F(ConsoleSidebarTest, StatsAndRecentsShowTheirRowsAndRecentsReplay) {
    // Seven recents, where the first records a target format that does not exist; only song-0.mp3
    // is created on disk, because only that one is replayed.
    std::vector<RecentJob> recents;
    for (int i = 0; i < 7; ++i)
        recents.push_back(RecentJob{Uuid(), (dir / ("song-" + std::to_string(i) + ".mp3")).string(), "mp3",
                                    i == 0 ? "no-such-format" : "wav", std::chrono::system_clock::now(), std::nullopt});
    file("song-0.mp3", "ID3");
    onMain([&] {
        // The old model is dropped before the store is written and a new one is built afterwards,
        // so the new model reads the seeded stats and recents when it is constructed.
        model.reset();
        auto& store = SettingsStore::shared();
        store.set("Calvoro.statsTotalConversions", 1234);
        store.set("Calvoro.statsBytesSaved", 0);
        const std::string json = RecentJob::encodeList(recents);
        store.setData("Calvoro.recents", std::vector<uint8_t>(json.begin(), json.end()));
        model = std::make_unique<ConversionViewModel>();
    });
    show();
    onMain([&] {
        // US English gives the grouping comma in 1,234; the C locale is restored at the end so
        // later tests are not affected.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        EXPECT_EQ(ConsoleSidebar::conversionsText(1), "1 file converted");
        EXPECT_EQ(ConsoleSidebar::conversionsText(1234), "1,234 files converted");
        const QStringList texts = sectionTexts();
        // The recents appear in their stored order, capped at five.
        ASSERT_EQ(texts.mid(0, 6), (QStringList{"[recent]", "song-0.mp3", "song-1.mp3", "song-2.mp3", "song-3.mp3",
                                                "song-4.mp3"}))
            << "five recents of seven";
        EXPECT_EQ(texts[6], "[stats]");
        EXPECT_EQ(texts.count("1,234 files converted"), 1) << "the stat row is drawn, not a button";

        // Index 1 is the first recent row, right after the recent header.
        auto* replay = sectionButtons()[1];
        EXPECT_EQ(replay->toolTip(), "Convert song-0.mp3 again");
        // Replaying song-0 adds one job for it even though the format it recorded is unknown.
        testing::press(replay);
        ASSERT_EQ(model->jobs().size(), 1u);
        EXPECT_EQ(model->jobs()[0].fileName, "song-0.mp3");
        QLocale::setDefault(QLocale::c());
    });
}

// A batch changes the recents and the stats at every file: at each change the headers show and
// every row spans the card, one under the other, without waiting for a later turn.
TEST_F(ConsoleSidebarTest, TheSectionsKeepTheirLayoutWhileABatchChangesRecentsAndStats) {
    // Four older recents plus three conversions: the total starts at 1 and should read 4 at the
    // end, and the three new files should head the list.
    std::vector<RecentJob> recents;
    for (int i = 0; i < 4; ++i)
        recents.push_back(RecentJob{Uuid(), (dir / ("old-" + std::to_string(i) + ".csv")).string(), "csv", "json",
                                    std::chrono::system_clock::now(), std::nullopt});
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < 3; ++i) files.push_back(file("table-" + std::to_string(i) + ".csv"));
    onMain([&] {
        model.reset();
        auto& store = SettingsStore::shared();
        store.set("Calvoro.statsTotalConversions", 1);
        const std::string json = RecentJob::encodeList(recents);
        store.setData("Calvoro.recents", std::vector<uint8_t>(json.begin(), json.end()));
        model = std::make_unique<ConversionViewModel>();
    });
    show();
    int changes = 0;
    QStringList faults;
    // Runs at every change signal. Each direct child of the content that is not a section (a
    // header) must be visible; each visible child must be the content width minus 32, must start
    // at or below the previous child's bottom, and each row of a section must be as wide as the
    // section. Faults are collected rather than asserted because the check runs inside signal
    // delivery.
    auto check = [&] {
        ++changes;
        QWidget* content = sidebar->sectionsContent();
        int bottom = 0;
        for (QWidget* child : content->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            const bool section = qobject_cast<SidebarSection*>(child);
            if (child->isHidden() && !section) faults << "a hidden header";
            if (child->isHidden()) continue;
            if (child->width() != content->width() - 32) faults << QString("%1 wide").arg(child->width());
            if (child->y() < bottom) faults << "overlapping";
            bottom = child->geometry().bottom() + 1;
            if (section)
                for (QWidget* row : static_cast<SidebarSection*>(child)->rows())
                    if (row->width() != child->width()) faults << QString("a row %1 wide").arg(row->width());
        }
    };
    onMain([&] {
        // Connected before the batch starts, with the sidebar as context, so check runs on the
        // sidebar's thread at every change.
        for (auto signal : {&ConversionViewModel::recentsChanged, &ConversionViewModel::statsTotalConversionsChanged,
                            &ConversionViewModel::statsBytesSavedChanged})
            QObject::connect(model.get(), signal, sidebar, check);
        // Output goes into the test's own directory.
        model->applyGlobalOutputDirectory(dir.path());
        model->addFiles(files);
        model->convertAll();
    });
    ASSERT_TRUE(testing::waitUntil([&] { return !model->isProcessing() && model->completedCount() == 3; }));
    onMain([&] {
        // Three files, each changing at least the recents and the total, give at least six calls.
        EXPECT_GE(changes, 6) << "recents and stats changed at every file";
        EXPECT_TRUE(faults.isEmpty()) << faults.join(", ").toStdString();
        const QStringList texts = sectionTexts();
        // Newest first: the last file converted heads the list.
        ASSERT_EQ(texts.mid(0, 4), (QStringList{"[recent]", "table-2.csv", "table-1.csv", "table-0.csv"}));
        // The seeded total of 1 plus three conversions gives 4.
        EXPECT_TRUE(texts.contains("4 files converted")) << texts.join(", ").toStdString();
    });
}

TEST_F(ConsoleSidebarTest, CollapsedSectionsStayCollapsedAfterARestart) {
    show();
    onMain([&] {
        auto* explore = sidebar->sectionsContent()->findChild<QAbstractButton*>("explore");
        ASSERT_NE(explore, nullptr);
        testing::press(explore);
    });
    // Once collapsed, only the explore header stays visible.
    EXPECT_TRUE(testing::waitUntil([&] { return sectionTexts() == QStringList{"[explore]"}; }));
    onMain([&] {
        // A newly built model reads the stored state back: explore stays collapsed and recent
        // keeps its default expanded state.
        ConversionViewModel restarted;
        EXPECT_FALSE(restarted.isSectionExpanded("explore"));
        EXPECT_TRUE(restarted.isSectionExpanded("recent"));
    });
}

TEST_F(ConsoleSidebarTest, ASectionClosesToNothingAndOpensToItsFullHeight) {
    show();
    SidebarSection* explore = nullptr;
    int open = 0;
    onMain([&] {
        explore = sidebar->sectionsContent()->findChild<SidebarSection*>("explore");
        ASSERT_NE(explore, nullptr);
        open = explore->height();
        // Two rows of 28 with one spacing between them.
        EXPECT_EQ(open, 2 * 28 + SidebarSection::rowSpacing);
        model->toggleSection("explore");
        // Right after the toggle the section is still fully open; the spring closes it over time.
        EXPECT_TRUE(explore->isVisible()) << "it closes with a spring, not at once";
        EXPECT_EQ(explore->openness(), 1.0);
    });
    // Only when openness reaches 0 is the section hidden and its header described as collapsed.
    ASSERT_TRUE(testing::waitUntil([&] { return explore->openness() == 0.0; }));
    onMain([&] {
        EXPECT_TRUE(explore->isHidden());
        EXPECT_EQ(sidebar->sectionsContent()->findChild<QAbstractButton*>("explore")->accessibleDescription(), "Collapsed");
        model->toggleSection("explore");
        EXPECT_TRUE(explore->isVisible());
        // Reopening starts from a smaller height and grows back to the full one.
        EXPECT_LT(explore->height(), open);
    });
    ASSERT_TRUE(testing::waitUntil([&] { return explore->openness() == 1.0; }));
    onMain([&] {
        EXPECT_EQ(explore->height(), open);
        EXPECT_EQ(sectionTexts(), (QStringList{"[explore]", "All conversions", "Conversion log"}));
        // No row reaches below the section's bottom once it is fully open.
        for (QWidget* row : explore->rows()) EXPECT_LE(row->geometry().bottom(), explore->height());
    });
}

TEST_F(ConsoleSidebarTest, TheAccentFillFadesAcrossAndCountsRoll) {
    const auto files = std::vector{file("a.csv"), file("b.csv")};
    show();
    onMain([&] {
        const auto& rows = sidebar->libraryRows();
        // The selection moves at once, but both fills animate from where they were: the old row
        // starts at 1 and the new row at 0.
        model->setLibraryFilter(FileCategory::video);
        EXPECT_EQ(rows[0]->selectionProgress(), 1.0) << "both move from where they were";
        EXPECT_EQ(rows[2]->selectionProgress(), 0.0);
        EXPECT_TRUE(rows[2]->isSelected());
        // The count text updates immediately while a roll toward "2" is still running.
        model->addFiles(files);
        EXPECT_EQ(rows[0]->countText(), "2");
        EXPECT_TRUE(rows[0]->countTransition().isRolling());
        EXPECT_EQ(rows[0]->countTransition().text(), "2");
    });
    ASSERT_TRUE(testing::waitUntil([&] {
        const auto& rows = sidebar->libraryRows();
        return rows[2]->selectionProgress() == 1.0 && rows[0]->selectionProgress() == 0.0 &&
               !rows[0]->countTransition().isRolling();
    }));
    onMain([&] {
        const auto& rows = sidebar->libraryRows();
        // Once settled, the selected row has the dark scheme's accent fill and the deselected
        // row's count uses the quaternary text colour.
        EXPECT_EQ(rows[2]->backgroundColor(), Theme::accentFill(model->accent(), ColorScheme::dark));
        EXPECT_EQ(rows[0]->countColor(), Theme::textQuaternary(ColorScheme::dark));
    });
}

// Under the log panel at the smallest window the column has 384 points: the sections give way
// first, down to a header and two rows, then the library rows scroll, every one still in reach.
TEST_F(ConsoleSidebarTest, AShortColumnScrollsItsRowsOnceTheSectionsHaveGivenWay) {
    show();
    onMain([&] {
        // At its full hinted height the sections already sit at their minimum and every library
        // row is visible.
        const int whole = sidebar->sizeHint().height();
        auto* library = sidebar->libraryRows().front()->parentWidget();
        auto* sections = qobject_cast<QScrollArea*>(sidebar->sectionsContent()->parentWidget()->parentWidget());
        ASSERT_TRUE(sections);
        sidebar->resize(246, whole);
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(library->visibleRegion().boundingRect(), library->rect()) << "tall enough: every row shows";
        EXPECT_EQ(sections->height(), sections->minimumHeight());
        // At 384 the sections cannot shrink any further and need no scrolling, so the library
        // takes the shortage and clips its rows.
        sidebar->resize(246, 384);
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(sidebar->height(), 384);
        EXPECT_EQ(sections->height(), sections->minimumHeight());
        EXPECT_EQ(sections->verticalScrollBar()->maximum(), 0) << "the least room holds Explore's header and two rows";
        EXPECT_LT(library->visibleRegion().boundingRect().height(), library->height());
        SidebarNavRow* fonts = sidebar->libraryRows().back();
        auto* scroll = qobject_cast<QScrollArea*>(library->parentWidget()->parentWidget());
        ASSERT_TRUE(scroll);
        // The last library row can still be scrolled fully into view, and the footer stays within
        // the 384-point column.
        scroll->ensureWidgetVisible(fonts, 0, 0);
        EXPECT_EQ(fonts->visibleRegion().boundingRect(), fonts->rect()) << "the last row scrolls into view";
        EXPECT_LE(sidebar->addFooter()->geometry().bottom(), 384);
    });
}

TEST_F(ConsoleSidebarTest, LinksGearAndFooterOpenWhatTheyName) {
    show();
    onMain([&] {
        // links[0] is the explore header; 1 and 2 are All conversions and Conversion log.
        auto links = sectionButtons();
        testing::press(links[1]);
        EXPECT_TRUE(model->showConversionsInfo());
        testing::press(links[2]);
        EXPECT_TRUE(model->showLogPanel());
        QTest::mouseClick(sidebar->settingsButton(), Qt::LeftButton);
        EXPECT_TRUE(model->showSettingsPopover());

        model->setFilePickerCategory(FileCategory::image);
        // The footer clears any category chosen earlier before it opens the picker.
        QTest::mouseClick(sidebar->addFooter(), Qt::LeftButton);
        EXPECT_FALSE(model->filePickerCategory().has_value());
        EXPECT_TRUE(model->showFilePicker());

        EXPECT_EQ(sidebar->findChildren<FullScreenWindowButtons*>().size(), 0);
        // The full-screen window buttons appear in the sidebar only once the model is full screen.
        model->setIsFullScreen(true);
        EXPECT_EQ(sidebar->findChildren<FullScreenWindowButtons*>().size(), 1);
    });
}

// Each of the two cards is rendered into a transparent image. Rounding must leave all four corner
// pixels fully transparent, while a pixel in the middle of the second-to-last row is fully opaque,
// which shows the card still fills its body.
TEST_F(ConsoleSidebarTest, BothCardsKeepTheirRoundCornersAtScaleOne) {
    show();
    onMain([&] {
        const auto cards = sidebar->findChildren<ConsoleCard*>();
        ASSERT_EQ(cards.size(), 2);
        for (ConsoleCard* card : cards) {
            QImage image(card->size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            card->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            const int w = image.width() - 1, h = image.height() - 1;
            for (const QPoint corner : {QPoint(0, 0), QPoint(w, 0), QPoint(0, h), QPoint(w, h)})
                EXPECT_EQ(qAlpha(image.pixel(corner)), 0) << "corner " << corner.x() << "," << corner.y();
            EXPECT_EQ(qAlpha(image.pixel(w / 2, h - 1)), 255);
        }
    });
}

}  // namespace
}  // namespace calvoro
