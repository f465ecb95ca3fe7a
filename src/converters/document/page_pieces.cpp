#include "converters/document/page_pieces.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <iterator>
#include <regex>
#include <unordered_set>

#include "converters/document/text_to_pdf.h"
#include "core/conversion_error.h"
#include "core/text_util.h"

namespace calvoro::DocumentConverter::pieces {
namespace {

// What stands above a piece's first element: as high as puts that element where it lies on its page.
constexpr const char* spacerAttribute = "data-piece-top";
// The most pieces' worth a piece may grow to when its elements give no whole page.
constexpr size_t piecesAtMost = 6;
// Links, out of the flow, to the piece's anchors that the document links to (see linksInto).
constexpr const char* linksAttribute = "data-piece-links";
// The top margin of each of the body's elements, in CSS pixels.
constexpr const char* marginsScript =
    "(function(){var out=[];for(var e=document.body.firstElementChild;e;e=e.nextElementSibling){"
    "if(e.hasAttribute('data-piece-top')||e.hasAttribute('data-piece-links')||e.hasAttribute('data-flow-end'))continue;"
    "out.push(parseFloat(getComputedStyle(e).marginTop)||0);}return out.join(' ');})()";
// An id a link may lead to by itself, unquoted.
const std::regex idAttribute(R"re(\sid\s*=\s*(?:"([\w.:-]*)"|'([\w.:-]*)'|([\w.:-]+)(?=[\s/>])))re", std::regex::icase);

bool isVoidElement(const std::string& name) {
    static const char* const names[] = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "wbr"};
    return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return name == n; });
}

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
        if (lower.compare(tag, 4, "<!--") == 0) {
            const size_t close = html.find("-->", tag);
            if (close == std::string::npos) return std::nullopt;
            at = close + 3;
            continue;
        }
        // The tag's end: the first '>' outside quotes.
        size_t end = tag + 1;
        for (char quote = 0; end < html.size() && (quote || html[end] != '>'); ++end)
            if (html[end] == '"' || html[end] == '\'') quote = quote == html[end] ? 0 : (quote ? quote : html[end]);
        if (end >= html.size()) return std::nullopt;
        const bool closing = html[tag + 1] == '/';
        size_t nameEnd = tag + (closing ? 2 : 1);
        while (nameEnd < end && std::isalnum(static_cast<unsigned char>(lower[nameEnd]))) ++nameEnd;
        const std::string name = lower.substr(tag + (closing ? 2 : 1), nameEnd - tag - (closing ? 2 : 1));
        if (name.empty()) return std::nullopt;
        if (closing) {
            if (--depth < 0) return std::nullopt;
        } else {
            if (depth == 0) body.elements.push_back(tag);
            if (!isVoidElement(name) && html[end - 1] != '/') ++depth;
        }
        at = end + 1;
    }
    if (depth != 0 || body.elements.empty()) return std::nullopt;
    return body;
}

namespace {

std::optional<std::vector<double>> measureMargins(session::Session& session, size_t count) {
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

PieceHtml pieceHtml(const std::string& page, const Body& body, const LinkedAnchors& links, const Piece& piece, size_t end) {
    PieceHtml out;
    std::string elements, targets;
    for (size_t i = piece.first; i < end; ++i) {
        const size_t tag = body.elements[i], from = i == 0 ? body.contentStart : tag;
        size_t close = tag + 1;
        for (char quote = 0; close < page.size() && (quote || page[close] != '>'); ++close)
            if (page[close] == '"' || page[close] == '\'') quote = quote == page[close] ? 0 : (quote ? quote : page[close]);
        const std::string start = page.substr(tag, close + 1 - tag);
        std::smatch id;
        if (std::regex_search(start, id, idAttribute)) {
            // An id the document does not link to would bring a destination of its own to the print.
            const std::string name = id[1].matched ? id[1].str() : id[2].matched ? id[2].str() : id[3].str();
            const bool linked = links.known.count(name) > 0;
            out.names.push_back(linked ? name : std::string());
            elements.append(page, from, body.end(i + 1) - from);
        } else if (start.find(" id=") == std::string::npos && start.find("\tid=") == std::string::npos) {
            size_t nameEnd = tag + 1;
            while (nameEnd < close && std::isalnum(static_cast<unsigned char>(page[nameEnd]))) ++nameEnd;
            out.names.push_back(std::string(session::ownNamePrefix) + "piece-" + std::to_string(i));
            elements.append(page, from, nameEnd - from).append(" id=\"" + out.names.back() + "\"").append(page, nameEnd, body.end(i + 1) - nameEnd);
        } else {
            out.names.emplace_back();
            elements.append(page, from, body.end(i + 1) - from);
        }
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

// Sets the spacer so that the piece's first element lies where it lies on its page; false when
// it cannot be put there. A margin that reaches above that page (collapsed from the element's
// first child) starts the piece a page higher.
bool placeFirstElement(session::Session& session, Piece& piece, double sliceHeight) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (piece.spacer < 0 && piece.offset < sliceHeight && piece.originPage > 0) {
            piece.spacer += sliceHeight;
            piece.offset += sliceHeight;
            --piece.originPage;
        }
        if (piece.spacer < 0) return false;
        const auto top = session::evaluateNumber(
            session, std::string("(function(){var s=document.querySelector('div[") + spacerAttribute + "]');s.style.height='" +
                         std::to_string(piece.spacer) + "px';var e=s.nextElementSibling;return e?e.getBoundingClientRect().top:-1e9;})()");
        if (!top) return false;
        if (std::abs(*top - piece.offset) < 0.02) return true;
        piece.spacer += piece.offset - *top;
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
        const auto at = destinations.find(name);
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

}  // namespace

// Each piece ends before the page on which its last element starts, and the next starts with
// the element that the first page it leaves goes on with, where that element starts in its print.
Outcome print(session::Session& session, const std::string& page, const Body& body, const Printing& printing) {
    const size_t pieceBytes = printing.pieceBytes;
    const double sliceHeight = printing.sliceHeight;
    const LinkedAnchors links = linkedAnchors(page, body);
    Piece piece;
    for (size_t end = pieceEnd(body, 0, pieceBytes);;) {
        if (body.end(end) - body.elements[piece.first] > piecesAtMost * pieceBytes) return Outcome::elementTooLong;
        const PieceHtml html = pieceHtml(page, body, links, piece, end);
        printing.load(html.html);
        if (piece.first > 0 && !placeFirstElement(session, piece, sliceHeight)) return Outcome::notInPieces;
        const auto margins = measureMargins(session, end - piece.first);
        // Each piece is collected once laid out, so that the renderer holds one piece's leftovers at most.
        const auto height = session::evaluateNumber(session, session::measureScript(0));
        if (!margins || !height || !std::isfinite(*height)) return Outcome::notInPieces;
        // Its print holds at least its height in pages.
        if (piece.originPage + *height / sliceHeight > pdfPageLimit + 1) throw ConversionError::beyondLimit(documentTooLongMessage);
        const session::Flow flow = session::printFlow(session, printing.width, sliceHeight);
        const int done = piece.printed - piece.originPage;  // of the piece's own pages
        if (end == body.elements.size()) {
            if (piece.originPage + flow.held > pdfPageLimit) throw ConversionError::beyondLimit(documentTooLongMessage);
            if (flow.held > done) printing.take(flow, done, flow.held - done, true);
            return Outcome::printed;
        }
        const auto starts = elementStarts(flow, html.names);
        int boundary = 0;  // the page on which the piece's last shown element starts
        for (const auto& start : starts)
            if (start) boundary = std::max(boundary, start->page);
        if (piece.originPage + boundary > pdfPageLimit) throw ConversionError::beyondLimit(documentTooLongMessage);
        if (boundary <= done) {
            // No whole page yet: the piece takes more elements.
            end = pieceEnd(body, end, pieceBytes);
            continue;
        }
        printing.take(flow, done, boundary - done, false);
        const size_t next = nextFirst(starts, boundary);
        if (!starts[next]) return Outcome::notInPieces;
        const double top = starts[next]->top;
        piece = {piece.first + next, piece.originPage + starts[next]->page, top, top - std::max((*margins)[next], 0.0),
                 piece.originPage + boundary};
        end = std::max(pieceEnd(body, piece.first, pieceBytes), end + 1);
    }
}

}  // namespace calvoro::DocumentConverter::pieces
