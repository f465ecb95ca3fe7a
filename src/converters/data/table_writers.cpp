/*
 * Holds the pieces the table emitters share: escaping for HTML, Markdown and JSON, the HTML head,
 * and the inference that makes a cell a JSON number, boolean, null or string. It also holds
 * DataConverter's four writers. Each writer sizes a StringSink from the table's text and row
 * count, feeds every row to its emitter through emitAll and returns the sink's text.
 */
#include <algorithm>
#include <charconv>
#include <cstdint>

#include "converters/data/data_converter.h"
#include "converters/data/table_writing.h"
#include "converters/data/text_scan.h"

namespace calvoro {

namespace datatable {

namespace {

// Compares text with an all-lowercase word, folding only ASCII capitals, so "TRUE" and "True" both
// match "true".
bool asciiEqualsIgnoringCase(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

}  // namespace

// Copies stretches that need no escape in one append each and replaces &, <, > and " with
// entities, so a<b becomes a&lt;b.
void appendMarkupEscaped(std::string_view text, std::string& out) {
    size_t run = 0;  // start of the pending stretch that needs no escape
    for (size_t i = 0; i < text.size(); ++i) {
        const char* entity;
        switch (text[i]) {
            case '&': entity = "&amp;"; break;
            case '<': entity = "&lt;"; break;
            case '>': entity = "&gt;"; break;
            case '"': entity = "&quot;"; break;
            default: continue;
        }
        out.append(text, run, i - run);
        out += entity;
        run = i + 1;
    }
    out.append(text, run);
}

// Accepts only JSON's number grammar: "-0.5e+3" passes, while "01", "1.", ".5", "+1" and " 1"
// fail.
bool isJSONNumber(std::string_view text) {
    size_t i = 0, n = text.size();
    auto digit = [&](size_t k) { return k < n && text[k] >= '0' && text[k] <= '9'; };
    if (i < n && text[i] == '-') ++i;
    if (!digit(i)) return false;
    // A leading zero stands alone, so in "01" the 1 is left over and i never reaches n.
    if (text[i] == '0') {
        ++i;
    } else {
        while (digit(i)) ++i;
    }
    if (i < n && text[i] == '.') {
        ++i;
        if (!digit(i)) return false;
        while (digit(i)) ++i;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        if (!digit(i)) return false;
        while (digit(i)) ++i;
    }
    return i == n;
}

// The power of ten of the number's leading digit, exponent included; saturates far beyond
// what a double holds either way.
int64_t magnitude(std::string_view number) {
    // For "123.4" the point is at 3 and the leading digit at 0, giving 2; for "0.005" it is 1 - 4
    // = -3; "12e3" gives 1 + 3 = 4. The exponent stops growing at one billion, so a long run of
    // exponent digits cannot overflow.
    const size_t e = std::min(number.find_first_of("eE"), number.size());
    int64_t exponent = 0;
    for (size_t i = e + 1; i < number.size(); ++i)
        if (number[i] >= '0' && number[i] <= '9') exponent = std::min<int64_t>(exponent * 10 + (number[i] - '0'), 1'000'000'000);
    if (e + 1 < number.size() && number[e + 1] == '-') exponent = -exponent;
    const std::string_view mantissa = number.substr(0, e);
    const size_t point = std::min(mantissa.find('.'), mantissa.size());
    const size_t lead = mantissa.find_first_of("123456789");
    const int64_t place = lead < point ? static_cast<int64_t>(point - lead) - 1 : static_cast<int64_t>(point) - static_cast<int64_t>(lead);
    return place + exponent;
}

// A number past what a double holds (904E911 in a registry of codes) is refused by strict
// readers; one too small for a double reads as zero and stays a number.
bool fitsDouble(std::string_view number) {
    double value = 0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    // from_chars reports out of range for both overflow and underflow. A negative magnitude marks
    // underflow, so "1e-400" (magnitude -400) passes while "1e400" does not.
    return result.ec != std::errc::result_out_of_range || magnitude(number) < 0;
}

// A number keeps its trimmed text, while a string keeps the untrimmed cell: "  42 " becomes 42,
// but " x " keeps its blanks. A cell of only blanks or tabs is null.
Scalar infer(std::string_view cell) {
    std::string_view trimmed = datatext::trimBlanksAndTabs(cell);
    if (trimmed.empty()) return {Scalar::Kind::null, false, {}};
    if (isJSONNumber(trimmed) && fitsDouble(trimmed)) return {Scalar::Kind::number, false, trimmed};
    // Lower-casing gives these ASCII words from ASCII letters only.
    if (asciiEqualsIgnoringCase(trimmed, "true")) return {Scalar::Kind::boolean, true, {}};
    if (asciiEqualsIgnoringCase(trimmed, "false")) return {Scalar::Kind::boolean, false, {}};
    if (asciiEqualsIgnoringCase(trimmed, "null")) return {Scalar::Kind::null, false, {}};
    return {Scalar::Kind::string, false, cell};
}

void Scalar::quote(std::string_view text, std::string& out) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    size_t run = 0;  // start of the pending stretch that needs no escape
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, run, i - run);
        run = i + 1;
        switch (c) {
            case '\r': out += "\\r"; break;
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            default:
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
        }
    }
    out.append(text, run);
    out.push_back('"');
}

void appendHTMLHead(std::string_view title, std::string& out) {
    // The title is escaped, and the table element is left open for the rows that follow.
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"UTF-8\"><title>";
    appendMarkupEscaped(title, out);
    out += "</title>\n"
           "<style>\n"
           "body{font-family:-apple-system,BlinkMacSystemFont,\"SF Pro Text\",sans-serif;margin:2rem;color:#111}\n"
           "table{border-collapse:collapse;width:100%;font-size:14px}\n"
           "th,td{border:1px solid #ddd;padding:8px 10px;text-align:left}\n"
           "th{background:#f5f5f7;font-weight:600}\n"
           "tr:nth-child(even) td{background:#fafafa}\n"
           "</style></head>\n"
           "<body>\n"
           "<table>\n";
}

// Pipes are escaped so they don't split the cell, and each line end becomes one space to keep the
// row on one line, so "a\r\nb" gives "a b".
void appendMarkdownCell(std::string_view cell, std::string& out) {
    for (size_t i = 0; i < cell.size(); ++i) {
        char ch = cell[i];
        if (ch == '|') {
            out += "\\|";
        } else if (ch == '\n') {
            out.push_back(' ');
        } else if (ch == '\r') {
            // A carriage return breaks the row just as a line feed would; a CR LF pair is one line end.
            out.push_back(' ');
            if (i + 1 < cell.size() && cell[i + 1] == '\n') ++i;
        } else {
            out.push_back(ch);
        }
    }
}

// Writes the kind infer finds: number text unquoted, true, false, null, or a quoted string.
void appendJSONValue(std::string_view cell, std::string& out) {
    Scalar value = infer(cell);
    switch (value.kind) {
        case Scalar::Kind::boolean: out += value.boolValue ? "true" : "false"; break;
        case Scalar::Kind::number: out += value.text; break;
        case Scalar::Kind::null: out += "null"; break;
        case Scalar::Kind::string: Scalar::quote(value.text, out); break;
    }
}

}  // namespace datatable

namespace {

size_t widestRow(const DataConverter::Table& table) {
    size_t columns = 0;
    for (const auto& row : table) columns = std::max(columns, row.size());
    return columns;
}

size_t textSize(const DataConverter::Table& table) {
    size_t size = 0;
    for (const auto& row : table)
        for (const auto& cell : row) size += cell.size();
    return size;
}

// Feeds the rows of a table to an emitter and returns the text.
template <class Emitter>
std::string emitAll(const DataConverter::Table& table, Emitter& emitter, datatable::StringSink& sink) {
    // One vector of views is refilled for each row, so its storage is reused; the views point into
    // the table's cells, which live through the call.
    std::vector<std::string_view> cells;
    for (const auto& row : table) {
        cells.assign(row.begin(), row.end());
        emitter.row(cells);
    }
    emitter.finish();
    return sink.take();
}

}  // namespace

std::string DataConverter::writeDelimited(const Table& table, char delimiter) {
    // Size hint: the cell text plus an eighth, two bytes per row, and 16 more. For 800 bytes of
    // text in 10 rows, that is 900 + 20 + 16 = 936.
    datatable::StringSink sink(textSize(table) * 9 / 8 + table.size() * 2 + 16);
    datatable::DelimitedEmitter emitter(sink, delimiter);
    return emitAll(table, emitter, sink);
}

std::string DataConverter::writeJSON(const Table& table) {
    // JSON gets twice the cell text plus 16 bytes per row.
    datatable::StringSink sink(textSize(table) * 2 + table.size() * 16 + 16);
    datatable::JSONEmitter emitter(sink, widestRow(table));
    return emitAll(table, emitter, sink);
}

std::string DataConverter::writeHTMLTable(const Table& table, std::string_view title) {
    // HTML gets the text plus an eighth, 24 bytes per row, and 640 once.
    datatable::StringSink sink(textSize(table) * 9 / 8 + table.size() * 24 + 640);
    datatable::HTMLTableEmitter emitter(sink, title, widestRow(table));
    return emitAll(table, emitter, sink);
}

std::string DataConverter::writeMarkdownTable(const Table& table) {
    const size_t columns = widestRow(table);
    // The per-row share grows with the column count: with 5 columns each row adds 19 bytes.
    datatable::StringSink sink(textSize(table) * 9 / 8 + table.size() * (columns * 3 + 4) + 16);
    datatable::MarkdownTableEmitter emitter(sink, columns);
    return emitAll(table, emitter, sink);
}

}  // namespace calvoro
