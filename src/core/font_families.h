#pragma once

#include <array>
#include <string>

// The families that text the program lays out, draws or embeds outside the window is set in.
// They are named exactly, never by a generic name such as "monospace" that each machine's
// fontconfig maps to whatever it has, so that the same source gives the same output everywhere.
// The three first come from fonts-dejavu-core, which scripts/setup installs.
namespace calvoro::fonts {

inline constexpr const char* sans = "DejaVu Sans";
inline constexpr const char* serif = "DejaVu Serif";
inline constexpr const char* monospace = "DejaVu Sans Mono";

// Tried in this order for a character the family above lacks: Han (extension B too), kana and
// Hangul from fonts-noto-cjk; Arabic, Hebrew, Devanagari and Thai from fonts-noto-core. Both
// packages are installed by scripts/setup, so a machine's own fonts do not decide these scripts.
inline constexpr std::array<const char*, 5> sansFallbacks{"Noto Sans CJK JP", "Noto Sans Arabic", "Noto Sans Hebrew",
                                                          "Noto Sans Devanagari", "Noto Sans Thai"};
inline constexpr std::array<const char*, 5> serifFallbacks{"Noto Serif CJK JP", "Noto Naskh Arabic", "Noto Serif Hebrew",
                                                           "Noto Serif Devanagari", "Noto Serif Thai"};
inline constexpr std::array<const char*, 5> monospaceFallbacks{"Noto Sans Mono CJK JP", "Noto Sans Arabic", "Noto Sans Hebrew",
                                                               "Noto Sans Devanagari", "Noto Sans Thai"};

template <size_t N>
std::string cssFamilies(const char* family, const std::array<const char*, N>& fallbacks, const char* generic) {
    std::string list = std::string("\"") + family + "\"";
    for (const char* f : fallbacks) list += std::string(",\"") + f + "\"";
    return list + "," + generic;
}

// A CSS font-family value: the family, its fallbacks, then the generic name.
inline std::string cssSans() { return cssFamilies(sans, sansFallbacks, "sans-serif"); }
inline std::string cssSerif() { return cssFamilies(serif, serifFallbacks, "serif"); }
inline std::string cssMonospace() { return cssFamilies(monospace, monospaceFallbacks, "monospace"); }

}  // namespace calvoro::fonts
