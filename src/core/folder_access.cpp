/*
 * Keeps the folders the user allowed writing into, stored in the settings store as bookmarks that
 * record a folder's canonical path with its device and inode. A path is covered when its resolved
 * components begin with those of a stored key; beginAccess then resolves that key's bookmark again
 * and grants access only while the same folder still stands there. One mutex guards all the maps,
 * and every change goes through persist, which rewrites the stored dictionary, rebuilds the path
 * list and calls the observer outside the lock. The single shared instance loads the stored set
 * when it is first used.
 */
#include "core/folder_access.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/json_codec.h"
#include "core/settings_store.h"

namespace calvoro {

namespace {

const char* kBookmarksKey = "Calvoro.folderBookmarks";

// Symbolic links resolved and "." and ".." removed; a missing tail is kept as given.
std::filesystem::path resolvedStandardised(const std::filesystem::path& path) {
    std::error_code ec;
    // weakly_canonical resolves the existing leading part and appends the rest; if even that
    // fails, the path is only cleaned lexically so that it can still be compared.
    auto canonical = std::filesystem::weakly_canonical(path, ec);
    if (ec) canonical = path.lexically_normal();
    return canonical.lexically_normal();
}

// Whether two paths reach the same folder now (links followed).
bool sameFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat first {}, second {};
    // Both paths must exist; a missing path on either side gives false.
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

std::vector<std::string> components(const std::filesystem::path& path) {
    std::vector<std::string> out;
    for (const auto& part : path) {
        std::string s = part.string();
        if (s.empty()) continue;  // a trailing "/" yields an empty last element
        out.push_back(s);
    }
    return out;
}

}  // namespace

FolderAccess& FolderAccess::shared() {
    // Initialised once, on the first call, by the language's rule for function-local statics; the
    // constructor loads the stored bookmarks.
    static FolderAccess instance;
    return instance;
}

FolderAccess::FolderAccess() { load(); }

void FolderAccess::load() {
    std::lock_guard lock(mutex_);
    bookmarks_.clear();
    active_.clear();
    authorizedPaths_.clear();
    auto stored = SettingsStore::shared().value(kBookmarksKey);
    if (stored && stored->is_object()) {
        std::map<std::string, std::vector<uint8_t>> loaded;
        // One value that does not convert drops the whole stored set, so bookmarks_ stays empty
        // rather than being partly loaded.
        bool valid = true;
        for (auto it = stored->begin(); it != stored->end(); ++it) {
            auto data = SettingsStore::valueToData(it.value());
            if (!data) {
                valid = false;
                break;
            }
            loaded[it.key()] = std::move(*data);
        }
        if (valid) bookmarks_ = std::move(loaded);
    }
    // authorizedPaths_ mirrors the keys of bookmarks_ in their sorted order; persist keeps it in
    // step after every change.
    for (const auto& [path, data] : bookmarks_) authorizedPaths_.push_back(path);
}

void FolderAccess::reloadForTesting() { load(); }

void FolderAccess::setObserver(Observer observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

std::vector<std::string> FolderAccess::authorizedPaths() const {
    std::lock_guard lock(mutex_);
    return authorizedPaths_;
}

std::optional<std::filesystem::path> FolderAccess::authorizedRoot(const std::filesystem::path& covering) const {
    // Resolved before taking the lock, since resolving touches the file system. Keys are compared
    // component by component, so /data/out covers /data/out/x but not /data/outside.
    auto target = components(resolvedStandardised(covering));
    std::lock_guard lock(mutex_);
    for (const auto& [key, data] : bookmarks_) {
        auto root = components(resolvedStandardised(std::filesystem::path(key)));
        if (target.size() < root.size()) continue;
        // The first covering key in map order wins: with /a and /a/b both stored, /a is returned
        // for /a/b/c.
        if (std::equal(root.begin(), root.end(), target.begin())) return std::filesystem::path(key);
    }
    return std::nullopt;
}

bool FolderAccess::canWrite(const std::filesystem::path& into) const { return authorizedRoot(into).has_value(); }

bool FolderAccess::beginAccess(const std::filesystem::path& url) {
    auto root = authorizedRoot(url);
    if (!root) return false;
    std::vector<uint8_t> data;
    {
        std::lock_guard lock(mutex_);
        auto it = bookmarks_.find(root->string());
        if (it == bookmarks_.end()) return false;
        data = it->second;
    }
    auto resolved = resolveBookmark(data);
    // A bookmark that no longer parses, or no longer names an existing folder, is forgotten and
    // the change stored.
    if (!resolved) {
        {
            std::lock_guard lock(mutex_);
            bookmarks_.erase(root->string());
            active_.erase(root->string());
        }
        persist();
        return false;
    }
    // Another folder now stands at the path (renamed away and replaced, a link put in its place,
    // or the allowed link turned to another folder): the user allowed that one, not this one. The
    // entry stays as the user made it, and grants nothing until the folder it names is back or
    // the user allows the new one.
    if (resolved->stale || !sameFolder(*root, resolved->url)) return false;
    return true;
}

void FolderAccess::revoke(const std::string& path) {
    {
        std::lock_guard lock(mutex_);
        bookmarks_.erase(path);
        active_.erase(path);
    }
    persist();
}

bool FolderAccess::authorize(const std::filesystem::path& folder) {
    auto data = makeBookmark(folder);
    if (data.empty()) return false;
    {
        std::lock_guard lock(mutex_);
        // The key is the path exactly as given, not its canonical form; authorising the same path
        // again replaces its old bookmark.
        bookmarks_[folder.string()] = std::move(data);
    }
    persist();
    return true;
}

void FolderAccess::persist() {
    // The observer is copied under the lock and called after it is released, so the observer may
    // call back into this object without deadlocking on the mutex.
    Observer observer;
    SettingsStore::Value dict = SettingsStore::Value::object();
    {
        std::lock_guard lock(mutex_);
        for (const auto& [path, data] : bookmarks_) dict[path] = SettingsStore::dataToValue(data);
        authorizedPaths_.clear();
        for (const auto& [path, data] : bookmarks_) authorizedPaths_.push_back(path);
        observer = observer_;
    }
    SettingsStore::shared().set(kBookmarksKey, std::move(dict));
    if (observer) observer();
}

std::vector<uint8_t> FolderAccess::makeBookmark(const std::filesystem::path& folder) {
    std::error_code ec;
    // canonical fails for a path that does not exist, so only an existing folder can be
    // bookmarked; the empty result tells authorize it failed.
    auto canonical = std::filesystem::canonical(folder, ec);
    if (ec) return {};
    struct stat st {};
    if (::stat(canonical.c_str(), &st) != 0) return {};
    SettingsStore::Value v = {{"path", canonical.string()},
                              {"device", static_cast<uint64_t>(st.st_dev)},
                              {"inode", static_cast<uint64_t>(st.st_ino)}};
    std::string text = dumpJSON(v);
    return {text.begin(), text.end()};
}

std::optional<FolderAccess::Resolved> FolderAccess::resolveBookmark(const std::vector<uint8_t>& data) {
    auto parsed = parseJSON(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto& v = *parsed;
    auto path = v.find("path");
    auto device = v.find("device");
    auto inode = v.find("inode");
    // Any missing or wrongly typed field makes the data unreadable, which beginAccess treats as a
    // bookmark to forget.
    if (path == v.end() || !path->is_string() || device == v.end() || inode == v.end() ||
        !device->is_number_unsigned() || !inode->is_number_unsigned())
        return std::nullopt;
    std::filesystem::path folder = path->get<std::string>();
    struct stat st {};
    // A path that is gone or is no longer a folder cannot be resolved; a folder that is there but
    // has another device or inode is only marked stale.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    Resolved r;
    r.url = folder;
    r.stale = static_cast<uint64_t>(st.st_dev) != device->get<uint64_t>() || static_cast<uint64_t>(st.st_ino) != inode->get<uint64_t>();
    return r;
}

}  // namespace calvoro
