/*
 * Classifies a path by stat, which follows links, and turns a folder or any other non-regular kind
 * into a ConversionError. A SourceFile opens the path without blocking and checks the kind again
 * with fstat on the descriptor it got, so the check and the read concern the same object. It owns
 * the descriptor as a move-only handle. readAllInto reads from the current offset up to a byte
 * limit, and growth after the open is caught while reading.
 */
#include "core/source_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "core/text_util.h"

namespace calvoro {

namespace {

namespace fs = std::filesystem;

SourceFile::Kind kindOfMode(mode_t mode) {
    if (S_ISREG(mode)) return SourceFile::Kind::regularFile;
    if (S_ISDIR(mode)) return SourceFile::Kind::folder;
    return SourceFile::Kind::other;
}

}  // namespace

std::optional<ConversionError> SourceFile::refusal(Kind kind, const fs::path& path) {
    switch (kind) {
        case SourceFile::Kind::regularFile:
        case SourceFile::Kind::missing: return std::nullopt;
        case SourceFile::Kind::folder: return ConversionError::sourceIsFolder(lastPathComponent(path));
        case SourceFile::Kind::other: return ConversionError::notRegularFile(lastPathComponent(path));
    }
    // This line is reached only for a value outside the four enumerators.
    return std::nullopt;
}

SourceFile::Kind SourceFile::kindOf(const fs::path& path) {
    struct stat st {};
    // Every stat failure counts as missing, including a permission error or a loop of links.
    if (::stat(path.c_str(), &st) != 0) return Kind::missing;
    return kindOfMode(st.st_mode);
}

std::optional<ConversionError> SourceFile::refusal(const fs::path& path) {
    // A name that cannot be looked at (no permission, a loop of links) is for the reader to report.
    return refusal(kindOf(path), path);
}

void SourceFile::check(const fs::path& path) {
    if (auto refused = refusal(path)) throw *refused;
}

std::optional<ConversionError> SourceFile::refusalOfOpened(const fs::path& path) {
    try {
        // The object is opened only to be checked. Its destructor closes the descriptor at once,
        // and a filesystem_error is swallowed, so the result is nothing in that case.
        const SourceFile opened(path);
    } catch (const ConversionError& refused) {
        return refused;
    } catch (const fs::filesystem_error&) {
    }
    return std::nullopt;
}

SourceFile::SourceFile(const fs::path& path) : path_(path) {
    // O_NONBLOCK keeps opening a FIFO from waiting for a writer. O_NOCTTY keeps a terminal from
    // becoming the controlling terminal.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) throw fs::filesystem_error("cannot read file", path, std::error_code(errno, std::generic_category()));
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        // errno is saved before close, which may overwrite it.
        const int error = errno;
        ::close(fd_);
        throw fs::filesystem_error("cannot read file", path, std::error_code(error, std::generic_category()));
    }
    if (auto refused = refusal(kindOfMode(st.st_mode), path)) {
        ::close(fd_);
        throw *refused;
    }
    size_ = static_cast<std::uintmax_t>(st.st_size);
}

SourceFile::~SourceFile() {
    if (fd_ >= 0) ::close(fd_);
}

SourceFile::SourceFile(SourceFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

SourceFile& SourceFile::operator=(SourceFile&& other) noexcept {
    if (this != &other) {
        // Any descriptor this object already holds is closed before it takes other's. The
        // self-assignment test keeps it from closing its own descriptor.
        if (fd_ >= 0) ::close(fd_);
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
    }
    return *this;
}

// After release, the destructor no longer closes the descriptor.
int SourceFile::release() { return std::exchange(fd_, -1); }

ConversionError SourceFile::tooLargeToRead(std::uintmax_t size, std::uintmax_t maxBytes) const {
    return ConversionError::beyondLimit(lastPathComponent(path_) + " is too large to convert (" +
                                     formatByteCount(static_cast<int64_t>(size)) + "): a file of this kind is read whole, at most " +
                                     formatByteCount(static_cast<int64_t>(maxBytes)) + ".");
}

template <typename Bytes>
Bytes SourceFile::readAllInto(std::uintmax_t maxBytes) {
    if (size_ > maxBytes) throw tooLargeToRead(size_, maxBytes);
    Bytes bytes;
    // One byte more than the size shows the end without a second pass when nothing grew.
    bytes.resize(static_cast<size_t>(size_) + 1);
    size_t used = 0;
    for (;;) {
        if (used == bytes.size()) {
            // The buffer doubles but is capped at maxBytes + 1. A full buffer of that size proves
            // the file is over the limit. For example, with maxBytes 100 and a file opened at 60
            // bytes that grows to 200, the buffer goes from 61 to 101 bytes, and the error names
            // 101.
            if (used > maxBytes) throw tooLargeToRead(used, maxBytes);
            bytes.resize(std::min<std::uintmax_t>(bytes.size() * 2, maxBytes + 1));
        }
        const ssize_t n = ::read(fd_, bytes.data() + used, bytes.size() - used);
        // An interrupted read is retried. Any other error becomes a filesystem_error.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw fs::filesystem_error("cannot read file", path_, std::error_code(errno, std::generic_category()));
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    bytes.resize(used);
    return bytes;
}

std::vector<uint8_t> SourceFile::readAll(std::uintmax_t maxBytes) { return readAllInto<std::vector<uint8_t>>(maxBytes); }

std::string SourceFile::readAllAsString(std::uintmax_t maxBytes) { return readAllInto<std::string>(maxBytes); }

}  // namespace calvoro
