#include "converters/document/piece_tables.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <iterator>

#include "core/text_util.h"

namespace calvoro::DocumentConverter::pieces {
namespace {

bool isVoidElement(const std::string& name) {
    static const char* const names[] = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "wbr"};
    return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return name == n; });
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// An attribute of a start tag: where its value lies in the tag (quotes excluded) and its quote.
struct Attribute {
    size_t valueStart = 0;
    size_t valueEnd = 0;
    char quote = 0;
};

// The attribute name (in lower case) of the start tag lowerTag; nothing when it has none.
std::optional<Attribute> attribute(const std::string& lowerTag, const std::string& name) {
    size_t at = 1;
    while (at < lowerTag.size() && std::isalnum(static_cast<unsigned char>(lowerTag[at]))) ++at;
    while (at < lowerTag.size()) {
        while (at < lowerTag.size() && (isSpace(lowerTag[at]) || lowerTag[at] == '/')) ++at;
        const size_t nameStart = at;
        while (at < lowerTag.size() && !isSpace(lowerTag[at]) && lowerTag[at] != '=' && lowerTag[at] != '>' && lowerTag[at] != '/') ++at;
        if (at == nameStart) return std::nullopt;
        const std::string found = lowerTag.substr(nameStart, at - nameStart);
        while (at < lowerTag.size() && isSpace(lowerTag[at])) ++at;
        Attribute value{at, at, 0};
        if (at < lowerTag.size() && lowerTag[at] == '=') {
            ++at;
            while (at < lowerTag.size() && isSpace(lowerTag[at])) ++at;
            if (at < lowerTag.size() && (lowerTag[at] == '"' || lowerTag[at] == '\'')) {
                value.quote = lowerTag[at];
                value.valueStart = ++at;
                at = lowerTag.find(value.quote, at);
                if (at == std::string::npos) return std::nullopt;
                value.valueEnd = at++;
            } else {
                value.valueStart = at;
                while (at < lowerTag.size() && !isSpace(lowerTag[at]) && lowerTag[at] != '>') ++at;
                value.valueEnd = at;
            }
        }
        if (found == name) return value;
    }
    return std::nullopt;
}

// How many rows a cell's start tag spans: all that follow for 0.
size_t rowSpan(const std::string& lowerTag) {
    const auto span = attribute(lowerTag, "rowspan");
    if (!span) return 1;
    size_t rows = 1;
    const char* from = lowerTag.data() + span->valueStart;
    const auto [end, error] = std::from_chars(from, lowerTag.data() + span->valueEnd, rows);
    if (error != std::errc()) return 1;
    return rows == 0 ? static_cast<size_t>(-1) / 2 : rows;
}

}  // namespace

size_t tagClose(const std::string& html, size_t at) {
    size_t close = at + 1;
    for (char quote = 0; close < html.size() && (quote || html[close] != '>'); ++close)
        if (html[close] == '"' || html[close] == '\'') quote = quote == html[close] ? 0 : (quote ? quote : html[close]);
    return close;
}

std::optional<Tag> tagAt(const std::string& html, const std::string& lower, size_t at) {
    Tag tag;
    tag.start = at;
    if (lower.compare(at, 4, "<!--") == 0) {
        const size_t close = html.find("-->", at + 4);
        if (close == std::string::npos) return std::nullopt;
        tag.end = close + 3;
        tag.name = "!--";
        return tag;
    }
    const size_t end = tagClose(html, at);
    if (end >= html.size()) return std::nullopt;
    tag.end = end + 1;
    tag.closing = html[at + 1] == '/';
    const size_t nameStart = at + (tag.closing ? 2 : 1);
    size_t nameEnd = nameStart;
    while (nameEnd < end && std::isalnum(static_cast<unsigned char>(lower[nameEnd]))) ++nameEnd;
    tag.name = lower.substr(nameStart, nameEnd - nameStart);
    if (tag.name.empty()) return std::nullopt;
    tag.opens = !tag.closing && !isVoidElement(tag.name) && html[end - 1] != '/';
    return tag;
}

std::optional<TableRows> tableRows(const std::string& html, const std::string& lower, size_t start, size_t end) {
    TableRows rows;
    std::vector<std::string> open;  // the elements open, the table's first; each must close in turn
    std::string section;            // the table's child being read: caption, thead or tbody
    bool body = false;              // whether the rows read are the table's body rows
    size_t rowDepth = 0;            // where body rows open: in the table or in its tbody
    size_t count = 0, spanned = 0;  // body rows so far, and how far cells above span
    for (size_t at = start; at < end;) {
        const size_t lt = html.find('<', at);
        if (lt >= end) break;
        const auto tag = tagAt(html, lower, lt);
        if (!tag) return std::nullopt;
        at = tag->end;
        if (tag->name == "!--") continue;
        if (tag->closing) {
            if (open.empty() || tag->name != open.back()) return std::nullopt;
            open.pop_back();
            const size_t depth = open.size();
            if (depth == 0) {
                rows.closeEnd = tag->end;
                break;
            }
            if (body && depth == rowDepth && tag->name == "tr") rows.rowsEnd = tag->end;
            if (depth == 1) section.clear();
            continue;
        }
        const size_t depth = open.size();
        const bool bodyRow = tag->name == "tr" && ((depth == 1 && section.empty()) || (depth == 2 && section == "tbody"));
        if (depth == 1 && tag->name != "tr") {
            // One head before one run of body rows; columns of the table's own would count before those fixed here.
            const bool head = tag->name == "caption" || tag->name == "thead";
            if (count > 0 || (!head && tag->name != "tbody") || (tag->name == "tbody" && body)) return std::nullopt;
            section = tag->name;
            if (section == "tbody") body = true, rowDepth = 2;
        } else if (bodyRow) {
            if (depth == 1) {
                if (rowDepth == 2) return std::nullopt;
                body = true, rowDepth = 1;
            }
            if (count == 0) {
                rows.rowsStart = tag->start;
            } else if (count >= spanned) {
                rows.cuts.push_back(tag->start);
                rows.cutRows.push_back(count);
            }
            ++count;
        } else if (body && depth == rowDepth + 1 && (tag->name == "td" || tag->name == "th")) {
            spanned = std::max(spanned, count - 1 + rowSpan(lower.substr(tag->start, tag->end - tag->start)));
        }
        if (tag->opens) open.push_back(tag->name);
    }
    if (count == 0 || rows.closeEnd == 0 || rows.rowsEnd == 0 || rows.cuts.empty()) return std::nullopt;
    rows.rowCount = count;
    return rows;
}

std::optional<TableRows> listItems(const std::string& html, const std::string& lower, size_t start, size_t end) {
    const auto open = tagAt(html, lower, start);
    if (!open || open->closing || !open->opens || (open->name != "ul" && open->name != "ol")) return std::nullopt;
    const std::string openTag = lower.substr(start, open->end - start);
    if (attribute(openTag, "reversed")) return std::nullopt;
    TableRows items;
    items.list = true;
    if (open->name == "ol") {
        // A start the browser cannot read counts from 1, as here.
        long long first = 1;
        if (const auto given = attribute(openTag, "start")) {
            const char* from = openTag.data() + given->valueStart;
            if (const auto [stop, error] = std::from_chars(from, openTag.data() + given->valueEnd, first);
                error != std::errc() || stop != openTag.data() + given->valueEnd)
                first = 1;
        }
        items.firstNumber = first;
    }
    std::vector<std::string> openNames{open->name};  // the elements open at each depth
    for (size_t at = open->end; at < end && !openNames.empty();) {
        const size_t lt = html.find('<', at);
        if (lt >= end) return std::nullopt;
        // Text between the items would stand in no run of them.
        if (openNames.size() == 1 && html.find_first_not_of(" \t\r\n", at) < lt) return std::nullopt;
        const auto tag = tagAt(html, lower, lt);
        if (!tag) return std::nullopt;
        at = tag->end;
        if (tag->name == "!--") continue;
        if (tag->closing) {
            if (tag->name != openNames.back()) return std::nullopt;
            openNames.pop_back();
            if (openNames.size() == 1) items.rowsEnd = tag->end;
            if (openNames.empty()) items.closeEnd = tag->end;
            continue;
        }
        if (openNames.size() == 1) {
            if (tag->name != "li" || !tag->opens || attribute(lower.substr(tag->start, tag->end - tag->start), "value")) return std::nullopt;
            if (items.rowsStart == 0) {
                items.rowsStart = tag->start;
            } else {
                items.cuts.push_back(tag->start);
                items.cutRows.push_back(items.cuts.size());
            }
            ++items.rowCount;
        }
        if (tag->opens) openNames.push_back(tag->name);
    }
    if (items.closeEnd == 0 || items.rowsEnd == 0 || items.cuts.empty()) return std::nullopt;
    return items;
}

size_t rowsInRun(const TableRows& rows, size_t run) {
    const size_t from = run == 0 ? 0 : rows.cutRows[run - 1];
    return (run < rows.cutRows.size() ? rows.cutRows[run] : rows.rowCount) - from;
}

std::string listOpening(const std::string& opening, const TableRows& items, size_t item) {
    if (!items.firstNumber) return opening;
    // Of a repeated attribute the first counts: the start given here comes before the list's own.
    size_t nameEnd = 1;
    while (nameEnd < opening.size() && std::isalnum(static_cast<unsigned char>(opening[nameEnd]))) ++nameEnd;
    return std::string(opening).insert(nameEnd, " start=\"" + std::to_string(*items.firstNumber + static_cast<long long>(item)) + "\"");
}

const char* const columnWidthsScript =
    "(function(){var t=document.querySelector('body table');if(!t)return '';var w=[],taken={},n=0,r,i,x,y;"
    "function row(r){return taken[r]||(taken[r]={});}"
    "for(r=0;r<t.rows.length;r++){var cells=t.rows[r].cells,c=0,here=row(r);for(i=0;i<cells.length;i++){var cell=cells[i];"
    "while(here[c])c++;if(cell.colSpan===1&&w[c]===undefined)w[c]=cell.getBoundingClientRect().width;"
    "for(y=0;y<Math.max(cell.rowSpan,1);y++){var below=row(r+y);for(x=0;x<cell.colSpan;x++)below[c+x]=1;}c+=cell.colSpan;}"
    "n=Math.max(n,c);delete taken[r];}"
    "for(i=0;i<n;i++)if(w[i]===undefined)return '';return n?[t.getBoundingClientRect().width].concat(w).join(' '):'';})()";

std::optional<std::vector<double>> columnWidths(const std::string& answer) {
    std::vector<double> widths;
    for (size_t at = 0; at < answer.size();) {
        const size_t end = std::min(answer.find(' ', at), answer.size());
        double n = 0;
        const auto [stop, error] = std::from_chars(answer.data() + at, answer.data() + end, n);
        if (error != std::errc() || stop != answer.data() + end || !std::isfinite(n) || n < 0) return std::nullopt;
        widths.push_back(n);
        at = end + 1;
    }
    if (widths.size() < 2) return std::nullopt;
    return widths;
}

std::optional<std::string> fixedOpening(const std::string& html, size_t start, const TableRows& rows, const std::vector<double>& widths,
                                        bool wide) {
    const std::string opening = html.substr(start, rows.rowsStart - start);
    const std::string lower = asciiLowercased(opening);
    const auto tag = tagAt(opening, lower, 0);
    if (!tag || widths.size() < 2) return std::nullopt;
    // Columns of a set width take it, their cells' content being no wider. The print lays tables
    // out in whole pixels where the screen gives fractions: each is rounded up, so that no line
    // of a cell wraps where the whole table's would not.
    std::string columns = "<colgroup>";
    double table = widths[0];
    for (size_t i = 1; i < widths.size(); ++i) {
        columns += "<col style=\"width:" + std::to_string(static_cast<long long>(std::ceil(widths[i]))) + "px\">";
        table += std::ceil(widths[i]) - widths[i];
    }
    std::string startTag = opening.substr(0, tag->end);
    if (wide) {
        // A table wider than the page is as wide in each piece as in the whole, whatever its rows:
        // the print shrinks a page by what it holds wider than the sheet, and pieces shrunk
        // otherwise would not meet.
        const std::string width = "min-width:" + std::to_string(static_cast<long long>(std::ceil(table))) + "px!important";
        if (const auto style = attribute(lower.substr(0, tag->end), "style")) {
            startTag.insert(style->valueEnd, ";" + width);
        } else {
            size_t nameEnd = 1;
            while (nameEnd < startTag.size() && std::isalnum(static_cast<unsigned char>(startTag[nameEnd]))) ++nameEnd;
            startTag.insert(nameEnd, " style=\"" + width + "\"");
        }
    }
    return startTag + columns + "</colgroup>" + opening.substr(tag->end);
}

}  // namespace calvoro::DocumentConverter::pieces
