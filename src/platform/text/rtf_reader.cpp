#include "platform/text/rtf.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/conversion_error.h"
#include "platform/text/rtf_lists.h"

namespace calvoro::text {

namespace {

// One more '{' past this depth throws beyondLimit instead of growing the stack.
constexpr size_t maxGroupDepth = 4096;

// Tells where the current group's characters and words go. A nested group starts with its parent's
// destination, since '{' copies the State, and skip discards everything until its group closes.
enum class Destination {
    text, fontTable, fontName, colorTable, fieldInstruction, fieldResult, listText, picture, listTable, listOverrideTable, numbering, skip
};

// One \fonttbl entry. A codepage of 0 means the entry gave no charset that charsetCodepage knows,
// so the document's code page applies.
struct FontEntry {
    std::string name;
    bool monospace = false;
    int codepage = 0;
};

// The formatting and destination of one group. Since '}' pops the copy that '{' pushed, any change
// made inside a group ends with it.
struct State {
    Destination destination = Destination::text;
    // -1 stands for the \deff font.
    int font = -1;
    // In points; \fs gives half-points.
    double size = 12;
    bool bold = false;
    bool italic = false;
    int color = 0;
    int unicodeSkip = 1;
    int field = -1;  // index of the field this group belongs to
    int note = -1;   // index of the footnote this group's text belongs to
    // Paragraph properties, reset by \pard.
    long leftIndent = 0, firstIndent = 0;
    bool inTable = false;
    int listLevel = 0;
    bool listed = false;  // \ls
    long list = 0;        // its number
    std::optional<rtf::ParagraphNumbering> numbering;  // \pn
};

// How a row's definition merges one of its cells with its neighbours.
struct CellDefinition {
    bool mergedFromLeft = false;                      // \clmrg (the first of the merge says \clmgf)
    bool firstDown = false, mergedFromAbove = false;  // \clvmgf, \clvmrg
};

// Picture properties of a \pict group.
struct PictureState {
    std::string mimeType;
    // Goal sizes are in twips and scales in percent; a non-positive scale leaves 100.
    long goalWidth = 0, goalHeight = 0, scaleX = 100, scaleY = 100;
    // Only the picture's hex digits are kept here; textByte drops every other byte of the group.
    std::string hex;
};

// Text being made: finished paragraphs and the paragraph still open.
struct Sink {
    // done holds the finished paragraphs joined by '\n'; paragraph is the open one, which
    // endParagraph moves into done.
    AttributedString done;
    AttributedString paragraph;
    // True once done holds a paragraph, so the next one needs a '\n' before it.
    bool hasParagraphs = false;
};

// instruction collects the \fldinst text, capped near 64 KiB. link comes from a HYPERLINK
// instruction, and hasResult is set at \fldrslt.
struct Field {
    std::string instruction;
    std::optional<Link> link;
    bool hasResult = false;
};

// What a field without a result shows: the display text of a button field (the words after its
// macro or bookmark name), as word processors show it; nothing for any other field.
std::string displayText(const std::string& instruction) {
    const size_t n = instruction.size();
    auto blank = [&](size_t i) { return instruction[i] == ' ' || instruction[i] == '\t'; };
    auto skipBlanks = [&](size_t i) {
        while (i < n && blank(i)) ++i;
        return i;
    };
    auto wordEnd = [&](size_t i) {
        while (i < n && !blank(i)) ++i;
        return i;
    };
    // Example: "MACROBUTTON NoMacro Click here" skips the kind word and the word after it, giving
    // "Click here". Any other kind, or nothing after the name, gives an empty string.
    const size_t kind = skipBlanks(0), kindEnd = wordEnd(kind);
    const std::string name = instruction.substr(kind, kindEnd - kind);
    if (name != "MACROBUTTON" && name != "GOTOBUTTON") return {};
    return instruction.substr(skipBlanks(wordEnd(skipBlanks(kindEnd))));
}

// A word in this set turns its group into skip, so nothing inside the group reaches the text.
const std::set<std::string>& skippedDestinations() {
    static const std::set<std::string> names{
        "info", "stylesheet", "header", "headerl", "headerr", "headerf", "footer", "footerl", "footerr", "footerf", "pict",
        "object", "themedata", "colorschememapping", "latentstyles", "datastore", "xmlnstbl", "listtable",
        "listoverridetable", "rsidtbl", "generator", "filetbl", "revtbl", "pgdsctbl", "nonshppict", "shprslt",
        "fldtype", "annotation", "atnid", "atnauthor", "bkmkstart", "bkmkend", "xe", "tc", "private", "pn",
        "mmathPr", "wgrffmtfilter", "operator", "author", "title", "subject", "keywords", "comment", "doccomm",
        "company", "falt", "panose", "fname", "expandedcolortbl", "background", "sp", "sv", "docvar",
    };
    return names;
}

// All parse state for one document accumulates in the members, so run is called once on a fresh
// Reader, as readRTF does.
class Reader {
public:
    explicit Reader(std::string_view data) : data_(data) {}

    AttributedString run() {
        size_t i = 0;
        while (i < data_.size() && (data_[i] == ' ' || data_[i] == '\r' || data_[i] == '\n' || data_[i] == '\t')) ++i;
        // Leading whitespace is allowed; after it the data must begin with {\rtf.
        if (data_.substr(i, 5) != "{\\rtf") throw ConversionError::corruptFile("The document is not RTF");
        pos_ = i;
        while (pos_ < data_.size()) {
            char c = data_[pos_];
            if (c == '{') {
                ++pos_;
                flushBytes();
                skipPending_ = 0;
                dirty_ = true;
                if (stack_.size() >= maxGroupDepth) throw ConversionError::beyondLimit("The RTF document nests too deeply (over 4,096 groups).");
                stack_.push_back(state());
            } else if (c == '}') {
                ++pos_;
                flushBytes();
                skipPending_ = 0;
                dirty_ = true;
                endGroup();
                if (stack_.empty()) break;  // the document group closed
            } else if (c == '\\') {
                controlSequence();
            } else if (c == '\r' || c == '\n') {
                ++pos_;
            } else {
                ++pos_;
                textByte(static_cast<unsigned char>(c));
            }
        }
        flushBytes();
        // Text after the last \par still makes a paragraph; a document with no text yields an
        // empty string.
        if (body_.hasParagraphs || !body_.paragraph.empty()) endParagraph(false);
        return finish();
    }

private:
    // With no group open, a default State is pushed, so every byte and word has a state to act on.
    State& state() {
        if (stack_.empty()) stack_.push_back(State{});
        return stack_.back();
    }

    // The popped group is compared with the one it returns to. A field, picture, list text or \pn
    // group only ends when the parent is not part of the same one. Example: in {\pn{\pntxta .}}
    // the inner group closes back into numbering and does nothing, and the outer one hands its
    // numbering to the paragraph's group.
    void endGroup() {
        if (stack_.empty()) return;
        State closing = stack_.back();
        stack_.pop_back();
        if (closing.destination == Destination::fontName) finishFontName();
        // The instruction is parsed for HYPERLINK as its group closes, so the link is ready before
        // the result's text asks for it.
        if (closing.destination == Destination::fieldInstruction && closing.field >= 0) parseFieldInstruction(fields_[closing.field]);
        // A field ends when the group that took \field closes, not when one of its inner groups
        // does.
        if (closing.field >= 0 && (stack_.empty() || stack_.back().field != closing.field)) finishField(closing);
        if (closing.destination == Destination::picture && (stack_.empty() || stack_.back().destination != Destination::picture)) finishPicture(closing);
        if (closing.destination == Destination::listText && (stack_.empty() || stack_.back().destination != Destination::listText))
            listTextSeen_ = true;
        if (closing.destination == Destination::numbering && !stack_.empty() && stack_.back().destination != Destination::numbering)
            stack_.back().numbering = closing.numbering;
    }

    void controlSequence() {
        ++pos_;  // the backslash
        if (pos_ >= data_.size()) return;
        char c = data_[pos_];
        // Text gathered so far keeps the look it had before this control changes anything.
        if (c != '\'') {
            flushBytes();
            dirty_ = true;
        }
        // Control symbols: a backslash and one non-letter.
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++pos_;
            switch (c) {
                case '\\': case '{': case '}': textChar(static_cast<char16_t>(c)); break;
                case '~': textChar(0x00A0); break;
                case '_': textChar(0x2011); break;
                case '-': break;
                // \* marks the next word as an optional destination; if this reader does not
                // handle it, the group is skipped.
                case '*': starred_ = true; break;
                // \' keeps gathering bytes without a flush, so a double-byte character written as
                // two escapes is decoded whole.
                case '\'': hexByte(); break;
                case '\r': case '\n': textChar('\n'); break;
                default: break;
            }
            return;
        }
        size_t start = pos_;
        while (pos_ < data_.size() && std::isalpha(static_cast<unsigned char>(data_[pos_])) && pos_ - start < 32) ++pos_;
        std::string word(data_.substr(start, pos_ - start));
        bool hasParam = false;
        long param = 0;
        bool negative = false;
        if (pos_ < data_.size() && data_[pos_] == '-') {
            negative = true;
            ++pos_;
        }
        size_t digits = 0;
        // Only the first ten digits build the value; later ones are consumed and dropped.
        while (pos_ < data_.size() && std::isdigit(static_cast<unsigned char>(data_[pos_]))) {
            if (digits < 10) param = param * 10 + (data_[pos_] - '0');
            ++digits;
            ++pos_;
            hasParam = true;
        }
        if (negative) param = -param;
        // One space after a control word is its delimiter, not text.
        if (pos_ < data_.size() && data_[pos_] == ' ') ++pos_;
        controlWord(word, hasParam, param);
    }

    // The two hex digits after \' are one byte of the source's code page, unless it stands in
    // for a Unicode character just read.
    void hexByte() {
        // An incomplete or non-hex escape is left in place, and the characters after \' are then
        // read as ordinary text.
        if (pos_ + 2 > data_.size()) return;
        int hi = hex(data_[pos_]), lo = hex(data_[pos_ + 1]);
        if (hi < 0 || lo < 0) return;
        pos_ += 2;
        if (skipPending_ > 0) --skipPending_;
        else pendingBytes_.push_back(static_cast<char>(hi * 16 + lo));
    }

    void controlWord(const std::string& word, bool hasParam, long param) {
        bool starred = starred_;
        starred_ = false;
        State& s = state();
        if (word != "u" && word != "uc" && skipPending_ > 0 && word != "bin") {
            // A control word stands for one character of a \u fallback.
            --skipPending_;
            return;
        }
        // In a skipped group every later word is ignored, \field and \footnote included, until the
        // group closes.
        if (s.destination == Destination::skip) return;
        // \binN jumps over N raw bytes but never past the end of the data.
        if (word == "bin" && hasParam) {
            pos_ += std::min<size_t>(static_cast<size_t>(std::max<long>(param, 0)), data_.size() - pos_);
            return;
        }
        flushBytes();
        // Destinations this reader handles are taken before the skip list is checked. An unknown
        // starred word, or a word the skip list names, makes the whole group skipped.
        if (startDestination(s, word)) return;
        if (starred || skippedDestinations().count(word)) { s.destination = Destination::skip; return; }
        // Inside these destinations a word goes only to its handler, so text words such as \par do
        // nothing there.
        switch (s.destination) {
            case Destination::picture: pictureWord(word, param); return;
            case Destination::fontTable: case Destination::fontName: fontTableWord(s, word, hasParam, param); return;
            case Destination::colorTable: colorTableWord(word, param); return;
            case Destination::listTable: listTable_.listWord(word, param); return;
            case Destination::listOverrideTable: listTable_.overrideWord(word, param); return;
            case Destination::numbering: if (s.numbering) rtf::numberingWord(*s.numbering, word, hasParam, param); return;
            default: break;
        }
        // Anything else changes encoding, character or paragraph state, or stands for text; a word
        // none of them knows does nothing.
        if (encodingWord(s, word, hasParam, param) || characterWord(s, word, hasParam, param) || paragraphWord(s, word, hasParam, param))
            return;
        textWord(s, word);
    }

    // Words that begin a destination of their own in the current group.
    bool startDestination(State& s, const std::string& word) {
        if (word == "fonttbl") { s.destination = Destination::fontTable; return true; }
        if (word == "colortbl") { s.destination = Destination::colorTable; colorComponents_ = {}; return true; }
        // \field keeps the destination; s.field ties the nested \fldinst and \fldrslt groups to
        // this field through their copied State.
        if (word == "field") { fields_.push_back(Field{}); s.field = static_cast<int>(fields_.size()) - 1; return true; }
        if (word == "fldinst") { s.destination = Destination::fieldInstruction; return true; }
        if (word == "fldrslt") {
            s.destination = Destination::fieldResult;
            if (s.field >= 0) fields_[s.field].hasResult = true;
            return true;
        }
        if (word == "footnote") {
            // Body notes only: a note inside a note is left out.
            if (s.note >= 0) { s.destination = Destination::skip; return true; }
            // Each note gets its own Sink, numbered in the order notes open, and currentSink sends
            // the group's text there.
            notes_.emplace_back();
            s.note = static_cast<int>(notes_.size()) - 1;
            s.destination = Destination::text;
            return true;
        }
        // Both kinds of marker text start a fresh marker.
        if (word == "listtext" || word == "pntext") { s.destination = Destination::listText; listMarker_.clear(); return true; }
        if (word == "listtable") { s.destination = Destination::listTable; return true; }
        if (word == "listoverridetable") { s.destination = Destination::listOverrideTable; return true; }
        // Each \pn group starts from default numbering, which endGroup hands to the enclosing
        // group when it closes.
        if (word == "pn") { s.destination = Destination::numbering; s.numbering.emplace(); return true; }
        if (word == "pict") {
            s.destination = Destination::picture;
            // A new picture discards anything gathered from an earlier one.
            picture_ = PictureState{};
            return true;
        }
        // \shppict holds the \pict that Word writes for pictures. A shape's text is read where the
        // shape stands; its result (\shprslt, skipped) repeats the shape for older readers.
        if (word == "shptxt") { s.destination = Destination::text; return true; }
        // These keep the group's destination, so the \pict or \shptxt inside them decides what is
        // read.
        return word == "shppict" || word == "shp" || word == "shpinst";
    }

    void pictureWord(const std::string& word, long param) {
        if (word == "pngblip") picture_.mimeType = "image/png";
        else if (word == "jpegblip") picture_.mimeType = "image/jpeg";
        else if (word == "picwgoal") picture_.goalWidth = param;
        else if (word == "pichgoal") picture_.goalHeight = param;
        else if (word == "picscalex" && param > 0) picture_.scaleX = param;
        else if (word == "picscaley" && param > 0) picture_.scaleY = param;
    }

    void fontTableWord(State& s, const std::string& word, bool hasParam, long param) {
        // \fN starts an entry and switches to fontName until ';' ends its name. Later words such
        // as \fcharset apply to the last entry started.
        if (word == "f" && hasParam) {
            currentFont_ = static_cast<int>(param);
            fonts_.try_emplace(currentFont_);
            s.destination = Destination::fontName;
            fontName_.clear();
        } else if (word == "fmodern" || (word == "fprq" && param == 1)) {
            fonts_[currentFont_].monospace = true;
        } else if (word == "fcharset" && hasParam) {
            fonts_[currentFont_].codepage = charsetCodepage(static_cast<int>(param));
        }
    }

    void colorTableWord(const std::string& word, long param) {
        // Components are cut to 8 bits. Each ';' in the table closes one colour, so an empty first
        // entry still takes index 0.
        if (word == "red") colorComponents_.red = uint8_t(param);
        else if (word == "green") colorComponents_.green = uint8_t(param);
        else if (word == "blue") colorComponents_.blue = uint8_t(param);
    }

    // Code pages, the default font, and characters by their Unicode number.
    bool encodingWord(State& s, const std::string& word, bool hasParam, long param) {
        if (word == "ansicpg" && hasParam) { codepage_ = static_cast<int>(param); return true; }
        // \mac selects 10000, which decodeCodepage opens under the name "macintosh".
        if (word == "mac") { codepage_ = 10000; return true; }
        if (word == "deff" && hasParam) { defaultFont_ = static_cast<int>(param); return true; }
        if (word == "uc" && hasParam) { s.unicodeSkip = static_cast<int>(std::max<long>(param, 0)); return true; }
        if (word == "u" && hasParam) {
            // Pending bytes are decoded first, so they keep their place before this character.
            flushBytes();
            long v = param < 0 ? param + 65536 : param;
            textChar(static_cast<char16_t>(v & 0xFFFF));
            // The next unicodeSkip characters are the fallback and are dropped.
            skipPending_ = s.unicodeSkip;
            return true;
        }
        return false;
    }

    bool characterWord(State& s, const std::string& word, bool hasParam, long param) {
        // \plain resets character properties to the default font, 12 pt, no bold or italic and the
        // automatic colour.
        if (word == "plain") {
            s.font = -1; s.size = 12; s.bold = false; s.italic = false; s.color = 0;
            return true;
        }
        if (word == "f" && hasParam) { s.font = static_cast<int>(param); return true; }
        // Half-points: \fs25 is 12.5 pt. Zero or less leaves the size unchanged.
        if (word == "fs" && hasParam) { if (param > 0) s.size = param / 2.0; return true; }
        // \b and \b1 turn bold on; \b0 turns it off.
        if (word == "b") { s.bold = !hasParam || param != 0; return true; }
        if (word == "i") { s.italic = !hasParam || param != 0; return true; }
        if (word == "cf" && hasParam) { s.color = static_cast<int>(param); return true; }
        return false;
    }

    bool paragraphWord(State& s, const std::string& word, bool hasParam, long param) {
        // \pard resets paragraph properties only; font, size and the other character properties
        // stay.
        if (word == "pard") {
            s.leftIndent = s.firstIndent = 0;
            s.inTable = false;
            s.listLevel = 0;
            s.listed = false;
            s.numbering.reset();
            return true;
        }
        if (word == "li" && hasParam) { s.leftIndent = param; return true; }
        if (word == "fi" && hasParam) { s.firstIndent = param; return true; }
        if (word == "intbl") { s.inTable = !hasParam || param != 0; return true; }
        if (word == "ls" && hasParam) { s.listed = true; s.list = param; return true; }
        if (rowDefinitionWord(word)) return true;
        // Clamped into the nine levels counted here.
        if (word == "ilvl" && hasParam) { s.listLevel = static_cast<int>(std::clamp<long>(param, 0, 8)); return true; }
        return false;
    }

    // A row's cells as its definition merges them, each ending at its \cellx.
    bool rowDefinitionWord(const std::string& word) {
        // \trowd starts a new definition. Each \cellx closes the cell whose merge words came
        // before it, so cells_ is indexed by column.
        if (word == "trowd") {
            cells_.clear();
            pendingCell_ = {};
        } else if (word == "clmrg") {
            pendingCell_.mergedFromLeft = true;
        } else if (word == "clvmgf") {
            pendingCell_.firstDown = true;
        } else if (word == "clvmrg") {
            pendingCell_.mergedFromAbove = true;
        } else if (word == "cellx") {
            cells_.push_back(pendingCell_);
            pendingCell_ = {};
        } else {
            return false;
        }
        return true;
    }

    // Columns beyond the row's definition count as plain, unmerged cells.
    CellDefinition cellDefinition(int column) const {
        return column >= 0 && static_cast<size_t>(column) < cells_.size() ? cells_[static_cast<size_t>(column)] : CellDefinition{};
    }

    // The column of the cell that holds the text of a column: a cell merged with the one on its
    // left belongs to the first of the merge.
    int holdingColumn(int column) const {
        while (column > 0 && cellDefinition(column).mergedFromLeft) --column;
        // Example: if column 0 starts a merge and columns 1 and 2 say \clmrg, column 2 steps back
        // to 0.
        return column;
    }

    // The merged cell above that a cell going on with it reaches down to, or nothing.
    std::optional<size_t> mergeFromAbove() {
        // The merge goes on only if this cell says \clvmrg and the merge's last row is the row
        // just above. A merge at row 2 spanning 2 rows covers rows 2 and 3, so it is reached only
        // from row 4.
        auto it = mergedAbove_.find(column_);
        if (it == mergedAbove_.end()) return std::nullopt;
        const CellMerge& m = merges_[it->second];
        if (cellDefinition(column_).mergedFromAbove && m.row + m.rowSpan == row_) return it->second;
        return std::nullopt;
    }

    // At a cell's end: the merge it starts, or the merge above it goes on with when it held nothing.
    void endCell(bool heldText) {
        const CellDefinition cell = cellDefinition(column_);
        // A cell merged into its left neighbour adds nothing; the first cell of the merge owns it.
        if (cell.mergedFromLeft) return;
        const std::optional<size_t> above = mergeFromAbove();
        // The column's link to the merge above is dropped, and it is made again only if this cell
        // continues that merge.
        mergedAbove_.erase(column_);
        // An empty \clvmrg cell lengthens the merge above by one row. A cell that holds text
        // starts over as a cell of its own.
        if (above && !heldText) {
            ++merges_[*above].rowSpan;
            mergedAbove_[column_] = *above;
            return;
        }
        // Cells to the right that say \clmrg widen the merge: a cell followed by two \clmrg cells
        // spans 3 columns. A single cell that starts no vertical merge records nothing.
        int columns = 1;
        while (cellDefinition(column_ + columns).mergedFromLeft) ++columns;
        if (columns == 1 && !cell.firstDown) return;
        merges_.push_back(CellMerge{table_, row_, column_, 1, columns});
        // \clvmgf makes the column remember this merge, so \clvmrg cells in the next rows can
        // extend it.
        if (cell.firstDown) mergedAbove_[column_] = merges_.size() - 1;
    }

    // Breaks, note marks and the words that stand for a character.
    void textWord(const State& s, const std::string& word) {
        if (word == "chftn") {
            // In the body the mark of the note that follows; in the note itself its own mark, which
            // the note's paragraph is given when the notes are put after the body.
            if (s.note < 0 && s.destination == Destination::text) {
                // The mark numbers the note about to open, because notes_ holds only the earlier
                // notes. With two notes read so far the mark is [3].
                textString(QString::fromStdString("[" + std::to_string(notes_.size() + 1) + "]"));
            }
            return;
        }
        // \sect and \page end a paragraph just as \par does. Outside text and field results these
        // breaks, \cell and \row are ignored.
        if (word == "par" || word == "sect" || word == "page") { if (acceptsText()) endParagraph(false); return; }
        if (word == "line") { textChar('\n'); return; }
        if (word == "cell") { if (acceptsText()) endParagraph(true); return; }
        // \row moves to the first column of the next row; cells_ keeps the old definition until
        // the next \trowd.
        if (word == "row") { if (acceptsText()) { ++row_; column_ = 0; } return; }
        if (word == "tab") { textChar('\t'); return; }
        if (word == "emdash") { textChar(0x2014); return; }
        if (word == "endash") { textChar(0x2013); return; }
        if (word == "lquote") { textChar(0x2018); return; }
        if (word == "rquote") { textChar(0x2019); return; }
        if (word == "ldblquote") { textChar(0x201C); return; }
        if (word == "rdblquote") { textChar(0x201D); return; }
        if (word == "bullet") { textChar(0x2022); return; }
        // Fixed-width spaces become a plain space.
        if (word == "emspace" || word == "enspace" || word == "qmspace") { textChar(' '); return; }
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Maps \fcharset numbers to the code pages that decodeCodepage opens. An unknown charset gives
    // 0, and then the document's code page applies.
    static int charsetCodepage(int charset) {
        switch (charset) {
            case 0: return 1252;
            case 77: return 10000;
            case 128: return 932;
            case 129: return 949;
            case 134: return 936;
            case 136: return 950;
            case 161: return 1253;
            case 162: return 1254;
            case 177: return 1255;
            case 178: return 1256;
            case 186: return 1257;
            case 204: return 1251;
            case 238: return 1250;
            default: return 0;
        }
    }

    void textByte(unsigned char c) {
        State& s = state();
        if (s.destination == Destination::skip) return;
        // Picture data keeps hex digits only, so whitespace and line breaks between them drop out.
        if (s.destination == Destination::picture) {
            if (std::isxdigit(c)) picture_.hex.push_back(static_cast<char>(c));
            return;
        }
        if (skipPending_ > 0) {
            --skipPending_;
            return;
        }
        if (s.destination == Destination::fontName) {
            // ';' ends a font's name.
            if (c == ';') finishFontName();
            else fontName_.push_back(static_cast<char>(c));
            return;
        }
        if (s.destination == Destination::colorTable) {
            if (c == ';') {
                colors_.push_back(colorComponents_);
                colorComponents_ = {};
            }
            return;
        }
        // Font-table text outside a \f entry's name is ignored.
        if (s.destination == Destination::fontTable) return;
        pendingBytes_.push_back(static_cast<char>(c));
    }

    void finishFontName() {
        // A font number named twice keeps its first name; trailing spaces are trimmed.
        auto& entry = fonts_[currentFont_];
        if (entry.name.empty()) {
            std::string name = fontName_;
            while (!name.empty() && name.back() == ' ') name.pop_back();
            entry.name = name;
            // Many writers name a fixed-pitch font without saying \fmodern or \fprq1.
            entry.monospace = entry.monospace || isMonospacedFamily(QString::fromStdString(name));
        }
        fontName_.clear();
        // Back in fontTable, bytes are ignored until the next \f starts an entry.
        if (state().destination == Destination::fontName) state().destination = Destination::fontTable;
    }

    // The code page comes from the group's font, or the \deff font when the group has none, if
    // that font's charset is known. Otherwise the document's \ansicpg applies, 1252 by default.
    int activeCodepage() const {
        int f = stack_.empty() ? -1 : stack_.back().font;
        if (f < 0) f = defaultFont_;
        auto it = fonts_.find(f);
        if (it != fonts_.end() && it->second.codepage != 0) return it->second.codepage;
        return codepage_;
    }

    // Pending bytes are decoded together, so a character written as two \' bytes stays whole.
    // Callers run this before any change of font or group, so the bytes are read in the code page
    // they were written in.
    void flushBytes() {
        if (pendingBytes_.empty()) return;
        std::string bytes;
        bytes.swap(pendingBytes_);
        QString decoded = decodeCodepage(bytes, activeCodepage());
        for (QChar ch : decoded) textChar(ch.unicode());
    }

    static QString decodeCodepage(const std::string& bytes, int codepage) {
        // Pure ASCII needs no converter.
        bool ascii = true;
        for (unsigned char c : bytes) ascii = ascii && c < 0x80;
        if (ascii) return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
        // Code page 0, or one ICU cannot open, falls back to windows-1252; if even that fails, the
        // bytes are read as Latin-1.
        std::string name = codepage == 10000 ? "macintosh" : codepage > 0 ? "windows-" + std::to_string(codepage) : "windows-1252";
        UErrorCode status = U_ZERO_ERROR;
        UConverter* conv = ucnv_open(name.c_str(), &status);
        if (U_FAILURE(status)) {
            status = U_ZERO_ERROR;
            conv = ucnv_open("windows-1252", &status);
        }
        if (U_FAILURE(status)) return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
        // The buffer allows two UTF-16 units per byte. If a conversion overflows it, the failure
        // falls back to Latin-1.
        std::vector<UChar> buffer(bytes.size() * 2 + 4);
        int32_t n = ucnv_toUChars(conv, buffer.data(), static_cast<int32_t>(buffer.size()), bytes.data(), static_cast<int32_t>(bytes.size()), &status);
        ucnv_close(conv);
        if (U_FAILURE(status)) return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
        return QString(reinterpret_cast<const QChar*>(buffer.data()), n);
    }

    void textChar(char16_t c) {
        State& s = state();
        // These destinations drop characters, and a field instruction collects them as UTF-8 up to
        // about 64 KiB.
        switch (s.destination) {
            case Destination::skip: case Destination::fontTable: case Destination::colorTable: return;
            case Destination::listTable: case Destination::listOverrideTable: case Destination::numbering: return;
            case Destination::fontName: return;
            case Destination::fieldInstruction:
                if (s.field >= 0 && fields_[s.field].instruction.size() < 65536) fields_[s.field].instruction += QString(QChar(c)).toStdString();
                return;
            default: break;
        }
        if (c == '\r') return;
        // '\r' and other control characters are dropped; newline and tab are kept.
        if (c < 0x20 && c != '\n' && c != '\t') return;
        if (s.destination == Destination::listText) {
            // List text gathers the marker without its tabs.
            if (c != '\t') listMarker_ += QChar(c);
            return;
        }
        if (s.destination == Destination::picture) return;
        // Attributes are recomputed only after a brace or control word has set dirty_, so a
        // stretch of plain characters shares one Attributes.
        if (dirty_) {
            attributes_ = currentAttributes();
            dirty_ = false;
        }
        Sink& sink = currentSink();
        // The first character of a body paragraph writes the list marker first, if the paragraph
        // is a list item.
        if (sink.paragraph.empty() && &sink == &body_) beginListItem();
        sink.paragraph.append(QString(QChar(c)), attributes_);
    }

    void textString(const QString& text) {
        for (QChar ch : text) textChar(ch.unicode());
    }

    // Breaks, cells and rows act only in text or in a field's result.
    bool acceptsText() {
        Destination d = state().destination;
        return d == Destination::text || d == Destination::fieldResult;
    }

    // A group nested in a \footnote group inherits its note, so its text goes to that note's Sink.
    Sink& currentSink() {
        int note = stack_.empty() ? -1 : stack_.back().note;
        return note >= 0 ? notes_[note] : body_;
    }

    // "1.", "a)", "iv." and the like; "o" alone is a bullet.
    static bool isNumberMarker(const QString& marker) {
        // Example: "1." and "a)" pass; "o", "-" and "iv" do not.
        return marker.size() >= 2 && (marker.back() == '.' || marker.back() == ')') && marker[0].isLetterOrNumber();
    }

    // A list paragraph of Word's kind (\ls, \ilvl, its marker in \listtext) begins with the
    // marker of its level, written before its first character. Without a marker of its own it is
    // numbered as its list's level counts, or as its old-style numbering (\pn) does.
    void beginListItem() {
        const State& s = state();
        // Only a paragraph with \ls, a \listtext or \pntext marker, or a \pn group is a list item,
        // and its prefix is written once.
        if (!s.listed && !listTextSeen_ && !s.numbering) return;
        if (listPrefixWritten_) return;
        QString marker = listMarker_.trimmed();
        int level = s.listLevel;
        // With \pn alone, a \pnlvlcont paragraph gets no marker; any other uses its \pn level.
        if (!listTextSeen_ && !s.listed) {
            if (!s.numbering->numbered) return;
            level = s.numbering->level;
        }
        // With no written marker, an ordered level takes its number from that \ls's own counter,
        // so three \ls1 items at level 0 become 1., 2. and 3. A bullet level, or a list the tables
        // lack, leaves the marker as it is; anything that is not a number marker becomes a bullet
        // prefix.
        if (!listTextSeen_) {
            const std::optional<rtf::ListLevel> counting = s.listed ? listTable_.level(s.list, level) : s.numbering->counting;
            rtf::ItemCounter& counter = s.listed ? listCounters_[s.list] : numberingCounter_;
            if (counting && counting->ordered) marker = QString::number(counter.next(level, counting->start)) + QLatin1Char('.');
        }
        listPrefixWritten_ = true;
        bool ordered = isNumberMarker(marker);
        auto& counts = listCounts_;
        // listCounts_ counts the items at each level, and each item clears the counts of deeper
        // levels. It feeds listItemPrefix for bullet items.
        counts.resize(9, 0);
        ++counts[level];
        for (int deeper = level + 1; deeper < 9; ++deeper) counts[deeper] = 0;
        // A number marker gets one tab per level before it and a tab after it: "2." at level 1
        // becomes "\t2.\t".
        QString prefix = ordered ? QString(level, QChar('\t')) + marker + QLatin1Char('\t') : listItemPrefix(level, false, counts[level]);
        listBlock_ = Block{};
        listBlock_.listLevel = level;
        listBlock_.ordered = ordered;
        // markerLength records how many leading characters of the paragraph are the prefix.
        listBlock_.markerLength = static_cast<int>(prefix.size());
        if (ordered) listBlock_.number = markerNumber(marker);
        Attributes a = currentAttributes();
        // The marker takes the paragraph's look but never its link.
        a.link.reset();
        body_.paragraph.append(prefix, a);
    }

    // A paragraph that begins with a bullet or a number and a tab, hanging from a left indent, is
    // a list item whose level follows its indent among the items around it.
    void recogniseIndentedItem(Block& block, const State& s) {
        const QString& text = body_.paragraph.characters();
        qsizetype tab = text.indexOf(QChar('\t'));
        // The paragraph needs a positive left indent, a negative first-line indent and a tab at
        // position 1 to 4. Anything else ends the current run of indented items.
        if (s.leftIndent <= 0 || s.firstIndent >= 0 || tab < 1 || tab > 4) {
            indents_.clear();
            return;
        }
        QString marker = text.left(tab);
        static const QString bullets = QStringLiteral("\u2022\u25E6\u25AA\u25CF\u25CB\u2013\u2014\u00B7-*+");
        bool bullet = marker.size() == 1 && bullets.contains(marker[0]);
        bool ordered = !bullet && isNumberMarker(marker);
        if (!bullet && !ordered) {
            indents_.clear();
            return;
        }
        while (!indents_.empty() && indents_.back() > s.leftIndent) indents_.pop_back();
        if (indents_.empty() || indents_.back() < s.leftIndent) indents_.push_back(s.leftIndent);
        int level = static_cast<int>(indents_.size()) - 1;
        QString prefix = ordered ? QString(level, QChar('\t')) + marker + QLatin1Char('\t') : listItemPrefix(level, false, 1);
        // The typed marker and its tab are replaced by the standard prefix in the first
        // character's attributes; the rest of the paragraph keeps its runs.
        AttributedString rebuilt;
        rebuilt.append(prefix, *body_.paragraph.attributesAt(0));
        for (const Run& run : body_.paragraph.runs(static_cast<int>(tab) + 1, body_.paragraph.length() - static_cast<int>(tab) - 1))
            rebuilt.append(text.mid(run.location, run.length), run.attributes);
        body_.paragraph = std::move(rebuilt);
        block.listLevel = level;
        block.ordered = ordered;
        block.markerLength = static_cast<int>(prefix.size());
        if (ordered) block.number = markerNumber(marker);
    }

    // Ends the open paragraph of the current text (at \par, or at \cell for a table cell).
    void endParagraph(bool cell) {
        Sink& sink = currentSink();
        const State& s = state();
        Block block;
        if (&sink == &body_) {
            // A marker written by beginListItem decides the block; otherwise the paragraph may be
            // an indented item.
            if (listPrefixWritten_) block = listBlock_;
            else recogniseIndentedItem(block, s);
            if (s.inTable || cell) {
                // The first table paragraph after non-table text starts a new table, numbered from
                // 0, at row 0 and column 0. A body paragraph outside a table ends it.
                if (!inTable_) {
                    inTable_ = true;
                    table_ = tables_++;
                    row_ = column_ = 0;
                    mergedAbove_.clear();
                }
                block.table = table_;
                block.row = row_;
                // The text of a horizontally merged cell goes to the first column of the merge.
                block.column = holdingColumn(column_);
            } else {
                inTable_ = false;
            }
        }
        const bool inCell = block.table >= 0;
        // True when this very cell has already taken a paragraph.
        const bool cellHeldText = inCell && lastCell_ == std::make_tuple(table_, row_, column_);
        // A cell whose last paragraph already ended gives no empty paragraph of its own, nor does
        // an empty one merged into its neighbour.
        const bool merged = inCell && (cellDefinition(column_).mergedFromLeft || (!cellHeldText && mergeFromAbove()));
        bool skip = sink.paragraph.empty() && ((cell && cellHeldText) || merged);
        if (!skip) {
            // Paragraphs in a Sink are joined by '\n' in the look of the text before it.
            if (sink.hasParagraphs) sink.done.append(QStringLiteral("\n"), lastAttributes(sink));
            sink.hasParagraphs = true;
            if (inCell) lastCell_ = std::make_tuple(table_, row_, column_);
            // first is the index in done of the paragraph being added.
            const int first = sink.done.paragraphCount() - 1;
            for (const Run& run : sink.paragraph.runs()) sink.done.append(sink.paragraph.characters().mid(run.location, run.length), run.attributes);
            // Pieces after a \line stay in the cell; the marker is the first piece's.
            sink.done.setBlock(first, block);
            Block rest = block;
            rest.listLevel = -1;
            rest.ordered = false;
            rest.number = -1;
            rest.markerLength = 0;
            for (int i = first + 1; i < sink.done.paragraphCount(); ++i) sink.done.setBlock(i, rest);
        }
        sink.paragraph = AttributedString();
        if (&sink == &body_) {
            // The \pn counter runs only across consecutive \pn paragraphs; any other body
            // paragraph restarts it.
            if (!s.numbering) numberingCounter_.reset();
            // Marker state belongs to one paragraph.
            listPrefixWritten_ = listTextSeen_ = false;
            listMarker_.clear();
        }
        if (cell) {
            // An empty cell whose end adds no paragraph does not match lastCell_, so it counts as
            // holding nothing.
            endCell(lastCell_ == std::make_tuple(table_, row_, column_));
            ++column_;
        }
    }

    // Gives the look of a '\n' that joins paragraphs: that of the last character written, or the
    // current look when nothing is written yet. A separator never carries a picture or a link.
    Attributes lastAttributes(const Sink& sink) {
        const Attributes* a = sink.done.empty() ? nullptr : sink.done.attributesAt(sink.done.length() - 1);
        Attributes out = a ? *a : currentAttributes();
        out.picture.reset();
        out.link.reset();
        return out;
    }

    void finishPicture(const State& closing) {
        // The picture needs a blip type and at least 16 hex digits, and pictureMimeType must then
        // recognise the bytes; otherwise nothing is inserted.
        if (picture_.mimeType.empty() || picture_.hex.size() < 16) return;
        auto picture = std::make_shared<Picture>();
        picture->bytes.reserve(picture_.hex.size() / 2);
        // An odd trailing digit is dropped.
        for (size_t i = 0; i + 1 < picture_.hex.size(); i += 2)
            picture->bytes.push_back(static_cast<uint8_t>(hex(picture_.hex[i]) * 16 + hex(picture_.hex[i + 1])));
        auto type = pictureMimeType(picture->bytes);
        if (!type) return;
        picture->mimeType = *type;
        // Twips are 1/20 pt: \picwgoal2880 with \picscalex50 gives 2880 / 20 × 50 / 100 = 72.
        picture->width = picture_.goalWidth / 20.0 * picture_.scaleX / 100.0;  // twips
        picture->height = picture_.goalHeight / 20.0 * picture_.scaleY / 100.0;
        completePictureSize(*picture);
        // currentAttributes reads stack_.back(), so the closed \pict group is pushed back for a
        // moment as text, giving the picture that group's font and colour.
        stack_.push_back(closing);
        stack_.back().destination = Destination::text;
        Attributes a = currentAttributes();
        stack_.pop_back();
        a.picture = std::move(picture);
        Sink& sink = currentSink();
        if (sink.paragraph.empty() && &sink == &body_) beginListItem();
        // The picture stands in the text as one attachmentCharacter that carries it.
        sink.paragraph.append(QString(QChar(attachmentCharacter)), a);
        // The text after it recomputes its attributes, so the picture is not carried on.
        dirty_ = true;
    }

    // A field's group has closed: one without a result shows its display text, in the field
    // group's own look.
    void finishField(const State& closing) {
        const Field& field = fields_[closing.field];
        // Only a field without \fldrslt, closed in text or in a result, shows its display text.
        if (field.hasResult || (closing.destination != Destination::text && closing.destination != Destination::fieldResult)) return;
        const std::string shown = displayText(field.instruction);
        if (shown.empty()) return;
        // The closed group is pushed back without its field, so the display text takes its look
        // but no link, and it is then removed.
        stack_.push_back(closing);
        stack_.back().field = -1;
        dirty_ = true;
        textString(QString::fromStdString(shown));
        stack_.pop_back();
        dirty_ = true;
    }

    // The body, then each note after its mark.
    AttributedString finish() {
        // Cell merges apply to the body only.
        AttributedString out = std::move(body_.done);
        applyCellMerges(out, merges_);
        for (size_t i = 0; i < notes_.size(); ++i) {
            Sink& note = notes_[i];
            // A note's open paragraph is closed here.
            if (!note.paragraph.empty()) {
                if (note.hasParagraphs) note.done.append(QStringLiteral("\n"), lastAttributes(note));
                for (const Run& run : note.paragraph.runs()) note.done.append(note.paragraph.characters().mid(run.location, run.length), run.attributes);
            }
            const QString& chars = note.done.characters();
            int from = 0, to = note.done.length();
            while (from < to && chars[from].isSpace()) ++from;
            while (to > from && chars[to - 1].isSpace()) --to;
            // Blank notes are dropped, but later notes keep their number i + 1, which matches the
            // marks in the body.
            if (to == from) continue;
            Attributes a = *note.done.attributesAt(from);
            a.link.reset();
            a.picture.reset();
            // Each note starts a new paragraph after the body with "[n] ", followed by its text
            // trimmed of whitespace at both ends.
            if (!out.empty()) out.append(QStringLiteral("\n"), a);
            out.append(QString::fromStdString("[" + std::to_string(i + 1) + "] "), a);
            for (const Run& run : note.done.runs(from, to - from)) out.append(chars.mid(run.location, run.length), run.attributes);
        }
        return out;
    }

    Attributes currentAttributes() const {
        // Needs at least one open group, which run always has.
        const State& s = stack_.back();
        Attributes a;
        Font font;
        font.pointSize = s.size;
        font.bold = s.bold;
        font.italic = s.italic;
        int f = s.font < 0 ? defaultFont_ : s.font;
        auto it = fonts_.find(f);
        if (it != fonts_.end()) {
            font.family = it->second.name;
            font.monospace = it->second.monospace;
        }
        // A font the table does not name falls back to systemFontFamily.
        if (font.family.empty()) font.family = systemFontFamily;
        a.font = font;
        // Entry 0 of the colour table is the automatic colour.
        if (s.color > 0 && static_cast<size_t>(s.color) < colors_.size()) a.foreground = colors_[s.color];
        // Only the innermost field counts, and its link applies only when this group is that
        // field's result.
        for (auto st = stack_.rbegin(); st != stack_.rend(); ++st) {
            if (st->field >= 0) {
                if (s.destination == Destination::fieldResult) a.link = fields_[st->field].link;
                break;
            }
        }
        return a;
    }

    static void parseFieldInstruction(Field& field) {
        const std::string& in = field.instruction;
        // HYPERLINK may stand anywhere in the instruction. A quoted target runs to the next quote,
        // or to the end when no quote closes it; an unquoted one runs to the next space. Example:
        // HYPERLINK "doc" \o tip gives doc.
        size_t p = in.find("HYPERLINK");
        if (p == std::string::npos) return;
        p += 9;
        while (p < in.size() && in[p] == ' ') ++p;
        std::string url;
        if (p < in.size() && in[p] == '"') {
            size_t e = in.find('"', p + 1);
            url = in.substr(p + 1, e == std::string::npos ? std::string::npos : e - p - 1);
        } else {
            size_t e = in.find(' ', p);
            url = in.substr(p, e == std::string::npos ? std::string::npos : e - p);
        }
        if (!url.empty()) field.link = Link{Link::Kind::url, url};
    }

    std::string_view data_;
    size_t pos_ = 0;
    std::vector<State> stack_;
    Sink body_;
    std::vector<Sink> notes_;
    PictureState picture_;
    QString listMarker_;
    // listTextSeen_ means this paragraph had \listtext or \pntext; listPrefixWritten_ means its
    // marker is already in the paragraph.
    bool listTextSeen_ = false, listPrefixWritten_ = false;
    Block listBlock_;
    // Item counts per level, for bullet prefixes.
    std::vector<int> listCounts_;
    rtf::ListTable listTable_;
    std::map<long, rtf::ItemCounter> listCounters_;  // by \ls
    rtf::ItemCounter numberingCounter_;             // of the old-style numbered paragraphs in a row
    // Left indents of the current run of indented items, from shallowest to deepest.
    std::vector<long> indents_;
    bool inTable_ = false;
    // tables_ counts the tables started; table_ is the current one, -1 before the first.
    int tables_ = 0, table_ = -1, row_ = 0, column_ = 0;
    std::tuple<int, int, int> lastCell_{-1, -1, -1};  // the cell (table, row, column) that last took a paragraph
    std::vector<CellDefinition> cells_;  // the row's, from its \trowd
    // The cell whose merge words are read before its \cellx.
    CellDefinition pendingCell_;
    std::vector<CellMerge> merges_;
    std::map<int, size_t> mergedAbove_;  // column → the merged cell that reaches down to the row being read
    std::map<int, FontEntry> fonts_;
    int currentFont_ = 0;
    std::string fontName_;
    std::vector<Color> colors_;
    // The colour being read, until ';' ends it.
    Color colorComponents_;
    std::vector<Field> fields_;
    // Text bytes waiting to be decoded in one piece.
    std::string pendingBytes_;
    int codepage_ = 1252;
    int defaultFont_ = 0;
    int skipPending_ = 0;
    // Set by \* for the next control word only.
    bool starred_ = false;
    // When set, attributes_ is stale and is recomputed at the next character.
    bool dirty_ = true;
    Attributes attributes_;
};

}  // namespace

// Besides corruptFile for data that is not RTF, throws beyondLimit for groups nested deeper than
// maxGroupDepth.
AttributedString readRTF(std::string_view bytes) {
    return Reader(bytes).run();
}

}  // namespace calvoro::text
