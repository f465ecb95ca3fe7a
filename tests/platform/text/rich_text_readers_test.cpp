/*
 * Tests the rich-text model and its HTML and RTF readers and writers. They check how runs merge
 * and are cut, the sizes and styles HTML tags give by default, and reading HTML the way browsers
 * show it. Further cases cover round trips through each writer and reader, other programs reading
 * the RTF written here, and RTF escapes, fields, shapes and damaged input. A final test holds the
 * plain-text writers, which write to a file as they go, to the same bytes the whole-document
 * writers make.
 */
#include <gtest/gtest.h>

#include "core/conversion_error.h"
#include "platform/text/docx.h"
#include "platform/text/html/html.h"
#include "platform/text/rtf.h"
#include "platform/zip/zip_archive.h"
#include "support/test_support.h"
#include "run_lookup.h"

using namespace calvoro;
using namespace calvoro::text;
using calvoro::testing::runHolding;
using calvoro::testing::TempDir;

namespace {

// Picks the monospaced or the system font at the given size and then sets the bold and italic
// flags on it, so a monospaced font can be bold or italic too.
Attributes font(double size, bool bold = false, bool italic = false, bool mono = false) {
    Attributes a;
    a.font = mono ? monospacedSystemFont(size) : systemFont(size);
    a.font->bold = bold;
    a.font->italic = italic;
    return a;
}

// The title is 24 pt bold and the body runs are 12 pt, each with one difference (bold, italic,
// monospaced, link). The last paragraph is red and holds non-ASCII text, a tab, braces and a
// backslash, which RTF has to escape.
AttributedString sample() {
    AttributedString s;
    s.append("Title", font(24, true));
    s.append("\n", font(12));
    s.append("plain ", font(12));
    s.append("bold", font(12, true));
    s.append(" ", font(12));
    s.append("slant", font(12, false, true));
    s.append(" x*y ", font(12));
    s.append("code", font(12, false, false, true));
    Attributes link = font(12);
    link.link = Link{Link::Kind::url, "https://example.com/a?b=1"};
    s.append("site", link);
    Attributes red = font(12);
    red.foreground = Color{255, 0, 0, 255};
    s.append("\nred caf\u00e9 \u20ac\ttab {brace} \\", red);
    return s;
}

// Both round trips share these checks, so HTML and RTF are held to the same attributes. Plain text
// is compared separately and only for RTF.
void expectSampleAttributes(const AttributedString& s) {
    ASSERT_TRUE(runHolding(s, "Title"));
    EXPECT_DOUBLE_EQ(runHolding(s, "Title")->attributes.font->pointSize, 24);
    EXPECT_TRUE(runHolding(s, "Title")->attributes.font->bold);
    EXPECT_TRUE(runHolding(s, "bold")->attributes.font->bold);
    EXPECT_FALSE(runHolding(s, "plain")->attributes.font->bold);
    EXPECT_TRUE(runHolding(s, "slant")->attributes.font->italic);
    EXPECT_TRUE(runHolding(s, "code")->attributes.font->monospace);
    EXPECT_FALSE(runHolding(s, "plain")->attributes.font->monospace);
    ASSERT_TRUE(runHolding(s, "site")->attributes.link);
    EXPECT_EQ(runHolding(s, "site")->attributes.link->value, "https://example.com/a?b=1");
    ASSERT_TRUE(runHolding(s, "red")->attributes.foreground);
    EXPECT_EQ(runHolding(s, "red")->attributes.foreground->red, 255);
}

}  // namespace

TEST(AttributedString, RunsMergeAndCut) {
    AttributedString s;
    s.append("ab", font(12));
    s.append("cd", font(12));
    s.append("ef", font(14));
    // "ab" and "cd" carry equal attributes and merge into one run "abcd", so with "ef" there are
    // two runs.
    ASSERT_EQ(s.runs().size(), 2u);
    // Range 3..4 covers 'd' at the end of the first run and 'e' at the start of the second, so
    // each piece is clipped to length 1 and the first starts at 3.
    auto cut = s.runs(3, 2);
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[0].location, 3);
    EXPECT_EQ(cut[0].length, 1);
    EXPECT_EQ(cut[1].length, 1);
    EXPECT_DOUBLE_EQ(s.attributesAt(5)->font->pointSize, 14);
    // Index 6 equals the text's length, one past its last character, so there are no attributes
    // there.
    EXPECT_EQ(s.attributesAt(6), nullptr);
}

TEST(HTMLReader, DefaultsForHeadingsCodeAndLinks) {
    auto s = readHTML(
        "<h1>Big</h1><h2>Mid</h2><h3>Small</h3><p>Body <b>strong</b> <i>slanted</i> <code>c1</code> <tt>t1</tt> "
        "<a href=\"http://x.org/p\">ln</a><br>next</p><pre>p1</pre>");
    EXPECT_DOUBLE_EQ(runHolding(s, "Big")->attributes.font->pointSize, 24);
    EXPECT_DOUBLE_EQ(runHolding(s, "Mid")->attributes.font->pointSize, 18);
    // Each heading size is the 12 pt body size scaled: 24 = 2 × 12, 18 = 1.5 × 12, 14.04 = 1.17 ×
    // 12.
    EXPECT_DOUBLE_EQ(runHolding(s, "Small")->attributes.font->pointSize, 14.04);
    EXPECT_TRUE(runHolding(s, "Small")->attributes.font->bold);
    EXPECT_DOUBLE_EQ(runHolding(s, "Body")->attributes.font->pointSize, 12);
    EXPECT_FALSE(runHolding(s, "Body")->attributes.font->bold);
    EXPECT_TRUE(runHolding(s, "strong")->attributes.font->bold);
    EXPECT_TRUE(runHolding(s, "slanted")->attributes.font->italic);
    for (auto m : {"c1", "t1", "p1"}) EXPECT_TRUE(runHolding(s, m)->attributes.font->monospace) << m;
    EXPECT_EQ(runHolding(s, "ln")->attributes.link->value, "http://x.org/p");
    // The <br> gives a newline inside the paragraph. Each block ends with a single newline, and
    // inline tags add no characters.
    EXPECT_EQ(s.plainText(), "Big\nMid\nSmall\nBody strong slanted c1 t1 ln\nnext\np1");
}

// What browsers show: a "<" before a blank, "=" or a digit is text, a comment between two words
// (as texinfo writes them) leaves the blank after it, a style sheet's link outside the head and a
// script that compares with "<" hold nothing, and a reference left without its ";" still counts.
TEST(HTMLReader, ReadsTheTextAsBrowsersShowIt) {
    auto s = readHTML(
        "<LINK REL=stylesheet HREF='s.css'><script>if (a<b) {c()}</script><p>if a < b and c > d then zpipe < foo.txt > foo.z</p><p>x <= 3 and 1<2</p>"
        "<p>Such <var>expression</var>s<!-- /@w --> are used</p><pre>a<!-- c -->\n b</pre>"
        "<p><a href='?a=1&copy=2'>&copy 2024 &AMP &eacutet&eacute; &notin; &notit &#169 &#xE9t &ampx &bogus &</a></p>");
    EXPECT_EQ(s.plainText(), "if a < b and c > d then zpipe < foo.txt > foo.z\nx <= 3 and 1<2\nSuch expressions are used\na\n b\n"
                             "\u00a9 2024 & \u00e9t\u00e9 \u2209 \u00acit \u00a9 \u00e9t &x &bogus &");
    // An attribute's references are another matter: "&copy=" is no reference there.
    ASSERT_TRUE(runHolding(s, "2024")->attributes.link);
    EXPECT_EQ(runHolding(s, "2024")->attributes.link->value, "?a=1&copy=2");
}

// Only the attributes are checked here; the plain text is not compared.
TEST(HTMLWriter, RoundTripsThroughTheReader) {
    auto again = readHTML(writeHTML(sample()));
    expectSampleAttributes(again);
}

TEST(RTF, WriterAndReaderAgree) {
    auto s = sample();
    auto again = readRTF(writeRTF(s));
    EXPECT_EQ(again.plainText(), s.plainText());
    expectSampleAttributes(again);
}

TEST(RTF, PeersReadOurRTF) {
    TempDir dir;
    auto path = dir / "s.rtf";
    calvoro::testing::writeFile(path, writeRTF(sample()));
    ASSERT_TRUE(calvoro::testing::peerInstalled("unrtf"));
    auto text = calvoro::testing::run("unrtf --text " + calvoro::testing::shellQuote(path.string()));
    EXPECT_EQ(text.status, 0) << text.output;
    // All five words must appear in order with single blanks between them, so the runs are not
    // split by stray breaks in unrtf's output.
    EXPECT_NE(text.output.find("plain bold slant x*y code"), std::string::npos) << text.output;
    ASSERT_TRUE(calvoro::testing::peerInstalled("pandoc"));
    auto md = calvoro::testing::run("pandoc -f rtf -t markdown " + calvoro::testing::shellQuote(path.string()));
    EXPECT_EQ(md.status, 0) << md.output;
    EXPECT_NE(md.output.find("**bold**"), std::string::npos) << md.output;
    EXPECT_NE(md.output.find("*slant*"), std::string::npos) << md.output;
    EXPECT_NE(md.output.find("https://example.com/a?b=1"), std::string::npos) << md.output;
    EXPECT_NE(md.output.find("caf\xC3\xA9 \xE2\x82\xAC"), std::string::npos) << md.output;
    EXPECT_NE(md.output.find("{brace}"), std::string::npos) << md.output;
}

TEST(RTF, ReaderHandlesEscapesTablesFieldsAndSkippedGroups) {
    std::string rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Helvetica;}{\\f1\\fmodern Courier New;}"
        "{\\f2 Consolas;}{\\f3\\fnil Menlo;}{\\f4 DejaVu Sans Mono;}}"
        "{\\colortbl;\\red0\\green128\\blue255;}{\\info{\\title Hidden}}{\\*\\generator Tool;}"
        "{\\stylesheet{\\s0 Normal;}}\\pard\\plain\\fs28 caf\\'e9 \\u8364?\\uc2\\u8212\\'97\\'97!\\line next\\par"
        "{\\f1 mono} {\\f2 c2}{\\f3 m3}{\\f4 d4} {\\cf1 blue} {\\b bold\\b0  not}\\tab "
        "{\\field{\\*\\fldinst{HYPERLINK \"http://a.b/c\"}}{\\fldrslt{\\ul link}}} after}";
    auto s = readRTF(rtf);
    EXPECT_EQ(s.plainText(), "caf\xC3\xA9 \xE2\x82\xAC\xE2\x80\x94!\nnext\nmono c2m3d4 blue bold not\tlink after");
    // \fs28 counts half-points, so the size is 28 / 2 = 14 pt.
    EXPECT_DOUBLE_EQ(runHolding(s, "caf")->attributes.font->pointSize, 14);
    EXPECT_TRUE(runHolding(s, "mono")->attributes.font->monospace);
    // Fixed-pitch families are known by name where the table does not say \fmodern or \fprq1.
    for (const char* code : {"c2", "m3", "d4"}) EXPECT_TRUE(runHolding(s, code)->attributes.font->monospace) << code;
    EXPECT_FALSE(runHolding(s, "blue")->attributes.font->monospace);
    // \cf1 picks the colour table's first real entry; the empty entry before the first ";" is
    // number 0.
    EXPECT_EQ(runHolding(s, "blue")->attributes.foreground->blue, 255);
    EXPECT_TRUE(runHolding(s, "bold")->attributes.font->bold);
    EXPECT_FALSE(runHolding(s, "not")->attributes.font->bold);
    EXPECT_EQ(runHolding(s, "link")->attributes.link->value, "http://a.b/c");
    // The link ends with its field, so the text after the field carries no link.
    EXPECT_FALSE(runHolding(s, "after")->attributes.link);
}

TEST(RTF, FieldsShowTheirResultOrTheirDisplayTextAndShapesTheirTextOnce) {
    std::string rtf =
        "{\\rtf1\\ansi{\\fonttbl{\\f0 Times;}}From {\\field{\\*\\fldinst MACROBUTTON None Sender's name}} to "
        "{\\field{\\*\\fldinst{ MACROBUTTON  NoMacro  [Recipient] }}{\\fldrslt Ada}} on {\\field{\\*\\fldinst DATE}}page "
        "{\\field{\\*\\fldinst PAGE}{\\fldrslt 3}}\\par "
        "{\\shp{\\*\\shpinst\\shpleft0\\shpright100{\\sp{\\sn shapeType}{\\sv 202}}{\\shptxt Shape {\\b words}\\par}}"
        "{\\shprslt Fallback words\\par}}After}";
    auto s = readRTF(rtf);
    // The MACROBUTTON without a result shows what follows the macro name. The one with a result
    // shows "Ada" rather than "[Recipient]". DATE without a result shows nothing, so "on " runs
    // into "page". The shape's \shptxt is read and its \shprslt fallback dropped, so "words"
    // appears once.
    EXPECT_EQ(s.plainText(), "From Sender's name to Ada on page 3\nShape words\nAfter");
    EXPECT_TRUE(runHolding(s, "words")->attributes.font->bold);
}

TEST(RTF, BadDataIsRefused) {
    EXPECT_THROW(readRTF("hello"), ConversionError);
    // An unterminated document is read (below), so this refusal comes from the depth of 100,000
    // open groups, not from their missing closes.
    EXPECT_THROW(readRTF(std::string(100000, '{').insert(0, "{\\rtf1")), ConversionError);
    // An unterminated document still gives what it holds.
    EXPECT_EQ(readRTF("{\\rtf1 cut sh").plainText(), "cut sh");
}

// A plain text written to its file as its paragraphs are made is, part for part, what the writers
// make of it held whole as rich text: empty texts and lines, line ends of every kind, tabs, page
// breaks, characters XML forbids, markup characters and text beyond the first plane.
TEST(PlainText, WrittenAsItIsMadeIsWhatTheWritersMakeOfItsRichText) {
    TempDir dir;
    Attributes coloured = font(14);
    coloured.foreground = Color{0, 0, 0, 255};
    // The NUL string is built with length 31, the whole literal, so the NUL does not cut it short.
    const std::string texts[] = {"",
                                 "\n\n",
                                 "one line",
                                 "a\n\nb\n",
                                 "tab\there\fnext page\r\ncarriage\rreturn",
                                 std::string("nul\0bell\x07 {braces} \\ & <x> \"q\"\n", 31),
                                 "caf\u00e9 \u20ac \U0001F600 \uFFFE \uFFFF end\n\u00ff"};
    // The second set also writes an explicit foreground colour and a 14 pt size, so the writers'
    // colour and size output is compared too.
    for (const Attributes& attributes : {font(12), coloured}) {
        for (const std::string& text : texts) {
            SCOPED_TRACE(text);
            const AttributedString rich = AttributedString::plain(text, attributes);
            writePlainRTF(text, attributes, dir / "p.rtf");
            // The file written as it goes must equal the whole writer's output byte for byte.
            EXPECT_EQ(calvoro::testing::readText(dir / "p.rtf"), writeRTF(rich));
            writePlainDOCX(text, attributes, dir / "p.docx", 1'000'000);
            const auto streamed = zip::readZIP(calvoro::testing::readFile(dir / "p.docx"));
            const auto whole = zip::readZIP(writeDOCX(rich));
            // The archives are compared after unpacking, so only the entries' order, names and
            // contents have to match.
            ASSERT_EQ(streamed.size(), whole.size());
            for (size_t i = 0; i < whole.size(); ++i) {
                EXPECT_EQ(streamed[i].name, whole[i].name);
                EXPECT_EQ(std::string(streamed[i].data.begin(), streamed[i].data.end()), std::string(whole[i].data.begin(), whole[i].data.end()));
            }
        }
    }
    // A document part past its bound is refused as soon as it passes it.
    try {
        // 100,000 newlines stay within a bound of 100,000 only as characters. The markup each
        // paragraph adds takes the part past the bound.
        writePlainDOCX(std::string(100'000, '\n'), font(12), dir / "p.docx", 100'000);
        ADD_FAILURE() << "written";
    } catch (const ConversionError& e) {
        EXPECT_EQ(e.kind(), ConversionError::Kind::beyondLimit) << e.what();
    }
    // A folder where the file should be is a failure to write, not a document.
    EXPECT_THROW(writePlainDOCX("x", font(12), dir.path(), 1'000'000), std::filesystem::filesystem_error);
    EXPECT_THROW(writePlainRTF("x", font(12), dir.path()), std::filesystem::filesystem_error);
}
