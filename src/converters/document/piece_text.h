#pragma once

#include <optional>
#include <string>

// What a page printed in pieces shows, read from each piece as it is laid out, and whether the
// PDF put together from the pieces holds it: every word once, in order. A cut that went wrong
// loses or repeats words, and the page is then printed whole.
namespace calvoro::DocumentConverter::pieces {

struct VisibleText {
    std::string text;        // the page's own, unit after unit, from the piece that prints it
    std::string repeatable;  // what a print repeats on each page it reaches: the heads and feet of tables
    int pieces = 0;          // printed
    std::string printed;     // the text of the pages taken from the pieces' prints, read back
    bool unread = false;     // when some could not be read
};

// Script that answers with the text of each of a piece's units, separated by U+0001, then U+0002
// and the text of the piece's table heads and feet. kinds gives each unit, separated by spaces:
// "e" a body element, "tN" a cut table or list that starts with its head and its first N rows or
// items, "cN" one that goes on with N rows under its head opened again, "rN" N more of its rows.
std::string unitTextsScript(const std::string& kinds);

// Where printed first differs from what the page shows, as a few of the words around it: a word
// missing, or one more than the page shows; nothing when it holds every word once in order.
// Words compare by their letters and digits, case aside, wherever the print breaks them; a
// list's numbers and what is repeatable stand anywhere.
std::optional<std::string> firstDifference(const std::string& printed, const VisibleText& shown);

// Whether the pages taken from a print in shown.pieces pieces, read back, hold what the page
// shows (a print in one piece does).
bool holdsText(const VisibleText& shown);

}  // namespace calvoro::DocumentConverter::pieces
