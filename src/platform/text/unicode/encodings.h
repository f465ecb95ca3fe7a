#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace calvoro::text {

// The named encodings documents are decoded with.
enum class Encoding { utf8, utf16, utf32, isoLatin1, windowsCP1252, macOSRoman };

// Strict decoding to UTF-8: nothing when any byte sequence is not valid in the encoding.
// UTF-8 drops a leading byte-order mark; UTF-16 and UTF-32 follow their byte-order mark and read
// big-endian without one.
std::optional<std::string> decode(std::string_view bytes, Encoding encoding);

// True when the bytes open with a UTF-16 byte-order mark (either order).
bool hasUTF16ByteOrderMark(std::string_view bytes);
// True when the bytes open with a UTF-32 byte-order mark (either order); the little-endian one
// begins with that of UTF-16.
bool hasUTF32ByteOrderMark(std::string_view bytes);

// The character set an HTML page declares in its first kilobyte, as a browser's prescan looks
// for it before parsing: a <meta charset> or a <meta http-equiv="Content-Type"> content. An XML
// declaration is not one: browsers read HTML without it. The label as written (without quotes
// or blanks); nothing without one.
std::optional<std::string> declaredHTMLCharset(std::string_view bytes);

// The encoding an XML declaration at the very start names; nothing without one.
std::optional<std::string> xmlDeclaredEncoding(std::string_view bytes);

// Text in a declared character set, as browsers read that label (latin1 is Windows-1252,
// Shift_JIS is Windows-31J, gb2312 is GB18030...), to UTF-8; a sequence the set does not hold
// becomes U+FFFD. Nothing when the label names UTF-8, UTF-16 or a set ICU does not know: the
// caller's own reading of UTF-8 and its fallbacks apply.
std::optional<std::string> decodeDeclared(std::string_view bytes, std::string_view label);

}  // namespace calvoro::text
