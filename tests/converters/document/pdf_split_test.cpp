/*
 * Tests splitting a PDF into one single-page PDF per page, inside a folder the split reserves for
 * itself, and checks the pieces with the pdfinfo and pdftotext tools run through the shell. Each
 * test writes its source with writeFixturePDF into a TempDir, splits it through splitInto, and
 * reads the folder's sorted names. The cases are: a second split of the same file, a name with an
 * inner dot, page numbers past three digits, a source that cannot be loaded, and a page write cut
 * short by a file-size limit inside a forked child.
 */
#include "converters/document/pdf_split.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/conversion_error.h"
#include "platform/pdf/pdf_fixture.h"
#include "support/output_paths.h"
#include "support/test_support.h"

using namespace calvoro;
using namespace calvoro::testing;
namespace DC = calvoro::DocumentConverter;

namespace {

// The split with its folder in outDir, named as the engine names it.
std::filesystem::path splitInto(const std::filesystem::path& source, const std::filesystem::path& outDir) {
    // The empty extension and the " (pages)" suffix name the folder after the source's stem:
    // Report.pdf gives "Report (pages)", and a name already taken gets " (1)", as the first test
    // checks.
    return DC::splitPDF(source, calvoro::testing::freeOutputPath(outDir, source, "", " (pages)"));
}

// Letters that do not compress away.
std::string noise(size_t length) {
    std::string out;
    // A fixed seed gives the same letters on every run, so the second page's size against the
    // 20000-byte limit below never changes.
    uint32_t state = 12345;
    for (size_t i = 0; i < length; ++i) {
        state = state * 1103515245u + 12345u;
        // The state's upper bits pick one of 26 lowercase letters; the spread keeps the page's
        // text from shrinking to a few bytes.
        out += static_cast<char>('a' + (state >> 16) % 26);
    }
    return out;
}

std::vector<std::string> names(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) out.push_back(entry.path().filename().string());
    // Sorting removes the directory's own listing order, so the result compares equal to a literal
    // vector.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(SplitPDF, OnePdfPerPageInAReservedFolder) {
    TempDir dir;
    // Three pages, each with its own word so every piece can be told apart; the second has a
    // rotation of 90.
    writeFixturePDF(dir / "Report.pdf", {{612, 792, 0, "Alpha", false}, {300, 400, 90, "Beta", false}, {612, 792, 0, "Gamma", false}});
    std::filesystem::create_directory(dir / "out");
    const auto folder = splitInto(dir / "Report.pdf", dir / "out");
    EXPECT_EQ(folder, dir / "out" / "Report (pages)");
    // ASSERT stops the test here, since the loop below opens each piece by the expected name.
    ASSERT_EQ(names(folder), (std::vector<std::string>{"page_001.pdf", "page_002.pdf", "page_003.pdf"}));
    const char* expected[] = {"Alpha", "Beta", "Gamma"};
    for (int i = 0; i < 3; ++i) {
        // The "page_00" prefix fits only pages 1 to 9, which is enough for three.
        const auto page = folder / ("page_00" + std::to_string(i + 1) + ".pdf");
        const auto info = run("pdfinfo " + shellQuote(page.string())).output;
        EXPECT_EQ(pdfinfoField(info, "Pages"), "1") << info;
        EXPECT_NE(run("pdftotext " + shellQuote(page.string()) + " -").output.find(expected[i]), std::string::npos);
    }
    // The page keeps its rotation.
    EXPECT_EQ(pdfinfoField(run("pdfinfo " + shellQuote((folder / "page_002.pdf").string())).output, "Page rot"), "90");

    // A second split of the same file gets a folder of its own; dots before the
    // extension stay in the name.
    EXPECT_EQ(splitInto(dir / "Report.pdf", dir / "out"), dir / "out" / "Report (pages) (1)");
    // A fresh name in the same out folder, so no " (1)" is expected even after the earlier splits.
    std::filesystem::copy_file(dir / "Report.pdf", dir / "scan.final.pdf");
    EXPECT_EQ(splitInto(dir / "scan.final.pdf", dir / "out").filename(), "scan.final (pages)");
}

TEST(SplitPDF, NumbersPastNineHundredNinetyNineKeepAllDigits) {
    TempDir dir;
    // 1001 blank pages reach past 999, where three digits no longer hold the number.
    writeFixturePDF(dir / "many.pdf", std::vector<FixturePage>(1001, FixturePage{100, 100, 0, "", false}));
    const auto folder = splitInto(dir / "many.pdf", dir.path());
    const auto files = names(folder);
    ASSERT_EQ(files.size(), 1001u);
    // page_001.pdf still sorts first because '0' comes before '1'; the four-digit names are
    // checked by existence, since they sort between page_001 and page_999.
    EXPECT_EQ(files.front(), "page_001.pdf");
    EXPECT_TRUE(std::filesystem::exists(folder / "page_999.pdf"));
    EXPECT_TRUE(std::filesystem::exists(folder / "page_1000.pdf"));
    EXPECT_TRUE(std::filesystem::exists(folder / "page_1001.pdf"));
}

TEST(SplitPDF, UnreadableSourceReservesAndCreatesNothing) {
    TempDir dir;
    // A PDF header with no body, which the engine cannot load.
    writeFile(dir / "Broken.pdf", std::string("%PDF-1.4\nnothing here"));
    try {
        splitInto(dir / "Broken.pdf", dir.path());
        FAIL() << "no error";
    } catch (const ConversionError& error) {
        EXPECT_EQ(error.kind(), ConversionError::Kind::failedToLoadFile);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "Broken (pages)"));
    // Nothing was reserved: a readable file of that name gets the plain folder name.
    writeFixturePDF(dir / "Broken.pdf", {{100, 100, 0, "ok", false}});
    EXPECT_EQ(splitInto(dir / "Broken.pdf", dir.path()).filename(), "Broken (pages)");
}

TEST(SplitPDF, AFailedPageWriteIsAnError) {
    TempDir dir;
    // The second page carries enough text to pass a file-size limit that the first does not.
    writeFixturePDF(dir / "two.pdf", {{100, 100, 0, "small", false}, {100, 100, 0, noise(60000), false}});
    // The limit is set in a forked child so that it cuts no writes of the test process itself; the
    // child's exit status carries the result back.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only qpdf and the standard library run here, no Qt.
        signal(SIGXFSZ, SIG_IGN);
        // 20000 bytes: above the first page's file and below the second's, which carries 60000
        // letters of noise.
        rlimit limit{20000, 20000};
        setrlimit(RLIMIT_FSIZE, &limit);
        // 3 remains only when an exception other than ConversionError is thrown; 1 means no error
        // and 2 an error of the wrong kind.
        int status = 3;
        try {
            splitInto(dir / "two.pdf", dir.path());
            status = 1;
        } catch (const ConversionError& error) {
            status = error.kind() == ConversionError::Kind::failedToCreateOutput ? 0 : 2;
        } catch (...) {
        }
        // _exit skips the atexit handlers and static destructors of the copied test process.
        _exit(status);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The first page stays written, and the failed second leaves no file behind.
    EXPECT_TRUE(std::filesystem::exists(dir / "two (pages)" / "page_001.pdf"));
    EXPECT_FALSE(std::filesystem::exists(dir / "two (pages)" / "page_002.pdf"));
}
