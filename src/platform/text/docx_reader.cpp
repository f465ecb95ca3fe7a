/*
 * Reads a DOCX package, a ZIP of XML parts, into one AttributedString. readDOCX resolves the main
 * document part through the package relationships, then loads its styles, numbering and
 * relationships. Each footnote and endnote part is read by a BodyReader of its own, and a last
 * BodyReader walks the body. BodyReader descends the XML one element per call and keeps the whole
 * walk's state in members: the output text, table, row and column counters, pending cell merges, a
 * stack of links and field state. Notes must be read before the body, since read() looks up each
 * note reference and appends the referenced notes after the walk. Cell merges are also applied
 * after the walk.
 */
#include "platform/text/docx.h"

#include <QBuffer>
#include <QXmlStreamReader>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/conversion_error.h"
#include "core/text_util.h"
#include "platform/text/docx_styles.h"
#include "platform/zip/zip_archive.h"

namespace calvoro::text {

using namespace docx;

namespace {

// Greedy subtraction from the largest step down, in lower case: 14 takes "x", leaving 4, which
// takes "iv", giving "xiv". Zero or a negative number gives an empty string.
std::string romanNumeral(int n) {
    static const std::pair<int, const char*> steps[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"},
                                                        {50, "l"},   {40, "xl"},  {10, "x"},  {9, "ix"},   {5, "v"},   {4, "iv"}, {1, "i"}};
    std::string out;
    for (const auto& [value, text] : steps)
        while (n >= value) {
            out += text;
            n -= value;
        }
    return out;
}

// Targets are kept as written, not resolved against any folder. A repeated Id keeps the last
// Target, and an XML error ends the loop with the pairs read so far.
std::map<std::string, std::string> readRelationships(const QByteArray& xml) {
    std::map<std::string, std::string> targets;
    QXmlStreamReader r(xml);
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement() && r.name() == QLatin1String("Relationship"))
            targets[attribute(r, "Id").toStdString()] = attribute(r, "Target").toStdString();
    }
    return targets;
}

// Matching on the end of Type lets "/styles" pick the styles relationship whatever namespace URI
// precedes it. Empty input or no match gives an empty string.
std::string relationshipTarget(const QByteArray& xml, const char* typeSuffix) {
    QXmlStreamReader r(xml);
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement() && r.name() == QLatin1String("Relationship") && attribute(r, "Type").endsWith(QLatin1String(typeSuffix)))
            return attribute(r, "Target").toStdString();
    }
    return {};
}

// Example: ` HYPERLINK "a b" \o tip` skips the nine-letter keyword and takes the quoted "a b". An
// unquoted instruction takes its first space-separated word. The keyword is matched in any case.
// Any other instruction gives nullopt, which callers still push as a level without a link.
std::optional<Link> hyperlinkFromInstruction(const QString& instruction) {
    QString in = instruction.trimmed();
    if (!in.startsWith(QLatin1String("HYPERLINK"), Qt::CaseInsensitive)) return std::nullopt;
    in = in.mid(9).trimmed();
    QString url;
    if (in.startsWith('"')) url = in.mid(1, in.indexOf('"', 1) - 1);
    else url = in.section(' ', 0, 0);
    if (url.isEmpty()) return std::nullopt;
    return Link{Link::Kind::url, url.toStdString()};
}

// Whether this reader knows every namespace a markup-compatibility Choice requires: those whose
// content it reads by the same element names as the main markup. Ink and newer charts are not
// among them, and their Fallback is read instead.
bool understoodRequirement(const QString& required) {
    // Requires is a space-separated list of prefixes, and every one must be known. An empty or
    // blank list is never understood, so its Fallback is read.
    static const QStringList known{"w", "wp", "a", "pic", "r", "m", "v", "o", "w10", "wps", "wpg", "wpc", "wp14", "a14",
                                   "w14", "w15", "w16", "w16se", "w16cid", "w16cex", "w16sdtdh"};
    const QStringList prefixes = required.split(' ', Qt::SkipEmptyParts);
    return !prefixes.isEmpty() && std::all_of(prefixes.begin(), prefixes.end(), [](const QString& p) { return known.contains(p); });
}

// The bytes of a part named by a relationship id of the part being read.
using PartLoader = std::function<std::vector<uint8_t>(const std::string& relationshipId)>;

// Footnotes and endnotes by id, each read as rich text of its own.
using Notes = std::map<std::string, AttributedString>;

// The walk below takes one call per level of elements; Word nests a few dozen at most.
constexpr int maxNesting = 512;

// One level of the walk, refused past the bound before it is entered.
class Level {
public:
    // The bound is checked before the count rises, so a refused level leaves depth unchanged. The
    // destructor lowers it again as exceptions unwind through the outer levels.
    explicit Level(int& depth) : depth_(depth) {
        if (depth_ >= maxNesting) throw ConversionError::beyondLimit("The DOCX document nests too deeply (over 512 levels).");
        ++depth_;
    }
    ~Level() { --depth_; }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;

private:
    // Refers to the reader's own counter, so every Level in one walk shares it.
    int& depth_;
};

// Walks one part's XML into out_. One instance reads either a notes part, through readNotes, or
// the body, through read. Its counters, list numbering and field state carry over from element to
// element for the whole life of the instance.
class BodyReader {
public:
    // Styles, numbering and relationships are held by reference and must outlive the reader;
    // readDOCX keeps them as locals around each use.
    BodyReader(const Styles& styles, const Numbering& numbering, const std::map<std::string, std::string>& rels, PartLoader loader)
        : styles_(styles), numbering_(numbering), rels_(rels), loader_(std::move(loader)) {}

    // The document body, then the notes it refers to in the order of their first reference,
    // each after its reference mark.
    AttributedString read(const QByteArray& xml, const Notes& footnotes = {}, const Notes& endnotes = {}) {
        // Kept as pointers for noteReference. While readNotes runs they stay null, so references
        // inside notes emit nothing.
        footnotes_ = &footnotes;
        endnotes_ = &endnotes;
        // Read a block at a time: handed the whole part, the XML reader decodes all of it first,
        // twice its bytes again.
        QByteArray bytes = xml;
        QBuffer device(&bytes);
        device.open(QIODevice::ReadOnly);
        QXmlStreamReader r(&device);
        while (!r.atEnd()) {
            r.readNext();
            // Only the body's subtree is read as content. Every other start element is passed over
            // event by event.
            if (r.isStartElement() && r.name() == QLatin1String("body")) {
                element(r);
            }
        }
        // An XML error found anywhere goes to fail() rather than returning the partial text.
        if (r.hasError()) fail();
        // Merges are applied only after the walk, because a vertical span is known only once a
        // later row stops continuing it.
        applyCellMerges(out_, merges_);
        // Footnotes come before endnotes, each in order of first reference. A note that is never
        // referenced is left out.
        appendNotes(footnoteOrder_, footnotes);
        appendNotes(endnoteOrder_, endnotes);
        return std::move(out_);
    }

    // Every note element (footnote or endnote) of a notes part.
    Notes readNotes(const QByteArray& xml, const char* elementName) {
        // Empty input gives an empty map. A repeated id keeps the last note read.
        Notes notes;
        if (xml.isEmpty()) return notes;
        QXmlStreamReader r(xml);
        while (!r.atEnd()) {
            r.readNext();
            if (!r.isStartElement() || r.name() != QLatin1String(elementName)) continue;
            std::string id = attribute(r, "id").toStdString();
            // A fresh text and a zero paragraph count give each note no leading newline. Table,
            // list and field state is not reset between notes.
            out_ = AttributedString();
            paragraphs_ = 0;
            element(r);
            notes[id] = std::move(out_);
        }
        if (r.hasError()) fail();
        return notes;
    }

private:
    // Each referenced note goes on a new line as its mark, a space, then the note's runs from its
    // first non-blank character. Example: note " \tText" with mark "[2]" gives "\n[2] Text". The
    // mark takes that character's attributes without link or picture, or lastAttributes_ when the
    // note is blank.
    void appendNotes(const std::vector<std::pair<std::string, std::string>>& order, const Notes& notes) {
        for (const auto& [id, mark] : order) {
            auto it = notes.find(id);
            if (it == notes.end()) continue;
            const AttributedString& note = it->second;
            // The note's own leading blanks give way to the one after its mark.
            int start = 0;
            while (start < note.length() && (note.characters()[start] == ' ' || note.characters()[start] == '\t')) ++start;
            Attributes a = start < note.length() ? *note.attributesAt(start) : lastAttributes_;
            a.link.reset();
            a.picture.reset();
            out_.append(QStringLiteral("\n"), lastAttributes_);
            out_.append(QString::fromStdString(mark) + QLatin1Char(' '), a);
            for (const Run& run : note.runs(start, note.length() - start))
                out_.append(note.characters().mid(run.location, run.length), run.attributes);
            // The next separator then takes the mark's attributes, not those of the note's last
            // run.
            lastAttributes_ = a;
        }
    }

    // Tables, rows and cells: paragraphs inside a cell of an outermost table are marked with it.
    void table(QXmlStreamReader& r) {
        // Only the outermost table gets a new index, a fresh row count and a cleared merge map. A
        // table nested in a cell has its rows and cells walked as plain elements, so its
        // paragraphs are marked with the outer cell.
        if (tableDepth_++ == 0) {
            currentTable_ = tables_++;
            row_ = -1;
            mergedAbove_.clear();
        }
        element(r);
        // Later paragraphs are no longer marked. row_ and column_ keep their values, but
        // paragraph() reads them only inside a table.
        if (--tableDepth_ == 0) currentTable_ = -1;
    }

    // How far a cell reaches: columns of the grid, and whether it starts or goes on with a
    // merge down the rows.
    struct CellShape {
        // Grid columns the cell spans; 1 when no gridSpan is given.
        int columns = 1;
        enum class Down { none, restart, goesOn } down = Down::none;
    };

    // Reads the children of an open tcPr through to its end. A gridSpan of "0" or text gives 1,
    // and 100 gives 63. A vMerge without a val of "restart" counts as going on, as does one with
    // no val at all.
    static CellShape cellShape(QXmlStreamReader& r) {
        // Word's tables have at most 63 columns; a wider span is no table it wrote.
        constexpr int mostColumns = 63;
        CellShape shape;
        while (r.readNextStartElement()) {
            if (r.name() == QLatin1String("gridSpan")) {
                shape.columns = std::clamp(attribute(r, "val").toInt(), 1, mostColumns);
            } else if (r.name() == QLatin1String("vMerge")) {
                shape.down = attribute(r, "val") == QLatin1String("restart") ? CellShape::Down::restart : CellShape::Down::goesOn;
            }
            r.skipCurrentElement();
        }
        return shape;
    }

    // A cell at the next column of the grid. One that goes on with the merged cell above it adds
    // its row to that cell when it holds nothing, and stands as a cell of its own when it holds text.
    void cell(QXmlStreamReader& r) {
        // Spans push later cells right: a cell with gridSpan 3 at column 0 sets the next cell's
        // column to 3.
        column_ = nextColumn_;
        CellShape shape;
        // The first child has already been started by this test. When it is not tcPr, readContent
        // hands it to child() before walking the rest.
        const bool any = r.readNextStartElement();
        const bool described = any && r.name() == QLatin1String("tcPr");
        if (described) shape = cellShape(r);
        nextColumn_ = column_ + shape.columns;
        auto readContent = [&] {
            if (any && !described) child(r);
            if (any) element(r);
        };
        auto above = mergedAbove_.find(column_);
        // A merge whose span does not end just above this row has stopped reaching down. Example:
        // a restart at row 2 with rowSpan 1 reaches row 3 only, so reading row 4 finds 2 + 1 ≠ 4
        // and drops it.
        if (above != mergedAbove_.end() && merges_[above->second].row + merges_[above->second].rowSpan != row_) {
            mergedAbove_.erase(above);
            above = mergedAbove_.end();
        }
        // Example: a restart at row 0 followed by empty continuing cells in rows 1 and 2 gives
        // rowSpan 3.
        if (shape.down == CellShape::Down::goesOn && above != mergedAbove_.end()) {
            AttributedString content = readApart(readContent);
            if (content.characters().trimmed().isEmpty()) {
                ++merges_[above->second].rowSpan;
                return;
            }
            mergedAbove_.erase(above);
            // The content's paragraphs already carry this table, row and column from paragraph(),
            // so the empty anchor leaves them in this cell. A continuing cell with no merge above
            // falls through and is read as an ordinary cell.
            appendBox(content, Block{});
            return;
        }
        // Any other cell in this column ends the merge above it.
        if (above != mergedAbove_.end()) mergedAbove_.erase(above);
        // A merge starts with one row. Only vertical starts are remembered, by their column. Their
        // index into merges_ stays valid because merges_ is only appended to.
        if (shape.columns > 1 || shape.down == CellShape::Down::restart) {
            merges_.push_back(CellMerge{currentTable_, row_, column_, 1, shape.columns});
            if (shape.down == CellShape::Down::restart) mergedAbove_[column_] = merges_.size() - 1;
        }
        readContent();
    }

    // What read() puts out, read into a text of its own.
    template <class Read>
    AttributedString readApart(const Read& read) {
        // Text, paragraph count and last attributes are swapped out and restored, so the content
        // read apart has no leading newline and leaves the enclosing text untouched.
        AttributedString saved = std::exchange(out_, AttributedString());
        const int savedParagraphs = std::exchange(paragraphs_, 0);
        const Attributes savedLast = lastAttributes_;
        read();
        AttributedString apart = std::exchange(out_, std::move(saved));
        paragraphs_ = savedParagraphs;
        lastAttributes_ = savedLast;
        return apart;
    }

    // Walks the children of the current element.
    void element(QXmlStreamReader& r) {
        while (r.readNextStartElement()) child(r);
    }

    // One child element, already started.
    void child(QXmlStreamReader& r) {
        // Each child counts as one level of nesting for the whole walk, whatever element it is.
        const Level level(depth_);
        auto n = r.name();
        if (n == QLatin1String("p")) {
            paragraph(r);
        } else if (n == QLatin1String("r")) {
            run(r);
        } else if (n == QLatin1String("hyperlink")) {
            // A relationship id that resolves takes precedence over an anchor. An anchor becomes a
            // "#name" string link.
            std::optional<Link> link;
            QString id = attribute(r, "id"), anchor = attribute(r, "anchor");
            auto it = rels_.find(id.toStdString());
            if (!id.isEmpty() && it != rels_.end()) link = Link{Link::Kind::url, it->second};
            else if (!anchor.isEmpty()) link = Link{Link::Kind::string, "#" + anchor.toStdString()};
            // A level is pushed even without a link, keeping push and pop paired. emitText uses
            // the innermost level that has a link, so an unresolved inner hyperlink leaves an
            // outer one in force.
            links_.push_back(link);
            element(r);
            links_.pop_back();
        } else if (n == QLatin1String("fldSimple")) {
            links_.push_back(hyperlinkFromInstruction(attribute(r, "instr")));
            element(r);
            links_.pop_back();
        } else if (n == QLatin1String("tbl")) {
            table(r);
        } else if (n == QLatin1String("tr") && tableDepth_ == 1) {
            ++row_;
            column_ = -1;
            nextColumn_ = 0;
            element(r);
        } else if (n == QLatin1String("tc") && tableDepth_ == 1) {
            cell(r);
        } else if (n == QLatin1String("AlternateContent")) {
            // At block level, the chosen branch is walked as ordinary children.
            alternateContent(r, [&] { element(r); });
        } else if (n == QLatin1String("del") || n == QLatin1String("drawing") || n == QLatin1String("pict") ||
                   n == QLatin1String("object") || n == QLatin1String("sectPr") ||
                   n == QLatin1String("pPr") || n == QLatin1String("tblPr") || n == QLatin1String("tcPr") ||
                   n == QLatin1String("trPr") || n == QLatin1String("tblGrid") || n == QLatin1String("moveFrom")) {
            // Deleted and moved-from text, property elements, section properties and drawings
            // outside runs add no text.
            r.skipCurrentElement();
        } else {
            // Tables, insertions, content controls and smart tags hold runs of their own.
            element(r);
        }
    }

    void paragraph(QXmlStreamReader& r) {
        // The separator takes the attributes of the last text emitted; the first paragraph gets
        // none.
        if (paragraphs_++ > 0) out_.append(QStringLiteral("\n"), lastAttributes_);
        std::vector<AttributedString> boxes;
        // Boxes anchored here are collected while the paragraph is read. The outer list comes back
        // afterwards, so a box inside a box's paragraph attaches to that paragraph.
        std::vector<AttributedString>* outerBoxes = std::exchange(boxes_, &boxes);
        std::string saved = paragraphStyle_;
        // Each paragraph starts from the default paragraph style until its pStyle says otherwise.
        // The outer style is restored at the end.
        paragraphStyle_ = styles_.defaultParagraph;
        // The index of the paragraph the text now ends in, the first one this paragraph fills.
        const int first = out_.paragraphCount() - 1;
        Block block;
        if (tableDepth_ > 0) {
            block.table = currentTable_;
            // Clamped to 0, so a paragraph met before any row or cell of its table still gets a
            // valid row and column.
            block.row = std::max(row_, 0);
            block.column = std::max(column_, 0);
        }
        while (r.readNextStartElement()) {
            if (r.name() == QLatin1String("pPr")) paragraphProperties(r, block);
            else child(r);
        }
        // Line breaks split the paragraph: every piece stays in the cell, the marker is the first's.
        out_.setBlock(first, block);
        // Line breaks make further paragraphs that stay in the cell but carry no list marker.
        // Example: item "1. a<br/>b" gives two paragraphs, and only the first has the level and
        // number.
        Block rest = block;
        rest.listLevel = -1;
        rest.markerLength = 0;
        rest.ordered = false;
        rest.number = -1;
        for (int i = first + 1; i < out_.paragraphCount(); ++i) out_.setBlock(i, rest);
        paragraphStyle_ = saved;
        boxes_ = outerBoxes;
        // Boxes follow the paragraph that anchors them and take its cell.
        for (const AttributedString& box : boxes) appendBox(box, block);
    }

    // The paragraph's style, and the list item its numbering makes of it.
    void paragraphProperties(QXmlStreamReader& r, Block& block) {
        std::string numId;
        int level = 0;
        while (r.readNextStartElement()) {
            if (r.name() == QLatin1String("numPr")) {
                numberingProperties(r, numId, level);
                continue;
            }
            if (r.name() == QLatin1String("pStyle")) paragraphStyle_ = attribute(r, "val").toStdString();
            r.skipCurrentElement();
        }
        // numId 0 takes a style's numbering away.
        if (!numId.empty() && numId != "0" && numbering_.defines(numId)) listItem(block, numId, level);
    }

    static void numberingProperties(QXmlStreamReader& r, std::string& numId, int& level) {
        while (r.readNextStartElement()) {
            // Nine levels, 0 to 8, matching the nine counters kept per numbering id.
            if (r.name() == QLatin1String("ilvl")) level = std::clamp(attribute(r, "val").toInt(), 0, 8);
            else if (r.name() == QLatin1String("numId")) numId = attribute(r, "val").toStdString();
            r.skipCurrentElement();
        }
    }

    // Writes the item's marker and counts it from its level's start; a shallower item restarts
    // the deeper counts.
    void listItem(Block& block, const std::string& numId, int level) {
        // Example with start 1 at every level: levels 0, 1, 1, 0 number 1, 1, 2, 2. A level-1 item
        // after the second level-0 item starts again at 1, since the counters below level 0 were
        // reset.
        auto& counts = listCounts_[numId];
        counts.resize(9);
        counts[level] = counts[level] ? *counts[level] + 1 : numbering_.start(numId, level);
        for (int deeper = level + 1; deeper < 9; ++deeper) counts[deeper].reset();
        block.listLevel = level;
        block.ordered = numbering_.ordered(numId, level);
        if (block.ordered) block.number = *counts[level];
        QString prefix = listItemPrefix(level, block.ordered, *counts[level]);
        // The marker's length is recorded so it can be told apart from the item's text. It is
        // emitted with no direct properties, in the paragraph's style.
        block.markerLength = static_cast<int>(prefix.size());
        emitText(prefix, {}, styles_.defaultCharacter);
    }

    // Markup compatibility: the first Choice this reader understands, else the Fallback, is read by
    // read (which consumes the branch); never more than one, since each repeats the others.
    template <class Read>
    void alternateContent(QXmlStreamReader& r, const Read& read) {
        // Only the first branch chosen is read, in document order. An understood Choice placed
        // after the Fallback is skipped.
        bool chosen = false;
        while (r.readNextStartElement()) {
            const bool choice = r.name() == QLatin1String("Choice") && understoodRequirement(attribute(r, "Requires"));
            if (!chosen && (choice || r.name() == QLatin1String("Fallback"))) {
                chosen = true;
                read();
            } else {
                r.skipCurrentElement();
            }
        }
    }

    // A text box's paragraphs, read apart and placed after the paragraph that anchors the box.
    void textBox(QXmlStreamReader& r) {
        // Field state is saved as well, so an open field in the anchoring run neither hides the
        // box's text nor is ended by it. All saved state is restored afterwards.
        AttributedString saved = std::exchange(out_, AttributedString());
        const int savedParagraphs = std::exchange(paragraphs_, 0);
        const Attributes savedLast = lastAttributes_;
        const int savedFieldDepth = std::exchange(fieldDepth_, 0);
        const bool savedInResult = std::exchange(inFieldResult_, false);
        element(r);
        AttributedString box = std::exchange(out_, std::move(saved));
        paragraphs_ = savedParagraphs;
        lastAttributes_ = savedLast;
        fieldDepth_ = savedFieldDepth;
        inFieldResult_ = savedInResult;
        // Blank boxes are dropped. Outside a paragraph, the box goes straight into the text.
        if (box.characters().trimmed().isEmpty()) return;
        if (boxes_) boxes_->push_back(std::move(box));
        else appendBox(box, Block{});
    }

    // A box's paragraphs as paragraphs of their own; in a table cell, they stay in the anchor's cell.
    void appendBox(const AttributedString& box, const Block& anchor) {
        // A box's paragraphs become paragraphs of out_ after a newline separator. Any paragraph
        // not in a table of its own takes the anchor's table, row and column.
        if (paragraphs_++ > 0) out_.append(QStringLiteral("\n"), lastAttributes_);
        const int first = out_.paragraphCount() - 1;
        for (const Run& run : box.runs()) out_.append(box.characters().mid(run.location, run.length), run.attributes);
        for (int i = 0; i < box.paragraphCount(); ++i) {
            Block block = box.block(i) ? *box.block(i) : Block{};
            if (block.table < 0 && anchor.table >= 0) {
                block.table = anchor.table;
                block.row = anchor.row;
                block.column = anchor.column;
            }
            out_.setBlock(first + i, block);
        }
    }

    // A picture of a drawing (DrawingML) or a VML shape, read from the part it names; the text
    // boxes it holds are read too.
    void picture(QXmlStreamReader& r, const Properties& direct, const std::string& runStyle) {
        // The drawing or pict element is already open, so depth starts at 1 and the walk ends at
        // its matching end element. The first size and the first picture id found are kept.
        std::string id;
        double width = 0, height = 0;
        int depth = 1;
        // Parses a VML style such as "width:2in;height:1cm" into points: in ×72, cm ×72/2.54, mm
        // ×72/25.4, px ×0.75, pt or no unit ×1. "2in" gives 144. A missing key gives 0.
        auto length = [](const QString& style, const char* key) {
            for (const QString& item : style.split(';')) {
                QString k = item.section(':', 0, 0).trimmed(), v = item.section(':', 1).trimmed();
                if (k != QLatin1String(key)) continue;
                double factor = v.endsWith("in") ? 72 : v.endsWith("cm") ? 72 / 2.54 : v.endsWith("mm") ? 72 / 25.4 : v.endsWith("px") ? 0.75 : 1;
                v.chop(v.endsWith("pt") || v.endsWith("in") || v.endsWith("cm") || v.endsWith("mm") || v.endsWith("px") ? 2 : 0);
                return v.toDouble() * factor;
            }
            return 0.0;
        };
        while (depth > 0 && !r.atEnd()) {
            r.readNext();
            if (r.isEndElement()) {
                --depth;
                continue;
            }
            if (!r.isStartElement()) continue;
            ++depth;
            auto n = r.name();
            if (n == QLatin1String("txbxContent")) {
                textBox(r);
                // textBox() reads through the end of txbxContent, so this element's depth step is
                // undone here.
                --depth;
            } else if (n == QLatin1String("extent") && width == 0) {
                // 12700 EMU make one point: a cx of 914400 gives 72.
                width = attribute(r, "cx").toDouble() / 12700;  // EMU
                height = attribute(r, "cy").toDouble() / 12700;
            } else if (n == QLatin1String("shape") && width == 0) {
                QString style = attribute(r, "style");
                width = length(style, "width");
                height = length(style, "height");
            } else if ((n == QLatin1String("blip") || n == QLatin1String("imagedata")) && id.empty()) {
                id = (n == QLatin1String("blip") ? attribute(r, "embed") : attribute(r, "id")).toStdString();
            }
        }
        // Without an id or a loader, only the text boxes found above are kept.
        if (id.empty() || !loader_) return;
        auto picture = std::make_shared<Picture>();
        picture->bytes = loader_(id);
        auto type = pictureMimeType(picture->bytes);
        // Bytes of no known image type, including empty ones from a missing part, emit nothing.
        if (!type) return;
        picture->mimeType = *type;
        picture->width = width;
        picture->height = height;
        completePictureSize(*picture);
        // The picture goes in as one attachment character that carries it.
        emitText(QString(QChar(attachmentCharacter)), direct, runStyle, std::move(picture));
    }

    // Marks number notes by first reference: footnotes in Arabic, endnotes in lower-case Roman, so
    // the third distinct endnote is "[iii]". A repeated reference reuses its mark. A reference to
    // a note not read emits nothing and takes no number.
    void noteReference(QXmlStreamReader& r, bool endnote, const Properties& direct, const std::string& runStyle) {
        std::string id = attribute(r, "id").toStdString();
        r.skipCurrentElement();
        const Notes* notes = endnote ? endnotes_ : footnotes_;
        if (!notes || !notes->count(id)) return;
        auto& order = endnote ? endnoteOrder_ : footnoteOrder_;
        auto it = std::find_if(order.begin(), order.end(), [&](const auto& e) { return e.first == id; });
        if (it == order.end()) {
            int n = static_cast<int>(order.size()) + 1;
            order.emplace_back(id, "[" + (endnote ? romanNumeral(n) : std::to_string(n)) + "]");
            it = order.end() - 1;
        }
        emitText(QString::fromStdString(it->second), direct, runStyle);
    }

    void run(QXmlStreamReader& r) {
        Properties direct;
        std::string runStyle = styles_.defaultCharacter;
        while (r.readNextStartElement()) {
            auto n = r.name();
            if (n == QLatin1String("rPr")) {
                std::string named;
                direct = readRunProperties(r, &named);
                if (!named.empty()) runStyle = named;
            } else if (n == QLatin1String("t")) {
                QString t = r.readElementText(QXmlStreamReader::IncludeChildElements);
                // Text shows outside fields and in a field's result, never in its instructions.
                if (fieldDepth_ == 0 || inFieldResult_) emitText(t, direct, runStyle);
            } else if (n == QLatin1String("instrText")) {
                QString t = r.readElementText(QXmlStreamReader::IncludeChildElements);
                // Instruction text joins the innermost open field's instruction.
                if (!fieldInstructions_.empty()) fieldInstructions_.back() += t;
            } else if (n == QLatin1String("fldChar")) {
                QString type = attribute(r, "fldCharType");
                // A field runs from begin through separate to end, possibly across runs and
                // paragraphs, since this state lives in the reader. A HYPERLINK instruction links
                // the result text until the field ends.
                if (type == "begin") {
                    ++fieldDepth_;
                    fieldInstructions_.push_back({});
                    inFieldResult_ = false;
                } else if (type == "separate" && !fieldInstructions_.empty()) {
                    links_.push_back(hyperlinkFromInstruction(fieldInstructions_.back()));
                    fieldLinkPushed_.push_back(true);
                    inFieldResult_ = true;
                } else if (type == "end" && fieldDepth_ > 0) {
                    --fieldDepth_;
                    if (!fieldLinkPushed_.empty()) {
                        links_.pop_back();
                        fieldLinkPushed_.pop_back();
                    }
                    if (!fieldInstructions_.empty()) fieldInstructions_.pop_back();
                    // After an inner field ends, text is shown whenever an outer field is still
                    // open, as if in the outer field's result.
                    inFieldResult_ = fieldDepth_ > 0;
                }
                r.skipCurrentElement();
            } else if (n == QLatin1String("tab")) {
                emitText(QStringLiteral("\t"), direct, runStyle);
                r.skipCurrentElement();
            } else if (n == QLatin1String("drawing") || n == QLatin1String("pict")) {
                picture(r, direct, runStyle);
            } else if (n == QLatin1String("AlternateContent")) {
                alternateContent(r, [&] {
                    while (r.readNextStartElement()) {
                        if (r.name() == QLatin1String("drawing") || r.name() == QLatin1String("pict")) picture(r, direct, runStyle);
                        else r.skipCurrentElement();
                    }
                });
            } else if (n == QLatin1String("footnoteReference") || n == QLatin1String("endnoteReference")) {
                noteReference(r, n == QLatin1String("endnoteReference"), direct, runStyle);
            } else if (n == QLatin1String("br") || n == QLatin1String("cr")) {
                // A break becomes a newline, which paragraph() then splits into paragraphs of the
                // same cell.
                emitText(QStringLiteral("\n"), direct, runStyle);
                r.skipCurrentElement();
            } else if (n == QLatin1String("noBreakHyphen")) {
                // U+2011, the non-breaking hyphen.
                emitText(QString(QChar(0x2011)), direct, runStyle);
                r.skipCurrentElement();
            } else if (n == QLatin1String("sym")) {
                bool ok = false;
                uint code = attribute(r, "char").toUInt(&ok, 16);
                if (ok && code >= 0x20) {
                    // F000–F0FF is shifted down by F000. F041 becomes 0x41, and F00A becomes 0x0A,
                    // which the next check drops.
                    if (code >= 0xF000 && code <= 0xF0FF) code -= 0xF000;  // symbol-font private range
                    if (code >= 0x20) emitText(QString(QChar(char16_t(code))), direct, runStyle);
                }
                r.skipCurrentElement();
            } else {
                r.skipCurrentElement();
            }
        }
    }

    // The body size against which heading styles are scaled.
    double bodySize() const {
        // Document defaults overlaid with the default paragraph style; 10 points when neither sets
        // a size.
        Properties p = styles_.defaults;
        if (!styles_.defaultParagraph.empty()) p.overlay(styles_.resolved(styles_.defaultParagraph));
        return p.size.value_or(10);
    }

    void emitText(const QString& text, const Properties& direct, const std::string& runStyle, std::shared_ptr<const Picture> picture = {}) {
        // Checked here as well, so markers and breaks inside field instructions are hidden too.
        if (fieldDepth_ > 0 && !inFieldResult_) return;
        Properties p = styles_.defaults;
        if (!paragraphStyle_.empty()) p.overlay(styles_.resolved(paragraphStyle_));
        // Headings are at least as large as the HTML reader makes h1 to h6 against its body, and bold.
        if (int level = paragraphStyle_.empty() ? 0 : styles_.headingLevel(paragraphStyle_)) {
            static const double scale[] = {2.0, 1.5, 1.17, 1.0, 0.83, 0.67};
            p.size = std::max(p.size.value_or(0), bodySize() * scale[level - 1]);
            p.bold = true;
        }
        if (!runStyle.empty()) p.overlay(styles_.resolved(runStyle));
        p.overlay(direct);
        Font font;
        font.pointSize = p.size.value_or(10);
        font.bold = p.bold.value_or(false);
        font.italic = p.italic.value_or(false);
        font.family = p.family.value_or(systemFontFamily);
        font.monospace = isMonospacedFamily(QString::fromStdString(font.family));
        Attributes a;
        a.font = font;
        // A color is set only when present and not itself empty.
        if (p.color && *p.color) a.foreground = **p.color;
        for (auto it = links_.rbegin(); it != links_.rend(); ++it)
            if (*it) {
                a.link = *it;
                break;
            }
        a.picture = std::move(picture);
        // Pictures never become the attributes that later separators copy.
        if (!a.picture) lastAttributes_ = a;
        out_.append(text, a);
    }

    const Styles& styles_;
    const Numbering& numbering_;
    const std::map<std::string, std::string>& rels_;
    PartLoader loader_;
    const Notes* footnotes_ = nullptr;
    const Notes* endnotes_ = nullptr;
    // Referenced notes in order of first reference, each with the mark shown for it.
    std::vector<std::pair<std::string, std::string>> footnoteOrder_, endnoteOrder_;  // id, mark
    // Nine slots per numbering id; an empty slot means that level has not started.
    std::map<std::string, std::vector<std::optional<int>>> listCounts_;  // the last number of each level
    int depth_ = 0;  // levels of elements being walked
    // tables_ counts outermost tables; currentTable_ is -1 outside them. nextColumn_ is the grid
    // column where the next cell starts.
    int tables_ = 0, tableDepth_ = 0, currentTable_ = -1, row_ = -1, column_ = -1, nextColumn_ = 0;
    std::vector<CellMerge> merges_;
    std::map<int, size_t> mergedAbove_;  // column → the merged cell that reaches down to the row being read
    AttributedString out_;
    Attributes lastAttributes_;
    std::string paragraphStyle_;
    // One level per open hyperlink, field or fldSimple; empty levels keep pushes and pops paired.
    std::vector<std::optional<Link>> links_;
    std::vector<QString> fieldInstructions_;
    // One entry per field whose separate pushed a link, popped at that field's end.
    std::vector<bool> fieldLinkPushed_;
    // The text boxes anchored in the paragraph being read; none outside paragraphs.
    std::vector<AttributedString>* boxes_ = nullptr;
    // Open fields; while it is above zero and inFieldResult_ is false, emitText drops text.
    int fieldDepth_ = 0;
    bool inFieldResult_ = false;
    // Paragraphs begun in out_; above zero, the next paragraph or box is preceded by a newline.
    int paragraphs_ = 0;
};

// Exact, case-sensitive name match; the first match wins, and no match gives an empty array.
QByteArray member(const std::vector<zip::ZipMember>& members, const std::string& name) {
    for (const auto& m : members)
        // Not copied: the members outlive every use of their bytes.
        if (m.name == name) return QByteArray::fromRawData(reinterpret_cast<const char*>(m.data.data()), static_cast<qsizetype>(m.data.size()));
    return {};
}

// A leading "/" names a path from the package root. ".." drops the previous segment and is ignored
// at the root; "." and empty segments are skipped. Examples: ("word", "media/x.png") gives
// "word/media/x.png", and ("word", "../media/a.png") gives "media/a.png".
std::string joinPath(const std::string& folder, const std::string& target) {
    if (!target.empty() && target.front() == '/') return target.substr(1);
    std::string path = folder.empty() ? target : folder + "/" + target;
    // Resolve "../" steps against the folder.
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t e = path.find('/', start);
        std::string part = path.substr(start, e == std::string::npos ? std::string::npos : e - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (e == std::string::npos) break;
        start = e + 1;
    }
    std::string joined;
    for (const auto& p : parts) joined += (joined.empty() ? "" : "/") + p;
    return joined;
}

}  // namespace

AttributedString readDOCX(std::span<const uint8_t> bytes, const DOCXLimits& limits) {
    auto members = zip::readZIP(bytes, limits.package, limits.part);
    std::string documentPath = relationshipTarget(member(members, "_rels/.rels"), "/officeDocument");
    // Without a package relationship, the usual main part path is assumed.
    documentPath = documentPath.empty() ? "word/document.xml" : joinPath("", documentPath);
    QByteArray document = member(members, documentPath);
    if (document.isEmpty()) fail();
    // The document's folder, empty when it sits at the package root.
    std::string folder = documentPath.find('/') == std::string::npos ? "" : documentPath.substr(0, documentPath.rfind('/'));
    std::string fileName = documentPath.substr(documentPath.rfind('/') + 1);
    // Example: "word/document.xml" gives "word/_rels/document.xml.rels".
    QByteArray rels = member(members, (folder.empty() ? "" : folder + "/") + "_rels/" + fileName + ".rels");
    std::string stylesPath = relationshipTarget(rels, "/styles");
    Styles styles = readStyles(member(members, stylesPath.empty() ? folder + "/styles.xml" : joinPath(folder, stylesPath)));
    std::string numberingPath = relationshipTarget(rels, "/numbering");
    Numbering numbering = numberingPath.empty() ? Numbering{} : readNumbering(member(members, joinPath(folder, numberingPath)));
    // A part's pictures are named by its own relationships, relative to its folder.
    auto loaderFor = [&](const std::map<std::string, std::string>& partRels) -> PartLoader {
        return [&members, &partRels, folder](const std::string& id) {
            auto it = partRels.find(id);
            if (it == partRels.end()) return std::vector<uint8_t>{};
            QByteArray bytes = member(members, joinPath(folder, it->second));
            return std::vector<uint8_t>(bytes.begin(), bytes.end());
        };
    };
    // The part's relationships go into the caller's map, so the loader's reference to them stays
    // valid while the notes are read.
    auto notesOf = [&](const char* type, const char* element, std::map<std::string, std::string>& partRels) {
        std::string path = relationshipTarget(rels, type);
        if (path.empty()) return Notes{};
        path = joinPath(folder, path);
        std::string name = path.substr(path.rfind('/') + 1), dir = path.substr(0, path.size() - name.size());
        partRels = readRelationships(member(members, dir + "_rels/" + name + ".rels"));
        return BodyReader(styles, numbering, partRels, loaderFor(partRels)).readNotes(member(members, path), element);
    };
    // The text of the body and its notes ends up in one rich text, which every target multiplies.
    int64_t textBytes = document.size();
    // The raw XML sizes of the body and both notes parts are summed against the per-part limit
    // before anything is parsed. Example: with a 10 MB limit, a 6 MB body and 5 MB of footnotes
    // are refused.
    for (const char* type : {"/footnotes", "/endnotes"})
        if (std::string path = relationshipTarget(rels, type); !path.empty()) textBytes += member(members, joinPath(folder, path)).size();
    if (textBytes > limits.part)
        throw ConversionError::beyondLimit("The document's text expands to more than " + formatByteCount(limits.part) +
                                           " \u2014 refusing to continue.");
    std::map<std::string, std::string> footnoteRels, endnoteRels;
    // Notes are read first, so the body's references can find them.
    Notes footnotes = notesOf("/footnotes", "footnote", footnoteRels);
    Notes endnotes = notesOf("/endnotes", "endnote", endnoteRels);
    auto targets = readRelationships(rels);
    return BodyReader(styles, numbering, targets, loaderFor(targets)).read(document, footnotes, endnotes);
}

}  // namespace calvoro::text
