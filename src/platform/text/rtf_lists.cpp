/*
 * Collects the words of an RTF's \listtable and \listoverridetable into a ListTable, resolves a
 * paragraph's \ls and \ilvl to how that level counts and where it starts, reads the words of an
 * old-style \pn group, and counts items level by level. Words arrive in document order. Each
 * filling word acts on the last entry made by \list, \listlevel, \listoverride or \lfolevel, so
 * that entry must come first. A word that arrives before any entry is dropped.
 */
#include "platform/text/rtf_lists.h"

#include <algorithm>

namespace calvoro::text::rtf {

namespace {

// Numbers past nine digits are no count a document means.
int count(long param) { return static_cast<int>(std::clamp<long>(param, 0, 999'999'999)); }

// Word's bullets (23) and levels without a marker (255).
bool countsInNumbers(long levelnfc) { return levelnfc != 23 && levelnfc != 255; }

}  // namespace

// Each word fills the last list or level made, and \listid lands on the list even after its levels
// have begun. Example: \list \listlevel \levelnfc23 \listlevel \levelstartat5 \listid7 gives list
// 7 with a bullet level, then a numbered level that starts at 5.
void ListTable::listWord(const std::string& word, long param) {
    if (word == "list") {
        lists_.emplace_back();
    } else if (lists_.empty()) {
        return;
    } else if (word == "listlevel") {
        lists_.back().levels.emplace_back();
    } else if (word == "listid") {
        lists_.back().id = param;
    } else if (lists_.back().levels.empty()) {
        return;
    } else if (word == "levelnfc") {
        lists_.back().levels.back().ordered = countsInNumbers(param);
    } else if (word == "levelstartat") {
        lists_.back().levels.back().start = count(param);
    }
}

// A level's start stays empty until \listoverridestartat marks it, which gives 1. Only after that
// mark is \levelstartat taken, so a level without the mark keeps its list's own start.
void ListTable::overrideWord(const std::string& word, long param) {
    if (word == "listoverride") {
        overrides_.emplace_back();
    } else if (overrides_.empty()) {
        return;
    } else if (word == "listid") {
        overrides_.back().listId = param;
    } else if (word == "ls") {
        overrides_.back().ls = param;
    } else if (word == "lfolevel") {
        overrides_.back().starts.emplace_back();
    } else if (overrides_.back().starts.empty()) {
        return;
    } else if (word == "listoverridestartat") {
        overrides_.back().starts.back() = 1;
    } else if (word == "levelstartat" && overrides_.back().starts.back()) {
        overrides_.back().starts.back() = count(param);
    }
}

// The first override with this \ls wins, then the first list with its listId. Example: \ls2 names
// list 7, whose level 1 starts at 5, and the override gives level 1 a start of 3; the result
// starts at 3. A negative ilvl turns into a huge size_t and gives nothing.
std::optional<ListLevel> ListTable::level(long ls, int ilvl) const {
    auto override = std::find_if(overrides_.begin(), overrides_.end(), [ls](const Override& o) { return o.ls == ls; });
    if (override == overrides_.end()) return std::nullopt;
    auto list = std::find_if(lists_.begin(), lists_.end(), [&](const List& l) { return l.id == override->listId; });
    if (list == lists_.end() || static_cast<size_t>(ilvl) >= list->levels.size()) return std::nullopt;
    ListLevel level = list->levels[static_cast<size_t>(ilvl)];
    if (static_cast<size_t>(ilvl) < override->starts.size() && override->starts[static_cast<size_t>(ilvl)])
        level.start = *override->starts[static_cast<size_t>(ilvl)];
    return level;
}

// \pnlvl counts from 1, so \pnlvl3 gives level 2. Results are clamped into 0–8, which makes
// \pnlvl0 level 0.
void numberingWord(ParagraphNumbering& numbering, const std::string& word, bool hasParam, long param) {
    if (word == "pnlvlblt") {
        numbering.counting.ordered = false;
    } else if (word == "pnlvlbody") {
        numbering.level = 0;
    } else if (word == "pnlvl" && hasParam) {
        numbering.level = static_cast<int>(std::clamp<long>(param - 1, 0, 8));
    } else if (word == "pnlvlcont") {
        numbering.numbered = false;
    } else if (word == "pnstart" && hasParam) {
        numbering.counting.start = count(param);
    }
}

// Levels are clamped into nine slots. The first item at a level takes start, and each later one
// adds one. Deeper counts are cleared, so the next item there restarts. Example: next(0,1)=1,
// next(1,1)=1, next(1,1)=2, next(0,1)=2, next(1,1)=1.
int ItemCounter::next(int level, int start) {
    const size_t at = static_cast<size_t>(std::clamp(level, 0, 8));
    counts_.resize(9);
    counts_[at] = counts_[at] ? *counts_[at] + 1 : start;
    for (size_t deeper = at + 1; deeper < counts_.size(); ++deeper) counts_[deeper].reset();
    return *counts_[at];
}

}  // namespace calvoro::text::rtf
