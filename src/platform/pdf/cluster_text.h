#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class QPainter;
class QPointF;
class QPDF;
class QString;
class QTextLine;

namespace calvoro::pdf {

// The text of the glyph clusters a reader cannot spell from their glyphs one by one: an Indic
// syllable drawn with a conjunct, a half form or a vowel sign placed before its consonant, a
// letter with its marks, and right to left a ligature such as Arabic's lam and alef, whose text
// is given last to first as readers reverse right-to-left text. Qt's PDF writer makes one text
// object (BT ... ET) of each glyph run drawn, one glyph shown at a time; a span names the glyphs
// of such clusters side by side in its object, and the text they draw.
class ClusterText {
public:
    // Counted from 0 in drawing order: text objects, and glyphs in their object. The spans'
    // texts follow one another in texts().
    struct Span {
        uint32_t object = 0;
        uint32_t firstGlyph = 0;
        uint32_t glyphCount = 0;
        uint32_t textLength = 0;
    };
    struct Object {
        uint32_t index = 0;
        uint32_t glyphs = 0;
    };

    // Draws a laid-out line run by run at origin, as QTextLine::draw would; text is its layout's.
    void draw(QPainter& painter, const QTextLine& line, const QString& text, const QPointF& origin);

    size_t objectCount() const { return objects_; }
    // In drawing order; the objects holding spans, with the glyphs each must show.
    const std::vector<Span>& spans() const { return spans_; }
    const std::vector<Object>& spannedObjects() const { return spanned_; }
    const std::u16string& texts() const { return texts_; }

private:
    size_t objects_ = 0;
    std::vector<Span> spans_;
    std::vector<Object> spanned_;
    std::u16string texts_;
};

// Marks each span's glyphs in the pages' contents as standing for its text (ActualText), so that
// copying and searching give the clusters as written. False, with the contents left as they
// were, when there is nothing to mark or the text objects are not those drawn.
bool markClusterText(QPDF& pdf, const ClusterText& clusters);

// UTF-16 text as the hexadecimal digits of a PDF string, four to a code unit.
std::string utf16Hex(std::u16string_view text);

}  // namespace calvoro::pdf
