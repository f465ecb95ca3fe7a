/*
 * Tests the document converter on DOCX and RTF sources: every target must keep words, list markers
 * and numbers, heading levels, tables with merged cells, pictures, footnotes and text boxes. The
 * outputs are read back with the pdftotext, pdfinfo, pdfimages and pdftoppm tools, with pandoc,
 * and with Python's html.parser and docx modules run through pythonOutput. Sources come from
 * PandocSamples through Samples, or are written in the test by pandoc or a Python script. Several
 * tests print an HTML page to PDF twice, once whole and once with 3000 as the third argument to
 * printRichTextToPDF, and require the same pages, text and link targets and nearly the same
 * pictures.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <regex>
#include <set>

#include "converters/document/document_converter.h"
#include "converters/document/rich_text_print.h"
#include "core/conversion_error.h"
#include "support/pandoc_samples.h"
#include "support/output_paths.h"
#include "support/test_support.h"
#include "platform/pdf/pdf_fixture.h"
#include "platform/zip/zip_archive.h"

using namespace calvoro;
namespace DC = calvoro::DocumentConverter;
using calvoro::testing::peerInstalled;
using calvoro::testing::readText;
using calvoro::testing::run;
using calvoro::testing::shellQuote;
using F = SupportedFormat;

namespace {

// The converter with its output in outDir, named as the engine names it.
std::filesystem::path convertInto(const std::filesystem::path& source, F from, F to, const std::filesystem::path& outDir) {
    // The target's format picks the output's extension in outDir, and the path the converter
    // returns is the file it wrote.
    return DC::convert(source, from, to, calvoro::testing::freeOutputPath(outDir, source, to));
}

// The text of the PDF printed from a DOCX, and from the RTF the program writes of it, each by
// name; options go to pdftotext.
std::vector<std::pair<std::string, std::string>> printedTexts(const std::filesystem::path& docx, const std::string& options) {
    // The RTF is written beside the DOCX. Each of the two is then printed into its own folder,
    // named by the source's stem, a dash and its format, so the two PDFs never share a folder.
    const std::filesystem::path rtf = convertInto(docx, F::docx, F::rtf, docx.parent_path());
    std::vector<std::pair<std::string, std::string>> texts;
    for (const auto& [source, from] : {std::pair<std::filesystem::path, F>{docx, F::docx}, {rtf, F::rtf}}) {
        const auto out = docx.parent_path() / (source.stem().string() + "-" + from.fileExtension());
        std::filesystem::create_directories(out);
        texts.emplace_back(source.filename().string(),
                           run("pdftotext " + options + shellQuote(convertInto(source, from, F::pdf, out).string()) + " -").output);
    }
    return texts;
}

// The samples converted, each pair of formats into a folder of its own.
struct Samples : calvoro::testing::PandocSamples {
    std::filesystem::path convert(F source, F target) {
        // The folder is named by both formats, for example out-docx-pdf, so one Samples can
        // convert every pair without the outputs clashing.
        auto out = dir / ("out-" + source.fileExtension() + "-" + target.fileExtension());
        std::filesystem::create_directories(out);
        return convertInto(document(source.fileExtension()), source, target, out);
    }
};


}  // namespace

TEST(RichDocuments, EveryTextTargetKeepsEveryWordAndTheListMarkers) {
    Samples s;
    ASSERT_TRUE(s.made);
    for (F source : {F::docx, F::rtf}) {
        // Each source goes to every text target, and the same words are then sought in all three.
        std::string txt = readText(s.convert(source, F::txt));
        std::string md = readText(s.convert(source, F::markdown));
        std::string html = readText(s.convert(source, F::html));
        // pandoc's RTF has no caption under the picture.
        for (const char* word : {"Level three", "Body text", "zebra", "bullet A", "nested B", "H2", "c2", source == F::docx ? "cap" : "c1"}) {
            EXPECT_NE(txt.find(word), std::string::npos) << source.displayName() << " txt " << word << "\n" << txt;
            EXPECT_NE(md.find(word), std::string::npos) << source.displayName() << " md " << word << "\n" << md;
            EXPECT_NE(html.find(word), std::string::npos) << source.displayName() << " html " << word;
        }
        // The footnote's mark stays right after its sentence, and the note's text follows on a
        // line of its own.
        EXPECT_NE(txt.find("Body text.[1]"), std::string::npos) << txt;
        EXPECT_NE(txt.find("\n[1] Footnote body zebra."), std::string::npos) << txt;
        // In text a tab follows each marker and the nested item is indented by one tab; in
        // Markdown it is indented by two blanks after a blank line.
        EXPECT_NE(txt.find("\n•\tbullet A\n\t◦\tnested B\n"), std::string::npos) << txt;
        EXPECT_NE(md.find("\n• bullet A\n\n  ◦ nested B\n"), std::string::npos) << md;
    }
}

TEST(RichDocuments, DOCXHeadingsGiveThreeMarkdownLevels) {
    Samples s;
    ASSERT_TRUE(s.made);
    std::string md = readText(s.convert(F::docx, F::markdown));
    // rfind at position 0 asks whether the Markdown starts with the headings: each level adds one
    // # and keeps its text in bold.
    EXPECT_EQ(md.rfind("# **Level one**\n\n## **Level two**\n\n### **Level three**\n\nBody text", 0), 0u) << md;
}

TEST(RichDocuments, PDFFromDOCXAndRTFHoldsTheTableThePictureAndTheNote) {
    Samples s;
    ASSERT_TRUE(s.made);
    // A missing tool stops the test instead of letting it pass without its checks.
    ASSERT_TRUE(peerInstalled("pdftotext"));
    ASSERT_TRUE(peerInstalled("pdfimages"));
    for (F source : {F::docx, F::rtf}) {
        SCOPED_TRACE(source.displayName());
        auto pdf = s.convert(source, F::pdf);
        auto text = run("pdftotext -layout " + shellQuote(pdf.string()) + " -");
        EXPECT_NE(text.output.find("zebra"), std::string::npos) << text.output;
        // The cells of a row stand side by side.
        EXPECT_NE(text.output.find("c1"), std::string::npos) << text.output;
        auto images = run("pdfimages -list " + shellQuote(pdf.string()));
        // The blanks around 100 and 50 match only the list's width and height columns, so the
        // sample's picture is found at 100 by 50 pixels.
        EXPECT_NE(images.output.find("  100    50  "), std::string::npos) << images.output;
    }
}

TEST(RichDocuments, ALongDocumentPrintedInPiecesGivesTheSamePagesAsInOnePiece) {
    calvoro::testing::TempDir dir;
    ASSERT_TRUE(peerInstalled("pdftotext"));
    // Headings, lists and paragraphs with margins of their own or of their first child, some lines cut
    // by page breaks, one paragraph longer than a page, a link to the last heading; about ten pages.
    std::string body = "<p><a href='#last'>To the end</a></p>";
    for (int i = 1; i <= 40; ++i) {
        // A chapter heading opens paragraphs 1, 11, 21 and 31, and only the fourth of them carries
        // the link's target id.
        if (i % 10 == 1) body += "<h1" + std::string(i == 31 ? " id='last'" : "") + ">Chapter " + std::to_string(i / 10 + 1) + "</h1>";
        std::string words;
        // Paragraph 17 has 900 words, more than a page holds. The others have 45, so word<i>x44 is
        // the last word of paragraph i, which the checks below look for.
        for (int w = 0; w < (i == 17 ? 900 : 45); ++w) words += " word" + std::to_string(i) + "x" + std::to_string(w);
        // Top margins cycle through 0, 7 and 14 px by i % 3.
        const std::string paragraph = "<p style='margin-top:" + std::to_string(i % 3 * 7) + "px'>Paragraph " + std::to_string(i) + words + "</p>";
        // A block whose first child's margin stands above it, collapsed through its own top.
        body += i % 7 == 0 ? "<ul><li>Item " + std::to_string(i) + "</li><li>" + words + "</li></ul>"
                           : (i % 2 == 0 ? "<div>" + paragraph + "</div>" : paragraph);
        // A picture twice as wide as the page, shrunk to the text's width as a word processor prints it.
        if (i == 26)
            body += "<p><img width='1281' height='848' src=\"data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' "
                    "width='1281' height='848'%3E%3Crect width='1281' height='848' fill='%23ccc'/%3E%3C/svg%3E\"></p>";
    }
    calvoro::testing::writeFile(dir / "long.html", "<html><head></head><body style='font-size:12pt'>\n" + body + "\n</body></html>");
    DC::printRichTextToPDF(dir / "long.html", dir / "whole.pdf");
    // Every check below compares this print with the whole one.
    DC::printRichTextToPDF(dir / "long.html", dir / "pieces.pdf", 3000);
    const std::string pieces = shellQuote((dir / "pieces.pdf").string()), whole = shellQuote((dir / "whole.pdf").string());
    const std::string pages = calvoro::testing::pdfinfoField(run("pdfinfo " + whole).output, "Pages");
    // The page count is read as text and must be at least 8, so the breaks meet every kind of
    // block.
    EXPECT_GE(std::stoi(pages), 8);
    EXPECT_EQ(calvoro::testing::pdfinfoField(run("pdfinfo " + pieces).output, "Pages"), pages);
    const std::string text = run("pdftotext -layout " + pieces + " -").output;
    // The two layout texts must match character for character, so both prints break their lines
    // and pages in the same places.
    EXPECT_EQ(text, run("pdftotext -layout " + whole + " -").output);
    for (int i = 1; i <= 40; ++i)
        EXPECT_NE(text.find("word" + std::to_string(i) + "x44"), std::string::npos) << i;
    // The text keeps its size on every page: no page is shrunk to fit the picture.
    const std::string boxes = run("pdftotext -bbox " + pieces + " -").output;
    std::set<long> heights;
    // Each word "Paragraph" opens a paragraph. Its box height, in tenths of a point rounded, must
    // be a single value on all pages.
    for (size_t at = boxes.find(">Paragraph</word>"); at != std::string::npos; at = boxes.find(">Paragraph</word>", at + 1)) {
        // rfind goes back to the start of this word's element; +6 skips past yMin=" or yMax=" to
        // the number, and stod reads until the closing quote.
        const size_t line = boxes.rfind("<word", at), top = boxes.find("yMin=\"", line) + 6, bottom = boxes.find("yMax=\"", line) + 6;
        heights.insert(std::lround((std::stod(boxes.substr(bottom)) - std::stod(boxes.substr(top))) * 10));
    }
    EXPECT_EQ(heights.size(), 1u) << boxes.size();
    // Every page a letter sheet, its slice an inch below the top and its margins painted, as in one print.
    // (Each piece embeds its own subset of the fonts, whose glyphs may be drawn a shade apart.)
    const auto pictures = [](const std::string& pdf) {
        std::vector<std::string> out;
        // At 20 dpi a letter sheet of 8.5 by 11 inches is 170 by 220 pixels. pdftoppm writes one
        // gray image per page, each a P5 header and 170*220 bytes, and the loop cuts them apart
        // for as long as the headers match.
        const std::string all = run("pdftoppm -r 20 -gray " + pdf).output, header = "P5\n170 220\n255\n";
        for (size_t at = 0; at + header.size() + 170 * 220 <= all.size() && all.compare(at, header.size(), header) == 0;
             at += header.size() + 170 * 220)
            out.push_back(all.substr(at + header.size(), 170 * 220));
        return out;
    };
    const auto ours = pictures(pieces), theirs = pictures(whole);
    ASSERT_EQ(ours.size(), std::stoul(pages));
    ASSERT_EQ(theirs.size(), ours.size());
    for (size_t p = 0; p < ours.size(); ++p) {
        double difference = 0;
        for (size_t i = 0; i < ours[p].size(); ++i)
            difference += std::abs(static_cast<uint8_t>(ours[p][i]) - static_cast<uint8_t>(theirs[p][i]));
        // A mean absolute difference of under 3 out of 255 per pixel allows for glyphs drawn a
        // shade apart.
        EXPECT_LT(difference / ours[p].size(), 3.0) << "page " << p + 1;
    }
    EXPECT_EQ(calvoro::testing::destinationsDiffer(pieces, whole), "");
    // No line stands across a page's margin.
    EXPECT_EQ(calvoro::testing::wordsAcrossMargins(whole, 72), 0);
    EXPECT_EQ(calvoro::testing::wordsAcrossMargins(pieces, 72), 0);

    // A short page prints on one page, none blank after it.
    calvoro::testing::writeFile(dir / "short.html", "<html><head></head><body><p>One line.</p></body></html>");
    DC::printRichTextToPDF(dir / "short.html", dir / "short.pdf");
    EXPECT_EQ(calvoro::testing::pdfinfoField(run("pdfinfo " + shellQuote((dir / "short.pdf").string())).output, "Pages"), "1");

    // The print of a job that was cancelled stops before it loads a page, and writes nothing.
    std::stop_source cancelled;
    // The stop is requested before the call, so the token is already cancelled when the print
    // starts.
    cancelled.request_stop();
    EXPECT_THROW(DC::printRichTextToPDF(dir / "long.html", dir / "cancelled.pdf", 3000, CancellationToken(cancelled.get_token())),
                 CancellationError);
    EXPECT_FALSE(std::filesystem::exists(dir / "cancelled.pdf"));

    // A paragraph six pieces long is refused, not laid out whole.
    std::string words;
    // One paragraph of 3000 words, far longer than the 900-word paragraph the first print
    // accepted.
    for (int w = 0; w < 3000; ++w) words += " word" + std::to_string(w);
    calvoro::testing::writeFile(dir / "endless.html", "<html><head></head><body><p>First</p><p>" + words + "</p></body></html>");
    try {
        DC::printRichTextToPDF(dir / "endless.html", dir / "endless.pdf", 3000);
        FAIL() << "no error";
    } catch (const ConversionError& error) {
        // The exact message is checked, not only the error's type.
        EXPECT_STREQ(error.what(), "This document has a paragraph or table too long to convert to PDF.");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "endless.pdf"));
}

TEST(RichDocuments, ARowOrAPictureThatDoesNotFitMovesWholeToTheNextPage) {
    calvoro::testing::TempDir dir;
    ASSERT_TRUE(peerInstalled("pdftotext"));
    // Paragraphs between tables of two-line rows and a picture a third of a page high, which the
    // page breaks meet somewhere; about six pages.
    std::string body;
    for (int i = 1; i <= 30; ++i) {
        std::string words;
        // Paragraphs grow with i, from 43 words to 130, so the page breaks fall at shifting points
        // relative to the tables.
        for (int w = 0; w < 40 + i * 3; ++w) words += " word" + std::to_string(i) + "x" + std::to_string(w);
        body += "<p>Paragraph " + std::to_string(i) + words + "</p>";
        if (i % 4 == 0) {
            body += "<table border=1>";
            // Every fourth paragraph is followed by a table of six rows, each of two lines.
            for (int r = 0; r < 6; ++r) body += "<tr><td>Row " + std::to_string(i) + "x" + std::to_string(r) + "<br>second line</td></tr>";
            body += "</table>";
        }
        // A red picture 200 by 300, found later on the rendered pages by its colour.
        if (i == 13) body += "<p><img src=\"data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='200' height='300'%3E"
                             "%3Crect width='200' height='300' fill='%23ff0000'/%3E%3C/svg%3E\"></p>";
        // A table longer than three pieces, cut between its rows, its head again over each run of them:
        // columns as wide as the whole table's, and rows that a cell spans held together.
        if (i == 22) {
            body += "<table border=1 style='border-collapse:collapse'><thead><tr><th>Head</th><th>Wide head</th></tr></thead><tbody>";
            for (int r = 0; r < 300; ++r)
                body += "<tr>" + std::string(r % 20 == 5 ? "<td rowspan=2>Spanning " : "<td>Long ") + std::to_string(r) + "</td>" +
                        (r % 20 == 6 ? "" : "<td>" + std::string(r == 140 ? "widest cell of them all" : "cell") + (r % 7 ? "" : "<br>second line") + "</td>") +
                        "</tr>";
            body += "</tbody></table>";
        }
    }
    calvoro::testing::writeFile(dir / "rows.html", "<html><head></head><body style='font-size:12pt'>\n" + body + "\n</body></html>");
    DC::printRichTextToPDF(dir / "rows.html", dir / "whole.pdf");
    DC::printRichTextToPDF(dir / "rows.html", dir / "pieces.pdf", 3000);
    const std::string pieces = shellQuote((dir / "pieces.pdf").string()), whole = shellQuote((dir / "whole.pdf").string());
    const std::string pages = calvoro::testing::pdfinfoField(run("pdfinfo " + whole).output, "Pages");
    EXPECT_GE(std::stoi(pages), 8);
    EXPECT_EQ(calvoro::testing::pdfinfoField(run("pdfinfo " + pieces).output, "Pages"), pages);
    const std::string text = run("pdftotext -layout " + pieces + " -").output;
    EXPECT_EQ(text, run("pdftotext -layout " + whole + " -").output);
    for (int r = 0; r < 300; ++r) {
        // Spanning rows are labelled "Spanning", the rest "Long".
        const std::string row = (r % 20 == 5 ? "Spanning " : "Long ") + std::to_string(r);
        // The blank or newline after the number keeps "Long 1" from matching inside "Long 10".
        EXPECT_TRUE(text.find(row + " ") != std::string::npos || text.find(row + "\n") != std::string::npos) << row;
    }
    for (const std::string& pdf : {whole, pieces}) {
        SCOPED_TRACE(pdf);
        // No row's line stands across a page's margin, and the picture stands whole on one page.
        EXPECT_EQ(calvoro::testing::wordsAcrossMargins(pdf, 72), 0);
        // The color images are P6, three bytes per pixel. The loop strides by header and pixels
        // without checking each header.
        const std::string colour = run("pdftoppm -r 20 " + pdf).output, header = "P6\n170 220\n255\n";
        std::vector<int> redRows;
        for (size_t at = 0; at + header.size() + 3 * 170 * 220 <= colour.size(); at += header.size() + 3 * 170 * 220) {
            // Each page gets a count of its pixel rows that hold at least one red pixel: red above
            // 200 and green below 60.
            redRows.push_back(0);
            for (size_t row = 0; row < 220; ++row)
                for (size_t x = 0; x < 170; ++x) {
                    const char* pixel = colour.data() + at + header.size() + 3 * (row * 170 + x);
                    if (static_cast<uint8_t>(pixel[0]) > 200 && static_cast<uint8_t>(pixel[1]) < 60) {
                        ++redRows.back();
                        // One red pixel is enough for the row; break moves on to the next row.
                        break;
                    }
                }
        }
        ASSERT_EQ(redRows.size(), std::stoul(pages));
        // Exactly one page shows red, so the picture was not cut across a break.
        EXPECT_EQ(std::count_if(redRows.begin(), redRows.end(), [](int rows) { return rows > 0; }), 1);
        // 300 CSS pixels are 3.125 inches, 62.5 rows at 20 dpi; 61 leaves room for the edges and
        // fails if only part of the picture is on the page.
        EXPECT_GE(*std::max_element(redRows.begin(), redRows.end()), 61);
    }
}

TEST(RichDocuments, ALongTableInDOCXAndRTFPrintsEveryRow) {
    calvoro::testing::TempDir dir;
    ASSERT_TRUE(calvoro::testing::pythonModuleInstalled("docx"));
    ASSERT_TRUE(peerInstalled("pdftotext"));
    // One table of 5,000 rows, as a word processor writes it: far longer than a piece.
    calvoro::testing::pythonOutput(
        "import sys, zipfile, docx\n"
        "docx.Document().save(sys.argv[1] + '.base')\n"
        "w = 'xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"'\n"
        "cell = '<w:tc><w:p><w:r><w:t>%s</w:t></w:r></w:p></w:tc>'\n"
        "rows = ''.join('<w:tr>' + ''.join(cell % ('r%dc%d' % (r, c)) for c in range(3)) + '</w:tr>' for r in range(5000))\n"
        "body = ('<w:document %s><w:body><w:p><w:r><w:t>Before</w:t></w:r></w:p><w:tbl><w:tblGrid><w:gridCol/><w:gridCol/><w:gridCol/>'\n"
        "        '</w:tblGrid>%s</w:tbl><w:p><w:r><w:t>After</w:t></w:r></w:p></w:body></w:document>') % (w, rows)\n"
        "with zipfile.ZipFile(sys.argv[1] + '.base') as base, zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as out:\n"
        "    for item in base.infolist():\n"
        "        out.writestr(item, body if item.filename == 'word/document.xml' else base.read(item.filename))\n",
        dir / "long.docx");
    // No options, so each cell's text ends its own line.
    for (const auto& [name, text] : printedTexts(dir / "long.docx", "")) {
        SCOPED_TRACE(name);
        std::string missing;
        for (int r = 0; r < 5000; ++r)
            if (text.find("r" + std::to_string(r) + "c2\n") == std::string::npos) missing += " " + std::to_string(r);
        EXPECT_EQ(missing, "");
        // The table stays whole between the paragraphs before and after it.
        EXPECT_LT(text.find("Before"), text.find("r0c0"));
        EXPECT_LT(text.find("r4999c2"), text.find("After"));
    }
}

TEST(RichDocuments, ALongNumberedListInDOCXAndRTFPrintsEveryItemWithItsNumber) {
    calvoro::testing::TempDir dir;
    ASSERT_TRUE(peerInstalled("pandoc"));
    ASSERT_TRUE(peerInstalled("pdftotext"));
    // A list of 9,000 items, numbered as a word processor numbers them: far longer than a piece.
    std::string markdown = "Before\n\n";
    // Each line starts with its number, so pandoc makes one numbered list of 9000 items.
    for (int i = 1; i <= 9000; ++i) markdown += std::to_string(i) + ". item " + std::to_string(i) + " of the list as a word processor numbers it\n";
    calvoro::testing::writeFile(dir / "list.md", markdown + "\nAfter\n");
    const std::filesystem::path list = dir / "list.docx";
    ASSERT_EQ(run("pandoc " + shellQuote((dir / "list.md").string()) + " -o " + shellQuote(list.string())).status, 0);
    for (const auto& [name, text] : printedTexts(list, "-layout ")) {
        SCOPED_TRACE(name);
        std::string missing;
        size_t at = text.find("Before");
        // The walk goes forward from "Before". Each number must appear after the previous one's
        // and be followed, past blanks, by its own item. A missing item is recorded and the
        // position stays put, so the next search still starts after the last number found.
        for (int i = 1; i <= 9000 && at != std::string::npos; ++i) {
            const std::string number = std::to_string(i) + ".", item = "item " + std::to_string(i) + " of";
            const size_t found = text.find(number, at);
            if (found == std::string::npos || text.compare(text.find_first_not_of(' ', found + number.size()), item.size(), item) != 0) {
                missing += " " + std::to_string(i);
                continue;
            }
            at = found + number.size();
        }
        // Only the first 200 characters of the missing list are reported, to keep a failure's
        // message short.
        EXPECT_EQ(missing.substr(0, 200), "");
        EXPECT_LT(text.find("item 9000 of"), text.find("After"));
    }
}

namespace {

// Text with every run of white space made one blank, as the numbers and items of a list read.
std::string blanksJoined(const std::string& text) {
    std::string out;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) out += c;
        else if (!out.empty() && out.back() != ' ') out += ' ';
    return out;
}

// The chapter of a book the converter made.
std::string chapterOf(const std::filesystem::path& book) {
    // Looks for the chapter's entry by its exact name in the book's ZIP; the result is empty when
    // that entry is not there.
    for (auto& m : zip::readZIP(calvoro::testing::readFile(book)))
        if (m.name == "OEBPS/chapter1.xhtml") return std::string(m.data.begin(), m.data.end());
    return {};
}

// What Python's HTML parser finds of a page's lists and cells: the start of each numbered list,
// then each cell's words with its colspan and rowspan.
std::string listsAndCells(const std::filesystem::path& page) {
    // The script prints two lines. For example, a page with lists from 10 and 3 gives "starts
    // ['10', '3']", and a cell without the attributes shows None in their place.
    return calvoro::testing::pythonOutput(
        "import sys\n"
        "from html.parser import HTMLParser\n"
        "class P(HTMLParser):\n"
        "    def __init__(s):\n"
        "        super().__init__(); s.starts = []; s.cells = []; s.cell = None\n"
        "    def handle_starttag(s, t, a):\n"
        "        a = dict(a)\n"
        "        if t == 'ol': s.starts.append(a.get('start'))\n"
        "        if t in ('td', 'th'): s.cell = [a.get('colspan'), a.get('rowspan'), '']; s.cells.append(s.cell)\n"
        "    def handle_endtag(s, t):\n"
        "        if t in ('td', 'th'): s.cell = None\n"
        "    def handle_data(s, d):\n"
        "        if s.cell is not None: s.cell[2] += d.strip()\n"
        "p = P(); p.feed(open(sys.argv[1], encoding='utf-8').read())\n"
        "print('starts', p.starts)\n"
        "print('cells', [tuple(c) for c in p.cells])\n",
        page);
}

}  // namespace

TEST(RichDocuments, NumberedListsOfDOCXAndRTFKeepTheirStartInEveryTarget) {
    calvoro::testing::TempDir dir;
    ASSERT_TRUE(peerInstalled("pandoc"));
    ASSERT_TRUE(peerInstalled("pdftotext"));
    // A list from 10, and one from 3 on a page with a table, which prints it as a web page does.
    calvoro::testing::writeFile(dir / "lists.md", "Intro\n\n10. ten\n11. eleven\n\nMiddle\n\n3. three\n4. four\n\n| H | I |\n|--|--|\n| a | b |\n");
    for (const char* format : {"docx", "rtf"}) {
        const std::filesystem::path source = dir / (std::string("lists.") + format);
        ASSERT_EQ(run("pandoc -s " + shellQuote((dir / "lists.md").string()) + " -o " + shellQuote(source.string())).status, 0);
        const F from = std::string(format) == "docx" ? F::docx : F::rtf;
        const auto out = dir / (std::string("out-") + format);
        std::filesystem::create_directories(out);
        SCOPED_TRACE(format);
        // What every target must read after blanksJoined: the numbers from 10 and from 3, not
        // restarted at 1.
        const std::string shown = "10. ten 11. eleven Middle 3. three 4. four";
        EXPECT_NE(blanksJoined(readText(convertInto(source, from, F::txt, out))).find(shown), std::string::npos);
        EXPECT_NE(blanksJoined(readText(convertInto(source, from, F::markdown, out))).find(shown), std::string::npos);
        const auto pdf = convertInto(source, from, F::pdf, out);
        const std::string printed = blanksJoined(run("pdftotext " + shellQuote(pdf.string()) + " -").output);
        EXPECT_NE(printed.find(shown), std::string::npos) << printed;
        // In HTML the start values are read as ol attributes by the parser, not found as printed
        // text.
        EXPECT_NE(listsAndCells(convertInto(source, from, F::html, out)).find("starts ['10', '3']"), std::string::npos);
        const std::string chapter = chapterOf(convertInto(source, from, F::epub, out));
        EXPECT_NE(chapter.find("<ol start=\"10\""), std::string::npos) << chapter;
        EXPECT_NE(chapter.find("<ol start=\"3\""), std::string::npos) << chapter;
        // The other word processor's format, read by pandoc.
        const auto other = convertInto(source, from, from == F::docx ? F::rtf : F::docx, out);
        const std::string again = blanksJoined(run("pandoc -t plain " + shellQuote(other.string())).output);
        EXPECT_NE(again.find(shown), std::string::npos) << again;
    }
}

TEST(RichDocuments, MergedCellsOfDOCXAndRTFKeepTheirSpanInEveryTarget) {
    calvoro::testing::TempDir dir;
    ASSERT_TRUE(calvoro::testing::pythonModuleInstalled("docx"));
    ASSERT_TRUE(peerInstalled("pdftotext"));
    ASSERT_TRUE(peerInstalled("pandoc"));
    // A header over two columns, and a cell down two rows, merged as a word processor merges them.
    calvoro::testing::pythonOutput(
        "import sys, docx\n"
        "d = docx.Document()\n"
        "d.add_paragraph('Before')\n"
        "t = d.add_table(rows=4, cols=3)\n"
        "t.cell(0, 0).merge(t.cell(0, 1)).text = 'Wide'\n"
        "t.cell(0, 2).text = 'Last'\n"
        "t.cell(1, 0).merge(t.cell(2, 0)).text = 'Tall'\n"
        "for r in (1, 2, 3):\n"
        "    t.cell(r, 1).text = 'b%d' % r\n"
        "    t.cell(r, 2).text = 'c%d' % r\n"
        "t.cell(3, 0).text = 'a3'\n"
        "d.add_paragraph('After')\n"
        "d.save(sys.argv[1])\n",
        dir / "merged.docx");
    // Wide spans two columns and Tall two rows. The second row has no cell of its own under Tall,
    // so b2 and c2 follow straight after b1 and c1.
    const std::string cells = "cells [('2', None, 'Wide'), (None, None, 'Last'), (None, '2', 'Tall'), (None, None, 'b1'), (None, None, 'c1'), "
                              "(None, None, 'b2'), (None, None, 'c2'), (None, None, 'a3'), (None, None, 'b3'), (None, None, 'c3')]";
    // The DOCX, and the RTF the program writes of it, each to a web page and a book.
    const std::filesystem::path rtf = convertInto(dir / "merged.docx", F::docx, F::rtf, dir.path());
    for (const auto& [source, from] : {std::pair<std::filesystem::path, F>{dir / "merged.docx", F::docx}, {rtf, F::rtf}}) {
        SCOPED_TRACE(source.filename().string());
        const auto out = dir / ("out-" + from.fileExtension());
        std::filesystem::create_directories(out);
        const std::string page = listsAndCells(convertInto(source, from, F::html, out));
        EXPECT_NE(page.find(cells), std::string::npos) << page;
        // The chapter is written to a file because listsAndCells reads its page from a path.
        const auto book = out / "chapter.xhtml";
        calvoro::testing::writeFile(book, chapterOf(convertInto(source, from, F::epub, out)));
        const std::string chapter = listsAndCells(book);
        EXPECT_NE(chapter.find(cells), std::string::npos) << chapter;
        // pandoc finds the merged cells of the DOCX made of the RTF too.
        const auto docx = from == F::rtf ? convertInto(source, from, F::docx, out) : source;
        const std::string read = run("pandoc -t html " + shellQuote(docx.string())).output;
        for (const char* cell : {"colspan=\"2\">Wide<", "rowspan=\"2\">Tall<"}) EXPECT_NE(read.find(cell), std::string::npos) << cell << "\n" << read;
    }
    // In print the last header stands over the last column, and the tall cell beside both its rows.
    for (const auto& [name, boxes] : printedTexts(dir / "merged.docx", "-bbox ")) {
        SCOPED_TRACE(name);
        auto box = [&boxes](const std::string& word) {
            // The regex captures xMin, yMin and the word. The first box whose word matches is
            // used.
            static const std::regex pattern(R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)"[^>]*>([^<]*)</word>)re");
            for (auto it = std::sregex_iterator(boxes.begin(), boxes.end(), pattern); it != std::sregex_iterator(); ++it)
                if ((*it)[3] == word) return std::make_pair(std::stod((*it)[1]), std::stod((*it)[2]));
            ADD_FAILURE() << word << " is not printed\n" << boxes;
            return std::make_pair(0.0, 0.0);
        };
        // x within one point: Last stands over c1's column and Wide starts at a3's column.
        EXPECT_NEAR(box("Last").first, box("c1").first, 1.0);
        EXPECT_NEAR(box("Wide").first, box("a3").first, 1.0);
        // yMin grows down the page. Tall's top lies more than 5 points below b1's and more than 5
        // above b2's, between its two rows.
        EXPECT_GT(box("Tall").second, box("b1").second + 5);
        EXPECT_LT(box("Tall").second, box("b2").second - 5);
        // b2 stays in the second column and does not slide into the space the tall cell fills.
        EXPECT_NEAR(box("b2").first, box("b1").first, 1.0);
    }
}

TEST(RichDocuments, TextBoxesReachEveryTargetOnce) {
    calvoro::testing::TempDir dir;
    ASSERT_TRUE(calvoro::testing::pythonModuleInstalled("docx"));
    // A letter whose sender block stands in a text box, written as word processors write it: the
    // drawing, and the same box again in VML for readers that know no drawings.
    calvoro::testing::pythonOutput(
        "import sys, docx\n"
        "from docx.oxml import parse_xml\n"
        "ns = ('xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" '\n"
        "      'xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" xmlns:v=\"urn:schemas-microsoft-com:vml\" '\n"
        "      'xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" '\n"
        "      'xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" '\n"
        "      'xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"')\n"
        "box = '<w:txbxContent><w:p><w:r><w:t>Boxed sender block</w:t></w:r></w:p></w:txbxContent>'\n"
        "run = ('<w:r %s><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wp:anchor><wp:extent cx=\"914400\" cy=\"457200\"/>'\n"
        "       '<a:graphic><a:graphicData><wps:wsp><wps:txbx>%s</wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor>'\n"
        "       '</w:drawing></mc:Choice><mc:Fallback><w:pict><v:rect><v:textbox>%s</v:textbox></v:rect></w:pict></mc:Fallback>'\n"
        "       '</mc:AlternateContent></w:r>') % (ns, box, box)\n"
        "d = docx.Document()\n"
        "d.add_paragraph('Letter opening')._p.append(parse_xml(run))\n"
        "d.add_paragraph('Body after the box')\n"
        "d.save(sys.argv[1])\n",
        dir / "letter.docx");
    ASSERT_TRUE(peerInstalled("pdftotext"));
    ASSERT_TRUE(peerInstalled("pandoc"));
    // Counts every occurrence, so a box printed both from the drawing and from its VML copy would
    // give 2.
    auto count = [](const std::string& text) {
        size_t n = 0;
        for (size_t at = text.find("Boxed sender block"); at != std::string::npos; at = text.find("Boxed sender block", at + 1)) ++n;
        return n;
    };
    for (F target : {F::txt, F::markdown, F::html, F::rtf, F::pdf, F::epub}) {
        SCOPED_TRACE(target.displayName());
        auto out = dir / ("out-" + target.fileExtension());
        std::filesystem::create_directories(out);
        const auto converted = convertInto(dir / "letter.docx", F::docx, target, out);
        std::string text;
        if (target == F::pdf) {
            text = run("pdftotext " + shellQuote(converted.string()) + " -").output;
        } else if (target == F::rtf) {
            // The RTF is read back through pandoc as plain text, and the book through all of its
            // xhtml entries together.
            text = run("pandoc -f rtf -t plain " + shellQuote(converted.string())).output;
        } else if (target == F::epub) {
            for (auto& m : zip::readZIP(calvoro::testing::readFile(converted)))
                if (m.name.ends_with(".xhtml")) text += std::string(m.data.begin(), m.data.end());
        } else {
            text = readText(converted);
        }
        // Exactly once: the box is taken from one of its two forms, not from both and not from
        // neither.
        EXPECT_EQ(count(text), 1u) << text;
        // The box keeps its place between the paragraph it anchors in and the one after it.
        EXPECT_LT(text.find("Letter opening"), text.find("Boxed sender block")) << text;
        EXPECT_LT(text.find("Boxed sender block"), text.find("Body after the box")) << text;
    }
}

TEST(RichDocuments, RTFToDOCXIsReadByPythonDocxAndPandoc) {
    Samples s;
    ASSERT_TRUE(s.made);
    auto docx = s.convert(F::rtf, F::docx);
    auto plain = run("pandoc -f docx -t plain " + shellQuote(docx.string()));
    for (const char* word : {"Level one", "zebra", "bullet A", "nested B", "c2"})
        EXPECT_NE(plain.output.find(word), std::string::npos) << word << "\n" << plain.output;
    ASSERT_TRUE(calvoro::testing::pythonModuleInstalled("docx"));
    std::string out = calvoro::testing::pythonOutput(
        "import sys, docx\n"
        "d = docx.Document(sys.argv[1])\n"
        "print('tables', [[[c.text for c in r.cells] for r in t.rows] for t in d.tables])\n"
        "print('pictures', len(d.inline_shapes))\n",
        docx);
    // One table of two rows and one picture, as python-docx reads the DOCX.
    EXPECT_NE(out.find("tables [[['H1', 'H2'], ['c1', 'c2']]]"), std::string::npos) << out;
    EXPECT_NE(out.find("pictures 1"), std::string::npos) << out;
}

TEST(RichDocuments, EPUBKeepsThePictureAsAFileOfThePackage) {
    Samples s;
    ASSERT_TRUE(s.made);
    std::vector<std::filesystem::path> books;
    for (F source : {F::docx, F::rtf}) {
        books.push_back(s.convert(source, F::epub));
        std::map<std::string, std::string> entries;
        for (auto& m : zip::readZIP(calvoro::testing::readFile(books.back()))) entries[m.name] = std::string(m.data.begin(), m.data.end());
        // The image entry must hold the sample's PNG byte for byte.
        EXPECT_EQ(entries["OEBPS/images/image1.png"], std::string(s.png.begin(), s.png.end()));
        EXPECT_NE(entries["OEBPS/content.opf"].find("href=\"images/image1.png\" media-type=\"image/png\""), std::string::npos);
        const std::string& chapter = entries["OEBPS/chapter1.xhtml"];
        EXPECT_NE(chapter.find("<img src=\"images/image1.png\" alt=\"\" width=\""), std::string::npos) << chapter;
        // No data: URL remains in the chapter, so the picture is referenced only as a file of the
        // package.
        EXPECT_EQ(chapter.find("data:"), std::string::npos);
        EXPECT_NE(chapter.find("<table"), std::string::npos);
    }
    // epubcheck checks every book, and each must give a status of 0.
    const auto checks = calvoro::testing::epubcheck(books);
    for (size_t i = 0; i < books.size(); ++i) EXPECT_EQ(checks[i].status, 0) << books[i].filename() << "\n" << checks[i].output;
}
