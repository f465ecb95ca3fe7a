/*
 * Turns JSON text into a table of string rows. readItems first parses the whole text with
 * DocumentBuilder as one array or object; if that fails, it parses each line as NDJSON and keeps
 * the lines that hold an array or object. rowsFromJSON then chooses a mode by the first item.
 * Arrays give one row each. Objects give a header row, built from the first object's keys as
 * scanned straight from the text plus any keys later objects add, and then one row per object.
 * Every cell comes from stringify, and the cell count is checked against a budget scaled by the
 * source size before any rows are built.
 */
#include <algorithm>
#include <charconv>
#include <optional>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "converters/data/data_converter.h"
#include "converters/data/text_scan.h"
#include "core/conversion_error.h"
#include "core/json_codec.h"
#include "core/text_util.h"

namespace calvoro {

namespace {

using Json = nlohmann::ordered_json;

// Deeper than any table's cell holds and than the platform's parsers take.
constexpr size_t maxNesting = 512;

// Builds the document from the library's parse events with its own stack: members go in through
// a filler, so that many keys cost no more than few, a value that would open a level past the
// bound is refused before it is made (writing a cell's text recurses once per level), and a
// cancelled caller is noticed now and then.
class DocumentBuilder {
public:
    // Writes into root, which the caller owns and which must outlive the builder; each callback
    // below returns true to let the parse go on.
    DocumentBuilder(Json& root, const CancellationToken& cancellation) : root_(root), cancellation_(cancellation) {}

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(Json::number_integer_t value) { return put(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
    bool number_float(Json::number_float_t value, const std::string&) { return put(value); }
    bool string(std::string& value) { return put(std::move(value)); }
    bool binary(Json::binary_t& value) { return put(std::move(value)); }
    bool start_object(size_t) { return open(Json::object()); }
    bool start_array(size_t) { return open(Json::array()); }
    // The filler's slot for this key becomes the target of the next value placed, whether that
    // value is a scalar or a container.
    bool key(std::string& name) {
        next_ = &levels_.back().members->slot(std::move(name));
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    // Returning false stops the parse, so sax_parse reports failure and parseContainer gives no
    // value.
    template <class Exception>
    bool parse_error(size_t, const std::string&, const Exception&) {
        return false;
    }

private:
    // container points at the open array or object; members is set only for objects and routes
    // their values through the filler.
    struct Level {
        Json* container;
        std::optional<JSONObjectFiller> members;
    };

    // Puts a value where the current level wants it and returns where it now lives: the root when
    // nothing is open, the slot of the last key in an object, or the end of an array. The mask
    // checks cancellation once every 65,536 values, on the 65,536th, the 131,072nd and so on.
    Json& place(Json&& value) {
        if ((++events_ & 0xFFFF) == 0) cancellation_.throwIfCancelled();
        if (levels_.empty()) return root_ = std::move(value);
        if (levels_.back().members) return *next_ = std::move(value);
        Json& array = *levels_.back().container;
        array.push_back(std::move(value));
        return array.back();
    }
    bool put(Json&& value) {
        place(std::move(value));
        return true;
    }
    bool open(Json&& container) {
        // Checked before the container is made: with 512 levels open, the 513th opening bracket
        // throws instead of nesting.
        if (levels_.size() >= maxNesting) throw ConversionError::beyondLimit("The JSON document nests too deeply (over 512 levels).");
        Json& made = place(std::move(container));
        // The pointer kept here stays good while the level is open, because values go only to the
        // innermost level, so the parent gains nothing until close pops this one.
        levels_.push_back({&made, std::nullopt});
        if (made.is_object()) levels_.back().members.emplace(made);
        return true;
    }
    // Only the top level is popped; its container already sits in place, so nothing is moved.
    bool close() {
        levels_.pop_back();
        return true;
    }

    Json& root_;
    const CancellationToken& cancellation_;
    std::vector<Level> levels_;
    Json* next_ = nullptr;
    size_t events_ = 0;
};

// Only arrays and objects count as a table document.
std::optional<Json> parseContainer(std::string_view text, const CancellationToken& cancellation) {
    // A scalar at the top, such as 42 or "x", parses but is refused, and so is any text that fails
    // to parse.
    Json value;
    DocumentBuilder builder(value, cancellation);
    if (!Json::sax_parse(text.begin(), text.end(), &builder) || !(value.is_array() || value.is_object())) return std::nullopt;
    return value;
}

// Gives the value of one hexadecimal digit in either case, or -1 for any other character.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads exactly four hex digits starting at text[at]; fewer than four left, or any non-digit,
// gives no value. For "00e9" it builds 0x0, 0x0, 0xE, then 0xE9.
std::optional<char32_t> hexUnit(std::string_view text, size_t at) {
    if (at + 4 > text.size()) return std::nullopt;
    char32_t u = 0;
    for (size_t k = 0; k < 4; ++k) {
        int h = hexValue(text[at + k]);
        if (h < 0) return std::nullopt;
        u = (u << 4) | static_cast<char32_t>(h);
    }
    return u;
}

// Decodes the escape whose backslash is at text[i] into out; returns the index after it.
// An escape that is not JSON keeps the character after the backslash as it is.
size_t decodeEscape(std::string_view text, size_t i, std::string& out) {
    // A backslash that ends the text adds nothing and only steps past itself.
    if (i + 1 >= text.size()) return i + 1;
    char c = text[i + 1];
    switch (c) {
        case 'b': out.push_back('\b'); return i + 2;
        case 'f': out.push_back('\f'); return i + 2;
        case 'n': out.push_back('\n'); return i + 2;
        case 'r': out.push_back('\r'); return i + 2;
        case 't': out.push_back('\t'); return i + 2;
        case 'u': {
            auto u = hexUnit(text, i + 2);
            if (!u) break;
            size_t next = i + 6;
            char32_t scalar = *u;
            if (scalar >= 0xD800 && scalar <= 0xDBFF) {
                auto low = next + 1 < text.size() && text[next] == '\\' && text[next + 1] == 'u' ? hexUnit(text, next + 2)
                                                                                                   : std::nullopt;
                if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                    scalar = 0x10000 + ((scalar - 0xD800) << 10) + (*low - 0xDC00);
                    next += 6;
                } else {
                    scalar = 0xFFFD;
                }
            } else if (scalar >= 0xDC00 && scalar <= 0xDFFF) {
                // A lone low surrogate likewise becomes U+FFFD.
                scalar = 0xFFFD;
            }
            datatext::appendUTF8(scalar, out);
            return next;
        }
        default: break;
    }
    // Quote, backslash and slash land here and are kept as the character itself, which is what
    // they mean in JSON.
    out.push_back(c);
    return i + 2;
}

// The columns of objects mode, with the position of each.
struct Columns {
    // Column names in order of first appearance; index maps each name to its place in names.
    std::vector<std::string> names;
    std::unordered_map<std::string, size_t> index;

    // A key seen before is ignored, so names holds each key once and positions never shift.
    void take(const std::string& key) {
        if (index.emplace(key, names.size()).second) names.push_back(key);
    }
    // Most objects hold the columns' keys in their order: the key at an object's position is then
    // known without a look-up.
    std::optional<size_t> find(const std::string& key, size_t position) const {
        if (position < names.size() && names[position] == key) return position;
        auto it = index.find(key);
        return it == index.end() ? std::nullopt : std::optional<size_t>(it->second);
    }
    // Only for keys already taken, since find's value is dereferenced unchecked.
    size_t of(const std::string& key, size_t position) const { return *find(key, position); }
};

// The first object's keys as written, then those of every later object that brings new ones,
// sorted (UTF-8 byte order is scalar-value order).
Columns objectColumns(const std::vector<Json>& items, const std::vector<std::string>& firstKeys) {
    Columns columns;
    columns.index.reserve(firstKeys.size());
    for (const auto& key : firstKeys) columns.take(key);
    for (const auto& item : items) {
        if (!item.is_object()) continue;
        size_t position = 0;
        bool allTaken = true;
        // When every key is found, the object adds no column and its keys are not sorted; once one
        // is missing, && skips the rest. For first keys b, a and a later object
        // {"a":1,"c":2,"b":3}, c is missing, so the sorted keys a, b, c are taken and c is
        // appended, giving columns b, a, c.
        for (const auto& entry : item.items()) allTaken = allTaken && columns.find(entry.key(), position++);
        if (allTaken) continue;
        std::vector<std::string_view> keys;
        for (const auto& entry : item.items()) keys.push_back(entry.key());
        std::sort(keys.begin(), keys.end());
        for (auto key : keys) columns.take(std::string(key));
    }
    return columns;
}

// The values to tabulate: the elements of a top-level array, or the one object; else the
// containers of the lines that parse as NDJSON.
std::vector<Json> readItems(std::string_view trimmed, const CancellationToken& cancellation) {
    std::vector<Json> items;
    if (auto whole = parseContainer(trimmed, cancellation)) {
        // The top-level array's elements are moved out whole and become the items.
        if (whole->is_array()) return std::move(whole->get_ref<Json::array_t&>());
        items.push_back(std::move(*whole));
        return items;
    }
    // The loop runs once past the last newline so that a final line without one is still read; a
    // line that is blank, holds a scalar or fails to parse is skipped.
    for (size_t start = 0; start <= trimmed.size();) {
        cancellation.throwIfCancelled();
        // find gives npos when no newline is left, and the min clamps that to the end.
        size_t end = std::min(trimmed.find('\n', start), trimmed.size());
        std::string_view piece = datatext::trimBlanksAndTabs(trimmed.substr(start, end - start));
        if (!piece.empty())
            if (auto value = parseContainer(piece, cancellation)) items.push_back(std::move(*value));
        start = end + 1;
    }
    // Nothing kept means the text was neither one container nor any NDJSON line with one.
    if (items.empty()) throw ConversionError::corruptFile("Not valid JSON or NDJSON");
    return items;
}

}  // namespace

// Strings are skipped whole, so brackets and commas inside them leave the depth alone. For
// [{"a":{"x":1},"b":2}] it finds a and b: x sits one level deeper. The scan returns at the first
// object's closing brace; text with no object gives no keys.
std::vector<std::string> DataConverter::orderedKeysOfFirstObject(std::string_view text) {
    std::vector<std::string> keys;
    size_t depth = 0;        // open brackets
    size_t firstDepth = 0;   // depth inside the first object, 0 until it begins
    bool awaitingKey = false;
    std::string current;
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        char c = text[i];
        if (c == '"') {
            // Keys are decoded as the parser decodes them, so that an escaped key and its
            // plain spelling name one column.
            current.clear();
            ++i;
            while (i < n && text[i] != '"') {
                if (text[i] == '\\') {
                    i = decodeEscape(text, i, current);
                } else {
                    size_t run = i;
                    while (run < n && text[run] != '"' && text[run] != '\\') ++run;
                    current.append(text.substr(i, run - i));
                    i = run;
                }
            }
            ++i;  // past the closing quote (or the end)
            // Only the first string after the object's opening brace, or after a comma at its own
            // depth, is a key; string values and deeper keys fail this test.
            if (awaitingKey && depth == firstDepth) {
                keys.push_back(current);
                awaitingKey = false;
            }
            continue;
        }
        switch (c) {
            case '{':
                ++depth;
                // firstDepth is set once, at the first opening brace, and records the depth just
                // inside it.
                if (firstDepth == 0) {
                    firstDepth = depth;
                    awaitingKey = true;
                }
                break;
            case '[': ++depth; break;
            case '}':
                if (firstDepth != 0 && depth == firstDepth) return keys;
                // Depth never goes below zero, so stray closing brackets do nothing.
                if (depth > 0) --depth;
                break;
            case ']':
                if (depth > 0) --depth;
                break;
            case ',':
                if (firstDepth != 0 && depth == firstDepth) awaitingKey = true;
                break;
            default: break;
        }
        ++i;
    }
    return keys;
}

// Scalars become plain text: null an empty cell, booleans true or false, floats their shortest
// form, integers decimal digits, strings themselves. Arrays and objects become compact JSON text.
std::string DataConverter::stringify(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return {};
        case Json::value_t::boolean: return value.get<bool>() ? "true" : "false";
        case Json::value_t::number_float: return formatShortestDouble(value.get<double>());
        case Json::value_t::number_integer: return std::to_string(value.get<int64_t>());
        case Json::value_t::number_unsigned: return std::to_string(value.get<uint64_t>());
        case Json::value_t::string: return value.get_ref<const std::string&>();
        default: break;
    }
    try {
        // An indent of -1 writes no newlines. If the strict dump throws on invalid UTF-8 in a
        // string, the second pass writes replacement characters in its place.
        return value.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception&) {
        return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

DataConverter::Table DataConverter::rowsFromJSON(std::string_view text, const CancellationToken& cancellation) {
    std::string_view trimmed = datatext::trimUnicodeWhitespace(text);

    std::vector<Json> items = readItems(trimmed, cancellation);
    Table table;
    // A top-level "[]" gives no items and so an empty table.
    if (items.empty()) return table;

    // In array mode, rows keep their own lengths, and items that are not arrays are dropped.
    if (items.front().is_array()) {
        for (const auto& item : items) {
            if (!item.is_array()) continue;
            cancellation.throwIfCancelled();
            Row row;
            row.reserve(item.size());
            for (const auto& element : item) row.push_back(stringify(element));
            table.push_back(std::move(row));
        }
        return table;
    }

    const Columns columns = objectColumns(items, orderedKeysOfFirstObject(trimmed));
    // No columns means no object holds a key, as in [{}, {}]: each item, whatever its type,
    // becomes a one-cell row of its JSON text, here "{}".
    if (columns.names.empty()) {
        for (const auto& item : items) table.push_back(Row{stringify(item)});
        return table;
    }
    const size_t objects = std::count_if(items.begin(), items.end(), [](const Json& item) { return item.is_object(); });
    // The header row counts too: objects + 1 rows, each filled out to the column count.
    refuseCellsPastBudget(objects + 1, columns.names.size(), text.size());
    table.reserve(objects + 1);
    table.push_back(columns.names);
    for (const auto& item : items) {
        if (!item.is_object()) continue;
        cancellation.throwIfCancelled();
        // Keys an object lacks leave empty cells in its row.
        Row row(columns.names.size());
        size_t position = 0;
        // position follows the object's own key order, so find's fast path hits when the keys come
        // in column order.
        for (const auto& [key, value] : item.items()) row[columns.of(key, position++)] = stringify(value);
        table.push_back(std::move(row));
    }
    return table;
}

// Allows 4,194,304 cells plus two per source byte, so a 1,048,576-byte source allows 6,291,456
// cells.
size_t DataConverter::cellBudget(size_t sourceBytes) { return (size_t(1) << 22) + 2 * sourceBytes; }

void DataConverter::refuseCellsPastBudget(size_t rows, size_t columns, size_t sourceBytes) {
    const size_t budget = cellBudget(sourceBytes);
    // Dividing instead of multiplying rows by columns cannot overflow. With 10 columns and that
    // budget, 629,145 rows pass and 629,146 throw. Zero columns means no cells, so it returns.
    if (columns == 0 || rows <= budget / columns) return;
    throw ConversionError::beyondLimit("The table would hold more than " + std::to_string(budget) + " cells, the most a source of " +
                                    formatByteCount(static_cast<int64_t>(sourceBytes)) + " may make: its " + std::to_string(rows) +
                                    " rows are filled out to the " + std::to_string(columns) +
                                    " columns that rows bring between them. Nothing was written.");
}

}  // namespace calvoro
