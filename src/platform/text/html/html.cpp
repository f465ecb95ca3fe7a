#include "platform/text/html/html.h"

#include <QFont>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextList>
#include <QTextTable>
#include <QUrl>

#include <cmath>
#include <map>

#include "core/conversion_error.h"
#include "core/font_families.h"
#include "platform/qt/main_thread.h"

namespace calvoro::text {

namespace {

const char* readerStyleSheet =
    "body{font-size:12pt}"
    "h1{font-size:24pt;font-weight:bold}"
    "h2{font-size:18pt;font-weight:bold}"
    "h3{font-size:14.04pt;font-weight:bold}"
    "code,pre,tt{font-family:monospace}";

// The families a run names, then the program's own (which stands in for a family this machine
// lacks) and the fallbacks the printers name for the scripts it lacks.
QStringList withFallbacks(QStringList families, bool monospace) {
    const QString own = QString::fromUtf8(monospace ? monospacedFontFamily : systemFontFamily);
    if (!families.contains(own)) families << own;
    for (const char* f : monospace ? fonts::monospaceFallbacks : fonts::sansFallbacks) families << QString::fromUtf8(f);
    return families;
}

QFont defaultFont() {
    QFont font;
    font.setFamilies(withFallbacks({QString::fromUtf8(systemFontFamily)}, false));
    font.setPointSizeF(12);
    return font;
}

Attributes attributesOf(const QTextCharFormat& format, const QFont& defaultFont) {
    Font font;
    font.pointSize = format.fontPointSize() > 0 ? format.fontPointSize() : defaultFont.pointSizeF();
    font.bold = format.fontWeight() > QFont::Medium;
    font.italic = format.fontItalic();
    QStringList families = format.fontFamilies().toStringList();
    if (families.isEmpty()) families = defaultFont.families();
    if (!families.isEmpty()) font.family = families.front().toStdString();
    font.monospace = format.fontFixedPitch();
    for (const auto& f : families) font.monospace = font.monospace || isMonospacedFamily(f);
    Attributes a;
    a.font = font;
    if (format.foreground().style() != Qt::NoBrush) {
        QColor c = format.foreground().color();
        a.foreground = Color{uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()), uint8_t(c.alpha())};
    }
    if (format.isAnchor() && !format.anchorHref().isEmpty()) {
        QUrl url(format.anchorHref());
        if (url.isValid()) a.link = Link{Link::Kind::url, url.toString(QUrl::FullyEncoded).toStdString()};
        else a.link = Link{Link::Kind::string, format.anchorHref().toStdString()};
    }
    return a;
}

QString cleaned(QString s) {
    // Line separators from <br> become line feeds; object placeholders (images) carry no text.
    s.replace(QChar(0x2028), QChar('\n'));
    s.replace(QChar(0x2029), QChar('\n'));
    s.remove(QChar(0xFFFC));
    return s;
}

}  // namespace

void applyReaderDefaults(QTextDocument& document) {
    document.setDefaultFont(defaultFont());
    document.setDefaultStyleSheet(QString::fromUtf8(readerStyleSheet));
}

namespace {

// A picture named by a data: URL of a PNG or JPEG, or nothing.
std::shared_ptr<const Picture> pictureOf(const QTextImageFormat& format) {
    QString name = format.name();
    if (!name.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) return {};
    qsizetype comma = name.indexOf(',');
    if (comma < 0 || !name.left(comma).endsWith(QLatin1String(";base64"), Qt::CaseInsensitive)) return {};
    QByteArray bytes = QByteArray::fromBase64(name.mid(comma + 1).toLatin1());
    auto picture = std::make_shared<Picture>();
    picture->bytes.assign(bytes.begin(), bytes.end());
    auto type = pictureMimeType(picture->bytes);
    if (!type) return {};
    picture->mimeType = *type;
    // Pixels of the page are 3/4 of a point.
    picture->width = format.width() * 0.75;
    picture->height = format.height() * 0.75;
    completePictureSize(*picture);
    return picture;
}

bool orderedStyle(QTextListFormat::Style style) {
    return style != QTextListFormat::ListDisc && style != QTextListFormat::ListCircle && style != QTextListFormat::ListSquare;
}

}  // namespace

AttributedString fromTextDocument(const QTextDocument& document) {
    AttributedString out;
    QFont defaultFont = document.defaultFont();
    Attributes last;
    bool first = true;
    std::map<const QTextTable*, int> tables;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (!first) out.append(QStringLiteral("\n"), last);  // the paragraph end takes its paragraph's look
        first = false;
        last = attributesOf(block.charFormat(), defaultFont);
        Block info;
        if (QTextTable* table = QTextCursor(block).currentTable()) {
            auto [it, added] = tables.try_emplace(table, static_cast<int>(tables.size()));
            QTextTableCell cell = table->cellAt(block.position());
            info.table = it->second;
            info.row = cell.row();
            info.column = cell.column();
            info.rowSpan = std::max(cell.rowSpan(), 1);
            info.columnSpan = std::max(cell.columnSpan(), 1);
        }
        if (QTextList* list = block.textList()) {
            info.listLevel = std::max(list->format().indent() - 1, 0);
            const auto style = list->format().style();
            info.ordered = orderedStyle(style);
            // A list counted in letters or roman numerals keeps them (a., iv.), not only their count.
            const bool lettered = style == QTextListFormat::ListLowerAlpha || style == QTextListFormat::ListUpperAlpha ||
                                  style == QTextListFormat::ListLowerRoman || style == QTextListFormat::ListUpperRoman;
            if (info.ordered) info.number = list->itemNumber(block) + 1;
            QString prefix = lettered ? QString(info.listLevel, QChar('\t')) + list->itemText(block) + QLatin1Char('\t')
                                      : listItemPrefix(info.listLevel, info.ordered, list->itemNumber(block) + 1);
            info.markerLength = static_cast<int>(prefix.size());
            out.append(prefix, last);
        }
        out.setBlock(info);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            last = attributesOf(fragment.charFormat(), defaultFont);
            if (fragment.charFormat().isImageFormat()) {
                if (auto picture = pictureOf(fragment.charFormat().toImageFormat())) {
                    Attributes a = last;
                    a.picture = std::move(picture);
                    out.append(QString(QChar(attachmentCharacter)), a);
                }
                continue;
            }
            out.append(cleaned(fragment.text()), last);
        }
    }
    return out;
}

namespace {

QTextCharFormat charFormatOf(const Attributes& a) {
    QTextCharFormat format;
    if (a.font) {
        format.setFontPointSize(a.font->pointSize);
        format.setFontWeight(a.font->bold ? QFont::Bold : QFont::Normal);
        format.setFontItalic(a.font->italic);
        QString family = QString::fromStdString(a.font->family);
        if (family.isEmpty()) family = QString::fromUtf8(a.font->monospace ? monospacedFontFamily : systemFontFamily);
        QStringList families{family};
        if (a.font->monospace && !isMonospacedFamily(family)) families << QStringLiteral("monospace");
        format.setFontFamilies(withFallbacks(families, a.font->monospace));
        format.setFontFixedPitch(a.font->monospace);
    }
    if (a.foreground) format.setForeground(QColor(a.foreground->red, a.foreground->green, a.foreground->blue, a.foreground->alpha));
    if (a.link) {
        format.setAnchor(true);
        format.setAnchorHref(QString::fromStdString(a.link->value));
    }
    return format;
}

// A picture as an image that names itself by a data: URL, so the page stays one file.
QTextImageFormat imageFormatOf(const Picture& picture) {
    QTextImageFormat format;
    QByteArray bytes(reinterpret_cast<const char*>(picture.bytes.data()), static_cast<qsizetype>(picture.bytes.size()));
    format.setName(QStringLiteral("data:") + QString::fromStdString(picture.mimeType) + QStringLiteral(";base64,") +
                   QString::fromLatin1(bytes.toBase64()));
    // CSS pixels are 3/4 of a point; HTML sizes are whole pixels.
    if (picture.width > 0 && picture.height > 0) {
        format.setWidth(std::max(1.0, std::round(picture.width * 4 / 3)));
        format.setHeight(std::max(1.0, std::round(picture.height * 4 / 3)));
    }
    return format;
}

QTextListFormat::Style listStyle(int level, bool ordered) {
    if (ordered) return QTextListFormat::ListDecimal;
    static const QTextListFormat::Style bullets[] = {QTextListFormat::ListDisc, QTextListFormat::ListCircle, QTextListFormat::ListSquare};
    return bullets[level % 3];
}

}  // namespace

WrittenDocument fillTextDocument(const AttributedString& text, QTextDocument& document) {
    document.setDefaultFont(defaultFont());
    QTextCursor cursor(&document);
    const QString& chars = text.characters();
    const auto tables = tableSizes(text);
    QTextTable* table = nullptr;
    int tableId = -1;
    struct OpenList {
        QTextList* list = nullptr;
        int next = 1;  // the number its next item shows
    };
    std::vector<OpenList> lists;  // the open list of each level
    WrittenDocument written;
    bool fresh = true;            // the cursor stands in an empty block that the next paragraph may take
    qsizetype start = 0;
    for (int paragraph = 0;; ++paragraph) {
        qsizetype end = chars.indexOf(QChar('\n'), start);
        if (end < 0) end = chars.size();
        const Block block = text.block(paragraph) ? *text.block(paragraph) : Block{};
        const Attributes* first = text.attributesAt(static_cast<int>(start));
        QTextCharFormat paragraphFormat = first ? charFormatOf(*first) : QTextCharFormat();
        if (block.table != tableId) {
            if (table) {
                cursor.movePosition(QTextCursor::End);
                fresh = true;
            }
            table = nullptr;
            tableId = block.table;
            if (tableId >= 0) {
                QTextTableFormat format;
                format.setBorder(1);
                format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
                format.setBorderCollapse(true);
                format.setCellSpacing(0);
                format.setCellPadding(4);
                auto [rows, columns] = tables.at(tableId);
                table = cursor.insertTable(rows, columns, format);
                written.tables.push_back(tableId);
            }
            lists.clear();
        }
        if (table) {
            QTextTableCell cell = table->cellAt(block.row, block.column);
            bool empty = cell.firstPosition() == cell.lastPosition();
            cursor = cell.lastCursorPosition();
            if (!empty) cursor.insertBlock(QTextBlockFormat(), paragraphFormat);
        } else {
            if (!fresh) cursor.insertBlock(QTextBlockFormat(), paragraphFormat);
            fresh = false;
        }
        cursor.setBlockCharFormat(paragraphFormat);
        int skip = 0;
        if (block.listLevel >= 0) {
            size_t level = static_cast<size_t>(block.listLevel);
            lists.resize(level + 1);
            OpenList& open = lists[level];
            // An item whose number does not follow the one before begins a list of its own.
            const bool follows = !block.ordered || block.number < 0 || block.number == open.next;
            if (open.list && open.list->format().style() == listStyle(block.listLevel, block.ordered) && follows) {
                open.list->add(cursor.block());
            } else {
                QTextListFormat format;
                format.setStyle(listStyle(block.listLevel, block.ordered));
                format.setIndent(block.listLevel + 1);
                open.list = cursor.createList(format);
                open.next = block.number < 0 ? 1 : block.number;
                if (block.ordered) written.listStarts.push_back(open.next);
            }
            ++open.next;
            skip = block.markerLength;
        } else if (!table || block.table < 0) {
            lists.clear();
        }
        const int from = static_cast<int>(start) + std::min(skip, static_cast<int>(end - start));
        for (const Run& run : text.runs(from, static_cast<int>(end) - from)) {
            QString piece = chars.mid(run.location, run.length);
            if (run.attributes.picture) {
                for (qsizetype i = 0; i < piece.size(); ++i) cursor.insertImage(imageFormatOf(*run.attributes.picture));
                continue;
            }
            piece.remove(QChar(attachmentCharacter));
            if (!piece.isEmpty()) cursor.insertText(piece, charFormatOf(run.attributes));
        }
        if (end >= chars.size()) break;
        start = end + 1;
    }
    return written;
}

namespace {

// The writer's tables and lists in the markup of today's HTML: spacing, padding and marker types
// as styles, every cell ruled.
QString withCurrentTableAndListMarkup(QString html) {
    static const QRegularExpression spacing(QStringLiteral(R"re( cell(?:spacing|padding)="[0-9]*")re"));
    static const QRegularExpression listType(QStringLiteral(R"re(<(ul|ol) type="(disc|circle|square)" style=")re"));
    static const QRegularExpression cell(QStringLiteral(R"re(<td((?: (?:row|col)span="[0-9]+")*)>)re"));
    html.remove(spacing);
    html.replace(listType, QStringLiteral(R"(<\1 style="list-style-type:\2; )"));
    html.replace(cell, QStringLiteral(R"(<td\1 style="border:1px solid #000000; padding:4px;">)"));
    return html;
}

// The text document lays a table out anew at each merge of its cells, which takes time growing
// with the square of a table's merged cells: tables are written whole, then each merged cell is
// given its spans and the empty cells it covers are left out. A covered cell that holds text stays.
QString withMergedCells(const QString& html, const AttributedString& text, const std::vector<int>& tables) {
    const auto merges = mergedCells(text);
    const auto sizes = tableSizes(text);
    QString out;
    out.reserve(html.size());
    qsizetype from = 0, next = 0;
    for (int id : tables) {
        const qsizetype start = html.indexOf(QLatin1String("<table"), next), end = html.indexOf(QLatin1String("</table>"), start);
        if (start < 0 || end < 0) break;
        next = end;
        const auto merged = merges.find(id);
        if (merged == merges.end()) continue;
        MergedCells grid(merged->second);
        const int columns = sizes.at(id).second;
        std::vector<const CellMerge*> cells;
        int row = -1, column = -1;
        for (qsizetype tag = html.indexOf(QLatin1String("<t"), start + 1); tag >= 0 && tag < end; tag = html.indexOf(QLatin1String("<t"), tag + 2)) {
            const QChar kind = html[tag + 2], after = tag + 3 < html.size() ? html[tag + 3] : QChar();
            if (after != QLatin1Char(' ') && after != QLatin1Char('>')) continue;
            if (kind == QLatin1Char('r')) {
                cells = grid.row(++row, columns);
                column = -1;
                continue;
            }
            if (kind != QLatin1Char('d') || ++column >= columns) continue;
            const CellMerge* merge = cells[static_cast<size_t>(column)];
            if (!merge) continue;
            out += QStringView(html).mid(from, tag + 3 - from);
            from = tag + 3;
            if (merge->row == row && merge->column == column) {
                if (merge->columnSpan > 1) out += QStringLiteral(" colspan=\"%1\"").arg(merge->columnSpan);
                if (merge->rowSpan > 1) out += QStringLiteral(" rowspan=\"%1\"").arg(merge->rowSpan);
            } else if (QStringView(html).mid(tag, 9) == QLatin1String("<td></td>")) {
                out.chop(3);
                from = tag + 9;
            }
        }
    }
    out += QStringView(html).mid(from);
    return out;
}

// The text document counts every list from 1 and writes no start: each numbered list, in the
// order the writer opens them, is given its first number.
QString withListStarts(QString html, const std::vector<int>& starts) {
    static const QRegularExpression open(QStringLiteral(R"re(<ol(?=[ >]))re"));
    QString out;
    out.reserve(html.size());
    qsizetype from = 0;
    size_t list = 0;
    for (auto it = open.globalMatch(html); it.hasNext() && list < starts.size(); ++list) {
        const auto match = it.next();
        out += QStringView(html).mid(from, match.capturedEnd() - from);
        if (starts[list] != 1) out += QStringLiteral(" start=\"%1\"").arg(starts[list]);
        from = match.capturedEnd();
    }
    out += QStringView(html).mid(from);
    return out;
}

// Where the tag that begins at `angle` ends: its ">", quoted values skipped; -1 when it does not.
qsizetype tagEnd(const QString& html, qsizetype angle) {
    QChar quote;
    for (qsizetype i = angle + 1; i < html.size(); ++i) {
        const QChar c = html[i];
        if (!quote.isNull()) {
            if (c == quote) quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('>')) {
            return i;
        }
    }
    return -1;
}

// Whether the tag at `angle` is the start tag of the element `name` ("<link", "<link>", "<link/").
bool isStartTag(const QString& html, qsizetype angle, QLatin1String name) {
    const qsizetype after = angle + 1 + name.size();
    if (after >= html.size() || QStringView(html).mid(angle + 1, name.size()).compare(name, Qt::CaseInsensitive) != 0) return false;
    const QChar c = html[after];
    return c.isSpace() || c == QLatin1Char('/') || c == QLatin1Char('>');
}

// The named references browsers read without their ";" (Latin-1's and a few more), with the
// character each stands for.
struct LegacyReference {
    const char* name;
    char16_t character;
};
constexpr LegacyReference legacyReferences[] = {
    {"AElig", 0xC6}, {"AMP", 0x26}, {"Aacute", 0xC1}, {"Acirc", 0xC2}, {"Agrave", 0xC0}, {"Aring", 0xC5}, {"Atilde",
    0xC3}, {"Auml", 0xC4}, {"COPY", 0xA9}, {"Ccedil", 0xC7}, {"ETH", 0xD0}, {"Eacute", 0xC9}, {"Ecirc", 0xCA},
    {"Egrave", 0xC8}, {"Euml", 0xCB}, {"GT", 0x3E}, {"Iacute", 0xCD}, {"Icirc", 0xCE}, {"Igrave", 0xCC}, {"Iuml",
    0xCF}, {"LT", 0x3C}, {"Ntilde", 0xD1}, {"Oacute", 0xD3}, {"Ocirc", 0xD4}, {"Ograve", 0xD2}, {"Oslash", 0xD8},
    {"Otilde", 0xD5}, {"Ouml", 0xD6}, {"QUOT", 0x22}, {"REG", 0xAE}, {"THORN", 0xDE}, {"Uacute", 0xDA}, {"Ucirc",
    0xDB}, {"Ugrave", 0xD9}, {"Uuml", 0xDC}, {"Yacute", 0xDD}, {"aacute", 0xE1}, {"acirc", 0xE2}, {"acute", 0xB4},
    {"aelig", 0xE6}, {"agrave", 0xE0}, {"amp", 0x26}, {"aring", 0xE5}, {"atilde", 0xE3}, {"auml", 0xE4}, {"brvbar",
    0xA6}, {"ccedil", 0xE7}, {"cedil", 0xB8}, {"cent", 0xA2}, {"copy", 0xA9}, {"curren", 0xA4}, {"deg", 0xB0},
    {"divide", 0xF7}, {"eacute", 0xE9}, {"ecirc", 0xEA}, {"egrave", 0xE8}, {"eth", 0xF0}, {"euml", 0xEB}, {"frac12",
    0xBD}, {"frac14", 0xBC}, {"frac34", 0xBE}, {"gt", 0x3E}, {"iacute", 0xED}, {"icirc", 0xEE}, {"iexcl", 0xA1},
    {"igrave", 0xEC}, {"iquest", 0xBF}, {"iuml", 0xEF}, {"laquo", 0xAB}, {"lt", 0x3C}, {"macr", 0xAF}, {"micro",
    0xB5}, {"middot", 0xB7}, {"nbsp", 0xA0}, {"not", 0xAC}, {"ntilde", 0xF1}, {"oacute", 0xF3}, {"ocirc", 0xF4},
    {"ograve", 0xF2}, {"ordf", 0xAA}, {"ordm", 0xBA}, {"oslash", 0xF8}, {"otilde", 0xF5}, {"ouml", 0xF6}, {"para",
    0xB6}, {"plusmn", 0xB1}, {"pound", 0xA3}, {"quot", 0x22}, {"raquo", 0xBB}, {"reg", 0xAE}, {"sect", 0xA7},
    {"shy", 0xAD}, {"sup1", 0xB9}, {"sup2", 0xB2}, {"sup3", 0xB3}, {"szlig", 0xDF}, {"thorn", 0xFE}, {"times",
    0xD7}, {"uacute", 0xFA}, {"ucirc", 0xFB}, {"ugrave", 0xF9}, {"uml", 0xA8}, {"uuml", 0xFC}, {"yacute", 0xFD},
    {"yen", 0xA5}, {"yuml", 0xFF}
};

bool isAsciiDigit(QChar c, bool hex) {
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (hex && ((u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F')));
}

// Browsers read a reference left open, "&copy 2024", "&eacutet" or "&#169 ", as if it were
// closed, where the text document's parser keeps its letters as they stand: each is written
// closed, a named one by its number.
void appendWithReferencesClosed(QStringView text, QString& out) {
    qsizetype from = 0;
    for (qsizetype amp = text.indexOf(u'&'); amp >= 0; amp = text.indexOf(u'&', amp + 1)) {
        qsizetype name = amp + 1;
        if (name < text.size() && text[name] == u'#') {
            const bool hex = name + 1 < text.size() && (text[name + 1] == u'x' || text[name + 1] == u'X');
            const qsizetype digits = name + (hex ? 2 : 1);
            qsizetype end = digits;
            while (end < text.size() && isAsciiDigit(text[end], hex)) ++end;
            if (end == digits || (end < text.size() && text[end] == u';')) continue;
            out += text.mid(from, end - from);
            out += u';';
            from = end;
            continue;
        }
        qsizetype end = name;
        while (end < text.size() && text[end].unicode() < 128 && text[end].isLetterOrNumber()) ++end;
        // A closed reference is the parser's own.
        if (end < text.size() && text[end] == u';') continue;
        // The longest legacy name the letters start with: "&notin" reads as "¬in".
        const LegacyReference* found = nullptr;
        qsizetype foundLength = 0;
        for (const LegacyReference& reference : legacyReferences) {
            const QLatin1String candidate(reference.name);
            if (candidate.size() > foundLength && candidate.size() <= end - name && text.mid(name, candidate.size()) == candidate) {
                found = &reference;
                foundLength = candidate.size();
            }
        }
        if (!found) continue;
        out += text.mid(from, amp - from);
        out += QStringLiteral("&#%1;").arg(static_cast<int>(found->character));
        from = name + foundLength;
    }
    out += text.mid(from);
}

// The text document's parser takes every "<" for the start of a tag, drops the white space after
// a comment, holds all that follows a <link> not closed by "/>" inside it, unseen, and reads a
// script as markup; browsers show a "<" that no letter, "/", "!" or "?" follows as text, keep that
// white space, know that a link holds nothing and read a script to its end tag: "a < b" lost its
// "b", a comment between two words joined them, and a page with a style sheet's link outside its
// head, or a script comparing with "<", lost the rest of its text. So such a "<" is written as its
// entity, the white space after a comment goes before it, a link is closed, and a script, which
// shows nothing, is written empty. References left open are closed too (see above).
QString withTextAsBrowsersShowIt(const QString& html) {
    QString out;
    out.reserve(html.size());
    const qsizetype n = html.size();
    qsizetype i = 0;
    bool inTag = false;  // whether what follows i goes on with a tag's name and attributes
    while (i < n) {
        qsizetype angle = html.indexOf(QLatin1Char('<'), i);
        if (angle < 0) angle = n;
        // An attribute's "&copy=" is no reference: only the text after the tag is read for them.
        const QStringView segment = QStringView(html).mid(i, angle - i);
        const qsizetype close = inTag ? segment.indexOf(u'>') : -1;
        const qsizetype text = inTag ? (close < 0 ? segment.size() : close + 1) : 0;
        out += segment.left(text);
        appendWithReferencesClosed(segment.mid(text), out);
        inTag = inTag && close < 0;
        if (angle == n) break;
        if (QStringView(html).mid(angle).startsWith(QLatin1String("<!--"))) {
            qsizetype end = html.indexOf(QLatin1String("-->"), angle + 4);
            end = end < 0 ? n : end + 3;
            qsizetype next = end;
            while (next < n && html[next].isSpace()) ++next;
            out += QStringView(html).mid(end, next - end);
            out += QStringView(html).mid(angle, end - angle);
            i = next;
            inTag = false;
            continue;
        }
        const bool link = isStartTag(html, angle, QLatin1String("link"));
        const bool script = isStartTag(html, angle, QLatin1String("script"));
        const qsizetype end = link || script ? tagEnd(html, angle) : -1;
        if ((link || script) && end < 0) {
            // A tag the page ends inside takes the rest with it, as in a browser; looking for the
            // end of each tag after it again would take time growing with the square of the page.
            out += QStringView(html).mid(angle);
            break;
        }
        if (end > 0) {
            out += QStringView(html).mid(angle, end - angle);
            if (link && html[end - 1] != QLatin1Char('/')) out += QLatin1Char('/');
            out += QLatin1Char('>');
            i = end + 1;
            inTag = false;
            if (script && html[end - 1] != QLatin1Char('/')) {
                const qsizetype close = html.indexOf(QLatin1String("</script"), i, Qt::CaseInsensitive);
                i = close < 0 ? n : close;
            }
            continue;
        }
        const QChar after = angle + 1 < n ? html[angle + 1] : QChar();
        const bool tag = (after.unicode() < 128 && after.isLetter()) || after == QLatin1Char('/') || after == QLatin1Char('!') ||
                         after == QLatin1Char('?');
        out += tag ? QLatin1String("<") : QLatin1String("&lt;");
        inTag = tag;
        i = angle + 1;
    }
    return out;
}

}  // namespace

AttributedString readHTML(std::string_view utf8) {
    QString html = withTextAsBrowsersShowIt(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
    AttributedString result;
    qtmain::runOnMain([&] {
        QTextDocument document;
        applyReaderDefaults(document);
        document.setHtml(html);
        result = fromTextDocument(document);
    });
    return result;
}

std::string writeHTML(const AttributedString& text) {
    if (text.paragraphCount() > maxHTMLParagraphs)
        throw ConversionError::beyondLimit(tooManyParagraphsMessage);
    std::string html;
    qtmain::runOnMain([&] {
        QTextDocument document;
        const WrittenDocument written = fillTextDocument(text, document);
        html = withListStarts(withCurrentTableAndListMarkup(withMergedCells(document.toHtml(), text, written.tables)), written.listStarts)
                   .toStdString();
    });
    return html;
}

}  // namespace calvoro::text
