/*
 * Writes finished output to disk so that no partly written file is left under a wanted name, and
 * moves finished outputs into place without replacing anything. writeAllTo is the byte loop
 * beneath every writer; writeAll writes straight to a path, while NewFile and AtomicFile keep one
 * descriptor across several write calls and decide at commit or destruction whether the file
 * stays. NewFile writes at the final name and unlinks it unless committed; AtomicFile writes to a
 * temporary beside the target and renames it over the target. publish pairs the output name
 * registry with renameNoReplace and asks for another name whenever the one it got is taken.
 */
#include "core/file_writing.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "core/output_name_registry.h"
#include "core/uuid.h"

namespace calvoro::files {

bool writeAllTo(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t done = 0;
    // A short write returns fewer bytes than asked and the loop resumes after them, so 10000 bytes
    // written 4096 at a time take three calls, from offsets 0, 4096 and 8192.
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        // A zero return counts as failure too, so the loop cannot spin without progress.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool writeAll(const std::filesystem::path& path, const void* data, size_t size, int creationFlags) {
    const int fd = ::open(path.c_str(), creationFlags | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    // On a failed write the descriptor is still closed, and the partly written file stays where it
    // is.
    if (!writeAllTo(fd, data, size)) {
        ::close(fd);
        return false;
    }
    // A full disk may show only here, when the last blocks are flushed.
    return ::close(fd) == 0;
}

bool writeNew(const std::filesystem::path& path, const void* data, size_t size) {
    NewFile file(path);
    return file.write(data, size) && file.commit();
}

NewFile::NewFile(const std::filesystem::path& path) : path_(path) {
    // O_EXCL makes the open fail when anything is already at path; made_ then stays false, so the
    // destructor never unlinks a file this object did not create.
    fd_ = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    made_ = fd_ >= 0;
    failed_ = !made_;
}

NewFile::~NewFile() {
    const int error = errno;  // the failure's, not the clean-up's
    if (fd_ >= 0) ::close(fd_);
    // Only a file this object made and did not commit is removed, so a failed write or close
    // leaves nothing at path.
    if (made_ && !committed_) ::unlink(path_.c_str());
    errno = error;
}

bool NewFile::write(const void* data, size_t size) {
    if (!failed_ && !writeAllTo(fd_, data, size)) failed_ = true;
    return !failed_;
}

bool NewFile::commit() {
    if (failed_) return false;
    const int fd = fd_;
    // The descriptor is given up before close so the destructor cannot close it a second time,
    // even when close fails; the destructor then removes the file.
    fd_ = -1;
    // A full disk may show only here, when the last blocks are flushed.
    if (::close(fd) != 0) {
        failed_ = true;
        return false;
    }
    committed_ = true;
    return true;
}

bool writeAtomically(const std::filesystem::path& path, const void* data, size_t size) {
    AtomicFile file(path);
    return file.write(data, size) && file.commit();
}

std::string temporaryName() { return ".calvoro-" + Uuid().uuidString() + ".tmp"; }

AtomicFile::AtomicFile(const std::filesystem::path& path) : path_(path) {
    // The temporary sits in the target's folder, so the rename in commit stays within one file
    // system.
    temp_ = path.parent_path() / temporaryName();
    fd_ = ::open(temp_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    failed_ = fd_ < 0;
}

AtomicFile::~AtomicFile() {
    const int error = errno;  // the failure's, not the clean-up's
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
    errno = error;
}

bool AtomicFile::write(const void* data, size_t size) {
    if (!failed_ && !writeAllTo(fd_, data, size)) failed_ = true;
    return !failed_;
}

bool AtomicFile::commit(const std::filesystem::path& to) {
    if (failed_) return false;
    // A full disk may show only here, when the last blocks are flushed.
    const int fd = fd_;
    fd_ = -1;
    // When close succeeds but the rename fails, temp_ still names the temporary and the destructor
    // removes it.
    if (::close(fd) != 0 || std::rename(temp_.c_str(), to.c_str()) != 0) {
        failed_ = true;
        return false;
    }
    // Cleared so the destructor has no path left to unlink once the temporary has become the
    // target.
    temp_.clear();
    return true;
}

std::optional<std::string> makeOutputFolder(const std::filesystem::path& folder) {
    if (folder.empty()) return "No output folder was given.";
    const std::string named = "The output folder \u201C" + folder.string() + "\u201D";
    // Each folder on the way, so that the one at fault is the one named.
    std::filesystem::path walked;
    // For "/a/b" the loop checks "/", then "/a", then "/a/b", making each missing one in turn; a
    // relative path is walked from the working directory.
    for (const auto& part : folder) {
        walked /= part;
        struct stat st {};
        if (::stat(walked.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            if (walked == folder) return named + " is a file, not a folder.";
            return named + " cannot be made: \u201C" + walked.string() + "\u201D is a file, not a folder.";
        }
        const int error = errno;
        struct stat link {};
        // stat follows links, so ENOENT together with an lstat that finds a link means a link
        // whose target is gone, which mkdir could not make a folder over.
        if (error == ENOENT && ::lstat(walked.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            if (walked == folder) return named + " is a link to something that is no longer there.";
            return named + " cannot be made: \u201C" + walked.string() + "\u201D is a link to something that is no longer there.";
        }
        if (error != ENOENT) return named + " cannot be used: " + std::generic_category().message(error) + ".";
        // EEXIST is accepted because another process may make the folder between the stat and the
        // mkdir.
        if (::mkdir(walked.c_str(), 0777) != 0 && errno != EEXIST) {
            const int made = errno;
            if (made == EACCES || made == EPERM || made == EROFS)
                return named + " cannot be made: there is no permission to create \u201C" + walked.string() + "\u201D.";
            return named + " cannot be made: " + std::generic_category().message(made) + ".";
        }
    }
    return std::nullopt;
}

bool renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // These errors mean the no-replace flag is not supported here; any other error, EEXIST
    // included, is the answer itself.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
        // The empty folder made here claims the name; renaming a folder over an empty one replaces it.
        if (::mkdir(to.c_str(), 0700) != 0) return false;
        if (::rename(from.c_str(), to.c_str()) == 0) return true;
        const int error = errno;
        ::rmdir(to.c_str());
        errno = error;
        return false;
    }
    // link fails with EEXIST when the name is taken, so claiming the name and moving the file are
    // one step; the old name is dropped afterwards.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

std::filesystem::path publish(const std::filesystem::path& finished, const std::filesystem::path& dir,
                              const std::string& baseName, const std::string& ext, const std::string& suffix) {
    // Each taken name gets a fresh reservation; the loop ends only on success or on an error other
    // than a taken name.
    for (;;) {
        const std::filesystem::path destination = OutputNameRegistry::reserve(dir, baseName, ext, suffix);
        if (renameNoReplace(finished, destination)) return destination;
        // ENOTEMPTY is treated like EEXIST: the destination is held by a folder that has content.
        if (errno != EEXIST && errno != ENOTEMPTY)
            throw std::filesystem::filesystem_error("Cannot move the finished output into place", finished, destination,
                                                    std::error_code(errno, std::generic_category()));
    }
}

}  // namespace calvoro::files
