#include "core/work_folder_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

namespace calvoro::work_folders {
namespace {

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A folder being emptied: its name in the one above, who it is, and its folders still to go.
struct Level {
    std::string name;
    struct stat status;
    std::vector<std::string> folders;
};

// Removes every entry of the folder open at fd that is not a folder, and gives the names of
// its folders; whole turns false when an entry could not go.
std::vector<std::string> removeFilesIn(int fd, bool& whole) {
    std::vector<std::string> folders;
    // A listing of its own: a duplicate would share the folder's reading position.
    Descriptor listing(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::unique_ptr<DIR, int (*)(DIR*)> dir(listing.valid() ? ::fdopendir(listing.get()) : nullptr, &::closedir);
    if (!dir) {
        whole = false;
        return folders;
    }
    listing.release();
    for (errno = 0; const dirent* entry = ::readdir(dir.get()); errno = 0) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat status {};
            folder = ::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
        }
        if (!folder && ::unlinkat(fd, name.c_str(), 0) != 0) {
            folder = errno == EISDIR;
            whole = whole && (folder || errno == ENOENT);
        }
        if (folder) folders.push_back(name);
    }
    if (errno != 0) whole = false;
    return folders;
}

}  // namespace

void Descriptor::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Descriptor openFolderAt(int parent, const std::string& name) {
    return Descriptor(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool isOwnFolder(int fd, struct stat* status) {
    struct stat own {};
    if (!status) status = &own;
    return ::fstat(fd, status) == 0 && S_ISDIR(status->st_mode) && status->st_uid == ::geteuid();
}

bool removeEmptiedFolder(int parent, const std::string& name, int folder) {
    struct stat opened {}, named {};
    return ::fstat(folder, &opened) == 0 && ::fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           sameFile(opened, named) && ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
}

bool emptyFolder(int folder) {
    Descriptor here(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    struct stat top {};
    if (!here.valid() || ::fstat(here.get(), &top) != 0) return false;
    bool whole = true;
    std::vector<Level> path;
    path.push_back({"", top, removeFilesIn(here.get(), whole)});
    for (;;) {
        if (!path.back().folders.empty()) {
            const std::string name = std::move(path.back().folders.back());
            path.back().folders.pop_back();
            Descriptor child = openFolderAt(here.get(), name);
            if (!child.valid()) {
                // Something else stands there now: a link or a file goes as it stands.
                const bool gone = errno == ENOENT ||
                                  ((errno == ENOTDIR || errno == ELOOP) && ::unlinkat(here.get(), name.c_str(), 0) == 0);
                whole = whole && gone;
                continue;
            }
            struct stat status {};
            if (!isOwnFolder(child.get(), &status) || status.st_dev != top.st_dev) {
                whole = false;
                continue;
            }
            here = std::move(child);
            path.push_back({name, status, removeFilesIn(here.get(), whole)});
            continue;
        }
        if (path.size() == 1) return whole;
        // Back up to the folder it came from, which ".." must still be: a folder moved away
        // meanwhile ends the removal rather than lead it elsewhere.
        Descriptor up(::openat(here.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat status {};
        if (!up.valid() || ::fstat(up.get(), &status) != 0 || !sameFile(status, path[path.size() - 2].status)) return false;
        const Descriptor emptied = std::move(here);
        here = std::move(up);
        whole = removeEmptiedFolder(here.get(), path.back().name, emptied.get()) && whole;
        path.pop_back();
    }
}

}  // namespace calvoro::work_folders
