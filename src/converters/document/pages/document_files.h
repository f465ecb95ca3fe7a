#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/source_file.h"

namespace calvoro::DocumentConverter::files {

// "Calvoro_" + a new UUID + extension beside output, in the job's private work folder that
// holds it: what a route writes on its way goes with that folder, whichever way the job ends.
std::filesystem::path temporaryFile(const std::filesystem::path& output, const std::string& extension);

// The whole file; failedToLoadFile when it cannot be read, beyondLimit past maxBytes.
std::string readBytes(const std::filesystem::path& path, std::uintmax_t maxBytes = SourceFile::wholeReadLimit);
// A new file written where it stands: a document route writes only into folders of its own
// (the job's work folder, a private one for its parts) or under a unique name, which no one
// reads while it writes. failedToCreateOutput when it cannot be written whole, with nothing left.
void writeNew(const std::filesystem::path& path, std::string_view bytes);
// Replaces the file in place.
void writeBytes(const std::filesystem::path& path, std::string_view bytes);

// Removes a file or folder when it goes out of scope; errors are ignored.
class RemoveOnExit {
public:
    explicit RemoveOnExit(std::filesystem::path path) : path_(std::move(path)) {}
    ~RemoveOnExit() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;

private:
    std::filesystem::path path_;
};

}  // namespace calvoro::DocumentConverter::files
