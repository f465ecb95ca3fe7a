#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QTextLine;

namespace calvoro::pdf {

class ClusterText;

// What the text layer of one font cannot say by itself: Qt names a glyph by the lowest code
// below U+10000 that the font's character map gives it, so a glyph drawn for a character past
// U+FFFF (a Han ideograph of extension B) is left unnamed, and one that an ideograph shares with
// a radical is named as the radical. Here such glyphs' numbers in the PDF and the text they stand
// for, with the names Qt gives every glyph, which the PDF must show for the numbering to be
// trusted.
struct GlyphNames {
    std::string postscriptName;
    std::map<unsigned, std::u16string> known;
    std::map<unsigned, std::u16string> added;
};

// The glyphs drawn in each font, numbered as Qt's PDF writer numbers them (in the order first
// drawn, from 1): fed every line in the order it is drawn.
class DrawnGlyphs {
public:
    DrawnGlyphs();
    ~DrawnGlyphs();
    void add(const QTextLine& line);
    // The names of the glyphs drawn for these characters, font by font: every one the source
    // holds of those Qt may misname, so that a name that is itself among them is kept.
    std::vector<GlyphNames> names(const std::set<char32_t>& characters) const;

private:
    struct Faces;
    std::unique_ptr<Faces> faces_;
};

// The PDF with the text its glyphs stand for given as the source's characters: a glyph that a
// font's character map files under an Arabic presentation form (the joined shape of a letter)
// stands for the letter itself, so that copying and searching find what was written, a glyph
// named in names gets that name, and the clusters drawn stand for their text. Nothing when the
// bytes are not a PDF that can be read and written again.
std::optional<std::string> withSourceCharacters(const std::string& pdf, const std::vector<GlyphNames>& names = {},
                                                const ClusterText* clusters = nullptr);

}  // namespace calvoro::pdf
