/*
 * Builds ZIP archives either in memory or directly into an open file descriptor. Each entry goes
 * out as a local header followed by its data through put, which also advances localSize_. Its
 * central directory record accumulates in central_ until finish appends the central directory and
 * the end record. addFile holds content whole and keeps deflate only when it is smaller, while
 * addFileStreamed and addFileWritten write placeholder CRC and size fields and patch them
 * afterwards with pwrite. Every offset, size and count passes checkedU16 or checkedU32 before it
 * is written. createZIP walks a folder into a uniquely named partial file beside the target and
 * renames it into place after finish, while writeZIP builds an archive in memory from a list of
 * entries.
 */
#include "platform/zip/zip_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <system_error>

#include "core/conversion_error.h"
#include "core/uuid.h"
#include "platform/compression/stream_codecs.h"
#include "platform/zip/zip_archive.h"

namespace calvoro::zip {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kFolderAttributes = 0x41ED0010;  // 040755 and the MS-DOS directory bit
constexpr uint32_t kFileAttributes = 0x81A40000;    // 0100644

}  // namespace

// What the format cannot hold is refused for what it is, not as damage of the source.
uint16_t checkedU16(int64_t value, const std::string& quantity) {
    // Rejects negative values as well as values above 65,535, so the cast below never wraps; for
    // example, 70,000 entries throws unrepresentableEntries instead of writing a count of 4,464.
    if (value < 0 || value > 65535)
        throw ConversionError::unrepresentableEntries("Archive has too many " + quantity + " for ZIP (max 65,535) \u2014 try TAR instead");
    return static_cast<uint16_t>(value);
}

uint32_t checkedU32(int64_t value, const std::string& quantity) {
    // 0xFFFFFFFF itself would read as a ZIP64 marker.
    if (value < 0 || value > 4294967294LL)
        throw ConversionError::unrepresentableEntries("Archive " + quantity + " exceeds the 4 GB ZIP limit \u2014 try TAR instead");
    return static_cast<uint32_t>(value);
}

void ZipWriter::addFolder(std::string path) {
    // A ZIP entry is a folder only by its trailing slash; folder entries carry no data, CRC zero,
    // method 0 and a zero DOS timestamp.
    if (!path.ends_with('/')) path += '/';
    addEntry(path, 0, DosTimestamp{}, 0, {}, 0, kFolderAttributes);
}

void ZipWriter::reserve(size_t centralBytes, size_t localBytes) {
    central_.reserve(centralBytes);
    // The local part is buffered only when there is no descriptor; with one, bytes go straight to
    // the file, so reserving memory for them would be wasted.
    if (fd_ < 0) local_.reserve(localBytes);
}

// Every byte of the local part passes through here, and localSize_ counts it in both modes; each
// local header offset and the central directory offset are taken from that count.
void ZipWriter::put(std::span<const uint8_t> bytes) {
    if (fd_ >= 0)
        writeAll(fd_, bytes, path_);
    else
        local_.insert(local_.end(), bytes.begin(), bytes.end());
    localSize_ += bytes.size();
}

void ZipWriter::addFile(const std::string& path, std::span<const uint8_t> content, DosTimestamp timestamp, bool allowDeflate) {
    std::span<const uint8_t> deflated;
    // Room for one byte less than the content: a stream that does not fit is not worth keeping.
    if (allowDeflate && content.size() > 1) deflated = encoder_.deflate(content, content.size() - 1);
    // An empty result means no deflated form: deflate not allowed, content of 0 or 1 byte, or no
    // fit within size minus one. In that case the entry is stored. The CRC is always taken over
    // the uncompressed content.
    const bool useDeflate = !deflated.empty() && deflated.size() < content.size();
    uint32_t crc = crc32Checksum(content);
    if (useDeflate)
        addEntry(path, 8, timestamp, crc, deflated, static_cast<int64_t>(content.size()), kFileAttributes);
    else
        addEntry(path, 0, timestamp, crc, content, static_cast<int64_t>(content.size()), kFileAttributes);
}

void ZipWriter::addEntry(const std::string& name, uint16_t method, DosTimestamp timestamp, uint32_t crc,
                         std::span<const uint8_t> data, int64_t uncompressedSize, uint32_t externalAttributes) {
    // The offset is taken before the header goes out, so it points at the header's signature.
    uint32_t offset = checkedU32(static_cast<int64_t>(localSize_), "size");
    uint32_t compressedSize = checkedU32(static_cast<int64_t>(data.size()), "entry size");
    uint32_t size = checkedU32(uncompressedSize, "entry size");
    checkedU16(static_cast<int64_t>(name.size()), "filename bytes");
    // The local part must still be addressable after this entry for the central directory's offset.
    checkedU32(static_cast<int64_t>(localSize_ + 30 + name.size() + data.size()), "size");

    // 30 is the fixed local header size: a 4-byte signature plus the 26 shared bytes that
    // appendSharedFields writes.
    emitLocalHeader(name, method, timestamp, crc, compressedSize, size);
    put(data);
    appendCentral(name, method, timestamp, crc, compressedSize, size, externalAttributes, offset);
}

namespace {

// What an encoder writes goes on into the archive.
class EntrySink final : public ByteSink {
public:
    explicit EntrySink(std::function<void(std::span<const uint8_t>)> emit) : emit_(std::move(emit)) {}
    void write(std::span<const uint8_t> bytes) override { emit_(bytes); }

private:
    std::function<void(std::span<const uint8_t>)> emit_;
};

// Copies exactly size bytes of the file into sink; returns their CRC-32.
uint32_t copyFile(const fs::path& file, uint64_t size, ByteSink& sink) {
    FileSource source(file);
    std::vector<uint8_t> buffer(256 * 1024);
    uint32_t crc = 0;
    uint64_t left = size;
    for (;;) {
        // Each read asks for no more than the bytes still expected, but for at least one, so once
        // left reaches 0 a further read detects a file that grew. For example, a size of 10 with a
        // file now 11 bytes long reads 10 bytes, then 1 byte with left at 0, and throws.
        size_t n = source.read(std::span(buffer).first(static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(left, 1), buffer.size()))));
        if (n == 0) break;
        // A file in the middle of being changed would make the header lie.
        if (n > left) throw fs::filesystem_error("file changed while reading", file, std::make_error_code(std::errc::io_error));
        crc = compression::DeflateCodec::crc32(std::span(buffer).first(n), crc);
        sink.write(std::span(buffer).first(n));
        left -= n;
    }
    // A file that shrank, where a read returns 0 while bytes are still expected, is refused the
    // same way.
    if (left != 0) throw fs::filesystem_error("file changed while reading", file, std::make_error_code(std::errc::io_error));
    return crc;
}

void patchUInt(int fd, uint64_t at, uint32_t value, int bytes, const fs::path& path) {
    std::vector<uint8_t> field;
    appendUInt32(field, value);
    // Writes the low `bytes` bytes of value's little-endian form at an absolute position; pwrite
    // leaves the descriptor's file position where it was, so later appends continue at the end.
    if (::pwrite(fd, field.data(), static_cast<size_t>(bytes), static_cast<off_t>(at)) != bytes)
        throw fs::filesystem_error("cannot write file", path, std::error_code(errno, std::generic_category()));
}

}  // namespace

void ZipWriter::addFileStreamed(const std::string& path, const fs::path& file, uint64_t size, DosTimestamp timestamp,
                                bool allowDeflate) {
    // Without a descriptor there is nothing to patch, so the file is read whole and added like any
    // held entry.
    if (fd_ < 0) {
        std::vector<uint8_t> buffer;
        addFile(path, readFileInto(file, buffer), timestamp, allowDeflate);
        return;
    }
    const uint32_t offset = checkedU32(static_cast<int64_t>(localSize_), "size");
    const uint32_t size32 = checkedU32(static_cast<int64_t>(size), "entry size");
    checkedU16(static_cast<int64_t>(path.size()), "filename bytes");
    // Checked as if stored: a deflated form only stands when it is smaller.
    checkedU32(static_cast<int64_t>(localSize_ + 30 + path.size() + size), "size");

    // Example: at localSize_ 1,000 with a 12-byte name, the header spans bytes 1,000 to 1,041 and
    // the data begins at 1,042.
    const uint64_t dataStart = localSize_ + 30 + path.size();
    // Deflate is tried whenever it is allowed and the file holds more than one byte; which method
    // stays is decided after encoding, by size.
    uint16_t method = allowDeflate && size > 1 ? 8 : 0;
    // CRC and compressed size are filled in once the data is out.
    emitLocalHeader(path, method, timestamp, 0, 0, size32);
    EntrySink sink([this](std::span<const uint8_t> bytes) { put(bytes); });
    uint32_t crc = 0;
    if (method == 8) {
        auto encoder = compression::rawDeflateEncoder(sink);
        crc = copyFile(file, size, *encoder);
        encoder->finish();
        // Compares the bytes written since dataStart with the uncompressed size; an equal count
        // counts as not smaller, as in addFile. ftruncate alone does not move the descriptor's
        // position, so lseek brings it back to dataStart before the file is read a second time and
        // stored.
        if (localSize_ - dataStart >= size) {
            // Not smaller deflated: stored instead, over what was written.
            if (::ftruncate(fd_, static_cast<off_t>(dataStart)) != 0 || ::lseek(fd_, static_cast<off_t>(dataStart), SEEK_SET) < 0)
                throw fs::filesystem_error("cannot write file", path_, std::error_code(errno, std::generic_category()));
            localSize_ = dataStart;
            method = 0;
        }
    }
    if (method == 0) crc = copyFile(file, size, sink);
    // Needs no check: a stored copy has exactly size32 bytes, and a kept deflated one is smaller.
    const auto compressedSize = static_cast<uint32_t>(localSize_ - dataStart);
    // Patch positions relative to the header: method at +8 (2 bytes), CRC at +14, compressed size
    // at +18; the uncompressed size was already correct in the header.
    patchUInt(fd_, offset + 8, method, 2, path_);
    patchUInt(fd_, offset + 14, crc, 4, path_);
    patchUInt(fd_, offset + 18, compressedSize, 4, path_);
    appendCentral(path, method, timestamp, crc, compressedSize, size32, kFileAttributes, offset);
}

namespace {

// Passes bytes on, keeping their CRC-32 and count.
class CheckedSink final : public ByteSink {
public:
    explicit CheckedSink(ByteSink& to) : to_(to) {}
    void write(std::span<const uint8_t> bytes) override {
        size_ += bytes.size();
        // The running total is checked before the bytes are forwarded, so an oversized stream
        // throws as soon as it passes 4,294,967,294 bytes, before those bytes reach the encoder.
        checkedU32(static_cast<int64_t>(size_), "entry size");
        crc_ = compression::DeflateCodec::crc32(bytes, crc_);
        to_.write(bytes);
    }
    uint32_t crc() const { return crc_; }
    uint64_t size() const { return size_; }

private:
    ByteSink& to_;
    uint32_t crc_ = 0;
    uint64_t size_ = 0;
};

}  // namespace

void ZipWriter::addFileWritten(const std::string& path, DosTimestamp timestamp, const std::function<void(ByteSink&)>& write) {
    const uint32_t offset = checkedU32(static_cast<int64_t>(localSize_), "size");
    checkedU16(static_cast<int64_t>(path.size()), "filename bytes");
    // The output's length is unknown in advance, so neither size can be checked here; both are
    // checked after write returns, along with the final end of the local part.
    const uint64_t dataStart = localSize_ + 30 + path.size();
    // CRC and sizes are filled in once the data is out.
    emitLocalHeader(path, 8, timestamp, 0, 0, 0);
    EntrySink sink([this](std::span<const uint8_t> bytes) { put(bytes); });
    auto encoder = compression::rawDeflateEncoder(sink);
    CheckedSink content(*encoder);
    write(content);
    encoder->finish();
    const uint32_t size = checkedU32(static_cast<int64_t>(content.size()), "entry size");
    const uint32_t compressedSize = checkedU32(static_cast<int64_t>(localSize_ - dataStart), "entry size");
    checkedU32(static_cast<int64_t>(localSize_), "size");
    // Unlike addFileStreamed, the method stays 8 even when the deflated form is larger. The
    // uncompressed size at +22 is patched too, since the header went out with zero there.
    patchUInt(fd_, offset + 14, content.crc(), 4, path_);
    patchUInt(fd_, offset + 18, compressedSize, 4, path_);
    patchUInt(fd_, offset + 22, size, 4, path_);
    appendCentral(path, 8, timestamp, content.crc(), compressedSize, size, kFileAttributes, offset);
}

namespace {

// The fields a local header and its central record share: from the version needed to extract
// (2.0) to the length of the extra field, which is empty.
void appendSharedFields(std::vector<uint8_t>& out, const std::string& name, uint16_t method, DosTimestamp timestamp, uint32_t crc,
                        uint32_t compressedSize, uint32_t size) {
    // 20 is version 2.0 needed to extract and 0 is the general purpose flags. The name length is
    // cast without a check because every caller has already passed it through checkedU16.
    appendUInt16(out, 20);
    appendUInt16(out, 0);
    appendUInt16(out, method);
    appendUInt16(out, timestamp.time);
    appendUInt16(out, timestamp.date);
    appendUInt32(out, crc);
    appendUInt32(out, compressedSize);
    appendUInt32(out, size);
    appendUInt16(out, static_cast<uint16_t>(name.size()));
    appendUInt16(out, 0);
}

}  // namespace

void ZipWriter::emitLocalHeader(const std::string& name, uint16_t method, DosTimestamp timestamp, uint32_t crc,
                                uint32_t compressedSize, uint32_t size) {
    // header_ is reused from entry to entry; clear keeps its capacity, so once it has grown large
    // enough, later headers need no new allocation.
    header_.clear();
    appendUInt32(header_, 0x04034B50);
    appendSharedFields(header_, name, method, timestamp, crc, compressedSize, size);
    header_.insert(header_.end(), name.begin(), name.end());
    put(header_);
}

void ZipWriter::appendCentral(const std::string& name, uint16_t method, DosTimestamp timestamp, uint32_t crc,
                              uint32_t compressedSize, uint32_t size, uint32_t externalAttributes, uint32_t offset) {
    // A central record is its signature, made-by, the same 26 shared bytes, 14 more fixed bytes
    // and the name: 46 bytes plus the name, which is what createZIP reserves per file.
    appendUInt32(central_, 0x02014B50);
    appendUInt16(central_, 0x031E);  // made by: Unix, 3.0
    appendSharedFields(central_, name, method, timestamp, crc, compressedSize, size);
    appendUInt16(central_, 0);  // comment length
    appendUInt16(central_, 0);  // disk number
    appendUInt16(central_, 0);  // internal attributes
    appendUInt32(central_, externalAttributes);
    appendUInt32(central_, offset);
    central_.insert(central_.end(), name.begin(), name.end());
    // count_ counts central records, so finish writes the number of entries actually added.
    ++count_;
}

std::vector<uint8_t> ZipWriter::finish() {
    // These checks run before the central directory is written, so an overfull archive throws with
    // no end record written.
    uint16_t entries = checkedU16(count_, "entries");
    uint32_t centralOffset = checkedU32(static_cast<int64_t>(localSize_), "size");
    uint32_t centralSize = checkedU32(static_cast<int64_t>(central_.size()), "central directory size");
    std::vector<uint8_t> out;
    // In memory, the local part becomes the start of the result; with a descriptor, out holds only
    // the central directory and end record, written after the local part already in the file.
    if (fd_ < 0) {
        out = std::move(local_);
        out.reserve(out.size() + central_.size() + 22);  // no move when reserve() guessed right
    }
    out.insert(out.end(), central_.begin(), central_.end());
    // End record, 22 bytes: signature, two zero disk numbers, the entry count on this disk and in
    // total, the central directory size and offset, and a zero comment length.
    appendUInt32(out, 0x06054B50);
    appendUInt16(out, 0);
    appendUInt16(out, 0);
    appendUInt16(out, entries);
    appendUInt16(out, entries);
    appendUInt32(out, centralSize);
    appendUInt32(out, centralOffset);
    appendUInt16(out, 0);
    // Resetting lets the same writer begin a new archive; in file mode the return value is empty.
    local_.clear();
    central_.clear();
    localSize_ = 0;
    count_ = 0;
    if (fd_ >= 0) {
        writeAll(fd_, out, path_);
        return {};
    }
    return out;
}

namespace {

// The archive is written beside its final path and renamed over it only when complete, so that a
// failure leaves whatever was at `to` untouched and no partial file behind.
class PartialFile {
public:
    explicit PartialFile(const fs::path& to)
        : path_(to.parent_path() / (".calvoro-" + Uuid().uuidString() + ".partial")) {
        // O_EXCL refuses an existing path, so nothing already at the partial name is written
        // through; 0666 is narrowed by the process umask.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0) throw fs::filesystem_error("cannot write file", to, std::error_code(errno, std::generic_category()));
    }
    // Any exit before commit, an exception included, closes and deletes the partial file.
    ~PartialFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) ::unlink(path_.c_str());
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    int fd() const { return fd_; }
    const fs::path& path() const { return path_; }
    void commit(const fs::path& to) {
        // fd_ is cleared before close, so a failing close is not repeated by the destructor, which
        // still unlinks the file because committed_ stays false.
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) throw fs::filesystem_error("cannot write file", to, std::error_code(errno, std::generic_category()));
        if (::rename(path_.c_str(), to.c_str()) != 0)
            throw fs::filesystem_error("cannot write file", to, std::error_code(errno, std::generic_category()));
        committed_ = true;
    }

private:
    fs::path path_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace

void createZIP(const fs::path& from, const fs::path& to, const std::string& firstStoredEntry,
               const CancellationToken& cancellation) {
    // The first entry is sanitized so that it compares equal to the relative name the walk yields
    // for the same file and can be joined onto from.
    std::string first = firstStoredEntry.empty() ? std::string() : sanitizePath(firstStoredEntry);
    auto folders = gatherDirectories(from, from);
    auto files = gatherFiles(from, from);
    // Too many is known before anything is written.
    checkedU16(static_cast<int64_t>(folders.size() + files.size()), "entries");
    size_t centralBytes = 0;
    // The central directory size estimate is 46 fixed bytes per record plus the name, with one
    // byte more for folders to cover the '/' that addFolder may append.
    for (const auto& folder : folders) centralBytes += 47 + folder.size();
    for (const auto& file : files) centralBytes += 46 + file.first.size();

    PartialFile partial(to);
    ZipWriter writer(partial.fd(), partial.path());
    writer.reserve(centralBytes);
    std::vector<uint8_t> buffer;
    auto add = [&](const std::string& path, const fs::path& url, bool allowDeflate) {
        cancellation.throwIfCancelled();
        // Entries without a modification time are stamped with the current time.
        auto when = dosTimestamp(modificationTime(url).value_or(std::chrono::system_clock::now()));
        std::error_code ec;
        const auto size = fs::file_size(url, ec);
        // A large entry goes through in pieces, so that memory does not grow with it.
        if (!ec && size > kWholeEntryLimit && fs::is_regular_file(fs::symlink_status(url, ec))) {
            writer.addFileStreamed(path, url, size, when, allowDeflate);
            return;
        }
        writer.addFile(path, readFileInto(url, buffer), when, allowDeflate);
    };
    // The chosen entry goes first and stored, ahead of every folder, and is skipped in the loop
    // below so that it appears once.
    if (!first.empty()) add(first, from / first, false);
    for (const auto& folder : folders) writer.addFolder(folder);
    for (const auto& [path, url] : files)
        if (first.empty() || path != first) add(path, url, true);
    // finish writes the central directory and end record to the partial file; commit runs only if
    // finish returned.
    writer.finish();
    partial.commit(to);
}

std::vector<uint8_t> writeZIP(const std::vector<ZipEntry>& entries) {
    ZipWriter writer;
    // One timestamp serves every entry; only entries asking for deflate may be compressed, and
    // addFile keeps the compressed form only when it is smaller.
    const DosTimestamp now = dosTimestamp(std::chrono::system_clock::now());
    for (const auto& entry : entries) {
        if (entry.name.ends_with('/'))
            writer.addFolder(entry.name);
        else
            writer.addFile(entry.name, entry.data, now, entry.method == ZipMethod::deflate);
    }
    return writer.finish();
}

}  // namespace calvoro::zip
