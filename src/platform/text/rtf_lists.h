#pragma once

// How RTF numbers list paragraphs that carry no marker of their own (\listtext or \pntext): by
// the levels of Word's list table, or by a paragraph's old-style numbering (\pn).
#include <optional>
#include <string>
#include <vector>

namespace calvoro::text::rtf {

// How a level counts, and from where.
struct ListLevel {
    bool ordered = true;  // numbers or letters (RTF's default), not bullets
    int start = 1;
};

// The lists of \listtable, and the \ls numbers \listoverridetable gives them, some with levels
// that start elsewhere.
class ListTable {
public:
    void listWord(const std::string& word, long param);
    void overrideWord(const std::string& word, long param);
    // The level a paragraph's \ls and \ilvl name; nothing when the tables do not define it.
    std::optional<ListLevel> level(long ls, int ilvl) const;

private:
    struct List {
        long id = 0;
        std::vector<ListLevel> levels;
    };
    struct Override {
        long listId = 0, ls = 0;
        std::vector<std::optional<int>> starts;  // by level, where \listoverridestartat gives one
    };
    std::vector<List> lists_;
    std::vector<Override> overrides_;
};

// A paragraph's old-style numbering: its level and how it counts.
struct ParagraphNumbering {
    int level = 0;
    bool numbered = true;  // false for \pnlvlcont, which continues an item without a marker
    ListLevel counting;
};

// Reads a word of a \pn group into its numbering.
void numberingWord(ParagraphNumbering& numbering, const std::string& word, bool hasParam, long param);

// Counts items level by level; an item restarts the count of every deeper level.
class ItemCounter {
public:
    int next(int level, int start);
    void reset() { counts_.clear(); }

private:
    std::vector<std::optional<int>> counts_;
};

}  // namespace calvoro::text::rtf
