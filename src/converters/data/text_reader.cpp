#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

#include "converters/data/data_converter.h"
#include "converters/data/text_scan.h"
#include "core/utf8.h"
#include "core/source_file.h"
#include "core/text_util.h"
#include "core/wide_text.h"

namespace calvoro {

namespace {

// Windows-1252 for 0x80 to 0x9F; 0 marks the five bytes that code page leaves undefined.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

std::optional<std::string> decodeWindows1252(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (unsigned char c : bytes) {
        if (c >= 0x80 && c <= 0x9F) {
            char16_t u = kWindows1252High[c - 0x80];
            if (u == 0) return std::nullopt;
            datatext::appendUTF8(u, out);
        } else {
            datatext::appendUTF8(c, out);
        }
    }
    return out;
}

std::string decodeLatin1(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (unsigned char c : bytes) datatext::appendUTF8(c, out);
    return out;
}

std::string readWholeFile(const std::filesystem::path& url, std::uintmax_t maxBytes) {
    std::string name = lastPathComponent(url);
    std::optional<SourceFile> file;
    try {
        file.emplace(url);
    } catch (const std::filesystem::filesystem_error& e) {
        throw std::system_error(e.code(), "The file \u201C" + name + "\u201D couldn\u2019t be opened");
    }
    try {
        return file->readAllAsString(maxBytes);
    } catch (const std::filesystem::filesystem_error& e) {
        throw std::system_error(e.code(), "The file \u201C" + name + "\u201D couldn\u2019t be read");
    }
}

}  // namespace

std::string DataConverter::readText(const std::filesystem::path& url, std::uintmax_t maxBytes) {
    std::string bytes = readWholeFile(url, maxBytes);
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t size = bytes.size();

    // Without a byte-order mark, UTF-16 and UTF-32 are told by their NUL bytes, before UTF-8,
    // which an ASCII text in them would pass for.
    const bool marked = size >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF) ||
                                      (size >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0xFE && p[3] == 0xFF));
    if (!marked)
        if (auto text = decodeUnmarkedUnicode(bytes)) return std::move(*text);
    if (isValidUTF8(bytes)) {
        // The byte-order mark is no part of the text: left in, it would end up in the first header.
        if (size >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) bytes.erase(0, 3);
        return bytes;
    }
    // Checked before UTF-16: the UTF-32LE mark begins with the UTF-16LE one.
    const bool utf32LE = size >= 4 && p[0] == 0xFF && p[1] == 0xFE && p[2] == 0 && p[3] == 0;
    const bool utf32BE = size >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0xFE && p[3] == 0xFF;
    if (utf32LE || utf32BE) {
        if (auto text = decodeUTF32(std::string_view(bytes).substr(4), utf32BE)) return std::move(*text);
    }
    if (size >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
        if (auto text = decodeUTF16(std::string_view(bytes).substr(2), p[0] == 0xFE)) return std::move(*text);
    }
    if (auto text = decodeWindows1252(bytes)) return std::move(*text);
    // Every byte is a Latin-1 character, so the last encoding always fits.
    return decodeLatin1(bytes);
}

}  // namespace calvoro
