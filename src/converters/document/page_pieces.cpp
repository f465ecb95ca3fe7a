#include "converters/document/page_pieces.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <future>
#include <iterator>
#include <regex>
#include <unordered_set>

#include "converters/document/piece_tables.h"
#include "converters/document/piece_text.h"
#include "converters/document/text_to_pdf.h"
#include "core/conversion_error.h"
#include "core/text_util.h"
#include "platform/pdf/pdf_document.h"

namespace calvoro::DocumentConverter::pieces {
namespace {

// What stands above a piece's first element: as high as puts that element where it lies on its page.
constexpr const char* spacerAttribute = "data-piece-top";
// The most pieces' worth a piece may grow to when its elements give no whole page.
constexpr size_t piecesAtMost = 6;
// A table longer than this many pieces is cut between its rows: a shorter one is laid out whole,
// as in one print, where the screen's measure of its columns could differ from the print's.
constexpr size_t cutTablesFrom = piecesAtMost / 2;
// Links, out of the flow, to the piece's anchors that the document links to (see linksInto).
constexpr const char* linksAttribute = "data-piece-links";
// The top margin of each of the body's elements, in CSS pixels.
constexpr const char* marginsScript =
    "(function(){var out=[];for(var e=document.body.firstElementChild;e;e=e.nextElementSibling){"
    "if(e.hasAttribute('data-piece-top')||e.hasAttribute('data-piece-links')||e.hasAttribute('data-flow-end'))continue;"
    "out.push(parseFloat(getComputedStyle(e).marginTop)||0);}return out.join(' ');})()";
// How many items of the body's ordered lists are not shown as list items, which count none: a list
// cut between its items counts on as if each were.
constexpr const char* uncountedItemsScript =
    "(function(){var n=0;document.querySelectorAll('body > ol > li').forEach(function(e){"
    "if(getComputedStyle(e).display!=='list-item')n++;});return n;})()";
// How wide the page lays out, in CSS pixels: the print shrinks a page wider than its sheet to fit.
constexpr const char* pageWidthScript = "document.documentElement.scrollWidth";
// An id a link may lead to by itself, unquoted.
const std::regex idAttribute(R"re(\sid\s*=\s*(?:"([\w.:-]*)"|'([\w.:-]*)'|([\w.:-]+)(?=[\s/>])))re", std::regex::icase);

}  // namespace

std::optional<Body> topLevelElements(const std::string& html) {
    const std::string lower = asciiLowercased(html);
    Body body;
    const size_t open = lower.find("<body");
    body.contentEnd = lower.rfind("</body");
    if (open == std::string::npos || body.contentEnd == std::string::npos || body.contentEnd < open) return std::nullopt;
    body.contentStart = html.find('>', open);
    if (body.contentStart == std::string::npos || body.contentStart > body.contentEnd) return std::nullopt;
    ++body.contentStart;
    int depth = 0;
    for (size_t at = body.contentStart; at < body.contentEnd;) {
        const size_t tag = html.find('<', at);
        const size_t upTo = std::min(tag, body.contentEnd);
        // Text directly in the body would stand between the elements, measured by none of them.
        if (depth == 0 && html.find_first_not_of(" \t\r\n", at) < upTo) return std::nullopt;
        if (tag >= body.contentEnd) break;
        const auto read = tagAt(html, lower, tag);
        if (!read) return std::nullopt;
        if (read->name == "!--") {
            // A comment stands nowhere.
        } else if (read->closing) {
            if (--depth < 0) return std::nullopt;
        } else {
            if (depth == 0) body.elements.push_back(tag);
            if (read->opens) ++depth;
        }
        at = read->end;
    }
    if (depth != 0 || body.elements.empty()) return std::nullopt;
    return body;
}

namespace {

std::optional<std::vector<double>> measureElementMargins(session::Session& session, size_t count) {
    const auto text = session::evaluateText(session, marginsScript);
    if (!text) return std::nullopt;
    std::vector<double> numbers;
    for (const char *at = text->data(), *end = at + text->size(); at < end;) {
        double n = 0;
        const auto [next, error] = std::from_chars(at, end, n);
        if (error != std::errc()) return std::nullopt;
        numbers.push_back(n);
        at = next < end ? next + 1 : next;
    }
    if (numbers.size() != count) return std::nullopt;
    return numbers;
}

// The page's units, which pieces are made of: its top-level elements, but for long tables and
// lists, whose rows or items are cut into runs. The first unit of a cut table opens it and the
// last closes it; a piece that starts or ends within one opens or closes it itself.
struct CutTable {
    size_t first = 0;  // of its units
    size_t last = 0;
    TableRows rows;
    std::string opening;  // with a table's columns fixed
    // What opens the table again before unit i, one of its own: a list counts on from there.
    std::string openingAt(size_t i) const { return rows.list ? listOpening(opening, rows, i - first) : opening; }
};

struct Units {
    Body body;               // whose elements are the units
    std::vector<int> table;  // of each unit, the cut table it holds rows of, or -1
    std::vector<CutTable> tables;
    bool continues(size_t i) const { return table[i] >= 0 && tables[table[i]].first != i; }
};

// The opening of the table at page[start] with its columns set at the widths it takes laid out
// whole, alone in the page's body; nothing when they cannot be.
std::optional<std::string> fixedColumns(session::Session& session, const std::string& page, const Body& body, size_t start,
                                        const TableRows& rows, const Printing& printing) {
    printing.load(page.substr(0, body.contentStart) + page.substr(start, rows.closeEnd - start) + page.substr(body.contentEnd));
    const auto answer = session::evaluateText(session, columnWidthsScript);
    const auto widths = answer ? columnWidths(*answer) : std::nullopt;
    const auto wide = session::evaluateNumber(session, pageWidthScript);
    return widths && wide ? fixedOpening(page, start, rows, *widths, *wide > printing.width) : std::nullopt;
}

// Whether the element at lower[start] is one named name.
bool isElement(const std::string& lower, size_t start, const std::string& name) {
    return lower.compare(start + 1, name.size(), name) == 0 && !std::isalnum(static_cast<unsigned char>(lower[start + 1 + name.size()]));
}

// The page's units: each table too long to print in a piece, that can be, cut between its rows,
// its columns fixed at the widths it takes laid out whole (alone in the page's body), and each
// such list cut between its items.
Units cutLongTablesAndLists(session::Session& session, const std::string& page, const Body& body, const Printing& printing) {
    Units units;
    units.body = body;
    units.body.elements.clear();
    std::string lower;  // the page in lower case, once an element is long enough to be cut
    for (size_t i = 0; i < body.elements.size(); ++i) {
        const size_t start = body.elements[i], end = body.end(i + 1);
        std::optional<TableRows> rows;
        if (end - start > cutTablesFrom * printing.pieceBytes) {
            if (lower.empty()) lower = asciiLowercased(page);
            if (isElement(lower, start, "table")) rows = tableRows(page, lower, start, end);
            if (isElement(lower, start, "ul") || isElement(lower, start, "ol")) rows = listItems(page, lower, start, end);
        }
        const std::optional<std::string> opening = !rows         ? std::nullopt
                                                   : rows->list ? std::optional(page.substr(start, rows->rowsStart - start))
                                                                : fixedColumns(session, page, body, start, *rows, printing);
        units.body.elements.push_back(start);
        units.table.push_back(opening ? static_cast<int>(units.tables.size()) : -1);
        if (!opening) continue;
        for (const size_t cut : rows->cuts) {
            units.body.elements.push_back(cut);
            units.table.push_back(units.table.back());
        }
        units.tables.push_back({units.body.elements.size() - 1 - rows->cuts.size(), units.body.elements.size() - 1, *rows, *opening});
    }
    return units;
}

// Whether unit i stands first among the body's elements in a piece that starts with first.
bool startsElement(const Units& units, size_t i, size_t first) { return i == first || !units.continues(i); }

// The top margin of each of the piece's units (none for a run of rows), from those of the body's elements.
std::optional<std::vector<double>> measureMargins(session::Session& session, const Units& units, size_t first, size_t end) {
    size_t count = 0;
    for (size_t i = first; i < end; ++i) count += startsElement(units, i, first) ? 1 : 0;
    const auto elements = measureElementMargins(session, count);
    if (!elements) return std::nullopt;
    std::vector<double> margins;
    for (size_t i = first, at = 0; i < end; ++i) {
        const double margin = startsElement(units, i, first) ? (*elements)[at++] : 0;
        margins.push_back(units.continues(i) ? 0 : margin);
    }
    return margins;
}

// Where a piece starts: its first element, the page of the whole document on which the piece's
// top lies (from 0), how far below that page's top the element's border lies and the spacer's
// first height to put it there (its own margins then stand above it), with the pages printed so far.
struct Piece {
    size_t first = 0;
    int originPage = 0;
    double offset = 0;
    double spacer = 0;
    int printed = 0;
};

// The element after the last one of a piece that starts at first and holds about pieceBytes.
size_t pieceEnd(const Body& body, size_t first, size_t pieceBytes) {
    size_t end = first + 1;
    while (end < body.elements.size() && body.elements[end] - body.elements[first] < pieceBytes) ++end;
    return end;
}

// The anchors the body's links lead to, each once, as the links name them.
struct LinkedAnchors {
    std::vector<std::string> names;  // in the order of their first link
    std::unordered_set<std::string> known;
};

LinkedAnchors linkedAnchors(const std::string& page, const Body& body) {
    LinkedAnchors links;
    for (const char quote : {'"', '\''}) {
        const std::string start = std::string("href=") + quote + "#";
        for (size_t at = page.find(start, body.contentStart); at < body.contentEnd; at = page.find(start, at + 1)) {
            const size_t end = page.find(quote, at + start.size());
            if (end == std::string::npos) break;
            std::string name = page.substr(at + start.size(), end - at - start.size());
            if (links.known.insert(name).second) links.names.push_back(std::move(name));
        }
    }
    return links;
}

// The values of the id and name attributes in html, and of whatever else looks like one: a
// link to any of them may lead into it.
std::unordered_set<std::string> anchorNames(const std::string& html) {
    const std::string lower = asciiLowercased(html);
    std::unordered_set<std::string> names;
    for (const std::string attribute : {"id", "name"}) {
        for (size_t at = lower.find(attribute); at != std::string::npos; at = lower.find(attribute, at + 1)) {
            if (at == 0 || !std::isspace(static_cast<unsigned char>(lower[at - 1]))) continue;
            size_t value = lower.find_first_not_of(" \t\r\n", at + attribute.size());
            if (value == std::string::npos || lower[value] != '=') continue;
            value = lower.find_first_not_of(" \t\r\n", value + 1);
            if (value == std::string::npos) break;
            const char quote = html[value] == '"' || html[value] == '\'' ? html[value] : 0;
            const size_t from = value + (quote ? 1 : 0);
            const size_t end = quote ? html.find(quote, from) : html.find_first_of(" \t\r\n/>", from);
            names.insert(html.substr(from, (end == std::string::npos ? html.size() : end) - from));
        }
    }
    return names;
}

// Empty links to the anchors of html that the document links to, out of the flow: the engine
// marks only the anchors its page links to, and html may hold an anchor without the link to it.
// A name written with escapes or references may be written otherwise in its anchor: its link is
// always there.
std::string linksInto(const std::string& html, const LinkedAnchors& links) {
    const auto anchors = anchorNames(html);
    std::string out;
    for (const std::string& name : links.names) {
        if (!anchors.count(name) && name.find_first_of("%&") == std::string::npos) continue;
        const char quote = name.find('"') == std::string::npos ? '"' : '\'';
        out += std::string("<a href=") + quote + "#" + name + quote + "></a>";
    }
    return out;
}

// A piece's page, and the names that its elements' places in its print go by (empty for an
// element whose id no link can name).
struct PieceHtml {
    std::string html;
    std::vector<std::string> names;
};

// The name that the place of the element whose start tag is at text[at] goes by, given it as
// its id when it has none; empty when its id is one no link can name.
std::string nameElement(std::string& text, size_t at, size_t unit, const LinkedAnchors& links) {
    const size_t close = tagClose(text, at);
    const std::string start = text.substr(at, close + 1 - at);
    std::smatch id;
    if (std::regex_search(start, id, idAttribute)) {
        // An id the document does not link to would bring a destination of its own to the print.
        const std::string name = id[1].matched ? id[1].str() : id[2].matched ? id[2].str() : id[3].str();
        return links.known.count(name) > 0 ? name : std::string();
    }
    if (start.find(" id=") != std::string::npos || start.find("\tid=") != std::string::npos) return {};
    size_t nameEnd = at + 1;
    while (nameEnd < close && std::isalnum(static_cast<unsigned char>(text[nameEnd]))) ++nameEnd;
    const std::string name = std::string(session::ownNamePrefix) + "piece-" + std::to_string(unit);
    text.insert(nameEnd, " id=\"" + name + "\"");
    return name;
}

// The first of the units from first to end that are named in a piece's print: where each of them
// starts is asked of the print, and each name costs the engine's print as much as a line of text.
// Only the last eighth of a piece is named, and at least its last 64 units: the next piece starts
// among them unless a few units fill most of a piece or those at its end are not shown (see
// print). The last piece names none.
size_t namedFrom(const Body& body, size_t first, size_t end, bool all) {
    if (all) return first;
    if (end == body.elements.size()) return end;
    const size_t tail = body.elements[first] + (body.end(end) - body.elements[first]) / 8 * 7;
    size_t from = end - std::min<size_t>(64, end - first);
    while (from > first && body.elements[from - 1] >= tail) --from;
    return from;
}

PieceHtml pieceHtml(const std::string& page, const Units& units, const LinkedAnchors& links, const Piece& piece, size_t end,
                    size_t named) {
    const Body& body = units.body;
    PieceHtml out;
    std::string elements, targets;
    for (size_t i = piece.first; i < end; ++i) {
        const size_t tag = body.elements[i], from = i == 0 ? body.contentStart : tag;
        std::string text;
        size_t at = tag - from;  // where the unit's start tag lies in text
        if (units.table[i] >= 0 && startsElement(units, i, piece.first)) {
            // A cut table opens with its columns fixed, and again in each piece that goes on with its rows.
            const CutTable& table = units.tables[units.table[i]];
            const size_t rows = units.continues(i) ? tag : table.rows.rowsStart;
            text = page.substr(from, tag - from) + table.openingAt(i);
            if (units.continues(i)) at = text.size();
            text.append(page, rows, body.end(i + 1) - rows);
        } else {
            text = page.substr(from, body.end(i + 1) - from);
        }
        if (units.table[i] >= 0 && i + 1 == end && units.tables[units.table[i]].last != i) {
            const TableRows& rows = units.tables[units.table[i]].rows;
            text.append(page, rows.rowsEnd, rows.closeEnd - rows.rowsEnd);
        }
        // A piece that goes on with a cut table's rows is placed by its first row's name.
        const bool placedByName = i == piece.first && units.continues(i);
        out.names.push_back(i >= named || placedByName ? nameElement(text, at, i, links) : std::string());
        elements += text;
        if (!out.names.back().empty() && out.names.back().rfind(session::ownNamePrefix, 0) == 0) targets += "<a href=\"#" + out.names.back() + "\"></a>";
    }
    out.html = page.substr(0, body.contentStart) + "<div " + linksAttribute +
               " style=\"position:absolute;left:0;top:0;width:0;height:0;overflow:hidden\">" + linksInto(elements, links) + targets + "</div>";
    if (piece.first > 0)
        out.html += std::string("<div ") + spacerAttribute + " style=\"margin:0;padding:0;border:0;height:" +
                    std::to_string(piece.spacer) + "px\"></div>";
    out.html += elements + session::flowEnd() + page.substr(body.contentEnd);
    return out;
}

// Sets the spacer so that the piece's first unit (the element after the spacer, or the row of
// that id) lies where it lies on its page, printed at scale; false when it cannot be put there. A
// margin that reaches above that page (collapsed from the element's first child) starts the piece
// a page higher.
bool placeFirstElement(session::Session& session, Piece& piece, double sliceHeight, double scale, const std::string& row) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (piece.spacer < 0 && piece.offset < sliceHeight && piece.originPage > 0) {
            piece.spacer += sliceHeight / scale;
            piece.offset += sliceHeight;
            --piece.originPage;
        }
        if (piece.spacer < 0) return false;
        const auto top = session::evaluateNumber(
            session, std::string("(function(){var s=document.querySelector('div[") + spacerAttribute + "]');s.style.height='" +
                         std::to_string(piece.spacer) + "px';var e=" + (row.empty() ? std::string("s.nextElementSibling") : "document.getElementById('" + row + "')") +
                         ";return e?e.getBoundingClientRect().top:-1e9;})()");
        if (!top) return false;
        if (std::abs(*top - piece.offset / scale) < 0.02) return true;
        piece.spacer += piece.offset / scale - *top;
    }
    return false;
}

// Where each element starts in a piece's print, its page from the piece's first; nothing for
// one not shown.
std::vector<std::optional<pdf::PageAssembly::Destination>> elementStarts(const session::Flow& flow,
                                                                          const std::vector<std::string>& names) {
    const auto destinations = flow.pages.namedDestinations();
    std::vector<std::optional<pdf::PageAssembly::Destination>> starts;
    for (const std::string& name : names) {
        const auto at = name.empty() ? destinations.end() : destinations.find(name);
        // Points, three quarters of a CSS pixel, written in single precision: the layout places
        // boxes at 64ths of a pixel.
        starts.push_back(at == destinations.end() ? std::nullopt
                                                  : std::optional(pdf::PageAssembly::Destination{
                                                        at->second.page, std::round(at->second.top / 0.75 * 64) / 64}));
    }
    return starts;
}

// The element a piece that goes on from page boundary starts with: the last shown that starts
// before that page, else the first shown.
size_t nextFirst(const std::vector<std::optional<pdf::PageAssembly::Destination>>& starts, int boundary) {
    std::optional<size_t> before, first;
    for (size_t i = 0; i < starts.size(); ++i) {
        if (!starts[i]) continue;
        if (!first) first = i;
        if (starts[i]->page < boundary) before = i;
    }
    return before.value_or(first.value_or(0));
}

// The kinds of the units from first to end, as unitTextsScript takes them.
std::string unitKinds(const Units& units, size_t first, size_t end) {
    std::string kinds;
    for (size_t i = first; i < end; ++i) {
        if (!kinds.empty()) kinds += ' ';
        if (units.table[i] < 0) {
            kinds += 'e';
            continue;
        }
        const CutTable& table = units.tables[units.table[i]];
        kinds += i == table.first ? 't' : i == first ? 'c' : 'r';
        kinds += std::to_string(rowsInRun(table.rows, i - table.first));
    }
    return kinds;
}

// The text each unit from first to end shows in the piece loaded, and that of its tables' heads.
struct UnitTexts {
    std::vector<std::string> units;
    std::string heads;
};

std::optional<UnitTexts> unitTexts(session::Session& session, const Units& units, size_t first, size_t end) {
    const auto answer = session::evaluateText(session, unitTextsScript(unitKinds(units, first, end)));
    const size_t split = answer ? answer->rfind('\x02') : std::string::npos;
    if (split == std::string::npos) return std::nullopt;
    UnitTexts texts{{}, answer->substr(split + 1)};
    for (size_t at = 0;;) {
        const size_t stop = std::min(answer->find('\x01', at), split);
        texts.units.push_back(answer->substr(at, stop - at));
        if (stop == split) break;
        at = stop + 1;
    }
    if (texts.units.size() != end - first) return std::nullopt;
    return texts;
}

// Takes the text of the piece's first count units as the page's, printed by this piece.
void keepText(VisibleText& shown, const UnitTexts& texts, size_t count) {
    for (size_t i = 0; i < count && i < texts.units.size(); ++i) (shown.text += texts.units[i]) += '\n';
    if (!texts.heads.empty()) (shown.repeatable += texts.heads) += '\n';
    ++shown.pieces;
}

// Reads the text of count pages taken from flow's page from back, as the PDF put together holds
// them, on a thread of its own while the next piece is laid out and printed.
void readBack(std::vector<std::future<std::optional<std::string>>>& reading, const session::Flow& flow, int from, int count) {
    reading.push_back(std::async(std::launch::async, [print = flow.bytes, from, count] { return pdf::pagesText(*print, from, count); }));
}

}  // namespace

// Each piece ends before the page on which its last element starts, and the next starts with
// the element that the first page it leaves goes on with, where that element starts in its print.
Outcome print(session::Session& session, const std::string& page, const Body& whole, const Printing& printing, VisibleText& visible) {
    const size_t pieceBytes = printing.pieceBytes;
    const double sliceHeight = printing.sliceHeight;
    const LinkedAnchors links = linkedAnchors(page, whole);
    const Units units = cutLongTablesAndLists(session, page, whole, printing);
    const Body& body = units.body;
    const bool countsOn = std::any_of(units.tables.begin(), units.tables.end(), [](const CutTable& t) { return t.rows.firstNumber.has_value(); });
    Piece piece;
    bool allNamed = false;
    std::optional<double> width;  // of the first piece's page
    double scale = 1;             // of its print
    std::vector<std::future<std::optional<std::string>>> reading;  // the text of the pages taken, piece by piece
    for (size_t end = pieceEnd(body, 0, pieceBytes);;) {
        if (body.end(end) - body.elements[piece.first] > piecesAtMost * pieceBytes) return Outcome::elementTooLong;
        const size_t named = namedFrom(body, piece.first, end, allNamed);
        const PieceHtml html = pieceHtml(page, units, links, piece, end, named);
        printing.load(html.html);
        if (piece.first > 0 && !placeFirstElement(session, piece, sliceHeight, scale, units.continues(piece.first) ? html.names[0] : std::string()))
            return Outcome::notInPieces;
        if (countsOn && session::evaluateNumber(session, uncountedItemsScript).value_or(1) != 0) return Outcome::notInPieces;
        const auto margins = measureMargins(session, units, piece.first, end);
        const auto texts = unitTexts(session, units, piece.first, end);
        if (!texts) return Outcome::notInPieces;
        // The print shrinks a page wider than its sheet to fit, by a third at most (what lies beyond
        // is left out), and pieces printed at different scales would not meet.
        const auto pieceWidth = session::evaluateNumber(session, pageWidthScript);
        if (!pieceWidth || *pieceWidth != width.value_or(*pieceWidth) || *pieceWidth > printing.width * 1.5) return Outcome::notInPieces;
        width = pieceWidth;
        scale = std::min(1.0, printing.width / *width);
        if (printing.beforePrint) printing.beforePrint(visible.pieces);
        // Each piece is collected once laid out, so that the renderer holds one piece's leftovers at most.
        const auto height = session::evaluateNumber(session, session::measureScript(0));
        if (!margins || !height || !std::isfinite(*height)) return Outcome::notInPieces;
        // Its print holds at least its height in pages.
        if (piece.originPage + *height * scale / sliceHeight > pdfPageLimit + 1) throw ConversionError::beyondLimit(documentTooLongMessage);
        const session::Flow flow = session::printFlow(session, printing.width, sliceHeight, end == body.elements.size());
        const int done = piece.printed - piece.originPage;  // of the piece's own pages
        if (end == body.elements.size()) {
            if (piece.originPage + flow.held > pdfPageLimit) throw ConversionError::beyondLimit(documentTooLongMessage);
            if (flow.held > done) printing.take(flow, done, flow.held - done, true);
            keepText(visible, *texts, end - piece.first);
            if (visible.pieces > 1) readBack(reading, flow, done, flow.pages.pageCount() - done);
            for (auto& text : reading) {
                const auto read = text.get();
                visible.printed += read.value_or("");
                visible.unread = visible.unread || !read;
            }
            return Outcome::printed;
        }
        const auto starts = elementStarts(flow, html.names);
        int boundary = 0;  // the page on which the piece's last shown element starts
        for (const auto& start : starts)
            if (start) boundary = std::max(boundary, start->page);
        // The boundary is that of the last unit shown, and the next piece starts with the last unit
        // that starts before it; when no named unit tells either, an unnamed one may, and the piece
        // is printed again with every unit named.
        const auto tail = starts.begin() + static_cast<std::ptrdiff_t>(std::min(named, end) - piece.first);
        const bool shown = std::any_of(tail, starts.end(), [](const auto& start) { return start.has_value(); });
        const bool nextNamed = std::any_of(tail, starts.end(), [&](const auto& start) { return start && start->page < boundary; });
        if (named > piece.first && (!shown || (boundary > done && !nextNamed))) {
            allNamed = true;
            continue;
        }
        if (piece.originPage + boundary > pdfPageLimit) throw ConversionError::beyondLimit(documentTooLongMessage);
        if (boundary <= done) {
            // No whole page yet: the piece takes more elements.
            end = pieceEnd(body, end, pieceBytes);
            continue;
        }
        printing.take(flow, done, boundary - done, false);
        readBack(reading, flow, done, boundary - done);
        allNamed = false;
        const size_t next = nextFirst(starts, boundary);
        if (!starts[next]) return Outcome::notInPieces;
        keepText(visible, *texts, next);
        const double top = starts[next]->top;
        piece = {piece.first + next, piece.originPage + starts[next]->page, top, top / scale - std::max((*margins)[next], 0.0),
                 piece.originPage + boundary};
        end = std::max(pieceEnd(body, piece.first, pieceBytes), end + 1);
    }
}

}  // namespace calvoro::DocumentConverter::pieces
