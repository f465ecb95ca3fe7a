#include "core/work_folder.h"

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
#include <utility>
#include <vector>

#include "core/file_writing.h"
#include "core/user_dirs.h"
#include "core/uuid.h"

namespace calvoro {
namespace {

namespace fs = std::filesystem;

// Hidden, so that a work folder inside an output folder is not taken for an output.
const std::string prefix = ".calvoro-work-";

int openFolder(const fs::path& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW); }

// Removes the tree at root with one folder open at a time: the library's remove_all holds a
// descriptor per level, and a tree as deep as an archive's names ran out of them and stayed.
// False when something could not be removed.
bool removeTree(const fs::path& root) {
    std::error_code ec;
    std::vector<std::pair<fs::path, bool>> open{{root, false}};  // each folder, and whether it was emptied
    bool removed = true;
    while (!open.empty()) {
        if (open.back().second) {
            fs::remove(open.back().first, ec);
            removed = removed && !ec;
            open.pop_back();
            continue;
        }
        open.back().second = true;
        const fs::path folder = open.back().first;
        if (!fs::is_directory(fs::symlink_status(folder, ec))) continue;  // a link or file: removed as it stands
        std::vector<fs::path> children;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) children.push_back(it->path());
        if (ec) removed = false;
        for (auto& child : children) open.emplace_back(std::move(child), false);
    }
    return removed;
}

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
    return (ec ? folder : absolute).lexically_normal().string();
}

// The parents recorded for the sweep at start, one a line, read and rewritten while this holds
// the lock on the file: a parent is never forgotten between its recording and its work folder's
// making, so that a start sweeping meanwhile keeps it.
class Record {
public:
    Record() {
        const fs::path file = WorkFolder::recordFile();
        if (file.empty()) return;
        std::error_code ec;
        fs::create_directories(file.parent_path(), ec);
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Record() {
        if (fd_ >= 0) ::close(fd_);
    }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    bool held() const { return fd_ >= 0; }

    std::vector<std::string> parents() const {
        std::string text;
        char buffer[4096];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(fd_, buffer, sizeof buffer, at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
            at += n;
        }
        std::vector<std::string> lines;
        for (size_t start = 0; start < text.size();) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            if (end > start) lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

    void rewrite(const std::vector<std::string>& parents) {
        std::string text;
        for (const auto& parent : parents) text += parent + "\n";
        if (::ftruncate(fd_, 0) == 0 && ::lseek(fd_, 0, SEEK_SET) == 0) (void)files::writeAllTo(fd_, text.data(), text.size());
    }

private:
    int fd_ = -1;
};

// A parent that the sweep at start must look at: not the temporary folder, which every start
// sweeps, nor a folder inside a work folder, which goes with it.
bool needsRecording(const std::string& parent) {
    if (parent.find('\n') != std::string::npos || parent == normalName(WorkFolder::temporaryDirectory())) return false;
    for (const auto& part : fs::path(parent))
        if (WorkFolder::isWorkFolderName(part.string())) return false;
    return true;
}

// The record, locked, with parent in it; nothing when it needs none or cannot be written.
std::unique_ptr<Record> recorded(const fs::path& parent) {
    const std::string name = normalName(parent);
    std::error_code ec;
    if (!fs::is_directory(parent, ec) || !needsRecording(name)) return nullptr;
    auto record = std::make_unique<Record>();
    if (!record->held()) return nullptr;
    auto parents = record->parents();
    if (std::find(parents.begin(), parents.end(), name) == parents.end()) {
        parents.push_back(name);
        record->rewrite(parents);
    }
    return record;
}

bool holdsWorkFolder(const fs::path& parent) {
    std::error_code ec;
    fs::directory_iterator it(parent, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        if (WorkFolder::isWorkFolderName(it->path().filename().string())) return true;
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
    Record record;
    if (!record.held()) return;
    const auto parents = record.parents();
    std::vector<std::string> kept;
    for (const auto& parent : parents) {
        if (std::find(kept.begin(), kept.end(), parent) != kept.end()) continue;
        removeAbandoned(parent);
        // A live job's folder keeps its parent in the record.
        if (holdsWorkFolder(parent)) kept.push_back(parent);
    }
    if (kept != parents) record.rewrite(kept);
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
    removeTree(currentPath());
    if (lock_ >= 0) ::close(lock_);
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

int WorkFolder::removeAbandoned(const fs::path& parent) {
    int removed = 0;
    std::error_code ec;
    fs::directory_iterator it(parent, ec);
    if (ec) return 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!isWorkFolderName(it->path().filename().string())) continue;
        const int fd = openFolder(it->path());
        if (fd < 0) continue;
        // A free lock means the owner is gone; holding it keeps a new owner out while removing.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (removeTree(it->path())) ++removed;
        }
        ::close(fd);
    }
    return removed;
}

}  // namespace calvoro
