/*
 * Checks that plain text becomes a PDF that prints each character as typed, on letter pages in a
 * monospaced font, with a new page each time the layout's line count is reached, and that
 * oversized or unreadable input is refused. The helpers take the page's line count from the layout
 * itself, build numbered text, and read PDF metadata. The tests then inspect the output with the
 * pdfinfo, pdftotext and pdffonts tools and with the project's own PDF reader. Refusals are
 * checked by ConversionError kind or message, and a refused conversion must leave no output file.
 */
#include "converters/document/text_to_pdf.h"

#include <gtest/gtest.h>

#include "core/conversion_error.h"
#include "platform/pdf/pdf_document.h"
#include "platform/pdf/pdf_fixture.h"
#include "platform/pdf/text_pages.h"
#include "support/test_support.h"

using namespace calvoro;
using namespace calvoro::testing;
namespace DC = calvoro::DocumentConverter;

namespace {

// Lays out 200 blank lines and counts those on page 0, once per run, so the tests follow the
// layout's font and margins instead of a fixed number; the text must overflow the first page, or
// the count would be the text's and not the page's.
int linesPerPage() {
    static const int n = pdf::TextPages::layOut(std::string(200, '\n'))->linesOnPage(0);
    return n;
}

// Gives each line a distinct number, so a test can look for one given line on one given page; a
// count of 0 gives empty text.
std::string numberedLines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

// Returns only the tool's output, whatever its exit status; callers pick fields out of it with
// pdfinfoField.
std::string pdfinfo(const std::filesystem::path& path) {
    return run("pdfinfo " + shellQuote(path.string())).output;
}

}  // namespace

TEST(TextToPDF, PrintsTheTextAsTypedOnLetterPages) {
    TempDir dir;
    writeFile(dir / "notes.md", "# Title\n\n*not* interpreted\tafter a tab\n");
    DC::textToPDF(dir / "notes.md", dir / "notes.pdf");
    ASSERT_TRUE(haveTool("pdfinfo") && haveTool("pdftotext"));
    const auto info = pdfinfo(dir / "notes.pdf");
    EXPECT_EQ(pdfinfoField(info, "Pages"), "1") << info;
    EXPECT_EQ(pdfinfoField(info, "Page size"), "612 x 792 pts (letter)") << info;
    const auto text = run("pdftotext -layout " + shellQuote((dir / "notes.pdf").string()) + " -").output;
    EXPECT_NE(text.find("# Title"), std::string::npos) << text;
    EXPECT_NE(text.find("*not* interpreted"), std::string::npos) << text;
    // Text starts one inch in, in a monospaced font.
    const auto bbox = run("pdftotext -bbox " + shellQuote((dir / "notes.pdf").string()) + " -").output;
    // 72 points is one inch, so the first word's left edge marks the page margin.
    EXPECT_NE(bbox.find("xMin=\"72.0"), std::string::npos) << bbox.substr(0, 600);
    ASSERT_TRUE(peerInstalled("pdffonts"));
    EXPECT_NE(run("pdffonts " + shellQuote((dir / "notes.pdf").string())).output.find("Mono"), std::string::npos);
}

TEST(TextToPDF, OneMoreLineThanAPageHoldsMakesASecondPage) {
    TempDir dir;
    writeFile(dir / "full.txt", numberedLines(linesPerPage()));
    writeFile(dir / "over.txt", numberedLines(linesPerPage() + 1));
    DC::textToPDF(dir / "full.txt", dir / "full.pdf");
    DC::textToPDF(dir / "over.txt", dir / "over.pdf");
    EXPECT_EQ(pdfinfoField(pdfinfo(dir / "full.pdf"), "Pages"), "1");
    EXPECT_EQ(pdfinfoField(pdfinfo(dir / "over.pdf"), "Pages"), "2");
    // Pages 2 to 2 only: the one line past the measured count must land on the second page.
    const auto second = run("pdftotext -f 2 -l 2 " + shellQuote((dir / "over.pdf").string()) + " -").output;
    EXPECT_NE(second.find("line " + std::to_string(linesPerPage() + 1)), std::string::npos) << second;
}

TEST(TextToPDF, EmptyTextGivesAPdfThatReadersOpen) {
    TempDir dir;
    writeFile(dir / "empty.txt", std::string());
    DC::textToPDF(dir / "empty.txt", dir / "empty.pdf");
    const auto info = run("pdfinfo " + shellQuote((dir / "empty.pdf").string()));
    EXPECT_EQ(info.status, 0) << info.output;
    // Empty text still makes one page, and that page holds no text.
    EXPECT_EQ(pdfinfoField(info.output, "Pages"), "1");
    auto doc = pdf::Document::open(dir / "empty.pdf");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->pageText(0), "");
}

TEST(TextToPDF, RefusesTextLongerThanTenThousandPagesAndWritesNothing) {
    TempDir dir;
    // Blank lines are the cheapest way to fill pages: each takes one line of the container.
    writeFile(dir / "long.txt", std::string(static_cast<size_t>(linesPerPage()) * DC::pdfPageLimit + 1, '\n'));
    try {
        DC::textToPDF(dir / "long.txt", dir / "long.pdf");
        FAIL() << "no error";
    } catch (const ConversionError& error) {
        EXPECT_EQ(error.kind(), ConversionError::Kind::beyondLimit);
        EXPECT_STREQ(error.what(),
                     "This document is too long to convert to PDF (over 10,000 pages).");
    }
    // The page limit is checked before any output is made, so not even a partial file is left.
    EXPECT_FALSE(std::filesystem::exists(dir / "long.pdf"));
}

TEST(TextToPDF, ReaderErrorsAndUnwritableOutputs) {
    TempDir dir;
    // An unreadable source is refused before out.pdf is created.
    EXPECT_THROW(DC::textToPDF(dir / "missing.txt", dir / "out.pdf"), ConversionError);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.pdf"));
    writeFile(dir / "ok.txt", "text");
    try {
        // A folder that does not exist makes writing fail, and that error has its own kind, apart
        // from errors in reading.
        DC::textToPDF(dir / "ok.txt", dir / "no-folder" / "out.pdf");
        FAIL() << "no error";
    } catch (const ConversionError& error) {
        EXPECT_EQ(error.kind(), ConversionError::Kind::failedToCreateOutput);
    }
}
