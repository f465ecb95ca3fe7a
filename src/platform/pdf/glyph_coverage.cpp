/*
 * Finds the characters of UTF-8 text that a print face's fonts cannot draw, and logs them.
 * printFont builds the list of families. charactersNoFontHas walks the text byte by byte, turning
 * UTF-8 sequences and numeric references into code points. It skips ASCII, repeats and characters
 * that draw nothing, and asks QFontMetricsF whether the face covers each one that is left.
 * reportCharactersNoFontHas names the first few found in one warning.
 */
#include "platform/pdf/glyph_coverage.h"

#include <QFontMetricsF>
#include <QStringList>

#include <cstdio>
#include <unordered_set>

#include "core/conversion_logger.h"
#include "core/font_families.h"
#include "core/utf8.h"

namespace calvoro::pdf {
namespace {

// The named family leads and the fallbacks follow in array order, which is the order Qt tries them
// in.
template <size_t N>
QFont fontOf(const char* family, const std::array<const char*, N>& fallbacks) {
    QStringList families{QString::fromUtf8(family)};
    for (const char* f : fallbacks) families << QString::fromUtf8(f);
    QFont font;
    font.setFamilies(families);
    return font;
}

// Characters nothing is drawn for, whatever the font.
bool drawsNothing(char32_t c) {
    if (c >= 0xFE00 && c <= 0xFE0F) return true;     // variation selectors
    if (c >= 0xE0100 && c <= 0xE01EF) return true;   // their supplement
    if (c == 0xFFFC) return true;                    // an object's place (a picture)
    switch (QChar::category(c)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Separator_Space:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph: return true;
        default: return false;
    }
}

// "&#NNN;" or "&#xHHH;" at text[at], as the character it names; 0 when there is none.
char32_t numericReference(std::string_view text, size_t at, size_t& length) {
    // At least four characters must remain from at, the shortest reference being like "&#5;".
    if (at + 3 >= text.size() || text[at] != '&' || text[at + 1] != '#') return 0;
    const bool hex = text[at + 2] == 'x' || text[at + 2] == 'X';
    size_t i = at + (hex ? 3 : 2);
    unsigned long value = 0;
    const size_t digits = i;
    // At most eight digits are read, so the value fits in 32 bits before the range check below.
    for (; i < text.size() && i - digits < 8; ++i) {
        const char c = text[i];
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) break;
        value = value * (hex ? 16 : 10) + static_cast<unsigned long>(d);
    }
    // No digits, no closing ';' or a value past U+10FFFF gives 0; "&#x41;" gives 0x41 with length
    // 6.
    if (i == digits || i >= text.size() || text[i] != ';' || value > 0x10FFFF) return 0;
    length = i + 1 - at;
    return static_cast<char32_t>(value);
}

}  // namespace

QFont printFont(Face face) {
    switch (face) {
        case Face::serif: return fontOf(fonts::serif, fonts::serifFallbacks);
        case Face::monospace: return fontOf(fonts::monospace, fonts::monospaceFallbacks);
        case Face::sans: break;
    }
    return fontOf(fonts::sans, fonts::sansFallbacks);
}

std::vector<char32_t> charactersNoFontHas(std::string_view text, Face face, size_t most) {
    const QFontMetricsF metrics(printFont(face));
    std::unordered_set<char32_t> seen;
    std::vector<char32_t> missing;
    for (size_t at = 0; at < text.size() && missing.size() < most;) {
        const auto byte = static_cast<unsigned char>(text[at]);
        size_t length = 1;
        char32_t c = byte;
        if (byte == '&') {
            c = numericReference(text, at, length);
            // A lone or malformed '&' stands for itself; as ASCII it is then skipped.
            if (c == 0) c = '&', length = 1;
        } else if (byte >= 0x80) {
            length = utf8SequenceLength(text.substr(at));
            if (length < 2) {
                ++at;  // not UTF-8: no character to look for
                continue;
            }
            // The lead byte keeps only its payload bits: for "é", C3 A9, length 2 masks C3 with
            // 0x1F to give 3, and (3 << 6) | 0x29 is 0xE9.
            c = byte & (0x7F >> length);
            for (size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
        }
        at += length;
        // ASCII is taken as covered, and each other character is asked about only once.
        if (c < 0x80 || !seen.insert(c).second || drawsNothing(c)) continue;
        if (!metrics.inFontUcs4(c)) missing.push_back(c);
    }
    return missing;
}

bool reportCharactersNoFontHas(std::string_view text, Face face, const std::string& fileName) {
    // Only this many are named; the rest are counted.
    constexpr size_t named = 8;
    const auto missing = charactersNoFontHas(text, face);
    if (missing.empty()) return false;
    std::string list;
    for (size_t i = 0; i < missing.size() && i < named; ++i) {
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(missing[i]));
        list += (i ? ", " : "") + std::string(code);
    }
    // With eleven missing, the list ends "and 3 more".
    if (missing.size() > named) list += " and " + std::to_string(missing.size() - named) + " more";
    ConversionLogger::shared().warning("No installed font has " + list +
                                           (missing.size() == 1 ? ": it prints as an empty box" : ": they print as empty boxes"),
                                       "Document", fileName);
    return true;
}

}  // namespace calvoro::pdf
