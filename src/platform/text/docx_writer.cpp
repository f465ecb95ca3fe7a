/*
 * Turns an AttributedString into a DOCX package, either in memory or, for plain text, streamed
 * into a file. documentPart runs DocumentBodyWriter over the text with XML-forbidden characters
 * removed. This produces word/document.xml and a DocumentPart recording what the body refers to:
 * whether lists are used, restart numbering, pictures and hyperlink targets. packageEntries builds
 * the other parts from that record, so the ids the body writes (rId2 numbering, rId100 on for
 * links, rId1000 on for pictures) must match those documentRelationships writes. writePlainDOCX
 * reuses packageEntries with an empty DocumentPart and streams its document part paragraph by
 * paragraph through SinkDevice, under a byte limit.
 */
#include "platform/text/docx.h"

#include <fcntl.h>
#include <unistd.h>

#include <QIODevice>
#include <QXmlStreamWriter>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <exception>
#include <map>
#include <utility>

#include "core/byte_pipe.h"
#include "core/conversion_error.h"
#include "core/text_util.h"
#include "platform/text/xml_text.h"
#include "platform/zip/zip_archive.h"
#include "platform/zip/zip_writer.h"

namespace calvoro::text {

namespace {

constexpr const char* wordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr const char* relationshipsNamespace = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* hyperlinkType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";

constexpr const char* imageType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";
constexpr const char* numberingType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering";
constexpr const char* drawingNamespace = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
constexpr const char* drawingMainNamespace = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr const char* pictureNamespace = "http://schemas.openxmlformats.org/drawingml/2006/picture";

// The numbering override appears only when lists were written, under the same flag with which
// packageEntries adds word/numbering.xml.
std::string contentTypes(bool numbering) {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
               "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
               "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
               "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
               "<Default Extension=\"png\" ContentType=\"image/png\"/>"
               "<Default Extension=\"jpeg\" ContentType=\"image/jpeg\"/>"
               "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
               "<Override PartName=\"/word/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>") +
           (numbering ? "<Override PartName=\"/word/numbering.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml\"/>"
                      : "") +
           "</Types>";
}

// Two list definitions: bullets by level (numId 1) and decimal numbers by level (numId 2); each
// numbered list that does not go on from the one before counts from its own starts (numId 3 on).
std::string numberingPart(const std::vector<std::array<int, 9>>& restarts) {
    std::string out = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:numbering xmlns:w=\"") + wordNamespace + "\">";
    for (int ordered = 0; ordered < 2; ++ordered) {
        out += "<w:abstractNum w:abstractNumId=\"" + std::to_string(ordered + 1) + "\"><w:multiLevelType w:val=\"multilevel\"/>";
        for (int level = 0; level < 9; ++level) {
            // Ordered levels show "%1." through "%9.", the level's own counter and a dot; bullet
            // levels take listMarker's glyph for that level. Each level indents a further 720
            // twips (half an inch) and hangs its marker 360 twips, so level 0 sits at 720 and
            // level 2 at 2160.
            std::string text = ordered ? "%" + std::to_string(level + 1) + "." : listMarker(level, false, 1).toStdString();
            out += "<w:lvl w:ilvl=\"" + std::to_string(level) + "\"><w:start w:val=\"1\"/><w:numFmt w:val=\"" + (ordered ? "decimal" : "bullet") +
                   "\"/><w:lvlText w:val=\"" + text + "\"/><w:lvlJc w:val=\"left\"/><w:pPr><w:ind w:left=\"" + std::to_string(720 * (level + 1)) +
                   "\" w:hanging=\"360\"/></w:pPr></w:lvl>";
        }
        out += "</w:abstractNum>";
    }
    out += "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"1\"/></w:num><w:num w:numId=\"2\"><w:abstractNumId w:val=\"2\"/></w:num>";
    // restarts[i] becomes numId i + 3 on the decimal definition, overriding the start of all nine
    // levels. For example, restarts[0] = {5,1,...} gives numId 3, whose first level-0 item shows
    // 5; this is the numId numberedList hands out for that entry.
    for (size_t i = 0; i < restarts.size(); ++i) {
        out += "<w:num w:numId=\"" + std::to_string(i + 3) + "\"><w:abstractNumId w:val=\"2\"/>";
        for (size_t level = 0; level < restarts[i].size(); ++level)
            out += "<w:lvlOverride w:ilvl=\"" + std::to_string(level) + "\"><w:startOverride w:val=\"" + std::to_string(restarts[i][level]) +
                   "\"/></w:lvlOverride>";
        out += "</w:num>";
    }
    return out + "</w:numbering>";
}

const char* packageRelationships =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/>"
    "</Relationships>";

// The run defaults are the system font at 24 half-points (12 pt). Normal is the default paragraph
// style, and the body writes no paragraph style of its own.
std::string styles() {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
               "<w:styles xmlns:w=\"") +
           wordNamespace +
           "\"><w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"" + systemFontFamily + "\" w:hAnsi=\"" + systemFontFamily +
           "\" w:cs=\"" + systemFontFamily +
           "\"/><w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/></w:rPr></w:rPrDefault><w:pPrDefault/></w:docDefaults>"
           "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>"
           "</w:styles>";
}

// Two uppercase hex digits, so 255 gives "FF"; three of them make the RRGGBB value that w:color
// takes.
QString hex2(int v) { return QString::asprintf("%02X", v); }

using XMLAttributes = std::vector<std::pair<QString, QString>>;

// An empty element with its attributes, in the order given.
void writeEmpty(QXmlStreamWriter& w, const QString& name, const XMLAttributes& attributes) {
    w.writeEmptyElement(name);
    for (const auto& [key, value] : attributes) w.writeAttribute(key, value);
}

// Nothing is written when a run has neither font nor colour, leaving the style defaults. Children
// go rFonts, b, i, color, then sz and szCs, the order of rPr's element sequence in
// WordprocessingML. That is why the size is written in a separate block after the colour.
void writeRunProperties(QXmlStreamWriter& w, const Attributes& a) {
    if (!a.font && !a.foreground) return;
    w.writeStartElement("w:rPr");
    if (a.font) {
        // A font with no family named falls back to the monospaced or the system family, chosen by
        // its monospace flag.
        QString family = QString::fromStdString(a.font->family.empty() ? (a.font->monospace ? monospacedFontFamily : systemFontFamily) : a.font->family);
        writeEmpty(w, "w:rFonts", {{"w:ascii", family}, {"w:hAnsi", family}, {"w:cs", family}});
        if (a.font->bold) w.writeEmptyElement("w:b");
        if (a.font->italic) w.writeEmptyElement("w:i");
    }
    if (a.foreground) {
        writeEmpty(w, "w:color", {{"w:val", hex2(a.foreground->red) + hex2(a.foreground->green) + hex2(a.foreground->blue)}});
    }
    if (a.font) {
        // Sizes are in rounded half-points: 10.5 pt gives 21 and 11.3 pt gives 23. Anything that
        // would round below 2, such as 0.4 pt, is written as 2.
        QString half = QString::number(std::max(2L, std::lround(a.font->pointSize * 2)));
        writeEmpty(w, "w:sz", {{"w:val", half}});
        writeEmpty(w, "w:szCs", {{"w:val", half}});
    }
    w.writeEndElement();
}

void writeRunText(QXmlStreamWriter& w, const QString& text) {
    // Tabs and page breaks (form feeds) are elements of their own; the rest goes into preserved text.
    qsizetype start = 0;
    // flush writes the text from start up to, but not including, end. xml:space="preserve" keeps
    // leading and trailing spaces. For example, "a\tb\f" gives w:t "a", w:tab, w:t "b", a page
    // break, and no empty w:t after it.
    auto flush = [&](qsizetype end) {
        if (end <= start) return;
        w.writeStartElement("w:t");
        w.writeAttribute("xml:space", "preserve");
        w.writeCharacters(text.mid(start, end - start));
        w.writeEndElement();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QChar('\t') || text[i] == QChar('\f')) {
            flush(i);
            if (text[i] == QChar('\t')) {
                w.writeEmptyElement("w:tab");
            } else {
                writeEmpty(w, "w:br", {{"w:type", "page"}});
            }
            start = i + 1;
        }
    }
    flush(text.size());
}

// Pictures are numbered from 1 by their index in DocumentPart::pictures. A JPEG is named .jpeg and
// any other type .png, and both extensions have a default content type in contentTypes.
std::string pictureName(const Picture& picture, size_t index) {
    return "image" + std::to_string(index + 1) + (picture.mimeType == "image/jpeg" ? ".jpeg" : ".png");
}

// A table with single rules around every cell, its columns sharing the text width.
void writeTableStart(QXmlStreamWriter& w, int columns) {
    w.writeStartElement("w:tbl");
    w.writeStartElement("w:tblPr");
    // tblW in pct units counts fiftieths of a percent, so 5000 is the full text width.
    writeEmpty(w, "w:tblW", {{"w:w", "5000"}, {"w:type", "pct"}});
    w.writeStartElement("w:tblBorders");
    for (auto side : {"w:top", "w:left", "w:bottom", "w:right", "w:insideH", "w:insideV"})
        writeEmpty(w, side, {{"w:val", "single"}, {"w:sz", "4"}, {"w:space", "0"}, {"w:color", "000000"}});
    w.writeEndElement();
    w.writeEndElement();
    w.writeStartElement("w:tblGrid");
    // 9360 twips is the text width of the page that writeSectionProperties sets: 12240 less two
    // 1440 margins. Three columns get 3120 each, and the max keeps a zero count from dividing by
    // zero.
    for (int c = 0; c < columns; ++c) writeEmpty(w, "w:gridCol", {{"w:w", QString::number(9360 / std::max(columns, 1))}});
    w.writeEndElement();
}

// An inline picture in a run of its own; its bytes go into word/media under the given id.
void writePicture(QXmlStreamWriter& w, const Picture& picture, const QString& id, int number) {
    // The size in EMU, 12700 to the point.
    const XMLAttributes extent{{"cx", QString::number(std::llround(picture.width * 12700))},
                               {"cy", QString::number(std::llround(picture.height * 12700))}};
    // The same number and name go on both docPr and cNvPr.
    const XMLAttributes identity{{"id", QString::number(number)}, {"name", QString("Picture %1").arg(number)}};
    w.writeStartElement("w:r");
    w.writeStartElement("w:drawing");
    w.writeStartElement("wp:inline");
    writeEmpty(w, "wp:extent", extent);
    writeEmpty(w, "wp:docPr", identity);
    w.writeStartElement("a:graphic");
    w.writeStartElement("a:graphicData");
    w.writeAttribute("uri", pictureNamespace);
    w.writeStartElement("pic:pic");
    w.writeStartElement("pic:nvPicPr");
    writeEmpty(w, "pic:cNvPr", identity);
    w.writeEmptyElement("pic:cNvPicPr");
    w.writeEndElement();
    w.writeStartElement("pic:blipFill");
    // r:embed names the relationship id that documentRelationships gives this picture's media
    // file.
    writeEmpty(w, "a:blip", {{"r:embed", id}});
    w.writeStartElement("a:stretch");
    w.writeEmptyElement("a:fillRect");
    w.writeEndElement();
    w.writeEndElement();
    w.writeStartElement("pic:spPr");
    w.writeStartElement("a:xfrm");
    writeEmpty(w, "a:off", {{"x", "0"}, {"y", "0"}});
    writeEmpty(w, "a:ext", extent);
    w.writeEndElement();
    w.writeStartElement("a:prstGeom");
    w.writeAttribute("prst", "rect");
    w.writeEmptyElement("a:avLst");
    w.writeEndElement();
    w.writeEndElement();  // pic:spPr
    w.writeEndElement();  // pic:pic
    w.writeEndElement();  // a:graphicData
    w.writeEndElement();  // a:graphic
    w.writeEndElement();  // wp:inline
    w.writeEndElement();  // w:drawing
    w.writeEndElement();  // w:r
}

// What word/document.xml holds and refers to, which the rest of the package must carry.
struct DocumentPart {
    QByteArray xml;
    bool numbered = false;
    std::vector<std::array<int, 9>> restarts;  // the first number of each level, of numId 3 on
    std::vector<std::shared_ptr<const Picture>> pictures;
    std::vector<std::pair<QString, std::string>> links;  // relationship id, target
};

// Characters XML cannot hold are dropped run by run, so that the runs stay aligned; form feeds
// stay, to be written as page breaks.
AttributedString withoutXMLForbiddenCharacters(const AttributedString& text) {
    AttributedString clean;
    for (const Run& run : text.runs()) {
        // Each run is cleaned on its own so its attributes stay with its text even as its length
        // shrinks. Splitting on form feeds first keeps them out of removingXMLForbiddenCharacters'
        // reach.
        QStringList pieces = text.characters().mid(run.location, run.length).split(QChar('\f'));
        for (QString& piece : pieces) piece = removingXMLForbiddenCharacters(piece);
        clean.append(pieces.join(QChar('\f')), run.attributes);
    }
    // Blocks are copied by paragraph index, which relies on the newlines between paragraphs
    // surviving the cleaning.
    for (int p = 0; p < text.paragraphCount(); ++p)
        if (const Block* b = text.block(p)) clean.setBlock(p, *b);
    return clean;
}

void writeDocumentStart(QXmlStreamWriter& w) {
    // The prefixes that every later element name uses are declared once here, on the root.
    w.writeStartDocument("1.0", true);
    w.writeStartElement("w:document");
    w.writeNamespace(wordNamespace, "w");
    w.writeNamespace(relationshipsNamespace, "r");
    w.writeNamespace(drawingNamespace, "wp");
    w.writeNamespace(drawingMainNamespace, "a");
    w.writeNamespace(pictureNamespace, "pic");
    w.writeStartElement("w:body");
}

// Letter paper with inch margins.
void writeSectionProperties(QXmlStreamWriter& w) {
    w.writeStartElement("w:sectPr");
    // 12240 by 15840 twips is 8.5 by 11 inches. The 1440-twip margins are one inch, and the header
    // and footer sit 720 twips from the page edge.
    writeEmpty(w, "w:pgSz", {{"w:w", "12240"}, {"w:h", "15840"}});
    writeEmpty(w, "w:pgMar", {{"w:top", "1440"}, {"w:right", "1440"}, {"w:bottom", "1440"}, {"w:left", "1440"},
                              {"w:header", "720"}, {"w:footer", "720"}, {"w:gutter", "0"}});
    w.writeEndElement();
}

// The body, paragraph by paragraph; the rows and cells the text skips are written empty, so
// that every row has all its table's columns.
class DocumentBodyWriter {
public:
    DocumentBodyWriter(QXmlStreamWriter& w, DocumentPart& part, const AttributedString& text)
        : w_(w), part_(part), text_(text), chars_(text.characters()), tables_(tableSizes(text)), merges_(mergedCells(text)) {}

    // Paragraph p is the text between the p-th and (p+1)-th newline and takes block p, or a
    // default Block when there is none. Text ending in a newline yields a final empty paragraph,
    // and empty text still yields one. Table, row and cell state carries across paragraphs, so
    // consecutive paragraphs of one cell share its w:tc.
    void write() {
        qsizetype start = 0;
        for (int paragraph = 0;; ++paragraph) {
            qsizetype end = chars_.indexOf(QChar('\n'), start);
            if (end < 0) end = chars_.size();
            const Block block = text_.block(paragraph) ? *text_.block(paragraph) : Block{};
            enterTable(block.table);
            if (table_ >= 0) enterCell(block);
            writeParagraph(block, start, end);
            if (end >= chars_.size()) break;
            start = end + 1;
        }
        if (table_ >= 0) {
            closeTable();
            // A document may not end in a table.
            w_.writeEmptyElement("w:p");
        }
    }

private:
    // tables_ maps a table to its (rows, columns), as closeTable's use of first shows. at throws
    // std::out_of_range for a table that tableSizes did not list.
    int columns() const { return tables_.at(table_).second; }

    // Moving to another table, or out of all tables (-1), closes the open table first. row_ and
    // column_ return to -1, so the first paragraph of the new table opens its cells from the
    // start, and merged_ takes that table's merges or none.
    void enterTable(int table) {
        if (table == table_) return;
        if (table_ >= 0) closeTable();
        table_ = table;
        row_ = column_ = -1;
        merged_ = MergedCells(table_ >= 0 && merges_.count(table_) ? merges_.at(table_) : std::vector<CellMerge>{});
        if (table_ < 0) return;
        writeTableStart(w_, columns());
    }

    // A new row closes the current one, padding its remaining columns, then writes any skipped
    // rows empty: going from row 0 to block.row 3 writes rows 1 and 2 empty. Skipped columns are
    // filled the same way.
    void enterCell(const Block& block) {
        if (block.row != row_) {
            closeRow();
            for (++row_; row_ < block.row; ++row_) writeEmptyRow();
            startRow();
        }
        if (block.column != column_) {
            closeCell();
            for (++column_; column_ < block.column; ++column_) writeEmptyCell();
            startCell();
        }
    }

    void startRow() {
        // rowCells_ has one entry per column: the merge covering that column in this row, or null.
        rowCells_ = merged_.row(row_, columns());
        w_.writeStartElement("w:tr");
    }

    // The cell at column_, with how far it reaches when it is merged with its neighbours.
    void startCell() {
        w_.writeStartElement("w:tc");
        const CellMerge* merge = rowCells_[static_cast<size_t>(column_)];
        if (!merge) return;
        w_.writeStartElement("w:tcPr");
        if (merge->columnSpan > 1) writeEmpty(w_, "w:gridSpan", {{"w:val", QString::number(merge->columnSpan)}});
        // A vertical merge restarts at its top row and continues, with a bare vMerge, in each
        // lower row it spans.
        if (merge->rowSpan > 1 && merge->row == row_) writeEmpty(w_, "w:vMerge", {{"w:val", "restart"}});
        else if (merge->rowSpan > 1) w_.writeEmptyElement("w:vMerge");
        w_.writeEndElement();
    }

    // A cell merged into the one on its left is no cell of its own.
    void writeEmptyCell() {
        const CellMerge* merge = rowCells_[static_cast<size_t>(column_)];
        // Only the first column of a horizontal merge writes the merged cell; the columns it spans
        // are skipped.
        if (merge && merge->column != column_) return;
        startCell();
        // A cell must hold at least one block element, so an empty paragraph fills it.
        w_.writeEmptyElement("w:p");
        w_.writeEndElement();
    }

    void writeEmptyRow() {
        startRow();
        // column_ ends at -1 so that the next row's cells are counted from its first column.
        for (column_ = 0; column_ < columns(); ++column_) writeEmptyCell();
        w_.writeEndElement();
        column_ = -1;
    }

    void closeCell() {
        if (column_ >= 0) w_.writeEndElement();  // w:tc
    }

    void closeRow() {
        if (row_ < 0) return;
        closeCell();
        // Padding the rest of the row keeps every row as wide as the table's grid.
        for (++column_; column_ < columns(); ++column_) writeEmptyCell();
        w_.writeEndElement();  // w:tr
        column_ = -1;
    }

    // The rows after the last that holds text are those a merged cell reaches down through.
    void closeTable() {
        closeRow();
        // first is the table's row count, so rows up to it are written even when no paragraph
        // reaches them.
        for (++row_; row_ < tables_.at(table_).first; ++row_) writeEmptyRow();
        w_.writeEndElement();  // w:tbl
    }

    void writeParagraph(const Block& block, qsizetype start, qsizetype end) {
        w_.writeStartElement("w:p");
        int skip = 0;
        if (block.listLevel >= 0) {
            writeListProperties(block);
            // The marker comes from the list definition instead.
            skip = std::min(block.markerLength, static_cast<int>(end - start));
        }
        // Runs are taken from after the skipped marker up to the end of the paragraph; the newline
        // is left out.
        const int from = static_cast<int>(start) + skip;
        for (const Run& run : text_.runs(from, static_cast<int>(end) - from)) writeRun(run);
        w_.writeEndElement();  // w:p
    }

    // Bullets always use numId 1, and ordered items take the numId that numberedList picks.
    // Setting part_.numbered makes the package carry the numbering part.
    void writeListProperties(const Block& block) {
        w_.writeStartElement("w:pPr");
        w_.writeStartElement("w:numPr");
        writeEmpty(w_, "w:ilvl", {{"w:val", QString::number(block.listLevel)}});
        writeEmpty(w_, "w:numId", {{"w:val", block.ordered ? QString::number(numberedList(block)) : QStringLiteral("1")}});
        w_.writeEndElement();
        w_.writeEndElement();
        part_.numbered = true;
    }

    // The numId of a numbered item: the list before it goes on while the item shows the number
    // that list gives it next; otherwise a list of its own begins, counting from the numbers the
    // next item of each level shows.
    int numberedList(const Block& block) {
        // Levels outside 0 to 8 are clamped to the nine levels that numberingPart defines.
        const size_t level = static_cast<size_t>(std::clamp(block.listLevel, 0, 8));
        // Example: with next_ all 1 and numId_ 2, items numbered 1 and 2 at level 0 stay in numId
        // 2. An item numbered 5 then differs from next_[0] = 3, so {5,1,...} is recorded as numId
        // 3 and next_[0] becomes 6. A negative block.number never restarts and takes the next
        // number in sequence.
        if (block.number >= 0 && block.number != next_[level]) {
            std::array<int, 9> starts = next_;
            starts[level] = block.number;
            part_.restarts.push_back(starts);
            numId_ = static_cast<int>(part_.restarts.size()) + 2;
            next_ = starts;
        }
        next_[level] = (block.number >= 0 ? block.number : next_[level]) + 1;
        // Each item resets all deeper levels to 1, so a sublist after it starts again at 1.
        for (size_t deeper = level + 1; deeper < next_.size(); ++deeper) next_[deeper] = 1;
        return numId_;
    }

    void writeRun(const Run& run) {
        QString segment = chars_.mid(run.location, run.length);
        // Carriage returns are dropped, so a \r\n ending leaves no stray character, and a run left
        // empty writes nothing.
        segment.remove(QChar('\r'));
        if (segment.isEmpty()) return;
        if (run.attributes.picture) {
            // Each character of a picture run stands for one copy of its picture, written as an
            // inline run of its own.
            for (qsizetype i = 0; i < segment.size(); ++i) addPicture(run.attributes.picture);
            return;
        }
        const bool linked = run.attributes.link.has_value();
        if (linked) startHyperlink(run.attributes.link->value);
        w_.writeStartElement("w:r");
        writeRunProperties(w_, run.attributes);
        writeRunText(w_, segment);
        w_.writeEndElement();
        if (linked) w_.writeEndElement();  // w:hyperlink
    }

    void addPicture(const std::shared_ptr<const Picture>& picture) {
        // Ids run from rId1000 in order of appearance. documentRelationships and packageEntries
        // recompute the same id and file name from the picture's index.
        QString id = QString("rId%1").arg(1000 + part_.pictures.size());
        writePicture(w_, *picture, id, static_cast<int>(part_.pictures.size()) + 1);
        part_.pictures.push_back(picture);
    }

    // Runs linking to the same target share its relationship.
    void startHyperlink(const std::string& target) {
        // The id comes from the number of targets already known: the first target is rId100 and
        // the second rId101. A repeated target finds its existing id and adds no relationship.
        auto [it, added] = linkIds_.try_emplace(target, QString("rId%1").arg(100 + linkIds_.size()));
        if (added) part_.links.emplace_back(it->second, it->first);
        w_.writeStartElement("w:hyperlink");
        w_.writeAttribute("r:id", it->second);
    }

    QXmlStreamWriter& w_;
    DocumentPart& part_;
    const AttributedString& text_;
    const QString& chars_;
    const std::map<int, std::pair<int, int>> tables_;
    std::map<std::string, QString> linkIds_;
    // -1 means no table, row or cell is open.
    int table_ = -1, row_ = -1, column_ = -1;
    const std::map<int, std::vector<CellMerge>> merges_;
    MergedCells merged_;
    std::vector<const CellMerge*> rowCells_;  // the merged cell that covers each column of the row
    // 2 is the numId of the decimal list while no restart has been needed.
    int numId_ = 2;
    std::array<int, 9> next_{1, 1, 1, 1, 1, 1, 1, 1, 1};  // the number the next item of each level shows
};

DocumentPart documentPart(const AttributedString& text) {
    DocumentPart part;
    // The body is written from the cleaned copy, so run locations and paragraph ranges are those
    // of the cleaned text.
    const AttributedString clean = withoutXMLForbiddenCharacters(text);
    {
        QXmlStreamWriter w(&part.xml);
        writeDocumentStart(w);
        // Writing the body fills part's numbering flag, restarts, pictures and links, which
        // documentRelationships and packageEntries read afterwards.
        DocumentBodyWriter(w, part, clean).write();
        writeSectionProperties(w);
        w.writeEndElement();  // w:body
        w.writeEndElement();  // w:document
        w.writeEndDocument();
    }
    return part;
}

// word/_rels/document.xml.rels: the styles, the numbering where lists use it, each picture and
// each link target.
QByteArray documentRelationships(const DocumentPart& part) {
    QByteArray rels;
    {
        QXmlStreamWriter w(&rels);
        w.writeStartDocument("1.0", true);
        w.writeStartElement("Relationships");
        w.writeDefaultNamespace("http://schemas.openxmlformats.org/package/2006/relationships");
        auto relationship = [&](const QString& id, const QString& type, const QString& target) {
            writeEmpty(w, "Relationship", {{"Id", id}, {"Type", type}, {"Target", target}});
        };
        // rId1 and rId2 are fixed for styles and numbering, and the numbering relationship exists
        // only when a list was written. Link targets are external and stripped of XML-forbidden
        // characters, like the text.
        relationship("rId1", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles", "styles.xml");
        if (part.numbered) relationship("rId2", numberingType, "numbering.xml");
        for (size_t i = 0; i < part.pictures.size(); ++i)
            relationship(QString("rId%1").arg(1000 + i), imageType, QString::fromStdString("media/" + pictureName(*part.pictures[i], i)));
        for (const auto& [id, target] : part.links)
            writeEmpty(w, "Relationship", {{"Id", id}, {"Type", hyperlinkType},
                                           {"Target", removingXMLForbiddenCharacters(QString::fromStdString(target))},
                                           {"TargetMode", "External"}});
        w.writeEndElement();
        w.writeEndDocument();
    }
    return rels;
}

std::vector<zip::ZipEntry> packageEntries(const DocumentPart& part) {
    auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    auto qbytes = [](const QByteArray& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    std::vector<zip::ZipEntry> entries;
    // The content types and the two relationship parts describe the parts after them.
    // numbering.xml and the media files are added under the same conditions as their declarations
    // and relationships, and under the names those point to.
    entries.push_back({"[Content_Types].xml", bytes(contentTypes(part.numbered))});
    entries.push_back({"_rels/.rels", bytes(packageRelationships)});
    entries.push_back({"word/document.xml", qbytes(part.xml)});
    entries.push_back({"word/_rels/document.xml.rels", qbytes(documentRelationships(part))});
    entries.push_back({"word/styles.xml", bytes(styles())});
    if (part.numbered) entries.push_back({"word/numbering.xml", bytes(numberingPart(part.restarts))});
    for (size_t i = 0; i < part.pictures.size(); ++i)
        entries.push_back({"word/media/" + pictureName(*part.pictures[i], i), part.pictures[i]->bytes});
    return entries;
}

}  // namespace

// Builds the whole package, pictures included, in memory before zipping it.
std::vector<uint8_t> writeDOCX(const AttributedString& text) { return zip::writeZIP(packageEntries(documentPart(text))); }

namespace {

// Hands what the XML writer writes on to a sink a block at a time, up to a limit. A failure of
// the sink is kept for the caller to throw, rather than thrown through the XML writer.
class SinkDevice final : public QIODevice {
public:
    // Opening unbuffered in the constructor lets each write the XML writer makes reach writeData
    // at once.
    SinkDevice(ByteSink& sink, int64_t limit) : sink_(sink), limit_(limit) { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
    // Throws what the sink threw, once the writer has stopped.
    void rethrowFailure() const {
        if (failure_) std::rethrow_exception(failure_);
    }
    void flushBlock() {
        if (!failure_ && !block_.empty()) pass();
        rethrowFailure();
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
        if (failure_) return -1;
        // written_ counts every byte offered. With a limit of 1000 and 990 bytes written, a
        // 20-byte write makes 1010, stores a beyondLimit error and returns -1. From then on every
        // write returns -1.
        if ((written_ += size) > limit_) {
            failure_ = std::make_exception_ptr(ConversionError::beyondLimit(
                "The document's text expands to more than " + formatByteCount(limit_) + " \u2014 refusing to continue."));
            return -1;
        }
        block_.insert(block_.end(), data, data + size);
        // Bytes collect until the block reaches 65536 and then go to the sink together. A sink
        // exception caught in pass makes this write fail as well.
        if (block_.size() >= 1 << 16) pass();
        return failure_ ? -1 : size;
    }

private:
    // The sink's exception is stored rather than let through the XML writer, and the block is
    // cleared either way.
    void pass() {
        try {
            sink_.write(block_);
        } catch (...) {
            failure_ = std::current_exception();
        }
        block_.clear();
    }
    ByteSink& sink_;
    const int64_t limit_;
    int64_t written_ = 0;
    std::vector<uint8_t> block_;
    std::exception_ptr failure_;
};

// A plain paragraph as DocumentBodyWriter writes it: one run, without what XML forbids and
// without carriage returns, or none when nothing is left.
void writePlainParagraph(QXmlStreamWriter& w, std::string_view line, const Attributes& attributes) {
    // Follows withoutXMLForbiddenCharacters and writeRun for a single run: form feeds are kept for
    // page breaks and carriage returns dropped.
    QStringList pieces = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())).split(QChar('\f'));
    for (QString& piece : pieces) piece = removingXMLForbiddenCharacters(piece);
    QString segment = pieces.join(QChar('\f'));
    segment.remove(QChar('\r'));
    w.writeStartElement("w:p");
    if (!segment.isEmpty()) {
        w.writeStartElement("w:r");
        writeRunProperties(w, attributes);
        writeRunText(w, segment);
        w.writeEndElement();
    }
    w.writeEndElement();
}

void writePlainDocumentPart(ByteSink& sink, std::string_view utf8, const Attributes& attributes, int64_t maxBytes) {
    SinkDevice device(sink, maxBytes);
    QXmlStreamWriter w(&device);
    writeDocumentStart(w);
    for (size_t start = 0;;) {
        // find gives npos when no newline is left, and min turns that into the end of the text, so
        // the last line is written and the loop stops. Empty text gives one empty paragraph.
        const size_t end = std::min(utf8.find('\n', start), utf8.size());
        writePlainParagraph(w, utf8.substr(start, end - start), attributes);
        // Checking after each paragraph stops at the first sink failure or limit overrun instead
        // of rendering the rest.
        device.rethrowFailure();
        if (end == utf8.size()) break;
        start = end + 1;
    }
    writeSectionProperties(w);
    w.writeEndElement();  // w:body
    w.writeEndElement();  // w:document
    w.writeEndDocument();
    // The last partial block reaches the sink only once the document is closed; a failure in
    // passing it is thrown here.
    device.flushBlock();
}

struct OutputFile {
    int fd = -1;
    // An existing file is truncated, and 0666 is narrowed by the process umask. Failing to open
    // throws filesystem_error carrying errno.
    explicit OutputFile(const std::filesystem::path& path) : fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {
        if (fd < 0) throw std::filesystem::filesystem_error("cannot write file", path, std::error_code(errno, std::generic_category()));
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Closes only a descriptor still held, so one that writePlainDOCX has already closed is not
    // closed twice.
    ~OutputFile() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

void writePlainDOCX(std::string_view utf8, const Attributes& attributes, const std::filesystem::path& file,
                    int64_t maxDocumentBytes) {
    // output is declared before the ZipWriter, so its descriptor outlives the writer that writes
    // through it.
    OutputFile output(file);
    zip::ZipWriter writer(output.fd, file);
    // Every entry gets this one timestamp.
    const auto now = zip::dosTimestamp(std::chrono::system_clock::now());
    // A plain text's package: no lists, pictures or links; its document part made as it is packed.
    for (const zip::ZipEntry& entry : packageEntries(DocumentPart{})) {
        // The empty document part from DocumentPart{} is replaced by the streamed one; every other
        // entry is written from its bytes.
        if (entry.name == "word/document.xml")
            writer.addFileWritten(entry.name, now, [&](ByteSink& sink) { writePlainDocumentPart(sink, utf8, attributes, maxDocumentBytes); });
        else
            writer.addFile(entry.name, entry.data, now, true);
    }
    writer.finish();
    // close is called here so that its error is reported. exchange sets fd to -1 first, so the
    // destructor does not close it again.
    if (::close(std::exchange(output.fd, -1)) != 0)
        throw std::filesystem::filesystem_error("cannot write file", file, std::error_code(errno, std::generic_category()));
}

}  // namespace calvoro::text
