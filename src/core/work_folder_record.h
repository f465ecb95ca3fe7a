#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/work_folder_removal.h"

namespace calvoro::work_folders {

// The folders outside the temporary folder where jobs made work folders, one absolute path a
// line, in a file of the user's own. Locked while the object lives: it is read and rewritten
// only so, and held no longer than that.
class Record {
public:
    // Records are read to these bounds: a start must not wait on a damaged one.
    static constexpr size_t maxBytes = 512 * 1024;
    static constexpr size_t maxFolders = 100;

    // Opens and locks the record at file, made when missing. One that is not a regular file of
    // this user's is set aside, or when that fails ignored, as the log says.
    explicit Record(const std::filesystem::path& file);

    bool held() const { return fd_.valid(); }

    // The folders recorded, each once. Lines that are not a clean absolute path, repeats and
    // lines past the bounds are dropped: needsMending says so.
    std::vector<std::string> folders();
    bool needsMending() const { return mending_; }
    void rewrite(const std::vector<std::string>& folders);

    // Whether a path can stand in the record: absolute, normal, within PATH_MAX, without
    // control bytes.
    static bool isCleanFolderPath(std::string_view path);

private:
    void open(const std::filesystem::path& file);

    Descriptor fd_;
    bool mending_ = false;
};

}  // namespace calvoro::work_folders
