/*
 * Checks the document converter's routes from end to end. Each test writes small sources of the
 * document formats into a temporary directory and runs them through DC::convert. It then reads the
 * results the way outside tools read them: pandoc, unrtf, pdftotext, pdfinfo, unzip and Python's
 * docx module. Sources holds one file per format plus an output folder. expectedText names a
 * phrase each source must carry into every output, and textSeenIn turns an output back into the
 * text a reader would see. Tests that need such a tool assert it is installed first, so a missing
 * tool ends the test as a failure rather than a skip.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <tuple>

#include "converters/document/document_converter.h"
#include "core/conversion_error.h"
#include "core/conversion_logger.h"
#include "document_fixtures.h"
#include "platform/pdf/pdf_fixture.h"
#include "platform/text/docx.h"
#include "platform/text/rtf.h"
#include "support/output_paths.h"
#include "support/test_support.h"

using namespace calvoro;
namespace DC = calvoro::DocumentConverter;
using calvoro::testing::peerInstalled;
using calvoro::testing::readText;
using calvoro::testing::run;
using calvoro::testing::shellQuote;
using calvoro::testing::TempDir;
using calvoro::testing::writeFile;
using F = SupportedFormat;

namespace {

// The converter with its output in outDir, named as the engine names it.
std::filesystem::path convertInto(const std::filesystem::path& source, F from, F to, const std::filesystem::path& outDir) {
    // Returns the path DC::convert reports, not the requested one, so callers read what the
    // converter says it wrote. NoRouteAndUnreadableSources shows the requested name is the source
    // stem with the target's extension.
    return DC::convert(source, from, to, calvoro::testing::freeOutputPath(outDir, source, to));
}

// Small real sources of every document format, made here.
struct Sources {
    // Every source path and the out folder sit inside dir.
    TempDir dir;
    // The six stems (notes, readme, page, letter, report, scan) differ, so each source and target
    // pair gets its own name in out, such as notes.html or page.txt. PDFTargetsFromEverySource
    // relies on this when it reads readme.pdf afterwards.
    std::filesystem::path txt, md, html, rtf, docx, pdf, out;
    Sources() {
        txt = dir / "notes.txt";
        // The '&' must be escaped by the HTML writer, and "Second line" sits after a blank line,
        // so it only survives if later paragraphs are kept.
        writeFile(txt, std::string("Plain a & b\n\nSecond line"));
        md = dir / "readme.md";
        writeFile(md, std::string("# Heading\n\nSome **bold** text."));
        html = dir / "page.html";
        writeFile(html, std::string("<html><head><title>t</title></head><body><h1>Big</h1><p>Para <b>bold</b> <a href=\"https://example.com/\">link</a></p></body></html>"));
        rtf = dir / "letter.rtf";
        writeFile(rtf, std::string("{\\rtf1\\ansi{\\fonttbl{\\f0 Helvetica;}}\\f0\\fs48\\b Letter Head\\b0\\fs24\\par Body with {\\i italic} words.}"));
        docx = dir / "report.docx";
        // The DOCX source is built in memory and written with writeDOCX: a 24-point bold title
        // line, then 12-point body text with one bold run. RichTextKeepsItsShapeIntoMarkdown
        // expects exactly "# **Report Title**" and "Report body **text**.".
        text::AttributedString s;
        text::Attributes big, body;
        big.font = text::systemFont(24);
        big.font->bold = true;
        body.font = text::systemFont(12);
        s.append("Report Title\n", big);
        // strong starts from body's attributes, so only boldness sets the "text" run apart.
        text::Attributes strong = body;
        strong.font->bold = true;
        s.append("Report body ", body);
        s.append("text", strong);
        s.append(".", body);
        writeFile(docx, text::writeDOCX(s));
        pdf = dir / "scan.pdf";
        // Two pages, and the expected phrase comes from the second, so reading only the first page
        // fails.
        calvoro::testing::makeTextPDF(pdf, {"Page one text", "Page two text"});
        out = dir / "out";
        std::filesystem::create_directories(out);
    }
    // The default branch returns the PDF, so any format other than the five named maps to
    // scan.pdf.
    std::filesystem::path of(F f) const {
        switch (f) {
            case F::txt: return txt;
            case F::markdown: return md;
            case F::html: return html;
            case F::rtf: return rtf;
            case F::docx: return docx;
            default: return pdf;
        }
    }
};

// Apart from Markdown's heading, each phrase lies past the first line, heading or page. A
// converter that kept only the first block would fail the route checks.
std::string expectedText(F f) {
    switch (f) {
        case F::txt: return "Second line";
        case F::markdown: return "Heading";
        case F::html: return "Para";
        case F::rtf: return "Body with";
        case F::docx: return "Report body";
        default: return "Page two text";
    }
}

// What a peer sees in an output; plain text and Markdown are read as they are.
std::string textSeenIn(const std::filesystem::path& file, F target) {
    // Plain text and Markdown are compared as raw bytes; HTML, DOCX and RTF are first flattened by
    // pandoc or unrtf. Any other target yields an empty string, so a find on it fails; the route
    // loop never asks for one.
    switch (target) {
        case F::txt:
        case F::markdown: return readText(file);
        case F::html: return run("pandoc -f html -t plain " + shellQuote(file.string())).output;
        case F::docx: return run("pandoc -f docx -t plain " + shellQuote(file.string())).output;
        case F::rtf: return run("unrtf --text " + shellQuote(file.string())).output;
        default: return "";
    }
}

}  // namespace

TEST(DocumentRoutes, EveryTextTargetFromEverySource) {
    ASSERT_TRUE(peerInstalled("pandoc"));
    ASSERT_TRUE(peerInstalled("unrtf"));
    Sources src;
    // Six sources by five targets, less the five pairs where both are the same, gives 25
    // conversions. PDF is only a source here; PDF outputs are checked in
    // PDFTargetsFromEverySource.
    const F sources[] = {F::pdf, F::rtf, F::txt, F::html, F::markdown, F::docx};
    const F targets[] = {F::rtf, F::txt, F::html, F::markdown, F::docx};
    for (F from : sources) {
        for (F to : targets) {
            if (from == to) continue;
            SCOPED_TRACE(from.displayName() + " -> " + to.displayName());
            std::filesystem::path output;
            ASSERT_NO_THROW(output = convertInto(src.of(from), from, to, src.out));
            // The expected extension is parsed the same way, through a dummy "x." path. For a TXT
            // target both sides come out as ".txt".
            EXPECT_EQ(output.extension().string(), std::filesystem::path("x." + to.fileExtension()).extension().string());
            std::string seen = textSeenIn(output, to);
            EXPECT_NE(seen.find(expectedText(from)), std::string::npos) << seen;
        }
    }
}

TEST(DocumentRoutes, RichTextKeepsItsShapeIntoMarkdown) {
    Sources src;
    // Size and boldness of the title become a level-one heading with bold inside, and the bold run
    // becomes **text**. Each output ends with one newline.
    EXPECT_EQ(readText(convertInto(src.docx, F::docx, F::markdown, src.out)), "# **Report Title**\n\nReport body **text**.\n");
    EXPECT_EQ(readText(convertInto(src.rtf, F::rtf, F::markdown, src.out)), "# **Letter Head**\n\nBody with *italic* words.\n");
    std::string md = readText(convertInto(src.html, F::html, F::markdown, src.out));
    EXPECT_EQ(md, "# **Big**\n\nPara **bold** [link](https://example.com/)\n");
    // A run in a fixed-pitch family is code, whether or not the font table calls it modern.
    writeFile(src.dir / "code.rtf", std::string("{\\rtf1\\ansi{\\fonttbl{\\f0 Times;}{\\f1 Courier New;}{\\f2\\fnil Menlo;}}"
                                                "\\f0 x {\\f1 a*b} y {\\f2 c_d}\\par}"));
    // Courier New and the \fnil Menlo run both become code spans, with '*' and '_' left unescaped
    // inside them. The Times runs stay plain.
    EXPECT_EQ(readText(convertInto(src.dir / "code.rtf", F::rtf, F::markdown, src.out)), "x `a*b` y `c_d`\n");
}

TEST(DocumentRoutes, ParagraphsEndWhereTheSourceEndsThem) {
    ASSERT_TRUE(calvoro::testing::pythonModuleInstalled("docx"));
    ASSERT_TRUE(peerInstalled("pandoc"));
    TempDir dir;
    // Prints two Python lists: the cell texts per table, row and cell, then every paragraph's
    // text. The tests compare against that printed form.
    const std::string tablesAndParagraphs =
        "import sys, docx\n"
        "d = docx.Document(sys.argv[1])\n"
        "print([[[c.text for c in r.cells] for r in t.rows] for t in d.tables])\n"
        "print([p.text for p in d.paragraphs])\n";
    // \intbl0 ends the table: what follows is a paragraph of its own, not another row.
    writeFile(dir / "t.rtf", std::string("{\\rtf1\\ansi{\\fonttbl{\\f0 Times;}}\\pard\\intbl A\\cell B\\cell\\row\\intbl0 After the table.\\par}"));
    const auto fromTable = calvoro::testing::pythonOutput(tablesAndParagraphs, convertInto(dir / "t.rtf", F::rtf, F::docx, dir.path()));
    // rfind with position 0 is a starts-with test. The output must begin with exactly one one-row
    // table, then a paragraph list whose first entry is the text after \intbl0.
    EXPECT_EQ(fromTable.rfind("[[['A', 'B']]]\n['After the table.'", 0), 0u) << fromTable;
    const auto html = readText(convertInto(dir / "t.rtf", F::rtf, F::html, dir.path()));
    EXPECT_LT(html.find("</table>"), html.find("After the table.")) << html;
    // A carriage return alone ends a line as the other line ends do, in every rich text target.
    writeFile(dir / "cr.txt", std::string("one\rtwo\r\nthree\nfour\r\rsix"));
    const auto fromLines = calvoro::testing::pythonOutput(tablesAndParagraphs, convertInto(dir / "cr.txt", F::txt, F::docx, dir.path()));
    // The bare CR, the CRLF and the LF each end one paragraph. The "\r\r" leaves an empty
    // paragraph between 'four' and 'six', and no tables are made.
    EXPECT_EQ(fromLines, "[]\n['one', 'two', 'three', 'four', '', 'six']\n");
    const auto rtf = convertInto(dir / "cr.txt", F::txt, F::rtf, dir.path());
    // Read back through pandoc, each line is its own paragraph and the empty one leaves no trace.
    EXPECT_EQ(run("pandoc -f rtf -t plain " + shellQuote(rtf.string())).output, "one\n\ntwo\n\nthree\n\nfour\n\nsix\n");
    const auto page = readText(convertInto(dir / "cr.txt", F::txt, F::html, dir.path()));
    // HTML differs from DOCX: single line ends become <br> inside one paragraph, and only the
    // doubled "\r\r" starts a new <p>.
    EXPECT_NE(page.find("<body><p>one<br>two<br>three<br>four</p>\n<p>six</p></body>"), std::string::npos) << page;
}

TEST(DocumentRoutes, PlainTextWritersKeepMarkupLiterally) {
    Sources src;
    // Markdown sent to RTF is written as plain text, so '#' and '**' stay in the text rather than
    // becoming formatting.
    auto rtf = text::readRTF(readText(convertInto(src.md, F::markdown, F::rtf, src.out)));
    EXPECT_EQ(rtf.plainText(), "# Heading\n\nSome **bold** text.");
    // The first run is 14 points with no foreground colour. The plain-text source below does get
    // one, and the test pins that difference.
    EXPECT_DOUBLE_EQ(rtf.runs().front().attributes.font->pointSize, 14);
    EXPECT_FALSE(rtf.runs().front().attributes.foreground);
    auto fromText = text::readRTF(readText(convertInto(src.txt, F::txt, F::rtf, src.out)));
    ASSERT_TRUE(fromText.runs().front().attributes.foreground);
    auto docx = text::readDOCX(calvoro::testing::readFile(convertInto(src.md, F::markdown, F::docx, src.out)));
    EXPECT_EQ(docx.plainText(), "# Heading\n\nSome **bold** text.");
    // The same Markdown in DOCX is 12 points, not RTF's 14.
    EXPECT_DOUBLE_EQ(docx.runs().front().attributes.font->pointSize, 12);
}

TEST(DocumentRoutes, TextToHTMLParagraphsAndTitle) {
    TempDir dir;
    // The file name's '&', '<' and '>' test title escaping. The body has three line ends before
    // "x": two part the paragraphs and the third becomes the leading <br> in "<p><br>x</p>".
    writeFile(dir / "R&D <notes>.txt", std::string("a & b\n\nline1\nline2\n\n\nx"));
    // Calls the route function directly, bypassing DC::convert and its naming.
    DC::textToHTML(dir / "R&D <notes>.txt", dir / "o.html");
    std::string page = readText(dir / "o.html");
    // The title is the stem without ".txt", escaped.
    EXPECT_NE(page.find("<title>R&amp;D &lt;notes&gt;</title>"), std::string::npos);
    EXPECT_NE(page.find("<body><p>a &amp; b</p>\n<p>line1<br>line2</p>\n<p><br>x</p></body>\n</html>"), std::string::npos) << page;
}

TEST(DocumentRoutes, PDFToHTMLLooksAtPageTextNotMarkup) {
    TempDir dir;
    // Two empty pages come before the text. Each still gets its own empty page div, so page
    // positions are kept.
    calvoro::testing::makeTextPDF(dir / "three.pdf", {"", "", "Only page three"});
    DC::pdfToHTML(dir / "three.pdf", dir / "o.html");
    std::string page = readText(dir / "o.html");
    EXPECT_NE(page.find("<body><div class=\"page\"><p></p></div>\n<div class=\"page\"><p></p></div>\n<div class=\"page\"><p>Only page three"), std::string::npos) << page;
    // With no text on any page, every target must refuse with the same message. ADD_FAILURE,
    // unlike FAIL, lets the loop go on to the remaining targets.
    calvoro::testing::makeTextPDF(dir / "blank.pdf", {"", ""});
    for (F to : {F::html, F::txt, F::rtf, F::docx, F::markdown}) {
        try {
            convertInto(dir / "blank.pdf", F::pdf, to, dir.path());
            ADD_FAILURE() << to.displayName();
        } catch (const ConversionError& e) {
            EXPECT_STREQ(e.what(), "PDF contains no extractable text (may be scanned/image-based)");
        }
    }
}

TEST(DocumentRoutes, NoRouteAndUnreadableSources) {
    TempDir dir;
    writeFile(dir / "same.txt", std::string("x"));
    try {
        convertInto(dir / "same.txt", F::txt, F::txt, dir.path());
        FAIL();
    } catch (const ConversionError& e) {
        // The whole message is compared byte for byte, including the non-ASCII separator.
        EXPECT_STREQ(e.what(), "Converting TXT \xE2\x86\x92 TXT is not supported.");
    }
    // The refused job's name stays reserved.
    EXPECT_EQ(convertInto(dir / "same.txt", F::txt, F::html, dir.path()).filename(), "same.html");
    writeFile(dir / "a.md", std::string("# x"));
    EXPECT_EQ(convertInto(dir / "a.md", F::markdown, F::txt, dir.path()).filename(), "a.txt");
    // Permission bits do not stop root, so the locked-file case runs only for other users.
    if (geteuid() != 0) {
        writeFile(dir / "locked.txt", std::string("x"));
        // Mode 0 removes all access. The error must be classed as fileAccessDenied, not just any
        // ConversionError.
        chmod((dir / "locked.txt").c_str(), 0);
        try {
            convertInto(dir / "locked.txt", F::txt, F::html, dir.path());
            FAIL();
        } catch (const ConversionError& e) {
            EXPECT_EQ(e.kind(), ConversionError::Kind::fileAccessDenied);
        }
    }
    // For a missing source only the exception type is checked, not its kind.
    EXPECT_THROW(convertInto(dir / "missing.txt", F::txt, F::html, dir.path()), ConversionError);
}

TEST(DocumentRoutes, TextAndMarkdownOfAnyEncodingBecomeUTF8EachWay) {
    TempDir dir;
    // A lone 0xE9 byte is not valid UTF-8, so the reader must fall back to another encoding. Both
    // directions, Markdown to TXT and TXT to Markdown, must write it as the two UTF-8 bytes C3 A9.
    writeFile(dir / "l.md", std::string("caf\xE9"));
    EXPECT_EQ(readText(convertInto(dir / "l.md", F::markdown, F::txt, dir.path())), "caf\xC3\xA9");
    writeFile(dir / "latin.txt", std::string("bytes \xE9 kept"));
    EXPECT_EQ(readText(convertInto(dir / "latin.txt", F::txt, F::markdown, dir.path())), "bytes \xC3\xA9 kept");
    // UTF-16 with its byte-order mark: "é!" little-endian.
    writeFile(dir / "wide.txt", std::string("\xFF\xFE\xE9\x00!\x00", 6));
    EXPECT_EQ(readText(convertInto(dir / "wide.txt", F::txt, F::markdown, dir.path())), "\xC3\xA9!");
}

TEST(DocumentRoutes, AWebPageIsReadInTheCharacterSetItDeclaresIntoEveryTarget) {
    ASSERT_TRUE(peerInstalled("pdftotext"));
    ASSERT_TRUE(peerInstalled("pandoc"));
    ASSERT_TRUE(calvoro::testing::pythonModuleInstalled("docx"));
    TempDir dir;
    // Builds a minimal page around an ASCII "Python " prefix, so each check can look for the
    // prefix and the decoded words together.
    const auto page = [](const std::string& head, const std::string& words) {
        return "<html><head>" + head + "<title>t</title></head><body><p>Python " + words + "</p></body></html>";
    };
    // "1990年の開発" in Shift_JIS, "Привет" in KOI8-R.
    writeFile(dir / "sjis.html", page("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">",
                                      "\x31\x39\x39\x30\x94\x4E\x82\xCC\x8A\x4A\x94\xAD"));
    writeFile(dir / "koi.html", page("<meta charset=\"koi8-r\">", "\xF0\xD2\xC9\xD7\xC5\xD4"));
    // A byte-order mark outranks the declaration.
    writeFile(dir / "marked.html", "\xEF\xBB\xBF" + page("<meta charset=\"koi8-r\">", "テスト"));
    // Browsers read HTML without its XML declaration: the <meta> names the page's encoding.
    writeFile(dir / "xmldecl.html", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" +
                                        page("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">",
                                             "\x31\x39\x39\x30\x94\x4E\x82\xCC\x8A\x4A\x94\xAD"));
    // Without a <meta>, the declaration is the best guess for a page that is not UTF-8.
    writeFile(dir / "xmlonly.html", "<?xml version=\"1.0\" encoding=\"KOI8-R\"?>\n" + page("", "\xF0\xD2\xC9\xD7\xC5\xD4"));
    // The printed page is read back by glyph positions: a line of two scripts may come back in two.
    const std::tuple<const char*, const char*, const char*> expected[] = {{"sjis", "1990年の開発", "年の開発"},
                                                                          {"koi", "Привет", "Привет"},
                                                                          {"marked", "テスト", "テスト"},
                                                                          {"xmldecl", "1990年の開発", "年の開発"},
                                                                          {"xmlonly", "Привет", "Привет"}};
    for (const auto& [name, words, printed] : expected) {
        const auto source = dir / (std::string(name) + ".html");
        // Each case converts into its own folder, since all five sources would otherwise map to
        // the same output name per target.
        const auto out = dir / name;
        std::filesystem::create_directories(out);
        SCOPED_TRACE(name);
        // Finds the ASCII prefix and the decoded words adjacent, in order, in what a reader sees.
        const auto has = [&](const std::string& seen) { EXPECT_NE(seen.find(std::string("Python ") + words), std::string::npos) << seen; };
        has(readText(convertInto(source, F::html, F::txt, out)));
        has(readText(convertInto(source, F::html, F::markdown, out)));
        has(run("pandoc -f rtf -t plain " + shellQuote(convertInto(source, F::html, F::rtf, out).string())).output);
        has(calvoro::testing::pythonOutput("import sys, docx\nprint([p.text for p in docx.Document(sys.argv[1]).paragraphs])\n",
                                           convertInto(source, F::html, F::docx, out)));
        // The EPUB output is checked by reading its chapter file straight out of the ZIP.
        has(calvoro::testing::pythonOutput("import sys, zipfile\nprint(zipfile.ZipFile(sys.argv[1]).read('OEBPS/chapter1.xhtml').decode())\n",
                                           convertInto(source, F::html, F::epub, out)));
        const auto pdf = run("pdftotext " + shellQuote(convertInto(source, F::html, F::pdf, out).string()) + " -").output;
        // PDF is checked against the shorter printed text, which for the Shift_JIS pages omits
        // "1990" because it may come back on a separate line.
        EXPECT_NE(pdf.find(printed), std::string::npos) << pdf;
    }
}

TEST(DocumentRoutes, AFormFeedStartsANewPageInEveryPagedTarget) {
    TempDir dir;
    writeFile(dir / "ff.txt", std::string("page one\n\fpage two\n"));
    ASSERT_TRUE(peerInstalled("pdfinfo"));
    ASSERT_TRUE(peerInstalled("pdftotext"));
    auto pdf = convertInto(dir / "ff.txt", F::txt, F::pdf, dir.path());
    // The single form feed must give exactly two pages, with "page two" on the second.
    EXPECT_EQ(calvoro::testing::pdfinfoField(run("pdfinfo " + shellQuote(pdf.string())).output, "Pages"), "2");
    EXPECT_NE(run("pdftotext -f 2 -l 2 " + shellQuote(pdf.string()) + " -").output.find("page two"), std::string::npos);
    auto docx = convertInto(dir / "ff.txt", F::txt, F::docx, dir.path());
    // unzip -p writes the DOCX body XML to stdout so the page-break element can be searched for.
    const auto xml = run("unzip -p " + shellQuote(docx.string()) + " word/document.xml").output;
    EXPECT_NE(xml.find("<w:br w:type=\"page\"/>"), std::string::npos) << xml;
    ASSERT_TRUE(peerInstalled("pandoc"));
    const auto plain = textSeenIn(docx, F::docx);
    EXPECT_NE(plain.find("page one"), std::string::npos);
    EXPECT_NE(plain.find("page two"), std::string::npos);
    const auto html = readText(convertInto(dir / "ff.txt", F::txt, F::html, dir.path()));
    EXPECT_EQ(html.find('\f'), std::string::npos);
    // HTML drops the form feed and marks the second paragraph to start a new page. The trailing
    // line end becomes "<br>".
    EXPECT_NE(html.find("<p>page one</p>\n<p style=\"break-before:page\">page two<br></p>"), std::string::npos) << html;
    // Blank lines part paragraphs, other line ends break them, and the byte-order mark goes.
    writeFile(dir / "p.txt", std::string("\xEF\xBB\xBF" "a<b & c\n\nline one\nline two"));
    const auto paragraphs = readText(convertInto(dir / "p.txt", F::txt, F::html, dir.path()));
    // The leading byte-order mark is gone, and '<' and '&' in the text are escaped.
    EXPECT_NE(paragraphs.find("<body><p>a&lt;b &amp; c</p>\n<p>line one<br>line two</p></body>"), std::string::npos) << paragraphs;
    const auto rtf = readText(convertInto(dir / "ff.txt", F::txt, F::rtf, dir.path()));
    // The RTF writer puts "\page" and a newline between the two pages' text.
    const auto pageBreak = rtf.find("\\page\n");
    ASSERT_NE(pageBreak, std::string::npos) << rtf;
    EXPECT_LT(rtf.find("page one"), pageBreak);
    EXPECT_GT(rtf.find("page two"), pageBreak);
}

TEST(DocumentRoutes, BrokenRichTextIsAnError) {
    TempDir dir;
    writeFile(dir / "bad.rtf", std::string("not rtf"));
    // The "PK" prefix makes the file look like a ZIP until it is opened.
    writeFile(dir / "bad.docx", std::string("PK not a zip"));
    EXPECT_THROW(convertInto(dir / "bad.rtf", F::rtf, F::txt, dir.path()), ConversionError);
    EXPECT_THROW(convertInto(dir / "bad.docx", F::docx, F::html, dir.path()), ConversionError);
    // The failed RTF conversion must leave no partial bad.txt behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.txt"));
}

TEST(DocumentRoutes, PDFTargetsFromEverySource) {
    ASSERT_TRUE(peerInstalled("pdftotext"));
    Sources src;
    // PDF is left out as a source, since PDF to PDF is not a route.
    for (F from : {F::rtf, F::txt, F::html, F::markdown, F::docx}) {
        SCOPED_TRACE(from.displayName());
        std::filesystem::path output;
        ASSERT_NO_THROW(output = convertInto(src.of(from), from, F::pdf, src.out));
        auto r = run("pdftotext " + shellQuote(output.string()) + " -");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(expectedText(from)), std::string::npos) << r.output;
    }
    // Markdown is printed as typed, and RTF keeps its text only.
    auto md = run("pdftotext " + shellQuote((src.out / "readme.pdf").string()) + " -").output;
    EXPECT_NE(md.find("# Heading"), std::string::npos) << md;
}

TEST(DocumentRoutes, DOCXWithoutTextIsRefusedBeforeRendering) {
    // An AttributedString with no runs gives a valid DOCX with no text in it.
    calvoro::testing::ScopedTemporaryFolder tmp;
    TempDir dir;
    writeFile(dir / "empty.docx", text::writeDOCX(text::AttributedString()));
    try {
        convertInto(dir / "empty.docx", F::docx, F::pdf, dir.path());
        FAIL();
    } catch (const ConversionError& e) {
        // The whole message, dash included, is compared byte for byte.
        EXPECT_STREQ(e.what(), "Document produced no readable text \xE2\x80\x94 it may be empty or unsupported");
    }
    // The refusal must leave no temporary item named with the "Calvoro_" prefix, and no PDF in the
    // output folder.
    EXPECT_EQ(calvoro::testing::countTemporaryItems("Calvoro_"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "empty.pdf"));
}
