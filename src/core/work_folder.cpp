#include "core/work_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/user_dirs.h"
#include "core/uuid.h"
#include "core/work_folder_record.h"
#include "core/work_folder_removal.h"

namespace calvoro {
namespace {

namespace fs = std::filesystem;

// Hidden, so that a work folder inside an output folder is not taken for an output.
const std::string prefix = ".calvoro-work-";

using work_folders::Descriptor;
using work_folders::Record;

int openFolder(const fs::path& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW); }

// The folders already cleared of leftovers by this process: listing a large output folder once
// per conversion would cost more than the conversions.
struct Swept {
    std::mutex lock;
    std::set<std::string> folders;
};
Swept& swept() {
    static Swept state;
    return state;
}

std::string normalName(const fs::path& folder) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(folder, ec);
    fs::path normal = (ec ? folder : absolute).lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal.string();
}

// A parent that the sweep at start must look at: not the temporary folder, which every start
// sweeps, nor a folder inside a work folder, which goes with it.
bool needsRecording(const std::string& parent) {
    if (!Record::isCleanFolderPath(parent) || parent == normalName(WorkFolder::temporaryDirectory())) return false;
    for (const auto& part : fs::path(parent))
        if (WorkFolder::isWorkFolderName(part.string())) return false;
    return true;
}

// The record, locked, with parent in it; nothing when it needs none or cannot be written. Held
// until the work folder is made, so that a start forgetting folders meanwhile sees it.
std::unique_ptr<Record> recorded(const fs::path& parent) {
    const std::string name = normalName(parent);
    std::error_code ec;
    if (!fs::is_directory(parent, ec) || !needsRecording(name)) return nullptr;
    auto record = std::make_unique<Record>(WorkFolder::recordFile());
    if (!record->held()) return nullptr;
    auto parents = record->folders();
    const bool missing = std::find(parents.begin(), parents.end(), name) == parents.end();
    if (missing) {
        if (parents.size() >= Record::maxFolders) parents.erase(parents.begin());
        parents.push_back(name);
    }
    if (missing || record->needsMending()) record->rewrite(parents);
    return record;
}

// The names in the folder open at fd that are named as work folders.
std::vector<std::string> workFolderNames(int fd) {
    std::vector<std::string> names;
    Descriptor listing(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::unique_ptr<DIR, int (*)(DIR*)> dir(listing.valid() ? ::fdopendir(listing.get()) : nullptr, &::closedir);
    if (!dir) return names;
    listing.release();
    while (const dirent* entry = ::readdir(dir.get()))
        if (WorkFolder::isWorkFolderName(entry->d_name)) names.emplace_back(entry->d_name);
    return names;
}

enum class Found { none, removed, kept };

// The work folder called name in the folder open at parent goes when it is this user's and its
// owner is gone. Another's folder, or a link or file so named, is not this program's to touch.
Found sweepOne(int parent, const std::string& name) {
    const Descriptor folder = work_folders::openFolderAt(parent, name);
    if (!folder.valid() || !work_folders::isOwnFolder(folder.get())) return Found::none;
    // A free lock means the owner is gone; holding it keeps a new owner out while removing.
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) return Found::kept;
    if (work_folders::emptyFolder(folder.get()) && work_folders::removeEmptiedFolder(parent, name, folder.get()))
        return Found::removed;
    return Found::kept;
}

struct Sweep {
    int removed = 0;
    bool workLeft = false;
};

Sweep sweepFolder(const fs::path& parent) {
    Sweep sweep;
    const Descriptor folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return sweep;
    for (const auto& name : workFolderNames(folder.get())) {
        const Found found = sweepOne(folder.get(), name);
        sweep.removed += found == Found::removed;
        sweep.workLeft = sweep.workLeft || found == Found::kept;
    }
    return sweep;
}

bool holdsWorkFolder(const fs::path& parent) {
    const Descriptor folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return false;
    for (const auto& name : workFolderNames(folder.get())) {
        struct stat status {};
        if (::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode) &&
            status.st_uid == ::geteuid())
            return true;
    }
    return false;
}

}  // namespace

fs::path WorkFolder::recordFile() {
    std::optional<fs::path> state = absoluteEnvironmentPath("XDG_STATE_HOME");
    if (!state) {
        const auto home = homeFolder();
        if (!home) return {};
        state = *home / ".local" / "state";
    }
    return *state / "Calvoro" / "work-folders";
}

void WorkFolder::removeAbandonedEverywhere() {
    removeAbandonedOnce(temporaryDirectory());
    std::vector<std::string> parents;
    {
        Record record(recordFile());
        if (!record.held()) return;
        parents = record.folders();
        if (record.needsMending()) record.rewrite(parents);
    }
    // Swept without the record's lock: a job recording its folder meanwhile waits for no removal.
    std::unordered_set<std::string> emptied;
    for (const auto& parent : parents)
        if (!sweepFolder(parent).workLeft) emptied.insert(parent);
    if (emptied.empty()) return;
    // Forgotten only when still without a work folder under the lock, which a job holds from
    // recording its parent until its work folder is made.
    Record record(recordFile());
    if (!record.held()) return;
    auto now = record.folders();
    const size_t before = now.size();
    std::erase_if(now, [&](const std::string& parent) { return emptied.count(parent) && !holdsWorkFolder(parent); });
    if (now.size() != before || record.needsMending()) record.rewrite(now);
}

void WorkFolder::removeAbandonedOnce(const fs::path& parent) {
    {
        Swept& state = swept();
        std::lock_guard guard(state.lock);
        if (!state.folders.insert(fs::absolute(parent).lexically_normal().string()).second) return;
    }
    removeAbandoned(parent);
}

WorkFolder::WorkFolder(const fs::path& parent) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    removeAbandonedOnce(parent);
    // Held until the folder is made and locked.
    const std::unique_ptr<Record> record = recorded(parent);
    for (;;) {
        path_ = parent / (prefix + Uuid().uuidString());
        if (::mkdir(path_.c_str(), 0700) != 0)
            throw fs::filesystem_error("Cannot create a work folder", path_, std::error_code(errno, std::generic_category()));
        lock_ = openFolder(path_);
        if (lock_ < 0) {
            if (errno == ENOENT) continue;  // taken for a leftover between mkdir and open
            throw fs::filesystem_error("Cannot open the work folder", path_, std::error_code(errno, std::generic_category()));
        }
        if (::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
            // Held by a sweeper that is removing it; a file system without locks keeps the folder unlocked.
            if (errno == EWOULDBLOCK) {
                ::close(lock_);
                lock_ = -1;
                continue;
            }
            return;
        }
        // A sweeper may have removed the folder after it was opened and before the lock was had.
        struct stat opened {}, named {};
        if (::fstat(lock_, &opened) == 0 && ::lstat(path_.c_str(), &named) == 0 && opened.st_ino == named.st_ino &&
            opened.st_dev == named.st_dev)
            return;
        ::close(lock_);
        lock_ = -1;
    }
}

WorkFolder::~WorkFolder() {
    if (lock_ < 0) return;
    work_folders::emptyFolder(lock_);
    const fs::path now = currentPath();
    const Descriptor parent(::open(now.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.valid()) work_folders::removeEmptiedFolder(parent.get(), now.filename().string(), lock_);
    ::close(lock_);
}

fs::path WorkFolder::currentPath() const {
    if (lock_ < 0) return path_;
    std::error_code ec;
    const fs::path now = fs::read_symlink("/proc/self/fd/" + std::to_string(lock_), ec);
    if (ec || now == path_ || !now.is_absolute()) return path_;
    // Only the folder itself, still there under that name (a removed one reads " (deleted)").
    struct stat opened {}, named {};
    if (::fstat(lock_, &opened) == 0 && ::lstat(now.c_str(), &named) == 0 && opened.st_ino == named.st_ino &&
        opened.st_dev == named.st_dev)
        return now;
    return path_;
}

fs::path WorkFolder::temporaryDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp && *tmp && fs::path(tmp).is_absolute()) return tmp;
    return "/tmp";
}

bool WorkFolder::isWorkFolderName(const std::string& name) { return name.rfind(prefix, 0) == 0; }

int WorkFolder::removeAbandoned(const fs::path& parent) { return sweepFolder(parent).removed; }

}  // namespace calvoro
