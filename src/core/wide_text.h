#pragma once

// Text in UTF-16 and UTF-32, which a file may hold without a byte-order mark to say so.

#include <optional>
#include <string>
#include <string_view>

namespace calvoro {

// Text in UTF-16 or UTF-32 without a byte-order mark, told by its NUL bytes, as UTF-8. A text
// in one byte a character holds none, while each character of Latin script in UTF-32 has NUL in
// its three high bytes and in UTF-16 in its high byte: UTF-32 when every fourth byte is NUL (and
// most characters lie in the first plane), UTF-16 when two units or more, and one in sixteen at
// least, have NUL at one place and eight times fewer at the other. Nothing when the bytes show
// neither or do not decode.
std::optional<std::string> decodeUnmarkedUnicode(std::string_view bytes);

}  // namespace calvoro
