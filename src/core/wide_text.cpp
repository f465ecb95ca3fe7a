#include "core/wide_text.h"

#include <algorithm>
#include <cstdint>

#include "core/utf8.h"

namespace calvoro {

namespace {

enum class ByteOrder { little, big };

// Every unit's high byte NUL and the next one at most 0x10 (the highest plane), and most units
// in the first plane: no other text gives that.
std::optional<ByteOrder> utf32Order(const uint8_t* p, size_t size) {
    if (size == 0 || size % 4 != 0) return std::nullopt;
    for (ByteOrder order : {ByteOrder::little, ByteOrder::big}) {
        const size_t top = order == ByteOrder::little ? 3 : 0, plane = order == ByteOrder::little ? 2 : 1;
        size_t firstPlane = 0;
        bool fits = true;
        for (size_t i = 0; i < size && fits; i += 4) {
            fits = p[i + top] == 0 && p[i + plane] <= 0x10;
            firstPlane += p[i + plane] == 0;
        }
        if (fits && firstPlane * 2 >= size / 4) return order;
    }
    return std::nullopt;
}

std::optional<ByteOrder> utf16Order(const uint8_t* p, size_t size) {
    if (size == 0 || size % 2 != 0) return std::nullopt;
    size_t nulAtEven = 0, nulAtOdd = 0;
    for (size_t i = 0; i < size; i += 2) {
        nulAtEven += p[i] == 0;
        nulAtOdd += p[i + 1] == 0;
    }
    // A stray NUL or two in a text of one byte a character is no pattern.
    const size_t units = size / 2, least = std::max<size_t>(2, units / 16);
    if (nulAtOdd >= least && nulAtEven * 8 <= nulAtOdd) return ByteOrder::little;
    if (nulAtEven >= least && nulAtOdd * 8 <= nulAtEven) return ByteOrder::big;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> decodeUnmarkedUnicode(std::string_view bytes) {
    // Most texts hold no NUL at all: one quick look settles them.
    if (bytes.find('\0') == std::string_view::npos) return std::nullopt;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    if (auto order = utf32Order(p, bytes.size())) return decodeUTF32(bytes, *order == ByteOrder::big);
    if (auto order = utf16Order(p, bytes.size())) return decodeUTF16(bytes, *order == ByteOrder::big);
    return std::nullopt;
}

}  // namespace calvoro
