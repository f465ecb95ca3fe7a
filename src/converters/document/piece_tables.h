#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The tags of a page's markup, and long tables and lists of a page printed in pieces, which are
// cut between their rows or items: each piece that goes on with a table's rows opens the table
// again, head and all, as the engine's print repeats a table's head on each page it reaches, and
// each that goes on with a list's items opens the list again, counting on from where it was.
namespace calvoro::DocumentConverter::pieces {

// A tag: where it starts and ends (past its '>'), its name in lower case, whether it closes an
// element and whether it opens one that holds anything.
struct Tag {
    size_t start = 0;
    size_t end = 0;
    std::string name;
    bool closing = false;
    bool opens = false;
};

// Where the tag that starts at html[at] ('<') ends: its first '>' outside quotes, or html's size.
size_t tagClose(const std::string& html, size_t at);

// The tag that starts at html[at] ('<'), or the comment, named "!--"; lower is html in lower
// case. Nothing when it has no name or no end.
std::optional<Tag> tagAt(const std::string& html, const std::string& lower, size_t at);

// A table whose body rows, or a list whose items, may start pieces.
struct TableRows {
    size_t rowsStart = 0;       // of its first body row: what stands before it opens the table
    size_t rowsEnd = 0;         // past its last body row: what follows, up to closeEnd, closes it
    size_t closeEnd = 0;        // past the table's end tag
    std::vector<size_t> cuts;   // where each later run of rows may start: no cell above spans past it
    std::vector<size_t> cutRows;  // the row (from 0) each of them starts with
    size_t rowCount = 0;
    bool list = false;          // the rows are a list's items, each of which may start a run
    std::optional<long long> firstNumber;  // of an ordered list's first item
};

// The rows of the table whose start tag is at html[start] and which ends before end; nothing when
// the table is not a head (caption, thead) and one run of body rows, or has columns of its own.
std::optional<TableRows> tableRows(const std::string& html, const std::string& lower, size_t start, size_t end);

// The items of the list (ul or ol) whose start tag is at html[start] and which ends before end;
// nothing when it holds anything but items closed in order, counts backwards, or has an item
// that gives its own number.
std::optional<TableRows> listItems(const std::string& html, const std::string& lower, size_t start, size_t end);

// How many rows the run of rows that starts at cut run - 1 (the table's first row for 0) holds.
size_t rowsInRun(const TableRows& rows, size_t run);

// The start tag of a list that goes on with its item-th item (from 0), from opening, the list's
// own: an ordered list counts on from that item's number.
std::string listOpening(const std::string& opening, const TableRows& items, size_t item);

// Script that answers with the width of the page's first table and of each of its columns, in
// CSS pixels and separated by spaces, or with nothing when a column has no cell of its own.
extern const char* const columnWidthsScript;
// The widths in columnWidthsScript's answer; nothing when it gives none.
std::optional<std::vector<double>> columnWidths(const std::string& answer);

// The table's opening (html from start up to its rows) with its columns set at widths (as
// columnWidths gives them), so that a run of its rows alone lays out as in the whole table, and
// as wide when the whole is wider than the page (wide); nothing when it cannot be.
std::optional<std::string> fixedOpening(const std::string& html, size_t start, const TableRows& rows, const std::vector<double>& widths,
                                        bool wide = false);

}  // namespace calvoro::DocumentConverter::pieces
