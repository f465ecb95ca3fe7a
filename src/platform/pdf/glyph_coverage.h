#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <QFont>

namespace calvoro::pdf {

enum class Face { sans, serif, monospace };

// The font a printer sets text of this face in: the family of core/font_families.h, then its
// fallbacks, in that order, before any family the machine would pick.
QFont printFont(Face face);

// The characters of the text (UTF-8) that no installed font can draw, each once, in the order
// they first appear, at most `most` of them; numeric character references count as what they
// name. Spaces, controls and invisible format characters draw nothing and are not counted.
std::vector<char32_t> charactersNoFontHas(std::string_view text, Face face, size_t most = 1000);

// Logs those characters as a warning about the named file: they print as empty boxes, never
// silently dropped. True when there were any.
bool reportCharactersNoFontHas(std::string_view text, Face face, const std::string& fileName);

}  // namespace calvoro::pdf
