/*
 * Keeps a list of absolute folder paths, one per line, in a file held under an exclusive flock for
 * the life of a Record. The constructor opens the file through a descriptor of its folder, after
 * setting aside anything there that is not a regular file of this user's with one name, and then
 * waits for the lock. folders reads the file and drops bad, duplicate or excess lines, marking
 * that it did so. rewrite replaces the whole content and clears that mark only when the write
 * succeeds.
 */
#include "core/work_folder_record.h"

#include <fcntl.h>
#include <linux/limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <unordered_set>

#include "core/conversion_logger.h"
#include "core/file_writing.h"

namespace calvoro::work_folders {
namespace {

namespace fs = std::filesystem;

// A regular file of this user's with no other name: writing it changes nothing else.
bool isOwnRecord(const struct stat& status) {
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && status.st_nlink == 1;
}

}  // namespace

Record::Record(const fs::path& file) {
    if (file.empty()) return;
    open(file);
    // flock blocks until any other holder lets go; when it fails, the descriptor is dropped, so no
    // descriptor is kept without the lock.
    if (fd_.valid() && ::flock(fd_.get(), LOCK_EX) != 0) fd_.reset();
}

void Record::open(const fs::path& file) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    const Descriptor folder(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return;
    const std::string name = file.filename().string();
    struct stat status {};
    if (::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && !isOwnRecord(status)) {
        // A link, a device or another's file is moved out of the way, never opened.
        const std::string aside = name + ".set-aside";
        // RENAME_NOREPLACE keeps an earlier set-aside file. When one is already there, or the
        // rename fails otherwise, the record stays unopened.
        if (::renameat2(folder.get(), name.c_str(), folder.get(), aside.c_str(), RENAME_NOREPLACE) != 0) {
            ConversionLogger::shared().warning("Ignored the record of work folders: it is not a file of this user's",
                                               "Engine", file.string());
            return;
        }
        ConversionLogger::shared().warning("Set the record of work folders aside: it was not a file of this user's",
                                           "Engine", (file.parent_path() / aside).string());
    }
    // O_NOFOLLOW refuses a link put in its place after the check, and a newly created record gets
    // mode 0600.
    fd_ = Descriptor(::openat(folder.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    // Something else may have been put there since it was looked at.
    if (fd_.valid() && (::fstat(fd_.get(), &status) != 0 || !isOwnRecord(status))) {
        fd_.reset();
        ConversionLogger::shared().warning("Ignored the record of work folders: it is not a file of this user's",
                                           "Engine", file.string());
    }
}

std::vector<std::string> Record::folders() {
    std::string text(maxBytes + 1, '\0');
    size_t have = 0;
    while (have < text.size()) {
        // pread reads from offset 0 whatever the file position; the one byte past maxBytes is what
        // shows a file that is too long.
        const ssize_t n = ::pread(fd_.get(), text.data() + have, text.size() - have, static_cast<off_t>(have));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        have += static_cast<size_t>(n);
    }
    text.resize(have);
    if (have > maxBytes) {
        mending_ = true;
        // A file that is too long is cut after the last line feed within its first maxBytes bytes,
        // which drops the partial line and everything after it.
        text.resize(text.rfind('\n', maxBytes - 1) + 1);  // npos + 1: nothing
    }
    if (!text.empty() && text.back() != '\n') mending_ = true;
    std::vector<std::string> folders;
    std::unordered_set<std::string_view> seen;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        // Each line that is not a clean path, that repeats an earlier one or that comes past
        // maxFolders is dropped and marks the file for mending. Example: "/a\n/a\n/b" gives /a and
        // /b, marked for the duplicate and for the missing final line feed.
        if (folders.size() < maxFolders && isCleanFolderPath(line) && seen.insert(line).second)
            folders.emplace_back(line);
        else
            mending_ = true;
    }
    return folders;
}

void Record::rewrite(const std::vector<std::string>& folders) {
    std::string text;
    for (const auto& folder : folders) text += folder + "\n";
    // ftruncate does not move the file position, so the seek puts the write at the start.
    if (::ftruncate(fd_.get(), 0) == 0 && ::lseek(fd_.get(), 0, SEEK_SET) == 0 &&
        files::writeAllTo(fd_.get(), text.data(), text.size()))
        mending_ = false;
}

bool Record::isCleanFolderPath(std::string_view path) {
    if (path.empty() || path.front() != '/' || path.size() >= PATH_MAX) return false;
    // Control bytes are refused, since a line feed inside a path would split it into two record
    // lines.
    for (const char c : path)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    if (path.size() > 1 && path.back() == '/') return false;
    // The path must equal its lexical normal form, with no ".", ".." or doubled slash, so "/a//b"
    // is refused while "/" passes.
    return fs::path(path).lexically_normal().native() == path;
}

}  // namespace calvoro::work_folders
