#include "converters/document/piece_text.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <climits>
#include <cstdint>
#include <utility>
#include <vector>


namespace calvoro::DocumentConverter::pieces {
namespace {

// Units of the body that stand for the pieces' own work, not the page's.
constexpr const char* ownElements = "e.hasAttribute('data-piece-top')||e.hasAttribute('data-piece-links')||e.hasAttribute('data-flow-end')";

std::vector<QStringView> words(const QString& text) {
    std::vector<QStringView> out;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool space = i == text.size() || text[i].isSpace();
        if (space && start >= 0) out.push_back(QStringView(text).mid(start, i - start));
        if (space) start = -1;
        else if (start < 0) start = i;
    }
    return out;
}

// A word's letters and digits, case aside: hyphens, punctuation and marks the print draws or
// leaves out alike.
QString letters(QStringView word) {
    QString out;
    out.reserve(word.size());
    for (const QChar c : word)
        if (c.isLetterOrNumber()) out += c;
    return out.toCaseFolded();
}

// A list's number or letter as the print draws it before an item: 12. iv. b)
bool isListMarker(QStringView word) {
    if (word.size() < 2 || (word.back() != u'.' && word.back() != u')')) return false;
    const QStringView mark = word.chopped(1);
    bool digits = true, latin = true, roman = true;
    for (const QChar c : mark) {
        digits = digits && c >= u'0' && c <= u'9';
        latin = latin && ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'));
        roman = roman && QStringLiteral("ivxlcdmIVXLCDM").contains(c);
    }
    return (digits && mark.size() <= 9) || roman || (latin && mark.size() <= 3);
}

}  // namespace

std::string unitTextsScript(const std::string& kinds) {
    // The text of an element not shown is none (innerText would give its source text). The print
    // shrinks a page wider than its sheet by half at most and leaves out what still lies beyond:
    // a table's cells out there are left out here too, and those across the edge may or may not be
    // printed, like what repeats.
    return std::string("(function(kinds){var kids=[],out=[],rows=[],at=0,k=0,heads=[],e,"
                       "edge=innerWidth*Math.max(1,Math.min(1.5,document.documentElement.scrollWidth/innerWidth));"
                       "for(e=document.body.firstElementChild;e;e=e.nextElementSibling)if(!(") + ownElements + "))kids.push(e);"
           "function text(x){if(!x||!x.getClientRects().length)return '';if(x.getBoundingClientRect().right<=edge+1)return x.innerText;"
           "if(x.tagName==='TR'){var s=[];for(var c=0;c<x.cells.length;c++){var b=x.cells[c].getBoundingClientRect();"
           "if(b.right<=edge+1)s.push(x.cells[c].innerText);else if(b.left<edge)heads.push(x.cells[c].innerText);}return s.join('\\t');}"
           "if(/^(TABLE|THEAD|TBODY|TFOOT)$/.test(x.tagName)){var r=[];for(var c=x.firstElementChild;c;c=c.nextElementSibling)r.push(text(c));"
           "return r.join('\\n');}return x.innerText;}"
           "kinds.split(' ').forEach(function(kind){var n=parseInt(kind.substring(1),10)||0,s='',i;"
           "if(kind[0]!=='r'){e=kids[k++];rows=[];at=0;if(kind[0]==='e'){out.push(text(e));return;}"
           "if(e&&e.tagName==='TABLE'){for(i=0;i<e.rows.length;i++){var p=e.rows[i].parentNode.tagName;"
           "if(p!=='THEAD'&&p!=='TFOOT')rows.push(e.rows[i]);}"
           "if(kind[0]==='t'){if(e.caption)s+=text(e.caption)+'\\n';if(e.tHead)s+=text(e.tHead)+'\\n';}}"
           "else if(e){for(i=e.firstElementChild;i;i=i.nextElementSibling)if(i.tagName==='LI')rows.push(i);}}"
           "for(i=0;i<n;i++,at++)s+=text(rows[at])+'\\n';out.push(s);});"
           "document.querySelectorAll('thead,tfoot').forEach(function(h){heads.push(text(h));});"
           "return out.join('\\u0001')+'\\u0002'+heads.join('\\n');})('" + kinds + "')";
}

namespace {

// How far ahead of the first word not yet found a printed word may be found: the reader takes
// a page's lines from top to bottom, those of cells side by side together, where the page's
// text gives each cell whole.
constexpr size_t lookAhead = 4096;

// A word as compared: its letters and digits, and a list's mark of its own kind.
QString key(QStringView word) { return isListMarker(word) ? letters(word) + u'.' : letters(word); }

// The page's words, each found in the print at most once: each kept as a view of one string,
// with the place of the next of the same letters, a page's worth of words costing little more
// than its text.
class PageWords {
public:
    explicit PageWords(const std::string& text) {
        const QString all = QString::fromStdString(text);
        for (const QStringView word : words(all)) {
            const QString k = key(word);
            if (k.isEmpty()) continue;
            spans_.push_back({static_cast<uint32_t>(letters_.size()), static_cast<uint32_t>(k.size())});
            letters_ += k;
        }
        found_.resize(spans_.size());
        following_.assign(spans_.size(), none);
        for (uint32_t i = 0; i < spans_.size(); ++i) {
            const auto at = chains_.find(word(i));
            if (at == chains_.end()) {
                chains_.insert(word(i), Chain{i, i});
            } else {
                following_[std::exchange(at->last, i)] = i;
            }
        }
    }

    bool allFound() const { return first_ == spans_.size(); }

    // Where word stands first among those not yet found, if near enough.
    std::optional<size_t> place(QStringView word) {
        const auto at = chains_.find(word);
        if (at == chains_.end()) return std::nullopt;
        uint32_t& next = at->next;
        while (next != none && found_[next]) next = following_[next];
        if (next == none || next >= first_ + lookAhead) return std::nullopt;
        return next;
    }

    void take(size_t index) {
        found_[index] = true;
        while (first_ < found_.size() && found_[first_]) ++first_;
    }

    // Takes the words near the first not yet found that the print joins into word.
    bool takeJoined(const QString& word) {
        for (size_t start = first_; start < spans_.size() && start < first_ + 64; ++start) {
            if (found_[start] || !word.startsWith(this->word(start))) continue;
            QString joined;
            size_t end = start;
            for (; end < spans_.size() && end < start + 4 && !found_[end] && joined.size() < word.size(); ++end) joined += this->word(end);
            if (joined != word) continue;
            for (size_t k = start; k < end; ++k) take(k);
            return true;
        }
        return false;
    }

    QString next(size_t count) const {
        QString out;
        for (size_t i = first_; i < spans_.size() && i < first_ + count; ++i) out += word(i).toString() + u' ';
        return out.trimmed();
    }

private:
    static constexpr uint32_t none = UINT32_MAX;
    struct Span {
        uint32_t start = 0;
        uint32_t size = 0;
    };
    // The places of one word: the first that may not be found yet, and the last.
    struct Chain {
        uint32_t next = 0;
        uint32_t last = 0;
    };
    QStringView word(size_t i) const { return QStringView(letters_).mid(spans_[i].start, spans_[i].size); }

    QString letters_;
    std::vector<Span> spans_;
    std::vector<uint32_t> following_;  // the place of the same word after each
    QHash<QStringView, Chain> chains_;
    std::vector<bool> found_;
    size_t first_ = 0;  // the first word not yet found
};

}  // namespace

std::optional<std::string> firstDifference(const std::string& printed, const VisibleText& shown) {
    PageWords page(shown.text);
    QSet<QString> repeatable;
    const QString repeatableText = QString::fromStdString(shown.repeatable);
    for (const QStringView word : words(repeatableText)) repeatable.insert(key(word));
    const QString print = QString::fromStdString(printed);
    const auto tokens = words(print);
    auto around = [&](size_t token) {
        QString printedWords;
        for (size_t i = token >= 3 ? token - 3 : 0; i < tokens.size() && i < token + 4; ++i) printedWords += tokens[i].toString() + u' ';
        return ("printed \"" + printedWords.trimmed() + "\" where the page goes on \"" + page.next(6) + "\"").toStdString();
    };
    for (size_t i = 0; i < tokens.size(); ++i) {
        const QString word = key(tokens[i]);
        if (word.isEmpty()) continue;
        // The word, or one the print breaks at a hyphen or between lines, whichever the page
        // gives first.
        std::optional<size_t> best = page.place(word);
        QString joined = letters(tokens[i]);
        size_t last = i;
        for (size_t next = i + 1; next < tokens.size() && next < i + 4; ++next) {
            joined += letters(tokens[next]);
            const auto at = page.place(joined);
            if (at && (!best || *at < *best)) best = at, last = next;
        }
        if (best) {
            page.take(*best);
            i = last;
        } else if (!page.takeJoined(word) && !word.endsWith(u'.') && !repeatable.contains(word)) {
            return around(i);
        }
    }
    if (!page.allFound()) return around(tokens.size());
    return std::nullopt;
}

bool holdsText(const VisibleText& shown) {
    return shown.pieces < 2 || (!shown.unread && !firstDifference(shown.printed, shown));
}

}  // namespace calvoro::DocumentConverter::pieces
