/*
 * Small file helpers for the document routes, each turning a failure into the matching
 * ConversionError: a unique temporary name beside the output, a bounded whole-file read, and
 * writes that either create a new file or overwrite one.
 */
#include "converters/document/pages/document_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/conversion_error.h"
#include "core/file_writing.h"
#include "core/source_file.h"
#include "core/uuid.h"

namespace calvoro::DocumentConverter::files {

namespace fs = std::filesystem;

fs::path temporaryFile(const fs::path& output, const std::string& extension) {
    return output.parent_path() / ("Calvoro_" + Uuid().uuidString() + extension);
}

std::string readBytes(const fs::path& path, std::uintmax_t maxBytes) {
    try {
        // Only filesystem errors become failedToLoadFile; other exceptions pass through unchanged.
        return SourceFile(path).readAllAsString(maxBytes);
    } catch (const std::filesystem::filesystem_error&) {
        throw ConversionError::failedToLoadFile();
    }
}

void writeNew(const fs::path& path, std::string_view bytes) {
    if (!calvoro::files::writeNew(path, bytes.data(), bytes.size())) throw ConversionError::failedToCreateOutput();
}

void writeBytes(const fs::path& path, std::string_view bytes) {
    // O_CREAT | O_TRUNC creates the file when it is absent and cuts an existing one to zero length
    // before writing.
    if (!calvoro::files::writeAll(path, bytes.data(), bytes.size(), O_CREAT | O_TRUNC))
        throw ConversionError::failedToCreateOutput();
}

}  // namespace calvoro::DocumentConverter::files
