/*
 * Supports packing and unpacking zip archives on a POSIX filesystem. A depth-first walk of a
 * folder tree lists its folders and files under archive-relative names. Compression, decompression
 * and checksums go through the deflate codec, and timestamps convert between system time and the
 * two-field DOS format. On unpacking, names are decoded to UTF-8 and stripped of empty, "." and
 * ".." parts, and members are written below a root. Write failures there are turned into
 * conversion errors that name the file and folder that clash. Failed system calls become
 * filesystem_error values that carry errno.
 */
#include "platform/zip/zip_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>

#include "core/conversion_error.h"
#include "core/text_util.h"
#include "core/utf8.h"
#include "platform/compression/deflate_codec.h"
#include "platform/compression/large_buffer.h"

namespace calvoro::zip {

namespace fs = std::filesystem;
using compression::DeflateCodec;

namespace {

// One item of a folder: its path on disk, its archive name, and whether the walk descends into it.
// A symlink is never marked as a folder.
struct Child {
    fs::path path;
    std::string name;  // relative to the walk's root
    bool isFolder = false;
};

// Children of a folder, metadata left out, in byte-wise name order, named under the folder's
// own name: a link by where it points, as relativePath names it.
std::vector<Child> listChildren(const fs::path& folder, const std::string& folderName, const fs::path& root) {
    std::vector<Child> children;
    // directory_iterator gives no set order, so the sort below makes archive order repeatable.
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (isFileManagerMetadata(name)) continue;
        // A link is not a folder of the tree, even when it points at one.
        const bool link = entry.is_symlink();
        // For example, name "b" in folder "a" becomes "a/b", and in the root it stays "b".
        // relativePath resolves links through weakly_canonical, so a link is named by its target's
        // place under root.
        std::string relative = link ? relativePath(entry.path(), root) : folderName.empty() ? name : folderName + "/" + name;
        children.push_back({entry.path(), std::move(relative), entry.is_directory() && !link});
    }
    // All children share one folder, so comparing file names alone orders them; std::string
    // comparison is byte-wise.
    std::sort(children.begin(), children.end(),
              [](const Child& a, const Child& b) { return a.path.filename().string() < b.path.filename().string(); });
    return children;
}

// Every item under in, depth first in name order, each folder before what it holds. The walk
// keeps its own stack and names each item from its folder's name: a tree is as deep as the names
// of the archive it came from, and resolving each item's whole path took time square in that.
template <class Visit>
void walkTree(const fs::path& in, const fs::path& root, Visit&& visit) {
    // One open folder: its sorted children and the index of the next one to visit.
    struct Level {
        std::vector<Child> children;
        size_t next = 0;
    };
    std::vector<Level> open;
    open.push_back({listChildren(in, in == root ? std::string() : relativePath(in, root), root)});
    while (!open.empty()) {
        if (open.back().next == open.back().children.size()) {
            open.pop_back();
            continue;
        }
        // The child is moved out before push_back, which may reallocate open and leave any
        // reference into it dangling.
        Child child = std::move(open.back().children[open.back().next++]);
        // Pushing the folder's level before the visit makes its contents the very next items, so
        // the folder comes before them.
        if (child.isFolder) open.push_back({listChildren(child.path, child.name, root)});
        visit(std::move(child));
    }
}

// Reads errno when it runs, so it must be called right after the failing call, before anything
// else can change errno.
[[noreturn]] void throwErrno(const std::string& what, const fs::path& path) {
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

// Sole owner of a descriptor: it closes it on destruction unless released, and copying is disabled
// so it is never closed twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor to the caller, who can then close it and check the result.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Windows-1252 at 0x80...0x9F; 0 marks the five bytes the code page leaves undefined.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};

}  // namespace

// Skips items that macOS adds: .DS_Store files, the __MACOSX folder, and any name beginning "._".
bool isFileManagerMetadata(const std::string& name) {
    return name == ".DS_Store" || name == "__MACOSX" || name.starts_with("._");
}

// Both paths are resolved by weakly_canonical, falling back to lexical normalisation on error,
// then split into components without the root "/". For example, item /a/b/c under /a gives "b/c".
std::string relativePath(const fs::path& item, const fs::path& under) {
    std::error_code ec;
    fs::path a = fs::weakly_canonical(item, ec);
    if (ec) a = item.lexically_normal();
    fs::path b = fs::weakly_canonical(under, ec);
    if (ec) b = under.lexically_normal();
    std::vector<std::string> itemParts, rootParts;
    for (const auto& p : a)
        if (!p.empty() && p != "/") itemParts.push_back(p.string());
    for (const auto& p : b)
        if (!p.empty() && p != "/") rootParts.push_back(p.string());
    // The prefix must be strictly shorter, so an item equal to the root falls through and is named
    // by its filename.
    if (rootParts.size() < itemParts.size() && std::equal(rootParts.begin(), rootParts.end(), itemParts.begin())) {
        std::string out;
        for (size_t i = rootParts.size(); i < itemParts.size(); ++i) {
            if (!out.empty()) out += '/';
            out += itemParts[i];
        }
        return out;
    }
    // Outside the root (a link pointing elsewhere): the item's own name at the top level.
    return item.filename().string();
}

// Archive names of every folder below in, not counting in itself, in walk order.
std::vector<std::string> gatherDirectories(const fs::path& in, const fs::path& relativeTo) {
    std::vector<std::string> out;
    walkTree(in, relativeTo, [&](Child&& child) {
        if (child.isFolder) out.push_back(std::move(child.name));
    });
    return out;
}

// Every non-folder below in, symlinks and special files included, paired with its archive name.
std::vector<std::pair<std::string, fs::path>> gatherFiles(const fs::path& in, const fs::path& relativeTo) {
    std::vector<std::pair<std::string, fs::path>> out;
    walkTree(in, relativeTo, [&](Child&& child) {
        if (!child.isFolder) out.emplace_back(std::move(child.name), std::move(child.path));
    });
    return out;
}

std::vector<uint8_t> compressDeflate(std::span<const uint8_t> data) {
    // Empty input yields empty output without calling the codec; an empty result for non-empty
    // input counts as failure.
    if (data.empty()) return {};
    auto out = DeflateCodec::deflate(data);
    if (out.empty()) throw ConversionError::conversionFailed();
    return out;
}

std::optional<std::vector<uint8_t>> decompressRawDeflate(std::span<const uint8_t> data, int64_t expectedSize, int64_t limit) {
    if (data.empty()) return std::vector<uint8_t>{};
    std::vector<uint8_t> out;
    // Non-positive sizes and limits are passed to the codec as 0.
    auto result = DeflateCodec::inflate(data, expectedSize > 0 ? static_cast<size_t>(expectedSize) : 0,
                                        limit > 0 ? static_cast<size_t>(limit) : 0, out);
    // Exceeding the limit gives nullopt; damaged data, or any status not listed here, ends in the
    // corruptFile throw.
    switch (result.status) {
        case DeflateCodec::Status::ok: return out;
        case DeflateCodec::Status::limitExceeded: return std::nullopt;
        case DeflateCodec::Status::damaged: break;
    }
    throw ConversionError::corruptFile("Cannot decompress data");
}

uint32_t crc32Checksum(std::span<const uint8_t> data) { return DeflateCodec::crc32(data); }

// NUL shows as \0, and other bytes below 0x20 plus 0x7F as \x and two lowercase hex digits, so a
// tab becomes \x09. Bytes from 0x80 are kept, so UTF-8 passes through.
std::string shownName(const std::string& name) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            out += c;
        } else if (byte == 0) {
            out += "\\0";
        } else {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

// Every given name is counted as listed, with no hard links.
std::string refusedEntriesMessage(const std::vector<std::string>& names) { return refusedEntriesMessage(names, names.size(), {}, 0); }

namespace {

// "3 hard link(s) (a, b, c and 1 more)".
std::string countedNames(size_t count, const char* kind, const std::vector<std::string>& firstNames) {
    std::string listed;
    for (size_t i = 0; i < firstNames.size() && i < 3; ++i) {
        if (i) listed += ", ";
        listed += shownName(firstNames[i]);
    }
    // The rest is worked out from count, not from the list, so count 5 with three names gives "and
    // 2 more".
    if (count > 3) listed += " and " + std::to_string(count - 3) + " more";
    return std::to_string(count) + " " + kind + " (" + listed + ")";
}

}  // namespace

std::string refusedEntriesMessage(const std::vector<std::string>& firstNames, size_t count, const std::vector<std::string>& firstHardLinks,
                                  size_t hardLinkCount) {
    std::string held;
    // Hard links come first, and the two groups are joined by " and ".
    if (hardLinkCount > 0) held = countedNames(hardLinkCount, "hard link(s)", firstHardLinks);
    if (count > 0) held += (held.empty() ? "" : " and ") + countedNames(count, "symlink(s) or special file(s)", firstNames);
    return "This archive contains " + held + " that can't be represented in the target format without corrupting the tree.";
}

ConversionError nameTooLongToUnpack(const std::string& name) {
    // Only the start of a name that long is worth showing.
    std::string shown(prefixAtCharacterBoundary(shownName(name), 80));
    // The ellipsis is added when the cut-down text is shorter than the raw name.
    if (shown.size() < name.size()) shown += "\u2026";
    return ConversionError::unrepresentableEntries("The name '" + shown + "' is too long for a file on this system.");
}

namespace {

// A file unpacked below root/folder, to name a member that needed that folder.
std::string someMemberIn(const fs::path& root, const std::string& folder) {
    std::error_code ec;
    // The error_code overloads let a failing walk end the loop instead of throwing while an error
    // is being built; the fallback is "folder/…".
    for (fs::recursive_directory_iterator it(root / folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) return relativePath(it->path(), root);
    return folder + "/\u2026";
}

ConversionError clash(const std::string& file, const std::string& inFolder) {
    return ConversionError::unrepresentableEntries("The archive holds a file '" + shownName(file) + "' and also '" + shownName(inFolder) +
                                                   "', which needs a folder of that name: a file and a folder can't share a name.");
}

}  // namespace

// Creates the parent folders, then runs write on the target. On a filesystem_error it looks for
// the cause: a non-folder at any prefix, a folder already at the target, or a name too long. If
// none is found, it rethrows the original. For example, "a/b/c" after a file "a" checks "a" and
// "a/b", and reports "a" against "a/b/c".
void unpackEntry(const fs::path& root, const std::string& path, const std::function<void(const fs::path&)>& write) {
    const fs::path target = root / path;
    try {
        fs::create_directories(target.parent_path());
        write(target);
    } catch (const fs::filesystem_error& e) {
        std::error_code ec;
        // A member written before as a file, where this one needs a folder.
        for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            // symlink_status does not follow a link, so a link at a prefix counts as a non-folder.
            const auto status = fs::symlink_status(root / path.substr(0, slash), ec);
            if (!ec && fs::exists(status) && !fs::is_directory(status)) throw clash(path.substr(0, slash), path);
        }
        // Members written before inside a folder of this one's name.
        if (fs::is_directory(fs::symlink_status(target, ec))) throw clash(path, someMemberIn(root, path));
        if (e.code() == std::errc::filename_too_long) throw nameTooLongToUnpack(path);
        throw;
    }
}

void unpackFolder(const fs::path& root, const std::string& path) {
    unpackEntry(root, path, [&](const fs::path& target) {
        std::error_code ec;
        // An existing folder is accepted, so a repeated folder member, or one already made as a
        // parent, is not an error.
        if (fs::create_directory(target, ec) || fs::is_directory(fs::symlink_status(target))) return;
        // A member written before as a file of the folder's own name.
        if (fs::exists(fs::symlink_status(target))) throw clash(path, path + "/");
        // Thrown inside write, so unpackEntry runs its diagnosis on this error too.
        throw fs::filesystem_error("cannot create folder", target, ec);
    });
}

// Uses local time. If conversion fails, the result is 1980-01-01 00:00:00. The year is clamped to
// 1980…2107, the range of the seven-bit year field; month and day are kept. For example,
// 2024-03-15 13:45:30 gives time 13*2048+45*32+15 = 28079 and date 44*512+3*32+15 = 22639.
DosTimestamp dosTimestamp(std::chrono::system_clock::time_point instant) {
    std::time_t t = std::chrono::system_clock::to_time_t(instant);
    std::tm parts{};
    int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    if (::localtime_r(&t, &parts)) {
        year = std::clamp(parts.tm_year + 1900, 1980, 2107);
        month = parts.tm_mon + 1;
        day = parts.tm_mday;
        hour = parts.tm_hour;
        minute = parts.tm_min;
        second = std::min(parts.tm_sec, 59);  // a leap second still fits the two-second field
    }
    return {static_cast<uint16_t>(hour * 2048 + minute * 32 + second / 2),
            static_cast<uint16_t>((year - 1980) * 512 + month * 32 + day)};
}

std::optional<std::chrono::system_clock::time_point> dosTime(DosTimestamp stamp) {
    std::tm parts{};
    // Undoes the packing: year offset in bits 9 and up, month in bits 5–8, day in bits 0–4, hour
    // in bits 11 and up, minute in bits 5–10, and seconds in halves in bits 0–4.
    parts.tm_year = 80 + (stamp.date >> 9);
    parts.tm_mon = ((stamp.date >> 5) & 15) - 1;
    parts.tm_mday = stamp.date & 31;
    parts.tm_hour = stamp.time >> 11;
    parts.tm_min = (stamp.time >> 5) & 63;
    parts.tm_sec = (stamp.time & 31) * 2;
    // -1 lets mktime decide whether daylight saving applies.
    parts.tm_isdst = -1;
    // The two-second field reaches 62, so seconds above 59 are rejected along with month 0 or
    // above 12, day 0, and out-of-range hours and minutes.
    if (parts.tm_mon < 0 || parts.tm_mon > 11 || parts.tm_mday == 0 || parts.tm_hour > 23 || parts.tm_min > 59 || parts.tm_sec > 59)
        return std::nullopt;
    std::time_t t = std::mktime(&parts);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return std::chrono::system_clock::from_time_t(t);
}

// Valid UTF-8 is kept as is.
std::string decodeArchiveName(std::span<const uint8_t> bytes) {
    if (isValidUTF8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) return std::string(bytes.begin(), bytes.end());
    // A single byte that falls on an undefined slot switches the whole name to ISO 8859-1, where
    // 0x80…0x9F become C1 control code points.
    bool cp1252 = std::none_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b >= 0x80 && b < 0xA0 && kCp1252High[b - 0x80] == 0; });
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        if (cp1252 && b >= 0x80 && b < 0xA0)
            appendUTF8(kCp1252High[b - 0x80], out);
        else
            appendUTF8(b, out);  // ISO 8859-1: every byte is its own code point
    }
    return out;
}

// Backslashes count as separators. Empty, "." and ".." parts are dropped, not resolved, so
// "..\x\.\y" gives "x/y" and "/etc/x" gives "etc/x". The result never starts with "/" and never
// contains "..".
std::string sanitizePath(const std::string& path) {
    std::string out;
    size_t start = 0;
    std::string unified = path;
    std::replace(unified.begin(), unified.end(), '\\', '/');
    // Using <= lets the part after the last slash be handled; start then passes the end.
    while (start <= unified.size()) {
        size_t end = unified.find('/', start);
        if (end == std::string::npos) end = unified.size();
        std::string part = unified.substr(start, end - start);
        if (!part.empty() && part != "." && part != "..") {
            if (!out.empty()) out += '/';
            out += part;
        }
        start = end + 1;
    }
    return out;
}

// Reads into the caller's buffer, which only grows, and returns a span over it that stays valid
// until the buffer next changes. Reading goes on until read returns 0, with EINTR retried.
std::span<const uint8_t> readFileInto(const fs::path& path, std::vector<uint8_t>& buffer) {
    // Non-blocking, so that a FIFO among the items cannot hang the walk; only regular files are content.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) throwErrno("cannot open file", path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throwErrno("cannot read file attributes", path);
    if (!S_ISREG(st.st_mode)) {
        // fstat succeeded, so errno is set here to give throwErrno a fitting code.
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        throwErrno("not a regular file", path);
    }
    // One byte beyond the expected size shows whether the file grew meanwhile.
    size_t want = static_cast<size_t>(st.st_size) + 1;
    if (buffer.size() < want) {
        compression::reserveLarge(buffer, want);
        buffer.resize(want);
    }
    size_t used = 0;
    for (;;) {
        // Doubling is never from zero, since the buffer holds at least size+1 bytes; a file that
        // grew is still read whole.
        if (used == buffer.size()) buffer.resize(buffer.size() * 2);
        ssize_t n = ::read(fd.get(), buffer.data() + used, buffer.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno("cannot read file", path);
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    return {buffer.data(), used};
}

void writeFileBytes(const fs::path& path, std::span<const uint8_t> data) {
    // Creates or truncates the file; mode 0666 is then reduced by the process umask.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) throwErrno("cannot write file", path);
    writeAll(fd.get(), data, path);
    // Closing is checked because write errors can surface only at close; release keeps the
    // destructor from closing again.
    if (::close(fd.release()) != 0) throwErrno("cannot write file", path);
}

// stat follows links, and any failure gives nullopt. The nanosecond part is cast to the clock's
// duration.
std::optional<std::chrono::system_clock::time_point> modificationTime(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec)) +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

void setModificationTime(const fs::path& path, std::chrono::system_clock::time_point when) {
    // Integer division truncates toward zero, so a time before the epoch leaves a negative
    // remainder. For example, -1.5 s gives -1 s and -500000000 ns, which the borrow turns into -2
    // s and 500000000 ns.
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
    times[0].tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    if (times[0].tv_nsec < 0) {
        times[0].tv_nsec += 1000000000;
        --times[0].tv_sec;
    }
    // Access and modification time are both set to the same value, and flags 0 make utimensat
    // follow symlinks.
    times[1] = times[0];
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throwErrno("cannot set modification time", path);
}

}  // namespace calvoro::zip
