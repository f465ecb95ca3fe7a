#pragma once

// Where a test that calls a converter itself has it write. The engine names an output in its
// empty work folder; a test converting many times into one folder counts past the names taken
// there, so that each output stays beside the others.

#include <filesystem>
#include <string>

#include "core/output_name_registry.h"
#include "core/supported_format.h"
#include "core/text_util.h"

namespace calvoro::testing {

// dir/<source's name without its last extension><suffix>.<ext>, else the same with " (n)" for
// the smallest n that names nothing in dir yet.
inline std::filesystem::path freeOutputPath(const std::filesystem::path& dir, const std::filesystem::path& source,
                                            const std::string& ext, const std::string& suffix = "") {
    const std::string base = deletingPathExtension(lastPathComponent(source));
    const size_t limit = OutputNameRegistry::nameLimit(dir);
    for (unsigned long n = 0;; ++n) {
        const std::string counter = n == 0 ? "" : " (" + std::to_string(n) + ")";
        const auto path = dir / OutputNameRegistry::fittedName(base, suffix + counter, ext, limit);
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return path;
    }
}

inline std::filesystem::path freeOutputPath(const std::filesystem::path& dir, const std::filesystem::path& source,
                                            SupportedFormat target) {
    return freeOutputPath(dir, source, target.fileExtension());
}

}  // namespace calvoro::testing
