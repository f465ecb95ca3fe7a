/*
 * Tests how the DOCX, RTF and HTML readers and writers keep a document's structure: notes, tables
 * with merged cells, lists with their levels and numbers, pictures and text boxes. A paragraph is
 * found by the first place a piece of text occurs in the string, and its Block is read from there;
 * tests that check tables, lists or spans go through those helpers. The reader tests take
 * pandoc-made samples or hand-written RTF, HTML and DOCX packages. The writer tests all write the
 * one string that structured() builds, then check the output with python-docx, Python's
 * html.parser, pandoc or our own reader. Tests that need pandoc or a Python module fail at their
 * ASSERT when it is not installed; they are not skipped.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <tuple>

#include "platform/text/docx.h"
#include "platform/text/html/html.h"
#include "platform/text/rtf.h"
#include "support/pandoc_samples.h"
#include "support/test_support.h"
#include "platform/zip/zip_archive.h"
#include "run_lookup.h"

using namespace calvoro::text;
using calvoro::testing::PandocSamples;
using calvoro::testing::peerInstalled;
using calvoro::testing::readFile;
using calvoro::testing::redPNG;
using calvoro::testing::run;
using calvoro::testing::runHolding;
using calvoro::testing::shellQuote;
using calvoro::testing::TempDir;
using calvoro::testing::writeFile;

namespace {

// The samples as our readers read them.
AttributedString docxOf(const PandocSamples& samples) { return readDOCX(readFile(samples.document("docx"))); }
// The RTF reader takes text and the DOCX reader takes bytes, so the file's bytes are copied into a
// std::string unchanged.
AttributedString rtfOf(const PandocSamples& samples) {
    auto bytes = readFile(samples.document("rtf"));
    return readRTF(std::string(bytes.begin(), bytes.end()));
}

// The paragraph that holds needle, counted from 0, or -1.
int paragraphOf(const AttributedString& s, const QString& needle) {
    // Only the first occurrence counts, so each needle must not appear in an earlier paragraph.
    // The index is the number of newlines before the match: in "a\nb\nneedle" the match is at 4,
    // two newlines come before it, and the answer is 2.
    qsizetype at = s.characters().indexOf(needle);
    return at < 0 ? -1 : static_cast<int>(s.characters().left(at).count(QChar('\n')));
}

// value() gives an empty QString for an index out of range, so a missing needle (paragraph -1)
// compares as "" and does not crash.
QString paragraphText(const AttributedString& s, int paragraph) { return s.characters().split(QChar('\n')).value(paragraph); }

Block blockOf(const AttributedString& s, const QString& needle) {
    // A needle that is not found, and a paragraph that has no block, both give a default-made
    // Block, so the two cases cannot be told apart here.
    int p = paragraphOf(s, needle);
    return p >= 0 && s.block(p) ? *s.block(p) : Block{};
}

// The pointer is borrowed from the shared_ptr held in the run's attributes, so it stays valid only
// while s lives.
const Picture* firstPicture(const AttributedString& s) {
    for (const Run& r : s.runs())
        if (r.attributes.picture) return r.attributes.picture.get();
    return nullptr;
}

// What both readers must keep of the sample: every word, the note after the body with its mark,
// the table's cells, the list's levels and markers, and the picture's own bytes.
void expectStructure(const AttributedString& s, const std::vector<uint8_t>& png) {
    QString chars = s.characters();
    // The note's mark stays in the body as "[1]", right after the words it belongs to.
    EXPECT_TRUE(chars.contains("Body text.[1]")) << chars.toStdString();
    int note = paragraphOf(s, "Footnote body zebra.");
    ASSERT_GE(note, 0) << chars.toStdString();
    EXPECT_EQ(paragraphText(s, note), "[1] Footnote body zebra.");
    // The note's paragraph must come after the table's last cell, so notes are gathered after the
    // body and not left where they are referenced.
    EXPECT_GT(note, paragraphOf(s, "c2"));

    // Each cell text is paired with its {row, column} in the one 2 × 2 table, which is numbered 0.
    const std::pair<const char*, std::pair<int, int>> cells[] = {{"H1", {0, 0}}, {"H2", {0, 1}}, {"c1", {1, 0}}, {"c2", {1, 1}}};
    for (const auto& [text, at] : cells) {
        Block b = blockOf(s, text);
        EXPECT_EQ(b.table, 0) << text;
        EXPECT_EQ(std::make_pair(b.row, b.column), at) << text;
        EXPECT_EQ(paragraphText(s, paragraphOf(s, text)), text);
    }
    EXPECT_EQ(blockOf(s, "Body text").table, -1);

    Block a = blockOf(s, "bullet A"), b = blockOf(s, "nested B");
    EXPECT_EQ(a.listLevel, 0);
    EXPECT_EQ(b.listLevel, 1);
    EXPECT_FALSE(a.ordered);
    // A level-0 bullet item starts with bullet and tab. A level-1 item starts with a tab first,
    // then the hollow bullet and a tab.
    EXPECT_EQ(paragraphText(s, paragraphOf(s, "bullet A")), QString::fromUtf8("•\tbullet A"));
    EXPECT_EQ(paragraphText(s, paragraphOf(s, "nested B")), QString::fromUtf8("\t◦\tnested B"));
    // The nested marker is three characters (tab, hollow bullet, tab), and markerLength counts
    // them all.
    EXPECT_EQ(b.markerLength, 3);

    const Picture* picture = firstPicture(s);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->mimeType, "image/png");
    EXPECT_EQ(picture->bytes, png);
    EXPECT_GT(picture->width, 0);
    // The picture's bytes are compared exactly, and its size only by its shape. A 2:1 picture
    // gives width / height = 2 whatever the unit.
    EXPECT_NEAR(picture->width / picture->height, 2.0, 0.01);
    // plainText must not carry the placeholder character that the picture's run holds.
    EXPECT_EQ(s.plainText().find("\xEF\xBF\xBC"), std::string::npos) << "the placeholder is not text";
}

}  // namespace

TEST(DocumentStructure, DOCXFromPandocKeepsNotesTablesListsAndPictures) {
    PandocSamples samples;
    // The test stops here if the samples could not be made, before any file is read.
    ASSERT_TRUE(samples.made);
    expectStructure(docxOf(samples), samples.png);
}

TEST(DocumentStructure, RTFFromPandocKeepsNotesTablesListsAndPictures) {
    PandocSamples samples;
    ASSERT_TRUE(samples.made);
    expectStructure(rtfOf(samples), samples.png);
}

TEST(DocumentStructure, DOCXHeadingStylesScaleAgainstTheBody) {
    PandocSamples samples;
    ASSERT_TRUE(samples.made);
    auto s = docxOf(samples);
    // Heading sizes are checked as ratios to the body run's size, so the test holds whatever body
    // size the reader uses.
    double body = runHolding(s, "Body text")->attributes.font->pointSize;
    auto heading = [&](const char* text) { return runHolding(s, text)->attributes.font; };
    // pandoc's Heading 1 and 2 are 16 and 14 pt over a 12 pt body: too close to tell apart.
    EXPECT_GE(heading("Level one")->pointSize / body, 1.8);
    EXPECT_GE(heading("Level two")->pointSize / body, 1.4);
    EXPECT_LT(heading("Level two")->pointSize / body, 1.8);
    EXPECT_GE(heading("Level three")->pointSize / body, 1.15);
    EXPECT_LT(heading("Level three")->pointSize / body, 1.4);
    // Every heading level comes out bold while the body text does not.
    for (const char* h : {"Level one", "Level two", "Level three"}) EXPECT_TRUE(heading(h)->bold) << h;
    EXPECT_FALSE(runHolding(s, "Body text")->attributes.font->bold);
}

TEST(DocumentStructure, WordStyleRTFListsAndTables) {
    // Word's way: list levels by \ilvl with the marker in \listtext; cells ended by \cell alone.
    std::string rtf =
        "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}{\\f1 Symbol;}}"
        // A list counted from 5 with bullets below, and its override that starts again at 2.
        "{\\*\\listtable{\\list\\listtemplateid9{\\listlevel\\levelnfc0\\levelstartat5{\\leveltext\\'02\\'00.;}{\\levelnumbers\\'01;}}"
        "{\\listlevel\\levelnfc23\\levelstartat1{\\leveltext\\'01\\'b7;}}{\\listname ;}\\listid77}}"
        "{\\*\\listoverridetable{\\listoverride\\listid77\\listoverridecount0\\ls4}"
        "{\\listoverride\\listid77\\listoverridecount1{\\lfolevel\\listoverridestartat\\levelstartat2}\\ls5}}"
        "{\\listtext\\f1 \\'b7\\tab}\\pard\\ls1\\ilvl0 one\\par"
        "{\\listtext\\f1 o\\tab}\\pard\\ls1\\ilvl1 two\\par"
        "{\\listtext 1.\\tab}\\pard\\ls2\\ilvl0 three\\par"
        "{\\listtext 7.\\tab}\\pard\\ls3\\ilvl0 seven\\par"
        // Items without their marker, numbered as the list table and old-style numbering count.
        "\\pard\\ls4\\ilvl0 five\\par\\pard\\ls4\\ilvl0 six\\par\\pard\\ls4\\ilvl1 dot\\par\\pard\\ls5\\ilvl0 two again\\par"
        "\\pard{\\*\\pn\\pnlvlbody\\pndec\\pnstart4{\\pntxta .}}pn four\\par\\pard{\\*\\pn\\pnlvlbody\\pndec\\pnstart4{\\pntxta .}}pn five\\par"
        // pandoc's way: each number written as the item's text, hanging from the indent.
        "{\\pard \\li360 \\fi-360 3.\\tx360\\tab pandoc three\\par}"
        "\\pard after\\par"
        "\\trowd\\cellx1000\\cellx2000\\pard\\intbl alpha\\cell \\cell\\row"
        "\\pard between\\par"
        // \intbl0 ends a table as \pard does.
        "\\trowd\\cellx1000\\pard\\intbl beta\\cell\\row\\intbl0 after the table\\par"
        // Merged cells: over two columns, and down two rows, the rest of the merge empty.
        "\\pard\\par\\trowd\\clmgf\\cellx1000\\clmrg\\cellx2000\\cellx3000\\pard\\intbl wide\\cell\\cell last\\cell\\row"
        "\\trowd\\clvmgf\\cellx1000\\cellx2000\\cellx3000\\pard\\intbl tall\\cell b1\\cell c1\\cell\\row"
        "\\trowd\\clvmrg\\cellx1000\\cellx2000\\cellx3000\\pard\\intbl\\cell b2\\cell c2\\cell\\row"
        "\\pard end}";
    // The source has four tables' worth of rows but only three tables: "alpha" and "beta" are
    // parted by a plain paragraph, and the merged rows follow an empty paragraph.
    auto s = readRTF(rtf);
    EXPECT_EQ(blockOf(s, "one").listLevel, 0);
    EXPECT_EQ(blockOf(s, "two").listLevel, 1);
    // The item's own \listtext gives "o" in the Symbol font, yet the level-1 marker comes out as
    // the same hollow bullet the other readers give.
    EXPECT_EQ(paragraphText(s, paragraphOf(s, "two")), QString::fromUtf8("\t◦\ttwo"));
    EXPECT_TRUE(blockOf(s, "three").ordered);
    // Under ls2 the marker is taken from \listtext "1." as written, and the item counts as
    // ordered.
    EXPECT_EQ(paragraphText(s, paragraphOf(s, "three")), "1.\tthree");
    EXPECT_EQ(blockOf(s, "after").listLevel, -1);
    EXPECT_EQ(paragraphText(s, paragraphOf(s, "after")), "after");
    // The empty second cell is a paragraph of its own.
    int a = paragraphOf(s, "alpha");
    // "alpha\cell \cell" ends two cells, so the paragraph right after alpha's is the empty one in
    // column 1.
    ASSERT_TRUE(s.block(a + 1));
    EXPECT_EQ(s.block(a + 1)->column, 1);
    EXPECT_EQ(paragraphText(s, a + 1), "");
    EXPECT_EQ(blockOf(s, "between").table, -1);
    // Tables are numbered from 0 in document order, so the table holding "beta" is 1 and the
    // merged one is 2.
    EXPECT_EQ(blockOf(s, "beta").table, 1);
    EXPECT_EQ(blockOf(s, "after the table").table, -1);
    EXPECT_EQ(blockOf(s, "end").table, -1);
    // tableSizes has one entry for each table, here alpha's, beta's and the merged one.
    EXPECT_EQ(tableSizes(s).size(), 3u);
    EXPECT_EQ(blockOf(s, "seven").number, 7);
    // section('\t', -1) takes the text after the last tab, such as "five", as the needle. ls4
    // points at list 77, which counts from 5 (so five, six). Its level 1 uses the bullet. ls5's
    // override starts again at 2. Each \pn paragraph names \pnstart4, yet the second is numbered
    // 5, so the two count as one list.
    for (const char* item : {"5.\tfive", "6.\tsix", "\t\u25E6\tdot", "2.\ttwo again", "4.\tpn four", "5.\tpn five"})
        EXPECT_EQ(paragraphText(s, paragraphOf(s, QString::fromUtf8(item).section('\t', -1))), QString::fromUtf8(item));
    // The number comes from the override's \levelstartat2, not from the list's own start at 5.
    EXPECT_EQ(blockOf(s, "two again").number, 2);
    EXPECT_EQ(paragraphText(s, paragraphOf(s, "pandoc three")), "3.\tpandoc three");
    // A number written as plain text before a tab, hanging from the indent, is read back as the
    // item's number 3.
    EXPECT_EQ(blockOf(s, "pandoc three").number, 3);
    // Each tuple is text, row, column, rows spanned, columns spanned. "wide" covers columns 0–1
    // through \clmgf/\clmrg. "tall" covers rows 1–2 through \clvmgf/\clvmrg, so "b2" sits in
    // column 1 of row 2.
    const std::tuple<const char*, int, int, int, int> cells[] = {{"wide", 0, 0, 1, 2}, {"last", 0, 2, 1, 1}, {"tall", 1, 0, 2, 1},
                                                                 {"b2", 2, 1, 1, 1},   {"c2", 2, 2, 1, 1}};
    for (const auto& [text, row, column, rows, columns] : cells) {
        const Block b = blockOf(s, text);
        EXPECT_EQ(std::make_tuple(b.table, b.row, b.column, b.rowSpan, b.columnSpan), std::make_tuple(2, row, column, rows, columns)) << text;
    }
    // The \clmrg cell after "wide" is empty and adds no paragraph, so "last" follows at once.
    EXPECT_EQ(paragraphText(s, paragraphOf(s, "wide") + 1), "last") << "the merged empty cells are no paragraphs";
    // Likewise the \clvmrg cell that opens the third row gives no paragraph, so "b2" follows "c1"
    // directly.
    EXPECT_EQ(paragraphText(s, paragraphOf(s, "c1") + 1), "b2");
}

namespace {

// Every structure, made directly, for the writers.
AttributedString structured(const std::vector<uint8_t>& png) {
    // Every paragraph is written as its text, then setBlock, then the newline that ends it.
    Attributes body;
    body.font = systemFont(12);
    AttributedString s;
    s.append("Intro\n", body);
    s.append(listItemPrefix(0, false, 1) + "outer", body);
    // The third value is the marker's length. The numbered items below pass
    // listItemPrefix(...).size() there, and here 2 fits the level-0 bullet and tab, 3 the level-1
    // tab, bullet and tab.
    s.setBlock({0, false, 2});
    s.append("\n", body);
    s.append(listItemPrefix(1, false, 1) + "inner", body);
    s.setBlock({1, false, 3});
    s.append("\n", body);
    // A numbered list from 10, a nested one from 1, and one that starts again at 3.
    const std::pair<int, const char*> items[] = {{10, "ten"}, {11, "eleven"}, {1, "sub"}, {12, "twelve"}, {3, "three"}};
    // Numbers 10, 11 and 12 make one list at level 0, with "sub" nested under eleven at level 1
    // and numbered 1. The plain "between" after twelve ends that list, so "three" begins a new one
    // at 3.
    for (const auto& [number, item] : items) {
        // Only the nested item carries the number 1, so that number alone marks level 1.
        const int level = number == 1 ? 1 : 0;
        s.append(listItemPrefix(level, true, number) + item, body);
        s.setBlock({level, true, static_cast<int>(listItemPrefix(level, true, number).size()), number});
        // "between" gets no setBlock call, so it is a plain paragraph between the two lists.
        s.append(number == 12 ? "\nbetween\n" : "\n", body);
    }
    const char* cells[2][2] = {{"H1", "H2"}, {"c1", "c2"}};
    // Table 0 is a plain 2 × 2 grid with no spans, so rowSpan and columnSpan keep their defaults.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) {
            s.append(cells[r][c], body);
            Block b;
            b.table = 0;
            b.row = r;
            b.column = c;
            s.setBlock(b);
            s.append("\n", body);
        }
    // A header over two columns, a cell down two rows, a row the merged cell alone stands in.
    const std::tuple<const char*, int, int, int, int> merged[] = {
        {"Wide", 0, 0, 1, 2}, {"Last", 0, 2, 1, 1}, {"Tall", 1, 0, 3, 1}, {"b1", 1, 1, 1, 1}, {"c1", 1, 2, 1, 1}, {"b2", 2, 1, 1, 2}};
    // Table 1 has four rows. "Tall" starts in row 1 and spans 3 rows, so it covers row 3 as well,
    // and row 3 has no cell of its own. "b2" covers columns 1–2 of row 2.
    for (const auto& [text, row, column, rows, columns] : merged) {
        s.append(text, body);
        Block b;
        b.table = 1;
        b.row = row;
        b.column = column;
        b.rowSpan = rows;
        b.columnSpan = columns;
        s.setBlock(b);
        s.append("\n", body);
    }
    // The picture run copies the body attributes and adds a 100 × 50 picture that wraps the PNG
    // bytes, which the writers must carry through unchanged.
    Attributes picture = body;
    auto p = std::make_shared<Picture>();
    p->bytes = png;
    p->mimeType = "image/png";
    p->width = 100;
    p->height = 50;
    picture.picture = p;
    // The picture sits on a single attachment character that has the picture attributes.
    s.append(QString(QChar(attachmentCharacter)), picture);
    s.append("\nTail", body);
    return s;
}


}  // namespace

TEST(DocumentStructure, DOCXWriterGivesTablesListsAndPicturesToPythonDocx) {
    // The check below reads the file with the python-docx module, so the test cannot run without
    // it.
    ASSERT_TRUE(calvoro::testing::pythonModuleInstalled("docx"));
    TempDir dir;
    writeFile(dir / "out.docx", writeDOCX(structured(redPNG())));
    // The script prints each table's cell texts, then each raw cell's grid span, vMerge value and
    // text, then the count of inline pictures. It also prints each numbered paragraph's level and
    // text, and the text of every paragraph.
    std::string out = calvoro::testing::pythonOutput(
        "import sys, docx\n"
        "d = docx.Document(sys.argv[1])\n"
        "for t in d.tables:\n"
        "    print('table', [[c.text for c in r.cells] for r in t.rows])\n"
        "    print('cells', [[(c.grid_span, c.vMerge, docx.table._Cell(c, t).text) for c in r._tr.tc_lst] for r in t.rows])\n"
        "print('pictures', len(d.inline_shapes))\n"
        "for p in d.paragraphs:\n"
        "    n = p._p.pPr.numPr if p._p.pPr is not None else None\n"
        "    if n is not None: print('item', n.ilvl.val, p.text)\n"
        "print('texts', [p.text for p in d.paragraphs])\n",
        dir / "out.docx");
    EXPECT_NE(out.find("table [['H1', 'H2'], ['c1', 'c2']]"), std::string::npos) << out;
    // The writer fills out the grid. Row 2 starts with a 'continue' cell under Tall's 'restart'.
    // Row 3, which only Tall covers, gets a 'continue' cell and two empty cells, so every row has
    // three grid columns.
    EXPECT_NE(out.find("cells [[(2, None, 'Wide'), (1, None, 'Last')], [(1, 'restart', 'Tall'), (1, None, 'b1'), (1, None, 'c1')], "
                       "[(1, 'continue', ''), (2, None, 'b2')], [(1, 'continue', ''), (1, None, ''), (1, None, '')]]"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("pictures 1"), std::string::npos) << out;
    EXPECT_NE(out.find("item 0 outer"), std::string::npos) << out;
    EXPECT_NE(out.find("item 1 inner"), std::string::npos) << out;
    EXPECT_NE(out.find("'Tail'"), std::string::npos) << out;
    // pandoc counts each list from the number it starts at, and finds the merged cells.
    ASSERT_TRUE(peerInstalled("pandoc"));
    // pandoc is a second reader. It must find the starting numbers and the spans from the
    // numbering and merge marks the writer puts out.
    auto html = run("pandoc -f docx -t html " + shellQuote((dir / "out.docx").string()));
    ASSERT_EQ(html.status, 0) << html.output;
    // The first list starts at 10 with "sub" nested in "eleven", and the list after "between"
    // starts at 3. Tall's rowspan of 3 shows that the writer's empty row 3 is counted in the
    // merge.
    for (const char* shown : {"<ol start=\"10\" type=\"1\">\n<li><p>ten</p></li>\n<li><p>eleven</p>\n<ol type=\"1\">\n<li><p>sub</p></li>\n</ol></li>\n"
                              "<li><p>twelve</p></li>\n</ol>\n<p>between</p>\n<ol start=\"3\" type=\"1\">\n<li><p>three</p></li>",
                              "<td colspan=\"2\">Wide</td>", "<td rowspan=\"3\">Tall</td>", "<td colspan=\"2\">b2</td>"})
        EXPECT_NE(html.output.find(shown), std::string::npos) << shown << "\n" << html.output;
}

TEST(DocumentStructure, HTMLWriterNestsListsAndHoldsTablesAndDataPictures) {
    TempDir dir;
    writeFile(dir / "out.html", writeHTML(structured(redPNG())));
    // The parser keeps a stack of open tags. An img has no end tag, so it is popped at once. A
    // list item's depth is the number of ul/ol tags on the stack. For each td it keeps the
    // attributes of the latest one, for its colspan and rowspan.
    std::string out = calvoro::testing::pythonOutput(
        "import sys\n"
        "from html.parser import HTMLParser\n"
        "class P(HTMLParser):\n"
        "    def __init__(s):\n"
        "        super().__init__(); s.stack = []; s.cells = []; s.items = []; s.imgs = []; s.text = None\n"
        "        s.spans = []; s.starts = []; s.rows = 0\n"
        "    def handle_starttag(s, t, a):\n"
        "        s.stack.append(t)\n"
        "        if t == 'td': s.td = dict(a)\n"
        "        if t == 'tr': s.rows += 1\n"
        "        if t == 'ol': s.starts.append(dict(a).get('start'))\n"
        "        if t == 'img': a = dict(a); s.imgs.append((a.get('src', '')[:22], a.get('width'), a.get('height'))); s.stack.pop()\n"
        "    def handle_endtag(s, t):\n"
        "        while s.stack and s.stack.pop() != t: pass\n"
        "    def handle_data(s, d):\n"
        "        if not d.strip(): return\n"
        "        if 'td' in s.stack: s.cells.append(d.strip())\n"
        "        if 'td' in s.stack: s.spans.append((d.strip(), s.td.get('colspan'), s.td.get('rowspan')))\n"
        "        if 'li' in s.stack: s.items.append((sum(1 for x in s.stack if x in ('ul', 'ol')), d.strip()))\n"
        "p = P(); p.feed(open(sys.argv[1]).read())\n"
        "print('cells', p.cells); print('items', p.items); print('imgs', p.imgs)\n"
        "print('spans', p.spans[4:]); print('starts', p.starts); print('rows', p.rows)\n",
        dir / "out.html");
    // Text from both tables, in order. The merged table gives only its six real cells, with no
    // empty cells for the merged places.
    EXPECT_NE(out.find("cells ['H1', 'H2', 'c1', 'c2', 'Wide', 'Last', 'Tall', 'b1', 'c1', 'b2']"), std::string::npos) << out;
    // The depths are 1 for top-level items and 2 for nested ones. This shows the bullet list and
    // the numbered list each nest their level-1 item inside the list above it.
    EXPECT_NE(out.find("items [(1, 'outer'), (2, 'inner'), (1, 'ten'), (1, 'eleven'), (2, 'sub'), (1, 'twelve'), (1, 'three')]"),
              std::string::npos)
        << out;
    // Each numbered list from the number its first item shows; the merged cells over their span,
    // and the row beside the tall cell with its other cells.
    EXPECT_NE(out.find("starts ['10', None, '3']"), std::string::npos) << out;
    // spans[4:] skips the four cells of the first table and leaves only the merged table's cells
    // with their colspan and rowspan.
    EXPECT_NE(out.find("spans [('Wide', '2', None), ('Last', None, None), ('Tall', None, '3'), ('b1', None, None), "
                       "('c1', None, None), ('b2', '2', None)]"),
              std::string::npos)
        << out;
    // Six rows: two from the plain table and four from the merged one, counting the row that only
    // Tall covers.
    EXPECT_NE(out.find("rows 6"), std::string::npos) << out;
    // 100 × 50 points in whole CSS pixels.
    EXPECT_NE(out.find("imgs [('data:image/png;base64,', '133', '67')]"), std::string::npos) << out;
}

TEST(DocumentStructure, RTFWriterIsReadAsRowsListsAndPictures) {
    ASSERT_TRUE(peerInstalled("pandoc"));
    TempDir dir;
    auto png = redPNG();
    std::string rtf = writeRTF(structured(png));
    writeFile(dir / "out.rtf", rtf);
    // pandoc runs inside the temporary folder so that --extract-media writes the pictures there,
    // under m.
    auto r = run("cd " + shellQuote(dir.path().string()) + " && pandoc -f rtf -t html --extract-media=m out.rtf");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("<td><p>H1</p></td>"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("<td><p>c2</p></td>"), std::string::npos) << r.output;
    // pandoc knows no merged cells, but finds each cell in its column.
    EXPECT_NE(r.output.find("<td><p>Wide</p></td>\n<td></td>\n<td><p>Last</p></td>"), std::string::npos) << r.output;
    // Row 2 shows Tall's column empty, then b2, then the column b2 covers. Row 3 is three empty
    // cells.
    EXPECT_NE(r.output.find("<td></td>\n<td><p>b2</p></td>\n<td></td>\n</tr>\n<tr class=\"even\">\n<td></td>\n<td></td>\n<td></td>"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("<img"), std::string::npos) << r.output;
    // Word's words for merged cells, one definition a row.
    const std::string rule = "\\clbrdrt\\brdrs\\clbrdrl\\brdrs\\clbrdrb\\brdrs\\clbrdrr\\brdrs\\cellx";
    // The merged table's three cells end at 3120, 6240 and 9360 twips, three equal columns. Each
    // row's definition carries \clmgf/\clmrg for the cells merged across and \clvmgf/\clvmrg for
    // the cells merged down. The last row also writes three empty cells.
    for (const std::string& row : {"\\clmgf" + rule + "3120\\clmrg" + rule + "6240" + rule + "9360", "\\clvmgf" + rule + "3120" + rule + "6240",
                                   "\\clvmrg" + rule + "3120\\clmgf" + rule + "6240\\clmrg" + rule + "9360",
                                   "\\clvmrg" + rule + "3120" + rule + "6240" + rule + "9360\n\\pard\\intbl\\cell \\pard\\intbl\\cell \\pard\\intbl\\cell \\row"})
        EXPECT_NE(rtf.find("\\trowd\\trgaph108" + row), std::string::npos) << row;
    // Our reader finds the same structure again.
    auto again = readRTF(rtf);
    // Reading our own RTF back must give the same levels, cells, spans, list number and picture
    // bytes as the string that was written.
    EXPECT_EQ(blockOf(again, "inner").listLevel, 1);
    EXPECT_EQ(blockOf(again, "c2").row, 1);
    EXPECT_EQ(blockOf(again, "c2").column, 1);
    EXPECT_EQ(blockOf(again, "Tall").rowSpan, 3);
    EXPECT_EQ(blockOf(again, "b2").columnSpan, 2);
    EXPECT_EQ(paragraphText(again, paragraphOf(again, "three")), "3.\tthree");
    EXPECT_EQ(blockOf(again, "three").number, 3);
    ASSERT_TRUE(firstPicture(again));
    EXPECT_EQ(firstPicture(again)->bytes, png);
    EXPECT_EQ(blockOf(again, "Tail").table, -1);
}

TEST(DocumentStructure, HTMLReaderKeepsNestedListsTablesAndDataPictures) {
    auto png = redPNG();
    // The PNG goes into a data URI, so the reader has to decode base64 and cannot fetch a file.
    QByteArray base64 = QByteArray(reinterpret_cast<const char*>(png.data()), static_cast<qsizetype>(png.size())).toBase64();
    // Each table is tested with its own kind of input. The second table's "wide" covers columns
    // 0–1 and "tall" covers column 2 in both rows, so in row 1 "p" lands in column 0 and "q" in
    // column 1.
    auto s = readHTML("<html><body><p>Intro</p><ul><li>outer<ul><li>inner</li></ul></li></ul><ol><li>first</li><li>second</li></ol>"
                      "<ol type=\"a\"><li>alpha</li><li>beta</li></ol><ol style=\"list-style-type:upper-roman\"><li>i1</li><li>i2</li></ol>"
                      "<table><tr><td>x</td><td>y</td></tr><tr><td>z</td><td>w</td></tr></table>"
                      "<table><tr><td colspan=\"2\">wide</td><td rowspan=\"2\">tall</td></tr><tr><td>p</td><td>q</td></tr></table>"
                      "<p><img src=\"data:image/png;base64," + base64.toStdString() + "\" width=\"200\" height=\"100\"></p></body></html>");
    EXPECT_EQ(blockOf(s, "outer").listLevel, 0);
    EXPECT_EQ(blockOf(s, "inner").listLevel, 1);
    EXPECT_EQ(paragraphText(s, paragraphOf(s, "inner")), QString::fromUtf8("\t◦\tinner"));
    EXPECT_EQ(paragraphText(s, paragraphOf(s, "second")), "2.\tsecond");
    EXPECT_TRUE(blockOf(s, "second").ordered);
    // A list keeps its own numbering, by which the text refers to its items.
    EXPECT_EQ(paragraphText(s, paragraphOf(s, "beta")), "b.\tbeta");
    // The markers follow each list's type: the second item of a type="a" list reads "b.", and of
    // an upper-roman list "II.".
    EXPECT_EQ(paragraphText(s, paragraphOf(s, "i2")), "II.\ti2");
    EXPECT_EQ(blockOf(s, "w").row, 1);
    EXPECT_EQ(blockOf(s, "w").column, 1);
    EXPECT_EQ(blockOf(s, "wide").columnSpan, 2);
    // "tall" comes after a cell two columns wide, so it lands in column 2 and not column 1.
    EXPECT_EQ(std::make_tuple(blockOf(s, "tall").column, blockOf(s, "tall").rowSpan), std::make_tuple(2, 2));
    EXPECT_EQ(std::make_tuple(blockOf(s, "q").row, blockOf(s, "q").column), std::make_tuple(1, 1));
    EXPECT_EQ(blockOf(s, "Intro").table, -1);
    const Picture* picture = firstPicture(s);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->bytes, png);
    // HTML width is in CSS pixels at 96 per inch, so 200 px becomes 200 × 72 / 96 = 150 points.
    EXPECT_DOUBLE_EQ(picture->width, 150);
}

namespace {

// Copies a string's bytes into a vector, the form the ZIP writer's entries take.
std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// A package written by hand in Word's ways: a VML picture, a drawing with a fallback, numbered
// lists from 10 and from 3, a table with merged cells, an endnote and a Title paragraph.
std::vector<uint8_t> wordStyleDOCX(const std::vector<uint8_t>& png) {
    // The main and relationship namespaces, repeated on the root of each part.
    const std::string w = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                          "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
    // The inline picture is 254000 × 127000 EMU. At 12700 EMU a point that is 20 × 10 points. Its
    // blip names rId5, the PNG.
    const std::string drawing = "<w:drawing><wp:inline xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\">"
                                "<wp:extent cx=\"254000\" cy=\"127000\"/><a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
                                "<a:graphicData><a:blip r:embed=\"rId5\"/></a:graphicData></a:graphic></wp:inline></w:drawing>";
    // Numbered items use numId 3 (the first two) and numId 4 (the third). The table has a restart
    // merge, a continued empty cell, and a later cell marked as continued that holds words. The
    // last paragraph gives the same picture through a drawing choice with a VML fallback.
    std::string document =
        "<w:document " + w + " xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"><w:body>"
        "<w:p><w:pPr><w:pStyle w:val=\"Title\"/></w:pPr><w:r><w:t>Big title</w:t></w:r></w:p>"
        "<w:p><w:r><w:t>Body</w:t></w:r><w:r><w:endnoteReference w:id=\"2\"/></w:r></w:p>"
        "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"3\"/></w:numPr></w:pPr><w:r><w:t>one</w:t></w:r></w:p>"
        "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"3\"/></w:numPr></w:pPr><w:r><w:t>two</w:t></w:r></w:p>"
        "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"4\"/></w:numPr></w:pPr><w:r><w:t>three</w:t></w:r></w:p>"
        // A header over two columns; a cell down the next row, whose empty cell goes on with it,
        // but not into the row after, whose cell holds words of its own.
        "<w:tbl><w:tblGrid><w:gridCol/><w:gridCol/><w:gridCol/></w:tblGrid>"
        "<w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"2\"/></w:tcPr><w:p><w:r><w:t>Wide</w:t></w:r></w:p></w:tc>"
        "<w:tc><w:p><w:r><w:t>Last</w:t></w:r></w:p></w:tc></w:tr>"
        "<w:tr><w:tc><w:tcPr><w:vMerge w:val=\"restart\"/></w:tcPr><w:p><w:r><w:t>Tall</w:t></w:r></w:p></w:tc>"
        "<w:tc><w:p><w:r><w:t>b1</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>c1</w:t></w:r></w:p></w:tc></w:tr>"
        "<w:tr><w:tc><w:tcPr><w:vMerge/></w:tcPr><w:p/></w:tc>"
        "<w:tc><w:p><w:r><w:t>b2</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>c2</w:t></w:r></w:p></w:tc></w:tr>"
        "<w:tr><w:tc><w:tcPr><w:vMerge/></w:tcPr><w:p><w:r><w:t>kept</w:t></w:r></w:p></w:tc>"
        "<w:tc><w:p><w:r><w:t>b3</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>c3</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
        "<w:p><w:r><w:pict><v:shape style=\"width:30pt;height:15pt\"><v:imagedata r:id=\"rId5\"/></v:shape></w:pict></w:r></w:p>"
        "<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\">" + drawing + "</mc:Choice><mc:Fallback><w:pict><v:shape>"
        "<v:imagedata r:id=\"rId5\"/></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r></w:p>"
        "</w:body></w:document>";
    std::string rels =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>"
        "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering\" Target=\"numbering.xml\"/>"
        "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/endnotes\" Target=\"endnotes.xml\"/>"
        "<Relationship Id=\"rId5\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" Target=\"media/p.png\"/>"
        "</Relationships>";
    // Sizes are in half-points: the default run is 11 pt and the Title style 14 pt.
    std::string styles = "<w:styles " + w + "><w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"22\"/></w:rPr></w:rPrDefault></w:docDefaults>"
                         "<w:style w:type=\"paragraph\" w:styleId=\"Title\"><w:name w:val=\"Title\"/><w:rPr><w:sz w:val=\"28\"/></w:rPr></w:style>"
                         "</w:styles>";
    // Abstract list 7 counts from 10. numId 3 uses it as is; numId 4 overrides level 0 to start at
    // 3.
    std::string numbering = "<w:numbering " + w + "><w:abstractNum w:abstractNumId=\"7\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"10\"/>"
                            "<w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%1.\"/></w:lvl></w:abstractNum>"
                            "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"7\"/></w:num><w:num w:numId=\"4\"><w:abstractNumId w:val=\"7\"/>"
                            "<w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"3\"/></w:lvlOverride></w:num></w:numbering>";
    // Endnote 1 is a separator. Endnote 2 starts with its reference mark, then a space kept by
    // xml:space="preserve".
    std::string endnotes = "<w:endnotes " + w + "><w:endnote w:id=\"1\" w:type=\"separator\"><w:p><w:r><w:separator/></w:r></w:p></w:endnote>"
                           "<w:endnote w:id=\"2\"><w:p><w:r><w:endnoteRef/></w:r><w:r><w:t xml:space=\"preserve\"> End words.</w:t></w:r></w:p></w:endnote></w:endnotes>";
    // The package holds only the parts the reader needs. The picture's part name matches the rId5
    // target.
    std::vector<calvoro::zip::ZipEntry> entries{
        {"word/document.xml", bytesOf(document)}, {"word/_rels/document.xml.rels", bytesOf(rels)}, {"word/styles.xml", bytesOf(styles)},
        {"word/numbering.xml", bytesOf(numbering)}, {"word/endnotes.xml", bytesOf(endnotes)}, {"word/media/p.png", png}};
    return calvoro::zip::writeZIP(entries);
}

}  // namespace

TEST(DocumentStructure, DOCXInWordsWays) {
    auto png = redPNG();
    auto s = readDOCX(wordStyleDOCX(png));
    // The Title style asks for 14 pt, but the test wants at least twice the 11 pt default, so the
    // reader enlarges the Title paragraph on its own.
    EXPECT_GE(runHolding(s, "Big title")->attributes.font->pointSize, 2 * 11.0);
    EXPECT_TRUE(runHolding(s, "Big title")->attributes.font->bold);
    // An endnote's mark is a lowercase roman numeral in brackets, unlike a footnote's "[1]".
    EXPECT_EQ(paragraphText(s, paragraphOf(s, "Body")), "Body[i]");
    // numId 3 counts 10 and then 11. numId 4 shares abstract list 7, but its override starts it
    // again at 3.
    EXPECT_EQ(paragraphText(s, paragraphOf(s, "one")), "10.\tone");
    EXPECT_EQ(paragraphText(s, paragraphOf(s, "two")), "11.\ttwo");
    EXPECT_EQ(paragraphText(s, paragraphOf(s, "three")), "3.\tthree");
    EXPECT_TRUE(blockOf(s, "two").ordered);
    EXPECT_EQ(blockOf(s, "two").number, 11);
    EXPECT_EQ(blockOf(s, "three").number, 3);
    // Each cell at its column of the grid, the merged ones over their span.
    const std::tuple<const char*, int, int, int, int> cells[] = {{"Wide", 0, 0, 1, 2}, {"Last", 0, 2, 1, 1}, {"Tall", 1, 0, 2, 1},
                                                                 {"c2", 2, 2, 1, 1},   {"kept", 3, 0, 1, 1}, {"c3", 3, 2, 1, 1}};
    for (const auto& [text, row, column, rows, columns] : cells) {
        const Block b = blockOf(s, text);
        EXPECT_EQ(std::make_tuple(b.row, b.column, b.rowSpan, b.columnSpan), std::make_tuple(row, column, rows, columns)) << text;
    }
    EXPECT_EQ(paragraphText(s, paragraphOf(s, "c1") + 1), "b2") << "the merged empty cell is no paragraph";
    // Four rows by three grid columns, counting the gridSpan of 2 in the first row.
    EXPECT_EQ(tableSizes(s).at(0), std::make_pair(4, 3));
    // Endnotes come after everything else, the cells and pictures included, with the mark taking
    // the place of the endnoteRef.
    EXPECT_EQ(paragraphText(s, s.paragraphCount() - 1), "[i] End words.");
    // The VML picture and the drawing; the drawing's fallback is the same picture again.
    std::vector<const Picture*> pictures;
    for (const calvoro::text::Run& r : s.runs())
        if (r.attributes.picture) pictures.push_back(r.attributes.picture.get());
    // Two pictures and not three: the fallback of the AlternateContent is not read when its choice
    // is.
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[0]->bytes, png);
    EXPECT_DOUBLE_EQ(pictures[0]->width, 30);
    // The drawing's size comes from wp:extent; the VML picture's 30 pt comes from its style.
    EXPECT_DOUBLE_EQ(pictures[1]->width, 20);
    EXPECT_DOUBLE_EQ(pictures[1]->height, 10);
}

TEST(DocumentStructure, PicturesWithoutASizeTakeTheirPixelsAt96PerInch) {
    // A 40 × 20 pixel image is saved as JPEG so the reader has to take its size from the JPEG
    // data.
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    auto png = redPNG();
    // Each \pict gives no size, so the reader takes it from the image's own pixels. The last
    // \pict's hex is not an image.
    std::string rtf = "{\\rtf1{\\pict\\jpegblip " + jpeg.toHex().toStdString() + "}{\\pict\\pngblip " +
                      QByteArray(reinterpret_cast<const char*>(png.data()), static_cast<qsizetype>(png.size())).toHex().toStdString() +
                      "}{\\pict\\pngblip 0102030405060708090a0b0c0d0e0f}}";
    auto s = readRTF(rtf);
    std::vector<const Picture*> pictures;
    for (const calvoro::text::Run& r : s.runs())
        if (r.attributes.picture) pictures.push_back(r.attributes.picture.get());
    // The third is no picture at all and is left out.
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[0]->mimeType, "image/jpeg");
    // 40 × 20 pixels at 96 per inch is 40 × 72 / 96 = 30 by 15 points.
    EXPECT_DOUBLE_EQ(pictures[0]->width, 30);
    EXPECT_DOUBLE_EQ(pictures[0]->height, 15);
    // The PNG comes out at 75 × 37.5 points, which is 100 × 50 pixels at 96 per inch.
    EXPECT_DOUBLE_EQ(pictures[1]->width, 75);
    EXPECT_DOUBLE_EQ(pictures[1]->height, 37.5);
}

TEST(DocumentStructure, DOCXTextBoxesAreReadOnceWhereTheyAreAnchored) {
    const std::string ns =
        "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" xmlns:v=\"urn:schemas-microsoft-com:vml\" "
        "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
        "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
        "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
        "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"";
    // Makes one w:p per text, each with a single run.
    auto paragraphs = [](std::initializer_list<const char*> texts) {
        std::string out;
        for (const char* t : texts) out += std::string("<w:p><w:r><w:t>") + t + "</w:t></w:r></w:p>";
        return out;
    };
    auto drawing = [](const std::string& content) {
        // The box's content sits inside a floating wps:wsp shape. The anchor is what the reader
        // finds in the paragraph's run.
        return "<w:drawing><wp:anchor><wp:extent cx=\"914400\" cy=\"914400\"/><a:graphic><a:graphicData><wps:wsp><wps:txbx><w:txbxContent>" +
               content + "</w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing>";
    };
    auto vml = [](const std::string& content) {
        return "<w:pict><v:rect><v:textbox><w:txbxContent>" + content + "</w:txbxContent></v:textbox></v:rect></w:pict>";
    };
    const std::string box = paragraphs({"Boxed heading", "Boxed body"});
    // The wps choice is read, so its VML fallback copy is skipped. The wpi choice is not read and
    // gives way to its fallback. The w14 choice between paragraphs is read. The second VML box in
    // the cell holds only an empty paragraph.
    const std::string document =
        "<w:document " + ns + "><w:body>"
        // A box in the middle of a paragraph, as LibreOffice and Word write it: the drawing with its VML fallback.
        "<w:p><w:r><w:t>Anchor text</w:t></w:r><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\">" + drawing(box) +
        "</mc:Choice><mc:Fallback>" + vml(box) + "</mc:Fallback></mc:AlternateContent></w:r><w:r><w:t xml:space=\"preserve\"> continues</w:t></w:r></w:p>"
        // An old-style shape alone; a choice this reader cannot read gives way to its fallback.
        "<w:p><w:r>" + vml(paragraphs({"Old shape words"})) + "</w:r></w:p>"
        "<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"wpi\">" + drawing(paragraphs({"Ink choice"})) + "</mc:Choice><mc:Fallback>" +
        vml(paragraphs({"Ink fallback"})) + "</mc:Fallback></mc:AlternateContent></w:r></w:p>"
        // Alternate paragraphs between paragraphs.
        "<mc:AlternateContent><mc:Choice Requires=\"w14\">" + paragraphs({"Block choice"}) + "</mc:Choice><mc:Fallback>" +
        paragraphs({"Block fallback"}) + "</mc:Fallback></mc:AlternateContent>"
        // A box anchored in a cell stays in it; an empty one adds nothing.
        "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>Cell</w:t></w:r><w:r>" + vml(paragraphs({"Cell box"})) + "</w:r><w:r>" + vml("<w:p/>") +
        "</w:r></w:p></w:tc><w:tc>" + paragraphs({"Next"}) + "</w:tc></w:tr></w:tbl>" + paragraphs({"End"}) + "</w:body></w:document>";
    auto s = readDOCX(calvoro::zip::writeZIP({{"word/document.xml", bytesOf(document)}}));
    // A box's paragraphs come right after the paragraph that anchors it, and the words on both
    // sides of the anchor stay together as "Anchor text continues". The paragraphs that hold
    // nothing but a box are empty, which gives the two "\n\n". The empty box in the cell adds
    // nothing between "Cell box" and "Next".
    EXPECT_EQ(s.plainText(),
              "Anchor text continues\nBoxed heading\nBoxed body\n\nOld shape words\n\nInk fallback\nBlock choice\nCell\nCell box\nNext\nEnd");
    const Block cell = blockOf(s, "Cell box");
    // The box paragraph takes the cell's block, table 0 column 0, since it was anchored in that
    // cell.
    EXPECT_EQ(cell.table, 0);
    EXPECT_EQ(cell.column, 0);
    EXPECT_EQ(blockOf(s, "Next").column, 1);
    EXPECT_EQ(blockOf(s, "End").table, -1);
}
