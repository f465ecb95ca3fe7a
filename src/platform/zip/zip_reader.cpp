#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>

#include "core/byte_pipe.h"
#include "core/conversion_error.h"
#include "core/text_util.h"
#include "core/utf8.h"
#include "platform/compression/deflate_codec.h"
#include "platform/compression/stream_codecs.h"
#include "platform/zip/zip_archive.h"
#include "platform/zip/zip_support.h"

namespace calvoro::zip {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr uint32_t kZip64EndSignature = 0x06064B50;
constexpr uint16_t kZip64ExtraTag = 0x0001;
constexpr uint32_t kDescriptorSignature = 0x08074B50;

// A symbolic link by the Unix mode in the external attributes (made on Unix or macOS): its data is
// the target's path, which a tree of plain files cannot hold. Other types keep their content as
// a file: Info-ZIP gives what it read from a pipe the pipe's mode.
bool isSymbolicLink(std::span<const uint8_t> central) {
    const uint8_t host = central[5];
    return (host == 3 || host == 19) && ((readUInt32(central, 38) >> 16) & 0170000) == 0120000;
}

uint64_t readUInt64(std::span<const uint8_t> data, size_t offset) {
    return readUInt32(data, offset) | (uint64_t{readUInt32(data, offset + 4)} << 32);
}

// The first three of the listed items, and how many more there are.
std::string firstThree(const std::vector<std::string>& items) {
    std::string listed;
    for (size_t i = 0; i < items.size() && i < 3; ++i) {
        if (i) listed += ", ";
        listed += items[i];
    }
    if (items.size() > 3) listed += " and " + std::to_string(items.size() - 3) + " more";
    return listed;
}

std::string failureMessage(const std::vector<std::string>& failures) {
    std::vector<std::string> shown;
    for (const auto& name : failures) shown.push_back(shownName(name));
    return std::to_string(failures.size()) + " item(s) couldn't be extracted (" + firstThree(shown) +
           ") \u2014 the archive may be damaged or use a compression method Calvoro doesn't support.";
}

// The compression methods other writers use, by their number in the ZIP format.
std::string methodName(uint16_t method) {
    switch (method) {
        case 1: return "Shrink";
        case 2: case 3: case 4: case 5: return "Reduce";
        case 6: return "Implode";
        case 9: return "Deflate64";
        case 10: return "PKWARE DCL Implode";
        case 12: return "bzip2";
        case 14: return "LZMA";
        case 16: return "IBM CMPSC";
        case 18: return "IBM TERSE";
        case 19: return "IBM LZ77";
        case 20: case 93: return "Zstandard";
        case 94: return "MP3";
        case 95: return "xz";
        case 96: return "JPEG";
        case 97: return "WavPack";
        case 98: return "PPMd";
        default: return "method " + std::to_string(method);
    }
}

// Entries whose data is sound but compressed in a way this reader cannot undo: named with
// their method, and not called damage.
ConversionError unsupportedMethods(const std::vector<std::string>& entries) {
    return ConversionError::unrepresentableEntries(std::to_string(entries.size()) +
                                                   " item(s) use a compression method Calvoro doesn't support (" + firstThree(entries) +
                                                   ") \u2014 extract the archive with the program that made it.");
}

// Entries whose data is whole but encrypted (ZipCrypto, or AES as WinZip writes it): neither damage
// nor a compression method, and nothing this reader could ever decode without the password.
ConversionError encryptedEntries(const std::vector<std::string>& entries) {
    std::vector<std::string> shown;
    for (const auto& name : entries) shown.push_back(shownName(name));
    return ConversionError::unrepresentableEntries(std::to_string(entries.size()) + " item(s) are encrypted (" + firstThree(shown) +
                                                   ") and need a password, which Calvoro cannot open \u2014 extract the archive "
                                                   "with the program that made it.");
}

using Sink = std::function<void(const std::string& path, std::vector<uint8_t>&& content, DosTimestamp stamp)>;
// Takes a folder entry, so that an empty folder is kept.
using FolderSink = std::function<void(const std::string& path)>;
// Takes a large entry's content as it decodes.
using StreamSink = std::function<void(const std::string& path, ByteSource& content, DosTimestamp stamp)>;

// Random access to the archive's bytes. Two views stay valid at once: one that walks the central
// directory, one for an entry's own header and data.
class ZipInput {
public:
    virtual ~ZipInput() = default;
    virtual uint64_t size() const = 0;
    // The length bytes at offset, which the caller made sure lie inside; valid until the next
    // call for the same view.
    virtual std::span<const uint8_t> bytes(uint64_t offset, size_t length, bool entryView) = 0;
};

class MemoryInput final : public ZipInput {
public:
    explicit MemoryInput(std::span<const uint8_t> data) : data_(data) {}
    uint64_t size() const override { return data_.size(); }
    std::span<const uint8_t> bytes(uint64_t offset, size_t length, bool) override {
        return data_.subspan(static_cast<size_t>(offset), length);
    }

private:
    std::span<const uint8_t> data_;
};

// Reads the file piece by piece: the directory walk through a window that moves along, an
// entry's data into a buffer of its own, so that only one entry is held at a time.
class FileInput final : public ZipInput {
public:
    explicit FileInput(const fs::path& path) : path_(path), file_(path) {
        struct stat st {};
        if (::fstat(file_.descriptor(), &st) != 0) throw fs::filesystem_error("cannot read file", path, std::error_code(errno, std::generic_category()));
        size_ = static_cast<uint64_t>(st.st_size);
    }
    uint64_t size() const override { return size_; }
    std::span<const uint8_t> bytes(uint64_t offset, size_t length, bool entryView) override {
        if (entryView) {
            readAt(offset, length, entry_);
            return {entry_.data(), length};
        }
        if (offset < windowStart_ || offset + length > windowStart_ + window_.size()) {
            readAt(offset, std::max<size_t>(length, std::min<uint64_t>(kWindow, size_ - offset)), window_);
            windowStart_ = offset;
        }
        return std::span<const uint8_t>(window_).subspan(static_cast<size_t>(offset - windowStart_), length);
    }

private:
    static constexpr size_t kWindow = 256 * 1024;

    void readAt(uint64_t offset, size_t length, std::vector<uint8_t>& into) {
        into.resize(length);
        size_t done = 0;
        while (done < length) {
            ssize_t n = ::pread(file_.descriptor(), into.data() + done, length - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw fs::filesystem_error("cannot read file", path_, std::error_code(errno, std::generic_category()));
            if (n == 0) throw ConversionError::corruptFile("Archive changed while reading");
            done += static_cast<size_t>(n);
        }
    }

    fs::path path_;
    FileSource file_;
    uint64_t size_ = 0;
    std::vector<uint8_t> window_;
    uint64_t windowStart_ = 0;
    std::vector<uint8_t> entry_;
};

// An entry's data read from the archive a piece at a time.
class PayloadSource final : public ByteSource {
public:
    PayloadSource(ZipInput& in, uint64_t start, uint64_t length) : in_(in), at_(start), left_(length) {}
    size_t read(std::span<uint8_t> into) override {
        const size_t n = static_cast<size_t>(std::min<uint64_t>({into.size(), left_, kPiece}));
        if (n == 0) return 0;
        auto bytes = in_.bytes(at_, n, true);
        std::copy(bytes.begin(), bytes.end(), into.begin());
        at_ += n;
        left_ -= n;
        return n;
    }

private:
    static constexpr uint64_t kPiece = 256 * 1024;
    ZipInput& in_;
    uint64_t at_;
    uint64_t left_;
};

// Counts what comes out and refuses to go past the limit.
class LimitedSource final : public ByteSource {
public:
    LimitedSource(ByteSource& from, int64_t limit, std::function<ConversionError()> exceeded)
        : from_(from), limit_(limit), exceeded_(std::move(exceeded)) {}
    size_t read(std::span<uint8_t> into) override {
        size_t n;
        try {
            n = from_.read(into);
        } catch (const compression::StreamError&) {
            throw ConversionError::corruptFile("Cannot decompress data");
        }
        total_ += static_cast<int64_t>(n);
        if (total_ > limit_) throw exceeded_();
        crc_ = compression::DeflateCodec::crc32(into.first(n), crc_);
        return n;
    }
    int64_t total() const { return total_; }
    uint32_t crc() const { return crc_; }

private:
    ByteSource& from_;
    int64_t limit_;
    std::function<ConversionError()> exceeded_;
    int64_t total_ = 0;
    uint32_t crc_ = 0;
};

// Every CRC-32 an entry carries: the central record's, the local header's unless a data
// descriptor follows the data, and the descriptor's.
std::vector<uint32_t> carriedChecksums(ZipInput& in, uint32_t centralChecksum, uint64_t localOffset, uint64_t dataEnd) {
    std::vector<uint32_t> sums{centralChecksum};
    auto local = in.bytes(localOffset, 30, true);
    if (!(readUInt16(local, 6) & 0x0008)) {
        sums.push_back(readUInt32(local, 14));
    } else if (in.size() - dataEnd >= 8) {
        auto descriptor = in.bytes(dataEnd, 8, true);
        sums.push_back(readUInt32(descriptor, readUInt32(descriptor, 0) == kDescriptorSignature ? 4 : 0));
    }
    return sums;
}

void checkChecksums(const std::vector<uint32_t>& carried, uint32_t actual, const std::string& name) {
    for (uint32_t sum : carried)
        if (sum != actual) throw ConversionError::corruptFile("checksum mismatch in " + shownName(name));
}

}  // namespace

std::optional<size_t> findEOCD(std::span<const uint8_t> data) {
    if (data.size() < 22) return std::nullopt;
    size_t lowest = data.size() > 65557 ? data.size() - 65557 : 0;
    for (size_t pos = data.size() - 22;; --pos) {
        if (readUInt32(data, pos) == kEndSignature) return pos;
        if (pos == lowest) break;
    }
    return std::nullopt;
}

namespace {

struct CentralDirectory {
    uint64_t offset = 0;
    uint64_t total = 0;  // entries
    uint64_t shift = 0;  // bytes before the archive that its offsets leave out
};

// An offset of the archive moved past the bytes before it; past the end of the file where it
// cannot be moved, so that it reads as out of range.
uint64_t shifted(uint64_t offset, uint64_t shift) { return offset > UINT64_MAX - shift ? UINT64_MAX : offset + shift; }

// How far before its locator a ZIP64 end record is looked for: it ends where the locator begins,
// but for the data a writer may add to it.
constexpr uint64_t kZip64SearchBack = 65536;

// Where the ZIP64 end record lies: where the locator at locatorAt names, or, when bytes were put
// before the archive without moving its offsets, the record nearest before the locator and after
// the named place, searched back as Info-ZIP and Python's zipfile do. A signature is taken only
// where the record's own size fits before the locator.
std::optional<uint64_t> findZip64End(ZipInput& in, uint64_t named, uint64_t locatorAt) {
    if (named <= in.size() && in.size() - named >= 56 && readUInt32(in.bytes(named, 4, false), 0) == kZip64EndSignature) return named;
    if (named >= locatorAt || locatorAt - named < 56) return std::nullopt;
    const uint64_t last = locatorAt - 56;
    const uint64_t lowest = std::max(named + 1, last > kZip64SearchBack ? last - kZip64SearchBack : 0);
    if (lowest > last) return std::nullopt;
    auto window = in.bytes(lowest, static_cast<size_t>(locatorAt - lowest), false);
    for (uint64_t at = last;; --at) {
        const size_t i = static_cast<size_t>(at - lowest);
        const uint64_t recordSize = readUInt64(window, i + 4);
        if (readUInt32(window, i) == kZip64EndSignature && recordSize >= 44 && recordSize <= locatorAt - at - 12) return at;
        if (at == lowest) return std::nullopt;
    }
}

// The ZIP64 end record the locator before the end record at eocd points to.
CentralDirectory zip64Directory(ZipInput& in, uint64_t eocd) {
    const auto missing = [] { return ConversionError::corruptFile("Invalid ZIP \u2014 cannot find the ZIP64 end of central directory"); };
    if (eocd < 20) throw missing();
    auto locator = in.bytes(eocd - 20, 20, false);
    if (readUInt32(locator, 0) != kZip64LocatorSignature) throw missing();
    const uint64_t named = readUInt64(locator, 8);
    const auto at = findZip64End(in, named, eocd - 20);
    if (!at) throw missing();
    auto record = in.bytes(*at, 56, false);
    const uint64_t shift = *at - named;
    return {shifted(readUInt64(record, 48), shift), readUInt64(record, 32), shift};
}

// Where the end record says the central directory lies: in its own fields, or in the ZIP64 end
// record where one of them is saturated. Writers that cannot know the size in advance (Info-ZIP
// from a pipe) add the ZIP64 records even when every field holds its real value: those read as
// they are.
CentralDirectory locateCentralDirectory(ZipInput& in) {
    const uint64_t size = in.size();
    const uint64_t tailStart = size > 65557 ? size - 65557 : 0;
    auto tail = in.bytes(tailStart, static_cast<size_t>(size - tailStart), false);
    auto found = findEOCD(tail);
    if (!found) throw ConversionError::corruptFile("Invalid ZIP \u2014 cannot find end of central directory");
    const uint64_t eocd = tailStart + *found;
    auto end = tail.subspan(*found);
    if (end.size() < 22) throw ConversionError::corruptFile("Invalid ZIP \u2014 EOCD too short");
    const uint16_t total = readUInt16(end, 10);
    const uint32_t centralSize = readUInt32(end, 12);
    const uint32_t centralOffset = readUInt32(end, 16);
    // 65,535 entries fill the count exactly: without a locator that is the real count.
    const bool countSaturated = readUInt16(end, 4) == 0xFFFF || readUInt16(end, 6) == 0xFFFF || readUInt16(end, 8) == 0xFFFF ||
                                total == 0xFFFF;
    // The end record's fields are read before the locator, whose read may move the view they lie in.
    const bool locator = eocd >= 20 && readUInt32(in.bytes(eocd - 20, 4, false), 0) == kZip64LocatorSignature;
    if (centralSize == 0xFFFFFFFF || centralOffset == 0xFFFFFFFF || (countSaturated && locator)) return zip64Directory(in, eocd);
    return {centralOffset, total};
}

// What the walk uses of a central directory record.
struct CentralRecord {
    uint16_t flags = 0;
    uint16_t method = 0;
    DosTimestamp stamp;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint32_t diskStart = 0;
    uint64_t localOffset = 0;
    uint32_t checksum = 0;
    bool link = false;
    bool zip64Missing = false;  // a saturated field without its ZIP64 value
    std::string name;
};

// The real values of the saturated fields from the ZIP64 extra field (0x0001), which holds,
// in this order, those of them that are saturated and no others.
void applyZip64Field(std::span<const uint8_t> extra, CentralRecord& r) {
    const bool wanted[4] = {r.uncompressedSize == 0xFFFFFFFF, r.compressedSize == 0xFFFFFFFF, r.localOffset == 0xFFFFFFFF,
                            r.diskStart == 0xFFFF};
    if (!(wanted[0] || wanted[1] || wanted[2] || wanted[3])) return;
    std::span<const uint8_t> field;
    for (size_t at = 0; extra.size() - at >= 4;) {
        const uint16_t tag = readUInt16(extra, at);
        const uint16_t length = readUInt16(extra, at + 2);
        if (extra.size() - at - 4 < length) break;
        if (tag == kZip64ExtraTag) {
            field = extra.subspan(at + 4, length);
            break;
        }
        at += 4 + size_t{length};
    }
    uint64_t* const values[3] = {&r.uncompressedSize, &r.compressedSize, &r.localOffset};
    size_t at = 0;
    for (size_t i = 0; i < 3; ++i) {
        if (!wanted[i]) continue;
        if (field.size() - at < 8) {
            r.zip64Missing = true;
            return;
        }
        *values[i] = readUInt64(field, at);
        at += 8;
    }
    if (!wanted[3]) return;
    if (field.size() - at < 4) r.zip64Missing = true;
    else r.diskStart = readUInt32(field, at);
}

// The UTF-8 name of an Info-ZIP Unicode Path field (0x7075) in extra, when it was written for
// this very stored name: version 1 and the CRC-32 of the stored name. A field left over from
// before the name was changed is ignored, as Info-ZIP's unzip ignores it.
std::optional<std::string> unicodePathField(std::span<const uint8_t> extra, std::span<const uint8_t> storedName) {
    for (size_t at = 0; extra.size() - at >= 4;) {
        const uint16_t tag = readUInt16(extra, at);
        const uint16_t length = readUInt16(extra, at + 2);
        if (extra.size() - at - 4 < length) break;
        auto field = extra.subspan(at + 4, length);
        at += 4 + size_t{length};
        if (tag != 0x7075 || field.size() < 5 || field[0] != 1 || readUInt32(field, 1) != crc32Checksum(storedName)) continue;
        std::string name(field.begin() + 5, field.end());
        if (!name.empty() && isValidUTF8(name)) return name;
    }
    return std::nullopt;
}

// The record at off, moving off past it; nothing where the directory is cut short.
std::optional<CentralRecord> readCentralRecord(ZipInput& in, uint64_t& off) {
    const uint64_t size = in.size();
    if (off > size || size - off < 46) return std::nullopt;
    auto header = in.bytes(off, 46, false);
    if (readUInt32(header, 0) != kCentralSignature) throw ConversionError::corruptFile("Invalid ZIP central directory entry");
    CentralRecord r;
    r.flags = readUInt16(header, 8);
    r.method = readUInt16(header, 10);
    r.stamp = DosTimestamp{readUInt16(header, 12), readUInt16(header, 14)};
    r.compressedSize = readUInt32(header, 20);
    r.uncompressedSize = readUInt32(header, 24);
    const uint16_t nameLength = readUInt16(header, 28);
    const uint16_t extraLength = readUInt16(header, 30);
    const uint16_t commentLength = readUInt16(header, 32);
    r.diskStart = readUInt16(header, 34);
    r.localOffset = readUInt32(header, 42);
    r.link = isSymbolicLink(header);
    r.checksum = readUInt32(header, 16);
    if (size - off - 46 < nameLength) return std::nullopt;
    // Read last: the name's read may move the view the header lies in.
    auto stored = in.bytes(off + 46, nameLength, false);
    const std::vector<uint8_t> storedName(stored.begin(), stored.end());
    r.name = decodeArchiveName(storedName);
    if (size - off - 46 - nameLength >= extraLength) {
        auto extra = in.bytes(off + 46 + nameLength, extraLength, false);
        if (auto unicode = unicodePathField(extra, storedName)) r.name = *unicode;
        applyZip64Field(extra, r);
    } else {
        applyZip64Field({}, r);
    }
    // No file name holds a NUL: the name ends there, as other readers and the tar reader take it.
    r.name.erase(std::min(r.name.find('\0'), r.name.size()));
    off += uint64_t{46} + nameLength + extraLength + commentLength;
    return r;
}

// Where the entry's data begins; nothing when its local header is missing or the data runs past
// the end of the archive.
std::optional<uint64_t> locateData(ZipInput& in, const CentralRecord& r) {
    const uint64_t size = in.size();
    if (r.localOffset > size || size - r.localOffset < 30) return std::nullopt;
    auto local = in.bytes(r.localOffset, 30, true);
    if (readUInt32(local, 0) != kLocalSignature) return std::nullopt;
    const uint64_t dataStart = r.localOffset + 30 + readUInt16(local, 26) + readUInt16(local, 28);
    if (dataStart > size || size - dataStart < r.compressedSize) return std::nullopt;
    return dataStart;
}

// Walks the central directory and hands every decodable file to sink, with its sanitised path;
// with streamed given, entries too large to hold whole go to it as they decode instead. Entries
// that cannot be read are named together once the walk is over.
class ZipWalk {
public:
    ZipWalk(ZipInput& in, int64_t limit, int64_t entryLimit, const Sink& sink, const StreamSink* streamed, const FolderSink* folders)
        : in_(in), limit_(limit), entryLimit_(entryLimit), sink_(sink), streamed_(streamed), folders_(folders) {}

    void run() {
        const CentralDirectory directory = locateCentralDirectory(in_);
        uint64_t off = directory.offset;
        // Every record takes at least 46 bytes: the walk ends with the file, whatever the count says.
        for (uint64_t index = 0; index < directory.total; ++index) {
            auto record = readCentralRecord(in_, off);
            if (!record) break;
            record->localOffset = shifted(record->localOffset, directory.shift);
            visit(*record);
        }
        if (!refused_.empty()) throw ConversionError::unrepresentableEntries(refusedEntriesMessage(refused_));
        if (!failures_.empty()) {
            failures_.insert(failures_.end(), encrypted_.begin(), encrypted_.end());
            failures_.insert(failures_.end(), unsupportedNames_.begin(), unsupportedNames_.end());
            throw ConversionError::corruptFile(failureMessage(failures_));
        }
        if (!encrypted_.empty()) throw encryptedEntries(encrypted_);
        if (!unsupported_.empty()) throw unsupportedMethods(unsupported_);
    }

private:
    void visit(const CentralRecord& r) {
        if (r.name.find("__MACOSX") != std::string::npos) return;
        if (r.name.ends_with('/')) {
            if (const std::string path = sanitizePath(r.name); folders_ && !path.empty()) (*folders_)(path);
            return;
        }
        if (r.link) {
            refused_.push_back(r.name);
            return;
        }
        if (r.zip64Missing) {
            failures_.push_back(r.name);
            return;
        }
        // Encrypted data would come out as ciphertext; AES entries say so by their method (99).
        if ((r.flags & 0x0001) || r.method == 99) {
            encrypted_.push_back(r.name);
            return;
        }
        const auto dataStart = locateData(in_, r);
        if (!dataStart) {
            failures_.push_back(r.name);
            return;
        }
        const std::vector<uint32_t> checksums = carriedChecksums(in_, r.checksum, r.localOffset, *dataStart + r.compressedSize);
        if (r.method != 8 && r.method != 0) {
            unsupported_.push_back(shownName(r.name) + ": " + methodName(r.method));
            unsupportedNames_.push_back(r.name);
            return;
        }
        // An entry that says it is larger than one entry may be is refused before it is read.
        if (entryLimit_ < limit_ && r.uncompressedSize > static_cast<uint64_t>(entryLimit_)) throw entryExceeded(r.name);
        const int64_t remaining = std::min(limit_ - extracted_, entryLimit_);
        // A stored entry larger than what may still come out is refused before it is read.
        if (r.method == 0 && r.compressedSize > static_cast<uint64_t>(remaining)) throw exceeded(r.name);
        if (streamed_ && (r.compressedSize > kWholeEntryLimit || r.uncompressedSize > kWholeEntryLimit))
            stream(r, *dataStart, checksums, remaining);
        else
            hand(r, *dataStart, checksums, remaining);
    }

    // A large entry goes to the streamed sink as it decodes.
    void stream(const CentralRecord& r, uint64_t dataStart, const std::vector<uint32_t>& checksums, int64_t remaining) {
        std::string path = sanitizePath(r.name);
        if (path.empty()) {
            failures_.push_back(r.name);
            return;
        }
        PayloadSource payload(in_, dataStart, r.compressedSize);
        std::unique_ptr<ByteSource> decoder;
        if (r.method == 8) decoder = compression::rawDeflateDecoder(payload);
        LimitedSource content(decoder ? *decoder : payload, remaining, [this, &r] { return exceeded(r.name); });
        (*streamed_)(path, content, r.stamp);
        checkChecksums(checksums, content.crc(), r.name);
        extracted_ += content.total();
    }

    // Any other entry is decoded whole and handed to the sink.
    void hand(const CentralRecord& r, uint64_t dataStart, const std::vector<uint32_t>& checksums, int64_t remaining) {
        std::vector<uint8_t> content = wholeContent(r, dataStart, remaining);
        checkChecksums(checksums, crc32Checksum(content), r.name);
        extracted_ += static_cast<int64_t>(content.size());
        std::string path = sanitizePath(r.name);
        if (path.empty()) {
            failures_.push_back(r.name);
            return;
        }
        sink_(path, std::move(content), r.stamp);
    }

    std::vector<uint8_t> wholeContent(const CentralRecord& r, uint64_t dataStart, int64_t remaining) {
        auto payload = in_.bytes(dataStart, r.compressedSize, true);
        if (r.method != 8) return std::vector<uint8_t>(payload.begin(), payload.end());
        auto decoded = decompressRawDeflate(payload, static_cast<int64_t>(std::min<uint64_t>(r.uncompressedSize, 0xFFFFFFFF)), remaining);
        if (!decoded) throw exceeded(r.name);
        return std::move(*decoded);
    }

    // Past the bound of one entry, or of the whole archive.
    ConversionError exceeded(const std::string& name) const {
        if (entryLimit_ < limit_ - extracted_) return entryExceeded(name);
        return ConversionError::corruptFile("Archive expands to more than " + formatByteCount(limit_) + " \u2014 refusing to continue.");
    }
    ConversionError entryExceeded(const std::string& name) const {
        return ConversionError::beyondLimit(shownName(name) + " expands to more than " + formatByteCount(entryLimit_) +
                                            " \u2014 refusing to continue.");
    }

    ZipInput& in_;
    const int64_t limit_;
    const int64_t entryLimit_;
    const Sink& sink_;
    const StreamSink* streamed_;
    const FolderSink* folders_;
    std::vector<std::string> failures_;
    std::vector<std::string> encrypted_;
    std::vector<std::string> unsupported_;  // "name: method"
    std::vector<std::string> unsupportedNames_;
    std::vector<std::string> refused_;
    int64_t extracted_ = 0;
};

void walkZIP(ZipInput& in, int64_t limit, int64_t entryLimit, const Sink& sink, const StreamSink* streamed = nullptr,
             const FolderSink* folders = nullptr) {
    ZipWalk(in, limit, entryLimit, sink, streamed, folders).run();
}

}  // namespace

void extractZIP(const fs::path& source, const fs::path& to, const CancellationToken& cancellation) {
    FileInput input(source);
    // The archive's dates come along, so that packing the files again gives the same bytes.
    auto dated = [](const fs::path& target, DosTimestamp stamp) {
        if (auto when = dosTime(stamp)) setModificationTime(target, *when);
    };
    const StreamSink streamed = [&](const std::string& path, ByteSource& content, DosTimestamp stamp) {
        cancellation.throwIfCancelled();
        unpackEntry(to, path, [&](const fs::path& target) {
            FileSink out(target);
            std::vector<uint8_t> buffer(256 * 1024);
            while (size_t n = content.read(buffer)) {
                cancellation.throwIfCancelled();
                out.write(std::span(buffer).first(n));
            }
            out.finish();
            dated(target, stamp);
        });
    };
    const FolderSink folders = [&](const std::string& path) {
        cancellation.throwIfCancelled();
        unpackFolder(to, path);
    };
    walkZIP(
        input, zipExpansionLimit, zipExpansionLimit,
        [&](const std::string& path, std::vector<uint8_t>&& content, DosTimestamp stamp) {
            cancellation.throwIfCancelled();
            unpackEntry(to, path, [&](const fs::path& target) {
                writeFileBytes(target, content);
                dated(target, stamp);
            });
        },
        &streamed, &folders);
}

std::vector<ZipMember> readZIP(std::span<const uint8_t> zip, int64_t maxTotalBytes, int64_t maxEntryBytes) {
    MemoryInput input(zip);
    std::vector<ZipMember> members;
    walkZIP(input, maxTotalBytes, maxEntryBytes, [&](const std::string& path, std::vector<uint8_t>&& content, DosTimestamp) {
        members.push_back(ZipMember{path, std::move(content)});
    });
    return members;
}

}  // namespace calvoro::zip
