/*
 * Builds rich text as UTF-16 characters with attribute runs: each append either lengthens the last
 * run, when its attributes are equal, or starts a new one, so runs stay in order, non-empty and
 * end to end, and lookups find a position's run by binary search on run ends. Paragraph blocks sit
 * in a map keyed by paragraph index, which is counted by line feeds. Picture type and pixel size
 * are read from header bytes, and table sizes and merged cells are gathered from paragraph blocks.
 * MergedCells keeps a cursor and a list of open merges, so its rows must be asked for in
 * increasing order.
 */
#include "platform/text/attributed_string.h"

#include <algorithm>
#include <tuple>

namespace calvoro::text {

Font systemFont(double pointSize) {
    Font f;
    f.pointSize = pointSize;
    f.family = systemFontFamily;
    return f;
}

Font monospacedSystemFont(double pointSize) {
    Font f;
    f.pointSize = pointSize;
    f.monospace = true;
    f.family = monospacedFontFamily;
    return f;
}

// Matches substrings of the trimmed, lowercased name, so "DejaVu Sans Mono" matches "mono" and
// "Fira Code" matches "code"; "fixed" and "fixedsys" must match whole.
bool isMonospacedFamily(const QString& family) {
    const QString f = family.trimmed().toLower();
    static const char* const parts[] = {"mono", "courier", "consola", "console", "menlo", "monaco", "code", "typewriter"};
    for (const char* part : parts)
        if (f.contains(QLatin1String(part))) return true;
    return f == QLatin1String("fixed") || f == QLatin1String("fixedsys");
}

AttributedString AttributedString::plain(std::string_view utf8, const Attributes& attributes) {
    AttributedString s;
    s.append(utf8, attributes);
    return s;
}

void AttributedString::append(std::string_view utf8, const Attributes& attributes) {
    append(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())), attributes);
}

void AttributedString::append(const QString& characters, const Attributes& attributes) {
    // Returning here means no zero-length run is ever pushed, which the binary searches over run
    // ends rely on.
    if (characters.isEmpty()) return;
    int location = length();
    characters_.append(characters);
    // Only line feeds are counted, so a carriage return does not end a paragraph for
    // paragraphCount or setBlock.
    lineFeeds_ += static_cast<int>(characters.count(QChar('\n')));
    // Appending "ab" then "cd" with equal attributes leaves one run {0, 4}, which keeps
    // neighbouring runs different.
    if (!runs_.empty() && runs_.back().attributes == attributes) {
        runs_.back().length += static_cast<int>(characters.size());
    } else {
        runs_.push_back(Run{location, static_cast<int>(characters.size()), attributes});
    }
}

std::string AttributedString::plainText() const {
    // A picture's placeholder has no text of its own.
    if (!characters_.contains(QChar(attachmentCharacter))) return characters_.toStdString();
    return QString(characters_).remove(QChar(attachmentCharacter)).toStdString();
}

std::vector<Run> AttributedString::runs(int location, int len) const {
    std::vector<Run> out;
    int end = location + len;
    // Finds the first run whose end lies past location, which is the run holding it: with runs
    // {0,3} and {3,4}, location 3 lands on the second run. Each run is then clipped to [location,
    // end), and empty pieces are dropped.
    auto it = std::upper_bound(runs_.begin(), runs_.end(), location, [](int pos, const Run& r) { return pos < r.location + r.length; });
    for (; it != runs_.end() && it->location < end; ++it) {
        int s = std::max(it->location, location), e = std::min(it->location + it->length, end);
        if (e > s) out.push_back(Run{s, e - s, it->attributes});
    }
    return out;
}

const Attributes* AttributedString::attributesAt(int position) const {
    if (position < 0 || position >= length()) return nullptr;
    auto it = std::upper_bound(runs_.begin(), runs_.end(), position, [](int pos, const Run& r) { return pos < r.location + r.length; });
    return it == runs_.end() ? nullptr : &it->attributes;
}

void AttributedString::setBlock(int paragraph, const Block& block) {
    // A default Block is erased rather than stored, so block() gives null for any paragraph
    // outside lists and tables.
    if (block == Block{}) blocks_.erase(paragraph);
    else blocks_[paragraph] = block;
}

const Block* AttributedString::block(int paragraph) const {
    auto it = blocks_.find(paragraph);
    return it == blocks_.end() ? nullptr : &it->second;
}

std::optional<std::string> pictureMimeType(const std::vector<uint8_t>& bytes) {
    static const uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // PNG is recognised by its eight-byte signature, and JPEG by the FF D8 FF that opens its first
    // marker.
    if (bytes.size() > 8 && std::equal(png, png + 8, bytes.begin())) return "image/png";
    if (bytes.size() > 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return "image/jpeg";
    return std::nullopt;
}

namespace {

uint32_t bigEndian(const std::vector<uint8_t>& b, size_t at, int bytes) {
    uint32_t v = 0;
    // Reads `bytes` bytes, most significant first: 0x01, 0x2C gives 300.
    for (int i = 0; i < bytes; ++i) v = v << 8 | b[at + static_cast<size_t>(i)];
    return v;
}

// Pixel width and height from a PNG header or a JPEG frame header; zeros when not found. Read
// here rather than by an image reader, which would bring the GUI library to every conversion.
std::pair<uint32_t, uint32_t> pixelSize(const std::vector<uint8_t>& b) {
    // After the signature, the IHDR chunk holds the width at offset 16 and the height at offset
    // 20.
    if (b.size() >= 24 && b[0] == 0x89 && b[1] == 'P') return {bigEndian(b, 16, 4), bigEndian(b, 20, 4)};
    // The JPEG walk starts past the two-byte start marker, and each segment must begin with 0xFF.
    // Repeated 0xFF bytes are fill and are stepped over one at a time.
    for (size_t i = 2; i + 9 < b.size();) {
        if (b[i] != 0xFF) return {0, 0};
        uint8_t marker = b[i + 1];
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        // Start-of-frame markers run from C0 to CF, leaving out C4, C8 and CC. Their header gives
        // the length, then the precision, then the height at i+5 and the width at i+7.
        bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) return {bigEndian(b, i + 7, 2), bigEndian(b, i + 5, 2)};
        // The start marker, restart markers and TEM carry no length field, so only their two bytes
        // are skipped.
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            i += 2;
            continue;
        }
        // Any other segment is skipped by its length, which counts its own two bytes.
        i += 2 + bigEndian(b, i + 2, 2);
    }
    return {0, 0};
}

}  // namespace

void completePictureSize(Picture& picture) {
    if (picture.width > 0 && picture.height > 0) return;
    auto [width, height] = pixelSize(picture.bytes);
    // One pixel at 96 per inch is 0.75 points, so 200 px becomes 150 pt; an unknown size becomes
    // 72 pt, one inch.
    picture.width = width > 0 ? width * 0.75 : 72;
    picture.height = height > 0 ? height * 0.75 : 72;
}

std::map<int, std::pair<int, int>> tableSizes(const AttributedString& text) {
    std::map<int, std::pair<int, int>> sizes;
    for (int p = 0; p < text.paragraphCount(); ++p)
        if (const Block* b = text.block(p); b && b->table >= 0) {
            auto& [rows, columns] = sizes[b->table];
            // A cell at row 2 with rowSpan 2 makes the table at least 4 rows tall.
            rows = std::max(rows, b->row + b->rowSpan);
            columns = std::max(columns, b->column + b->columnSpan);
        }
    return sizes;
}

void applyCellMerges(AttributedString& text, const std::vector<CellMerge>& merges) {
    if (merges.empty()) return;
    std::map<std::tuple<int, int, int>, const CellMerge*> byCell;
    for (const CellMerge& m : merges)
        if (m.rowSpan > 1 || m.columnSpan > 1) byCell[{m.table, m.row, m.column}] = &m;
    for (int p = 0; p < text.paragraphCount(); ++p) {
        const Block* b = text.block(p);
        if (!b || b->table < 0) continue;
        auto it = byCell.find({b->table, b->row, b->column});
        if (it == byCell.end()) continue;
        Block merged = *b;
        merged.rowSpan = it->second->rowSpan;
        merged.columnSpan = it->second->columnSpan;
        text.setBlock(p, merged);
    }
}

std::map<int, std::vector<CellMerge>> mergedCells(const AttributedString& text) {
    std::map<int, std::vector<CellMerge>> merges;
    for (int p = 0; p < text.paragraphCount(); ++p) {
        const Block* b = text.block(p);
        if (!b || b->table < 0 || (b->rowSpan == 1 && b->columnSpan == 1)) continue;
        auto& table = merges[b->table];
        // Every paragraph of a merged cell carries its spans; the cell is counted once.
        if (!table.empty() && table.back().row == b->row && table.back().column == b->column) continue;
        table.push_back(CellMerge{b->table, b->row, b->column, b->rowSpan, b->columnSpan});
    }
    return merges;
}

MergedCells::MergedCells(std::vector<CellMerge> merges) : merges_(std::move(merges)) {
    // The sort is by row, then column, which lets row() move its cursor only forward.
    std::stable_sort(merges_.begin(), merges_.end(), [](const CellMerge& a, const CellMerge& b) {
        return std::tie(a.row, a.column) < std::tie(b.row, b.column);
    });
}

std::vector<const CellMerge*> MergedCells::row(int row, int columns) {
    // A merge at row 1 with rowSpan 2 stays open through row 2 and is dropped at row 3.
    std::erase_if(open_, [row](const CellMerge* m) { return m->row + m->rowSpan <= row; });
    for (; next_ < merges_.size() && merges_[next_].row <= row; ++next_)
        if (merges_[next_].row + merges_[next_].rowSpan > row) open_.push_back(&merges_[next_]);
    std::vector<const CellMerge*> cells(static_cast<size_t>(std::max(columns, 0)), nullptr);
    // The first open merge covering a column claims it, and columns past `columns` are cut off. A
    // merge at column 0 with columnSpan 2 gives [m, m, null] for three columns.
    for (const CellMerge* m : open_)
        for (int c = m->column; c < std::min(m->column + m->columnSpan, columns); ++c)
            if (!cells[static_cast<size_t>(c)]) cells[static_cast<size_t>(c)] = m;
    return cells;
}

int markerNumber(const QString& marker) {
    // A marker of several levels ("2.3.") ends with its own level's number.
    qsizetype end = marker.size();
    while (end > 0 && !marker[end - 1].isDigit()) --end;
    qsizetype begin = end;
    while (begin > 0 && end - begin < 9 && marker[begin - 1] >= QLatin1Char('0') && marker[begin - 1] <= QLatin1Char('9')) --begin;
    return end > begin ? marker.mid(begin, end - begin).toInt() : -1;
}

QString listMarker(int level, bool ordered, int number) {
    if (ordered) return QString::number(number) + QLatin1Char('.');
    static const char16_t bullets[] = {0x2022, 0x25E6, 0x25AA};
    // Bullets cycle every three levels, so level 3 shows "•" again.
    return QString(QChar(bullets[std::max(level, 0) % 3]));
}

QString listItemPrefix(int level, bool ordered, int number) {
    // Level 1, ordered, number 3 gives "\t3.\t": four units, the item's markerLength.
    return QString(std::max(level, 0), QChar('\t')) + listMarker(level, ordered, number) + QLatin1Char('\t');
}

}  // namespace calvoro::text
