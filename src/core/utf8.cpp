/*
 * Checks and walks UTF-8 by the strict rules of utf8Start, which gives each lead byte its sequence
 * length and the allowed range of its second byte. utf8SequenceLength applies those rules to one
 * character. isValidUTF8, displayText and prefixAtCharacterBoundary step through text with it and
 * differ in what they do with a byte that starts no valid sequence: they fail, show U+FFFD, or
 * count it as one byte. The two decoders read code units in either byte order and build UTF-8
 * through appendUTF8.
 */
#include "core/utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/text_util.h"

namespace calvoro {

std::optional<UTF8Start> utf8Start(uint8_t c) {
    if (c < 0x80) return UTF8Start{1, 0x80, 0xBF};
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) return UTF8Start{2, 0x80, 0xBF};
    // After 0xE0 the narrowed second byte rules out overlong forms, and after 0xED it rules out
    // the surrogates U+D800 to U+DFFF.
    if (c >= 0xE0 && c <= 0xEF) return UTF8Start{3, uint8_t(c == 0xE0 ? 0xA0 : 0x80), uint8_t(c == 0xED ? 0x9F : 0xBF)};
    // After 0xF0 the second byte rules out overlong forms, and after 0xF4 anything past U+10FFFF;
    // lead bytes from 0xF5 up start nothing.
    if (c >= 0xF0 && c <= 0xF4) return UTF8Start{4, uint8_t(c == 0xF0 ? 0x90 : 0x80), uint8_t(c == 0xF4 ? 0x8F : 0xBF)};
    return std::nullopt;
}

size_t utf8SequenceLength(std::string_view bytes) {
    if (bytes.empty()) return 0;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto start = utf8Start(p[0]);
    if (!start) return 0;
    const size_t n = start->length;
    if (n == 1) return 1;
    // A truncated sequence also gives 0. Example: E2 82 AC passes, with its second byte in
    // 0x80–0xBF and its third a continuation, and gives 3; ED A0 80, a surrogate, fails on its
    // second byte.
    if (bytes.size() < n || p[1] < start->secondLow || p[1] > start->secondHigh) return 0;
    for (size_t i = 2; i < n; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0;
    return n;
}

bool isValidUTF8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t i = 0;
    while (i < bytes.size()) {
        // Most text is ASCII: skip it eight bytes at a time.
        while (bytes.size() - i >= 8) {
            uint64_t word;
            // memcpy reads the word whatever its alignment; a high bit in any of the eight bytes
            // leaves the fast path at that word.
            std::memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= bytes.size()) break;
        const size_t n = utf8SequenceLength(bytes.substr(i));
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string displayText(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const size_t n = utf8SequenceLength(bytes);
        // Only one byte is dropped, so a valid character right after a bad byte still shows: C3 28
        // gives U+FFFD and then "(".
        if (n == 0) {
            out += "\uFFFD";
            bytes.remove_prefix(1);
        } else {
            out.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
        }
    }
    return out;
}

std::string displayName(const std::filesystem::path& path) { return displayText(lastPathComponent(path)); }

std::string_view prefixAtCharacterBoundary(std::string_view text, size_t maxBytes) {
    size_t end = 0;
    while (end < text.size()) {
        // Taking at least one byte makes a stray byte count as a character, so the loop always
        // advances; "é" (C3 A9) with maxBytes 1 gives an empty prefix.
        const size_t n = std::max<size_t>(1, utf8SequenceLength(text.substr(end)));
        if (end + n > maxBytes) break;
        end += n;
    }
    return text.substr(0, end);
}

std::optional<std::string> decodeUTF32(std::string_view bytes, bool bigEndian) {
    if (bytes.size() % 4 != 0) return std::nullopt;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    std::string out;
    out.reserve(bytes.size() / 4);
    for (size_t i = 0; i < bytes.size(); i += 4) {
        const char32_t u = bigEndian ? (char32_t(p[i]) << 24) | (char32_t(p[i + 1]) << 16) | (char32_t(p[i + 2]) << 8) | p[i + 3]
                                     : (char32_t(p[i + 3]) << 24) | (char32_t(p[i + 2]) << 16) | (char32_t(p[i + 1]) << 8) | p[i];
        if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return std::nullopt;
        appendUTF8(u, out);
    }
    return out;
}

std::optional<std::string> decodeUTF16(std::string_view bytes, bool bigEndian) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t size = bytes.size();
    auto unit = [&](size_t i) -> char32_t { return bigEndian ? (char32_t(p[i]) << 8) | p[i + 1] : (char32_t(p[i + 1]) << 8) | p[i]; };
    std::string out;
    out.reserve(size);
    for (size_t i = 0; i < size; i += 2) {
        char32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 2 >= size) return std::nullopt;
            const char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // Example: D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return std::nullopt;
        }
        appendUTF8(u, out);
    }
    return out;
}

}  // namespace calvoro
