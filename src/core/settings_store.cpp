/*
 * Keeps settings as one JSON object in memory, guarded by mutex_, and mirrors it into a file by
 * writing a temporary file and renaming it over the old one. Reads copy values out under the lock.
 * set and remove change the object and call write, which writes on the calling thread, or, once
 * writeInBackground has run, counts the change in changes_ and wakes a writer thread; flush waits
 * on writtenChanges_. reload, which the constructor runs, parses the file and moves an unreadable
 * one aside; when that move fails, writes stop for the session. Byte data is stored as a base64
 * string under the single member "$data".
 */
#include "core/settings_store.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include "core/conversion_logger.h"
#include "core/json_codec.h"
#include "core/text_util.h"

namespace calvoro {

namespace {

// Data values are objects whose only member has this name; valueToData rejects an object that
// holds anything else.
const char* kDataKey = "$data";
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Three bytes become four characters, with '=' for each byte missing from the last group. For
// example, the single byte 0x41 gives v = 0x410000, whose top two 6-bit groups are 16 and 16, so
// the output is "QQ==".
std::string base64Encode(const std::vector<uint8_t>& data) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    for (size_t i = 0; i < data.size(); i += 3) {
        uint32_t v = static_cast<uint32_t>(data[i]) << 16;
        if (i + 1 < data.size()) v |= static_cast<uint32_t>(data[i + 1]) << 8;
        if (i + 2 < data.size()) v |= data[i + 2];
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += i + 1 < data.size() ? kBase64[(v >> 6) & 63] : '=';
        out += i + 2 < data.size() ? kBase64[v & 63] : '=';
    }
    return out;
}

// Reads until the first '=' and ignores everything after it. Each character adds 6 bits, and a
// byte is emitted whenever 8 or more are pending. Bits left over at the end are dropped, so "QQ=="
// gives 12 bits and one byte, 0x41. High bits shifted out of buffer are never needed, because only
// the low bits - 8 are read.
std::optional<std::vector<uint8_t>> base64Decode(const std::string& text) {
    std::vector<uint8_t> out;
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        const char* p = std::strchr(kBase64, c);
        // strchr also finds the terminating NUL of kBase64, so a NUL in the text yields a pointer
        // to '\0' and must be refused here as well.
        if (!p || !*p) return std::nullopt;
        buffer = (buffer << 6) | static_cast<uint32_t>(p - kBase64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

// "20261209T162827Z": when the file was found unreadable, in UTC.
std::string fileStamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

// The whole file; nothing when it is no regular file, is larger than maxBytes or cannot be read
// to its end.
std::optional<std::string> readRegularFile(const std::filesystem::path& file, std::uintmax_t maxBytes) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    // When file_size fails, it returns the largest uintmax_t, so that case already fails the size
    // test; ec still catches it.
    if (std::filesystem::file_size(file, ec) > maxBytes || ec) return std::nullopt;
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in) return std::nullopt;
        // Reads to the end in binary mode. bad() reports a read error, while reaching the end only
        // sets eof and fail.
        std::string text((std::istreambuf_iterator<char>(in)), {});
        if (in.bad()) return std::nullopt;
        return text;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Renames without ever replacing what is at the target; errno tells why it did not.
bool renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // renameat2 with RENAME_NOREPLACE fails with EEXIST instead of overwriting. EINVAL or ENOSYS
    // means the file system or kernel lacks the flag, so the link-then-unlink fallback is tried.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without that flag: a hard link fails on an existing target too.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

}  // namespace

std::filesystem::path SettingsStore::defaultFolder() {
    // An empty variable counts as unset, so the next candidate is tried. When HOME is unset too,
    // the folder ends up under /tmp.
    if (const char* dir = std::getenv("CALVORO_CONFIG_DIR"); dir && *dir) return dir;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return std::filesystem::path(xdg) / "Calvoro";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/tmp") / ".config" / "Calvoro";
}

SettingsStore& SettingsStore::shared() {
    // This function-local static is built on the first call, and that initialisation is
    // thread-safe. It is destroyed at program exit, and its destructor flushes pending writes.
    static SettingsStore store(defaultFolder() / "settings.json");
    return store;
}

SettingsStore::SettingsStore(std::filesystem::path file) : file_(std::move(file)) { reload(); }

SettingsStore::~SettingsStore() {
    // The flush comes first, so the file holds every set before the writer thread is stopped and
    // joined by the jthread destructor.
    flush();
    writer_.reset();
}

void SettingsStore::reload() {
    // The flush waits for pending background writes, so the file read below reflects every earlier
    // set.
    flush();
    std::optional<std::string> problem;
    {
        std::lock_guard lock(mutex_);
        values_ = Value::object();
        setAside_.reset();
        readOnly_ = false;
        std::error_code ec;
        // Nothing at the path, not even a dangling link, leaves the defaults in place. In that
        // case, and on a successful parse, the function returns with problem empty and nothing is
        // logged.
        if (!std::filesystem::exists(std::filesystem::symlink_status(file_, ec))) return;  // a first start
        if (auto text = readRegularFile(file_, maxFileBytes)) {
            auto parsed = parseJSON(*text);
            if (parsed && parsed->is_object()) {
                values_ = std::move(*parsed);
                return;
            }
        }
        // Written over at the next set, it would take every other setting with it.
        const bool large = std::filesystem::is_regular_file(file_, ec) && std::filesystem::file_size(file_, ec) > maxFileBytes;
        // The message for an oversized file reads, for example, "were larger than 16 MB" for
        // maxFileBytes = 16,000,000.
        problem = setAsideUnreadableFile(large ? "were larger than " + formatByteCount(static_cast<int64_t>(maxFileBytes)) : "could not be read");
    }
    // The warning is logged after the lock is released, so the logger runs without mutex_ held.
    ConversionLogger::shared().warning(*problem, "Settings");
}

// Called with mutex_ held; gives the log line that says what happened.
std::string SettingsStore::setAsideUnreadableFile(const std::string& why) {
    const std::string stamp = fileStamp();
    // Tries settings.json.corrupt-<stamp>, then the same name with -2 up to -100 appended. It
    // moves on only when the name is taken (EEXIST); any other failure ends the attempts at once.
    for (int n = 1; n <= 100; ++n) {
        auto target = file_;
        target += ".corrupt-" + stamp + (n > 1 ? "-" + std::to_string(n) : "");
        if (renameNoReplace(file_, target)) {
            setAside_ = target;
            return "Settings " + why + " and were reset; the old file is kept as " + target.string();
        }
        if (errno != EEXIST) break;
    }
    // errno still holds the error of the last failed rename or link.
    const std::string reason = std::generic_category().message(errno);
    // From here on, write returns early, so the unreadable file is left in place for the rest of
    // the session.
    readOnly_ = true;
    return "Settings " + why + " and were reset; they are not saved in this session, so that " + file_.string() +
           " stays as it is (" + reason + ")";
}

std::optional<std::filesystem::path> SettingsStore::setAsideFile() const {
    std::lock_guard lock(mutex_);
    return setAside_;
}

std::optional<SettingsStore::Value> SettingsStore::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    // A copy is returned, so callers never hold a reference into values_ while another thread
    // changes it.
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

void SettingsStore::set(const std::string& key, Value value) {
    std::lock_guard lock(mutex_);
    // operator[] appends a new key at the end of the ordered object. An existing key keeps its
    // position.
    values_[key] = std::move(value);
    write();
}

void SettingsStore::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    // erase returns the number of members removed, so removing an absent key writes nothing.
    if (values_.erase(key)) write();
}

void SettingsStore::writeInBackground() {
    std::lock_guard lock(mutex_);
    // std::jthread passes its own stop_token as the first argument, and the destructor's reset
    // triggers that token.
    if (!writer_) writer_ = std::make_unique<std::jthread>([this](std::stop_token stop) { backgroundWriter(stop); });
}

void SettingsStore::flush() {
    std::unique_lock lock(mutex_);
    // Only the sets made so far are waited for; sets made during the wait do not extend it.
    // Without a writer thread, every set has already been written under the lock, so the wait
    // returns at once.
    const uint64_t target = changes_;
    written_.wait(lock, [&] { return !writer_ || writtenChanges_ >= target; });
}

void SettingsStore::backgroundWriter(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        // This wait returns when a change is pending or when a stop is requested. The check below
        // separates those two cases.
        changed_.wait(lock, stop, [&] { return changes_ != writtenChanges_; });
        if (changes_ == writtenChanges_) return;  // stopped with nothing left to write
        // The JSON is serialised under the lock, and the file is written without it, so set and
        // value do not wait for the disk. Sets made during the write are picked up on the next
        // pass, possibly several of them at once.
        const uint64_t taken = changes_;
        std::string text = dumpJSON(values_, 2);
        lock.unlock();
        writeFile(text);
        lock.lock();
        // The count is set from taken, not from changes_. For example, if taken is 5 and sets
        // raise changes_ to 7 during the write, writtenChanges_ becomes 5 and the loop writes
        // again.
        writtenChanges_ = taken;
        written_.notify_all();
    }
}

// Called with mutex_ held.
void SettingsStore::write() {
    // A read-only store does not count the change, so flush never waits for a write that will not
    // happen.
    if (readOnly_) return;
    ++changes_;
    if (writer_) {
        changed_.notify_one();
        return;
    }
    // Without a writer thread, the file is written synchronously while mutex_ is still held.
    writeFile(dumpJSON(values_, 2));
    writtenChanges_ = changes_;
}

void SettingsStore::writeFile(const std::string& text) {
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    auto temp = file_;
    // The temporary file is named after the process id and lives in the same folder, so the rename
    // below stays within one file system.
    temp += ".tmp-" + std::to_string(::getpid());
    {
        // Mode 0600 makes the new file readable by the owner only. O_TRUNC discards anything left
        // over from an earlier attempt.
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return;
        size_t done = 0;
        // The loop continues after short writes. An error or a zero-byte write ends it, and the
        // incomplete temporary file is then removed.
        while (done < text.size()) {
            ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::fsync(fd);
        ::close(fd);
        if (done != text.size()) {
            std::filesystem::remove(temp, ec);
            return;
        }
    }
    // fsync ran before this rename, so the contents are on disk before the name switches. rename
    // replaces file_ in one step, so a reader sees either the old file or the new one, never a
    // partial file. Failures here are silent.
    std::filesystem::rename(temp, file_, ec);
    if (ec) std::filesystem::remove(temp, ec);
}

std::optional<bool> SettingsStore::boolValue(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<int64_t> SettingsStore::integerValue(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_number()) return std::nullopt;
    if (v->is_number_unsigned()) {
        const uint64_t u = v->get<uint64_t>();
        // An unsigned value above INT64_MAX gives nothing rather than wrapping to a negative
        // number.
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<int64_t>();
    // Truncated toward zero; a number no integer holds is no integer at all.
    const double d = v->get<double>();
    // The range is -2^63 inclusive to 2^63 exclusive. NaN fails both comparisons and gives
    // nothing. Inside the range, 3.9 gives 3 and -3.9 gives -3.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
    return static_cast<int64_t>(d);
}

std::optional<double> SettingsStore::doubleValue(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_number()) return std::nullopt;
    // Integers are returned converted to double as well.
    return v->get<double>();
}

std::optional<std::string> SettingsStore::stringValue(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<std::vector<uint8_t>> SettingsStore::dataValue(const std::string& key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    return valueToData(*v);
}

void SettingsStore::setData(const std::string& key, const std::vector<uint8_t>& data) { set(key, dataToValue(data)); }

SettingsStore::Value SettingsStore::dataToValue(const std::vector<uint8_t>& data) {
    Value v = Value::object();
    v[kDataKey] = base64Encode(data);
    return v;
}

std::optional<std::vector<uint8_t>> SettingsStore::valueToData(const Value& value) {
    if (!value.is_object() || value.size() != 1) return std::nullopt;
    auto it = value.find(kDataKey);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return base64Decode(it->get<std::string>());
}

}  // namespace calvoro
