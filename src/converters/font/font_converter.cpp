/*
 * Converts a font between TrueType/OpenType, WOFF and WOFF2. It reads the whole source into
 * memory, decodes it to one SFNT table set, encodes that for the target and writes the bytes out.
 * File errors come out as std::filesystem::filesystem_error carrying errno, and a format outside
 * these four throws an unsupported-conversion error. A success message with the table count is
 * logged last.
 */
#include "converters/font/font_converter.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "core/conversion_error.h"
#include "core/conversion_logger.h"
#include "core/source_file.h"
#include "core/text_util.h"

namespace calvoro {

namespace {

// Lets File close its stream however the scope is left, thrown errors included.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads errno at the moment of the call, so callers must set or keep errno right before calling.
[[noreturn]] void fileError(const std::filesystem::path& path, const char* what) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

// Far past any real font: the reader holds the file and the tables it decodes from it.
constexpr std::uintmax_t maxFontSourceBytes = 250'000'000;

std::vector<uint8_t> readWholeFile(const std::filesystem::path& path) {
    try {
        return SourceFile(path).readAll(maxFontSourceBytes);
    } catch (const std::filesystem::filesystem_error& e) {
        // fileError builds its code from errno, so the read error's own code is carried through
        // it.
        errno = e.code().value();
        fileError(path, "Could not read the file");
    }
}

void writeWholeFile(const std::filesystem::path& path, const std::vector<uint8_t>& data) {
    File f(std::fopen(path.c_str(), "wb"));
    if (!f) fileError(path, "Could not write the file");
    bool ok = std::fwrite(data.data(), 1, data.size(), f.get()) == data.size();
    // fclose is checked too, since buffered bytes may fail only on close. release keeps the
    // deleter from closing the stream a second time.
    ok = std::fclose(f.release()) == 0 && ok;
    if (!ok) {
        // remove may change errno, so it is saved and restored for fileError.
        int saved = errno;
        std::error_code ignored;
        std::filesystem::remove(path, ignored);  // a short write would look like a finished font
        errno = saved;
        fileError(path, "Could not write the file");
    }
}

}  // namespace

std::filesystem::path FontConverter::convert(const std::filesystem::path& source, SupportedFormat sourceFormat,
                                             SupportedFormat target, const std::filesystem::path& output) {
    const auto data = readWholeFile(source);

    auto unsupported = [&] {
        return ConversionError::unsupportedConversion(sourceFormat.displayName(), target.displayName());
    };
    SFNT font;
    switch (sourceFormat) {
        case SupportedFormat::ttf:
        case SupportedFormat::otf: font = SFNT(data); break;
        case SupportedFormat::woff: font = decodeWOFF(data); break;
        case SupportedFormat::woff2: font = decodeWOFF2(data); break;
        default: throw unsupported();
    }
    std::vector<uint8_t> bytes;
    switch (target) {
        case SupportedFormat::ttf:
        case SupportedFormat::otf: bytes = font.sfntData(); break;
        case SupportedFormat::woff: bytes = encodeWOFF(font); break;
        case SupportedFormat::woff2: bytes = encodeWOFF2(font); break;
        default: throw unsupported();
    }
    writeWholeFile(output, bytes);

    const std::string message = "Font: " + std::to_string(font.tables.size()) + " tables, " +
                                (font.sfntVersion == tagOTTO ? "OTF/CFF" : "TrueType");
    ConversionLogger::shared().success(message, "Font", lastPathComponent(output));
    return output;
}

}  // namespace calvoro
