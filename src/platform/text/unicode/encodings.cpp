/*
 * Turns bytes in a known or declared character encoding into UTF-8, and finds the encoding an HTML
 * page or XML document declares in its first 1024 bytes. declaredHTMLCharset walks the head
 * outside comments to each <meta> tag and reads its attributes through nextAttribute, metaCharset
 * and charsetOfContentType; xmlDeclaredEncoding reads the encoding attribute of a leading <?xml
 * ... ?> declaration. decodeDeclared maps a label through browserEncoding to an ICU converter and
 * decodes block by block, writing U+FFFD for bad or unmapped input. decode handles the Encoding
 * values, returning nothing where its own checks or ICU's stop callback reject the input.
 */
#include "platform/text/unicode/encodings.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <map>
#include <memory>
#include <vector>

#include "core/text_util.h"
#include "core/utf8.h"

namespace calvoro::text {

namespace {

const char* icuName(Encoding encoding) {
    switch (encoding) {
        case Encoding::utf8: return "UTF-8";
        case Encoding::utf16: return "UTF-16";
        case Encoding::utf32: return "UTF-32";
        case Encoding::isoLatin1: return "ISO-8859-1";
        case Encoding::windowsCP1252: return "windows-1252";
        case Encoding::macOSRoman: return "macintosh";
    }
    // Reached only for a value outside the listed enumerators.
    return "UTF-8";
}

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

// Converts in one call with flush set, so all output must fit the buffer of bytes.size() + 2
// UTF-16 units; an overflow is a failure status and yields nothing.
std::optional<std::string> decodeWithICU(std::string_view bytes, const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> conv(ucnv_open(name, &status));
    if (U_FAILURE(status)) return std::nullopt;
    // Stop at the first invalid or unmapped sequence instead of substituting.
    ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;
    std::vector<UChar> out(bytes.size() + 2);
    UChar* target = out.data();
    const char* source = bytes.data();
    ucnv_toUnicode(conv.get(), &target, out.data() + out.size(), &source, bytes.data() + bytes.size(), nullptr, true, &status);
    if (U_FAILURE(status)) return std::nullopt;
    // Read-only alias of the converted units, bounded by how far target advanced.
    icu::UnicodeString text(false, out.data(), static_cast<int32_t>(target - out.data()));
    std::string result;
    text.toUTF8String(result);
    return result;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Needs at <= text.size(); otherwise the unsigned subtraction wraps around.
bool startsWithIgnoringCase(std::string_view text, size_t at, std::string_view lowerPrefix) {
    if (text.size() - at < lowerPrefix.size()) return false;
    for (size_t i = 0; i < lowerPrefix.size(); ++i)
        if (lowerASCII(text[at + i]) != lowerPrefix[i]) return false;
    return true;
}

struct TagAttribute {
    std::string name, value;
};

// The next attribute of a tag from i on, its name lower-cased; nothing at the tag's end. Every
// call that gives one moves i past at least one character.
std::optional<TagAttribute> nextAttribute(std::string_view s, size_t& i) {
    while (i < s.size() && (isBlank(s[i]) || s[i] == '/')) ++i;
    // The tag's '>' is left unconsumed for the caller.
    if (i >= s.size() || s[i] == '>') return std::nullopt;
    TagAttribute a;
    while (i < s.size() && !isBlank(s[i]) && s[i] != '=' && s[i] != '>' && s[i] != '/') a.name += lowerASCII(s[i++]);
    while (i < s.size() && isBlank(s[i])) ++i;
    // An attribute with no '=' comes back with an empty value.
    if (i >= s.size() || s[i] != '=') return a;
    ++i;
    while (i < s.size() && isBlank(s[i])) ++i;
    // A quote that is never closed takes the rest of the input as the value.
    if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
        const char quote = s[i++];
        while (i < s.size() && s[i] != quote) a.value += s[i++];
        if (i < s.size()) ++i;
    } else {
        while (i < s.size() && !isBlank(s[i]) && s[i] != '>') a.value += s[i++];
    }
    return a;
}

// Strips blanks and quote marks from both ends, so " 'UTF-8' " gives "UTF-8".
std::string trimmedLabel(std::string_view label) {
    while (!label.empty() && (isBlank(label.front()) || label.front() == '"' || label.front() == '\'')) label.remove_prefix(1);
    while (!label.empty() && (isBlank(label.back()) || label.back() == '"' || label.back() == '\'')) label.remove_suffix(1);
    return std::string(label);
}

// "text/html; charset=Shift_JIS" gives "Shift_JIS".
std::optional<std::string> charsetOfContentType(std::string_view content) {
    // The search runs on the lower-cased copy while the label is cut from content, keeping its
    // case; for "text/html; charset=Shift_JIS" the match is at 11, '=' at 18, and the label runs
    // from 19 to the end.
    const std::string lower = asciiLowercased(std::string(content));
    for (size_t at = lower.find("charset"); at != std::string::npos; at = lower.find("charset", at + 7)) {
        size_t i = at + 7;
        while (i < lower.size() && isBlank(lower[i])) ++i;
        // A "charset" not followed by '=' is passed over for the next occurrence.
        if (i >= lower.size() || lower[i] != '=') continue;
        ++i;
        size_t end = i;
        while (end < content.size() && content[end] != ';' && !isBlank(content[end])) ++end;
        std::string label = trimmedLabel(content.substr(i, end - i));
        if (!label.empty()) return label;
    }
    return std::nullopt;
}

// What one <meta> tag declares, its attributes read from i on.
std::optional<std::string> metaCharset(std::string_view head, size_t& i) {
    std::string charset, httpEquiv, content;
    while (auto a = nextAttribute(head, i)) {
        // A later attribute of the same name replaces an earlier one.
        if (a->name == "charset") charset = a->value;
        else if (a->name == "http-equiv") httpEquiv = asciiLowercased(trimmedLabel(a->value));
        else if (a->name == "content") content = a->value;
    }
    // A tag cut off by the end of what is looked at declares nothing.
    if (i >= head.size()) return std::nullopt;
    // A charset attribute wins over an http-equiv content pair in the same tag.
    if (std::string label = trimmedLabel(charset); !label.empty()) return label;
    if (httpEquiv == "content-type") return charsetOfContentType(content);
    return std::nullopt;
}

std::optional<std::string> xmlDeclarationEncoding(std::string_view head) {
    // The declaration must open the text exactly, in lower case; the label comes from the part
    // between "<?xml" and "?>".
    if (!head.starts_with("<?xml")) return std::nullopt;
    const size_t end = head.find("?>");
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view declaration = head.substr(5, end - 5);
    size_t i = 0;
    while (auto a = nextAttribute(declaration, i))
        if (a->name == "encoding" && !trimmedLabel(a->value).empty()) return trimmedLabel(a->value);
    return std::nullopt;
}

// What a set lacks reads as U+FFFD, as in a browser; ICU's own substitute is U+001A in some tables.
void replacementCharacter(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason,
                          UErrorCode* status) {
    // Only unassigned, illegal and irregular input is replaced, each sequence by one U+FFFD; the
    // reset, close and clone calls pass through untouched.
    if (reason > UCNV_IRREGULAR) return;
    *status = U_ZERO_ERROR;
    const UChar replacement = 0xFFFD;
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, status);
}

// The names browsers read some labels by (the WHATWG encoding standard), as ICU knows them.
const char* browserEncoding(const std::string& label) {
    static const std::map<std::string, const char*> names = {
        {"ascii", "windows-1252"}, {"us-ascii", "windows-1252"}, {"iso-8859-1", "windows-1252"}, {"iso8859-1", "windows-1252"},
        {"iso_8859-1", "windows-1252"}, {"latin1", "windows-1252"}, {"l1", "windows-1252"}, {"cp1252", "windows-1252"},
        {"cp819", "windows-1252"}, {"x-cp1252", "windows-1252"}, {"iso-8859-9", "windows-1254"}, {"latin5", "windows-1254"},
        {"tis-620", "windows-874"}, {"iso-8859-11", "windows-874"}, {"shift_jis", "windows-31j"}, {"shift-jis", "windows-31j"},
        {"sjis", "windows-31j"}, {"x-sjis", "windows-31j"}, {"ms_kanji", "windows-31j"}, {"ms932", "windows-31j"},
        {"euc-kr", "windows-949"}, {"ks_c_5601-1987", "windows-949"}, {"korean", "windows-949"}, {"cp949", "windows-949"},
        {"gb2312", "GB18030"}, {"gbk", "GB18030"}, {"x-gbk", "GB18030"}, {"chinese", "GB18030"}, {"cp936", "GB18030"},
        {"windows-936", "GB18030"}, {"big5", "Big5-HKSCS"}, {"cn-big5", "Big5-HKSCS"}, {"x-x-big5", "Big5-HKSCS"},
    };
    // Exact match only, so the label must already be trimmed and lower-cased, as decodeDeclared
    // makes it.
    auto it = names.find(label);
    return it == names.end() ? nullptr : it->second;
}

}  // namespace

// The first meta tag that declares something wins; one that declares nothing lets the scan go on
// from where its attributes stopped.
std::optional<std::string> declaredHTMLCharset(std::string_view bytes) {
    const std::string_view head = bytes.substr(0, 1024);
    for (size_t i = 0; i < head.size();) {
        if (head.substr(i, 4) == "<!--") {
            const size_t end = head.find("-->", i + 4);
            // An unclosed comment ends the search.
            if (end == std::string_view::npos) break;
            i = end + 3;
        } else if (startsWithIgnoringCase(head, i, "<meta") && i + 5 < head.size() && (isBlank(head[i + 5]) || head[i + 5] == '/')) {
            i += 5;
            if (auto charset = metaCharset(head, i)) return charset;
        } else {
            ++i;
        }
    }
    return std::nullopt;
}

std::optional<std::string> xmlDeclaredEncoding(std::string_view bytes) { return xmlDeclarationEncoding(bytes.substr(0, 1024)); }

std::optional<std::string> decodeDeclared(std::string_view bytes, std::string_view label) {
    // A label browserEncoding does not know is handed to ICU as its own converter name.
    const std::string key = asciiLowercased(trimmedLabel(label));
    if (key.empty()) return std::nullopt;
    const char* name = browserEncoding(key);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> conv(ucnv_open(name ? name : key.c_str(), &status));
    if (U_FAILURE(status)) return std::nullopt;
    // Unicode and ASCII converters return nothing here, so only the other encodings are decoded by
    // this path.
    switch (ucnv_getType(conv.get())) {
        case UCNV_UTF8: case UCNV_CESU8: case UCNV_UTF16: case UCNV_UTF16_BigEndian: case UCNV_UTF16_LittleEndian:
        case UCNV_UTF32: case UCNV_UTF32_BigEndian: case UCNV_UTF32_LittleEndian: case UCNV_US_ASCII: return std::nullopt;
        // No browser reads these: a page that names them would hide markup from every other reader.
        case UCNV_UTF7: case UCNV_IMAP_MAILBOX: case UCNV_SCSU: case UCNV_BOCU1: return std::nullopt;
        default: break;
    }
    ucnv_setToUCallBack(conv.get(), replacementCharacter, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;
    // Decoded a block at a time; a pair of surrogates cut by a block's end is joined in the next.
    std::string result;
    result.reserve(bytes.size() + bytes.size() / 2);
    // Each pass fills at most 65536 UTF-16 units before ICU reports a buffer overflow and the loop
    // goes on.
    std::vector<UChar> block(1 << 16);
    size_t carried = 0;
    const char* source = bytes.data();
    const char* const end = bytes.data() + bytes.size();
    do {
        // ICU does nothing when entered with a failure status, so the overflow from the last pass
        // is cleared first.
        status = U_ZERO_ERROR;
        UChar* target = block.data() + carried;
        ucnv_toUnicode(conv.get(), &target, block.data() + block.size(), &source, end, nullptr, true, &status);
        if (U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR) return std::nullopt;
        auto length = static_cast<int32_t>(target - block.data());
        const bool more = status == U_BUFFER_OVERFLOW_ERROR;
        // A lead surrogate at a full block's end is held back and moved to slot 0; with length
        // 65536 and a lead at 65535, 65535 units are appended and the next pass writes from slot
        // 1, after it.
        carried = more && length > 0 && U16_IS_LEAD(block[length - 1]) ? 1 : 0;
        icu::UnicodeString(false, block.data(), length - static_cast<int32_t>(carried)).toUTF8String(result);
        if (carried) block[0] = block[length - 1];
    } while (status == U_BUFFER_OVERFLOW_ERROR);
    return result;
}

bool hasUTF16ByteOrderMark(std::string_view b) {
    // FF FE is the little-endian mark, FE FF the big-endian one.
    return b.size() >= 2 && ((static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xFE) ||
                             (static_cast<unsigned char>(b[0]) == 0xFE && static_cast<unsigned char>(b[1]) == 0xFF));
}

bool hasUTF32ByteOrderMark(std::string_view b) {
    // FF FE 00 00 also passes hasUTF16ByteOrderMark, since its first two bytes are the UTF-16
    // little-endian mark.
    return b.size() >= 4 && (b.substr(0, 4) == std::string_view("\xFF\xFE\0\0", 4) || b.substr(0, 4) == std::string_view("\0\0\xFE\xFF", 4));
}

std::optional<std::string> decode(std::string_view bytes, Encoding encoding) {
    if (encoding == Encoding::utf8) {
        if (!isValidUTF8(bytes)) return std::nullopt;
        // The byte order mark is dropped only after the whole input, mark included, has been
        // checked.
        if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
        return std::string(bytes);
    }
    if (encoding == Encoding::isoLatin1) {
        // Every byte is a character; no table needed.
        std::string out;
        out.reserve(bytes.size() + bytes.size() / 4);
        for (unsigned char c : bytes) {
            if (c < 0x80) {
                out.push_back(static_cast<char>(c));
            } else {
                // Each byte from 0x80 up becomes two UTF-8 bytes: 0xE9 gives 0xC0 | 3 = C3 and
                // 0x80 | 0x29 = A9.
                out.push_back(static_cast<char>(0xC0 | (c >> 6)));
                out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
        }
        return out;
    }
    if (encoding == Encoding::utf32) {
        // The mark gives the order; without one the text is big-endian.
        const bool littleEndian = bytes.substr(0, 4) == std::string_view("\xFF\xFE\0\0", 4);
        // A mark in either order is removed before decoding.
        if (littleEndian || bytes.substr(0, 4) == std::string_view("\0\0\xFE\xFF", 4)) bytes.remove_prefix(4);
        return calvoro::decodeUTF32(bytes, !littleEndian);
    }
    if (encoding == Encoding::windowsCP1252) {
        // Five bytes have no character in code page 1252.
        for (unsigned char c : bytes)
            if (c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D) return std::nullopt;
    }
    // The remaining encodings, and code page 1252 once checked, go through ICU, which stops at the
    // first sequence it cannot map.
    return decodeWithICU(bytes, icuName(encoding));
}

}  // namespace calvoro::text
