#include <gtest/gtest.h>

#include <set>

#include "files_extension/files_menu_logic.h"
#include "files_extension/files_menu_tables.h"

using namespace calvoro;

namespace {

using Lines = std::vector<std::string>;

// The menu logic with every opened URL and log line recorded; failing URLs are refused.
struct Recorder {
    // Every URL given to the opener in call order, refused ones included, since the lambda records
    // before it checks failing.
    Lines opened;
    Lines log;
    // URLs the opener refuses; their message appears in the log after "FAILED".
    std::set<std::string> failing;
    // The opener returns nullopt on success or a reason string on refusal; the second lambda
    // collects log lines.
    FilesMenuLogic sync{[this](const std::string& url) -> std::optional<std::string> {
                               opened.push_back(url);
                               if (failing.contains(url)) return "No application is registered";
                               return std::nullopt;
                           },
                           [this](std::string_view line) { log.emplace_back(line); }};

    // Returns nullopt when no menu would be shown.
    std::optional<FilesMenuContents> menu(std::vector<std::filesystem::path> files) { return sync.menu(files); }
};

}  // namespace

// Targets of a mixed selection are those common to every file, kept in the first file's order; the
// uppercase IMG.JPG shows that extensions match regardless of case.
TEST(FilesMenuContents, SharedTargetsKeepTheFirstFilesOrder) {
    Recorder r;
    auto one = r.menu({"/p/IMG.JPG"});
    ASSERT_TRUE(one);
    EXPECT_EQ(one->convertTitles, (Lines{"PNG", "HEIC", "TIFF", "PDF", "WebP"}));
    EXPECT_TRUE(one->showsCompress);
    EXPECT_EQ(r.log, Lines{"menu built: 1 item(s), 5 format(s)"});

    auto mixed = r.menu({"/p/a.jpg", "/p/b.png"});
    ASSERT_TRUE(mixed);
    // jpg offers PNG, HEIC, TIFF, PDF and WebP, png offers no PNG, so only PNG drops and the rest
    // keep jpg's order.
    EXPECT_EQ(mixed->convertTitles, (Lines{"HEIC", "TIFF", "PDF", "WebP"}));
    // menuFormats holds the same targets as enum values; convert tags index this list.
    EXPECT_EQ(r.sync.menuFormats(), (std::vector<SupportedFormat>{SupportedFormat::heic, SupportedFormat::tiff,
                                                                 SupportedFormat::pdf_image, SupportedFormat::webp}));
    EXPECT_TRUE(mixed->showsCompress);

    auto video = r.menu({"/p/a.mov", "/p/b.mp4"});
    ASSERT_TRUE(video);
    EXPECT_EQ(video->convertTitles, (Lines{"M4V", "GIF", "Audio (M4A)"}));
    EXPECT_TRUE(video->showsCompress);

    auto gif = r.menu({"/p/a.gif"});
    ASSERT_TRUE(gif);
    EXPECT_EQ(gif->convertTitles, (Lines{"PNG", "JPEG", "MP4"}));
    EXPECT_FALSE(gif->showsCompress);

    auto data = r.menu({"/p/a.csv", "/p/b.TSV"});
    ASSERT_TRUE(data);
    EXPECT_EQ(data->convertTitles, (Lines{"JSON", "HTML"}));
    EXPECT_FALSE(data->showsCompress);

    // A compressible file beside one that is not: Convert without Compress.
    auto partly = r.menu({"/p/a.png", "/p/b.webp"});
    ASSERT_TRUE(partly);
    // png and webp share only JPEG and TIFF.
    EXPECT_EQ(partly->convertTitles, (Lines{"JPEG", "TIFF"}));
    EXPECT_FALSE(partly->showsCompress);
}

// A selection that yields no menu logs nothing and leaves the capture and formats from the last
// built menu.
TEST(FilesMenuContents, NoMenuLeavesTheCapturedSelection) {
    Recorder r;
    // A zip menu first, so the capture checked below is not empty.
    ASSERT_TRUE(r.menu({"/p/a.zip"}));
    const auto captured = r.sync.capturedSelection();
    const auto formats = r.sync.menuFormats();
    r.log.clear();
    for (const auto& files : std::vector<std::vector<std::filesystem::path>>{
             {},
             {"/p/a.jpg", "/p/b.mov"},    // nothing shared
             {"/p/a.jpg", "/p/Folder"},   // a folder without an extension
             {"/p/a.jpg", "/p/song.mp3"},  // compressible, yet no Convert targets
             {"/p/a.heif"},
             {"/p/a.tif"},
             {"/p/notes.markdown"},
             {"/p/a.gzip"},
         }) {
        EXPECT_FALSE(r.menu(files)) << files.size();
    }
    EXPECT_TRUE(r.log.empty());
    EXPECT_EQ(r.sync.capturedSelection(), captured);
    EXPECT_EQ(r.sync.menuFormats(), formats);
}

TEST(FilesMenuContents, EveryTableEntryNamesAFormat) {
    // Every listed target must name a known format and differ from the file's own extension.
    EXPECT_EQ(convertibleExtensions().size(), 34u);
    for (auto extension : convertibleExtensions()) {
        for (const auto& choice : convertTargets(extension)) {
            auto format = SupportedFormat::fromRawValue(choice.rawValue);
            ASSERT_TRUE(format) << choice.rawValue;
            EXPECT_NE(format->rawValue(), extension) << "a file is never converted into its own format";
        }
    }
    // Raw values need not equal extensions: gz leads with zip, and zip's second target is gzip,
    // although a .gzip file gets no menu.
    EXPECT_EQ(convertTargets("gz").front().rawValue, "zip");
    EXPECT_EQ(convertTargets("zip")[1].rawValue, "gzip");
}

TEST(FilesMenuActions, ConvertHandsOffEveryCapturedFile) {
    Recorder r;
    ASSERT_TRUE(r.menu({"/w/a & b #1.jpg", "/w/c.png", "/w/\u00E9t\u00E9 100%.jpeg"}));
    r.log.clear();
    // Tag 3 of HEIC, TIFF, PDF, WebP picks WebP.
    r.sync.convert(3);  // WebP
    // Spaces, '&', '#' and '%' become %20, %26, %23 and %25, and non-ASCII letters their UTF-8
    // bytes; slashes and dots stay as they are.
    EXPECT_EQ(r.opened, (Lines{"calvoro://convert?src=/w/a%20%26%20b%20%231.jpg&fmt=webp",
                               "calvoro://convert?src=/w/c.png&fmt=webp",
                               "calvoro://convert?src=/w/%C3%A9t%C3%A9%20100%25.jpeg&fmt=webp"}));
    // The log names each file by its last component, unescaped.
    EXPECT_EQ(r.log, (Lines{"action: target=webp count=3", "  handed off a & b #1.jpg \u2192 webp",
                            "  handed off c.png \u2192 webp", "  handed off \u00E9t\u00E9 100%.jpeg \u2192 webp"}));
}

TEST(FilesMenuActions, TagsOutOfRangeAndFailures) {
    Recorder r;
    ASSERT_TRUE(r.menu({"/w/a.mov", "/w/b.mp4"}));
    r.log.clear();
    // The video menu has three formats, so tags 3 and -1 are both out of range and only logged.
    r.sync.convert(3);
    r.sync.convert(-1);
    // Compress levels outside the known ones neither open nor log anything.
    r.sync.compress(5);
    r.sync.compress(static_cast<unsigned long>(-1));
    EXPECT_TRUE(r.opened.empty());
    EXPECT_EQ(r.log, (Lines{"action: tag 3 out of range (3 formats)", "action: tag -1 out of range (3 formats)"}));

    // One refused open is logged; the rest of the selection is still handed off.
    r.log.clear();
    r.failing = {"calvoro://convert?src=/w/a.mov&fmt=gif", "calvoro://compress?src=/w/a.mov&level=tiny"};
    // Tag 1 is GIF; compress level 4 is tiny.
    r.sync.convert(1);
    r.sync.compress(4);
    // Two convert and two compress URLs: refused opens are still counted.
    EXPECT_EQ(r.opened.size(), 4u);
    EXPECT_EQ(r.log, (Lines{"action: target=gif count=2", "  hand-off FAILED a.mov: No application is registered",
                            "  handed off b.mp4 \u2192 gif", "compress: level=tiny count=2",
                            "  compress hand-off FAILED: No application is registered",
                            "  compress handed off b.mp4"}));
}

// Level 0 is maximum; chooseSize sends choose=1 in place of a level.
TEST(FilesMenuActions, CompressLevelsAndTheSizePicker) {
    Recorder r;
    ASSERT_TRUE(r.menu({"/w/a.wav", "/w/b.m4a"}));
    r.log.clear();
    r.sync.compress(0);
    r.sync.chooseSize();
    EXPECT_EQ(r.opened, (Lines{"calvoro://compress?src=/w/a.wav&level=maximum", "calvoro://compress?src=/w/b.m4a&level=maximum",
                               "calvoro://compress?src=/w/a.wav&choose=1", "calvoro://compress?src=/w/b.m4a&choose=1"}));
    EXPECT_EQ(r.log, (Lines{"compress: level=maximum count=2", "  compress handed off a.wav", "  compress handed off b.m4a",
                            "compress: picker count=2", "  compress handed off a.wav", "  compress handed off b.m4a"}));
}

// With nothing captured the format list is empty, so tag 0 is out of range, and the picker opens
// nothing.
TEST(FilesMenuActions, NothingCapturedYet) {
    Recorder r;
    r.sync.convert(0);
    r.sync.chooseSize();
    EXPECT_TRUE(r.opened.empty());
    EXPECT_EQ(r.log, (Lines{"action: tag 0 out of range (0 formats)", "compress: picker count=0"}));
}

// A relative path gives no URL: it is logged and skipped while the rest of the selection is handed
// off; level 2 is balanced.
TEST(FilesMenuActions, PathsThatMakeNoURL) {
    Recorder r;
    ASSERT_TRUE(r.menu({"relative/a.jpg", "/w/b.jpg"}));
    r.log.clear();
    r.sync.convert(0);
    r.sync.compress(2);
    EXPECT_EQ(r.opened, (Lines{"calvoro://convert?src=/w/b.jpg&fmt=png", "calvoro://compress?src=/w/b.jpg&level=balanced"}));
    EXPECT_EQ(r.log, (Lines{"action: target=png count=2", "  could not build hand-off URL for a.jpg",
                            "  handed off b.jpg \u2192 png", "compress: level=balanced count=2",
                            "  compress handed off b.jpg"}));
}
