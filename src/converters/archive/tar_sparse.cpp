/*
 * Decodes the sparse-file maps tar archives carry and writes sparse members at their real size. A
 * map arrives in one of three forms: header slots plus extension blocks (readOldGnuMap), pax
 * GNU.sparse records gathered key by key through SparseRecords::take, or numbers stored in front
 * of the member's data when major is 1 (readDataMap). mapFits then checks the chunks against the
 * real size and the stored byte count, and writeSparseFile copies each chunk to its offset through
 * OutputFile, leaving holes unwritten. numberField and decimalValue parse the numbers for all of
 * them.
 */
#include "converters/archive/tar_sparse.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace calvoro::ArchiveConverter::tar {

namespace fs = std::filesystem;

namespace {

// Bounds a hostile map: far more pieces than any real file has.
constexpr size_t kMostChunks = size_t{1} << 20;

class OutputFile {
public:
    // O_TRUNC empties a file already at the path; the 0666 mode is still narrowed by the process
    // umask.
    explicit OutputFile(const fs::path& path) : path_(path), fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {
        if (fd_ < 0) fail("cannot write file");
    }
    ~OutputFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Loops over partial writes and retries EINTR; a write of zero bytes counts as failure so the
    // loop cannot spin forever.
    void writeAt(uint64_t offset, std::span<const uint8_t> bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) fail("cannot write file");
            bytes = bytes.subspan(static_cast<size_t>(n));
            offset += static_cast<uint64_t>(n);
        }
    }
    // ftruncate gives the file its full length even when it ends in a hole: chunks ending at 4096
    // with a size of 10000 give a 10000-byte file. fd_ is cleared before close, so the destructor
    // never closes it a second time, even when close fails.
    void finish(uint64_t size) {
        if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) fail("cannot write file");
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) fail("cannot write file");
    }

private:
    // Reads errno when it throws, so it must be called straight after the failing call.
    [[noreturn]] void fail(const char* what) const {
        throw fs::filesystem_error(what, path_, std::error_code(errno, std::generic_category()));
    }
    fs::path path_;
    int fd_;
};

// Slots of 24 bytes (offset, length) from `at`; false at the first empty one or a bad number.
bool readSlots(std::span<const uint8_t> block, size_t at, size_t count, std::vector<SparseChunk>& chunks, bool& ended) {
    for (size_t i = 0; i < count; ++i) {
        auto slot = block.subspan(at + 24 * i, 24);
        if (slot[0] == 0) {
            ended = true;
            return true;
        }
        auto offset = numberField(slot.first(12));
        auto length = numberField(slot.subspan(12, 12));
        if (!offset || !length) return false;
        chunks.push_back({*offset, *length});
    }
    return true;
}

}  // namespace

// Unlike the reader's octal parser, this also takes the base-256 form. The value >> 55 test stops
// any set bit from being shifted past bit 63.
std::optional<uint64_t> numberField(std::span<const uint8_t> field) {
    // GNU tar's base-256 form: the high bit of the first byte set, the rest big-endian.
    if (!field.empty() && field[0] == 0x80) {
        uint64_t value = 0;
        for (uint8_t b : field.subspan(1)) {
            if (value >> 55) return std::nullopt;
            value = (value << 8) | b;
        }
        return value;
    }
    size_t begin = 0, end = field.size();
    auto pad = [](uint8_t b) { return b == ' ' || b == 0; };
    while (begin < end && pad(field[begin])) ++begin;
    while (end > begin && pad(field[end - 1])) --end;
    if (begin == end) return 0;
    uint64_t value = 0;
    for (size_t i = begin; i < end; ++i) {
        if (field[i] < '0' || field[i] > '7' || (value >> 60)) return std::nullopt;
        value = value * 8 + (field[i] - '0');
    }
    return value;
}

// At most 19 digits, so value * 10 cannot overflow 64 bits. Signs, blanks and empty text give
// nothing.
std::optional<uint64_t> decimalValue(std::string_view text) {
    if (text.empty() || text.size() > 19) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

bool SparseRecords::take(std::string_view key, std::string_view value) {
    if (!key.starts_with("GNU.sparse.")) return false;
    present = true;
    key.remove_prefix(11);
    auto number = decimalValue(value);
    if (key == "size" || key == "realsize") {
        realSize = number;
        damaged |= !number;
    } else if (key == "name") {
        name = std::string(value);
    } else if (key == "major") {
        mapInData = number == 1u;
        damaged |= !number || *number > 1;
    } else if (key == "offset") {
        damaged |= !number || pendingOffset.has_value();
        pendingOffset = number;
    } else if (key == "numbytes") {
        damaged |= !number || !pendingOffset;
        if (number && pendingOffset) chunks.push_back({*pendingOffset, *number});
        pendingOffset.reset();
    } else if (key == "map") {
        // "offset,length,offset,length..."
        chunks.clear();
        std::vector<uint64_t> numbers;
        // start may reach value.size(), so a trailing comma yields an empty field, which is
        // refused. "0,10,20,5" gives the chunks {0,10} and {20,5}.
        for (size_t start = 0; !value.empty() && start <= value.size() && !damaged;) {
            const size_t comma = std::min(value.find(',', start), value.size());
            auto field = decimalValue(value.substr(start, comma - start));
            damaged |= !field || numbers.size() > 2 * kMostChunks;
            if (field) numbers.push_back(*field);
            start = comma + 1;
        }
        damaged |= numbers.size() % 2 != 0;
        for (size_t i = 0; i + 1 < numbers.size(); i += 2) chunks.push_back({numbers[i], numbers[i + 1]});
    }
    damaged |= chunks.size() > kMostChunks;
    return true;
}

std::optional<std::vector<SparseChunk>> readOldGnuMap(const std::array<uint8_t, 512>& header, ByteSource& source) {
    std::vector<SparseChunk> chunks;
    bool ended = false;
    if (!readSlots(header, 386, 4, chunks, ended)) return std::nullopt;
    // Byte 482 flags extension blocks. Each block holds 21 slots and its own flag at 504. Blocks
    // after the map has ended are still read, so the source stays aligned, but they are not
    // parsed.
    bool extended = header[482] != 0;
    std::array<uint8_t, 512> block{};
    while (extended) {
        if (source.readFully(block) < block.size()) return std::nullopt;
        if (!ended && !readSlots(block, 0, 21, chunks, ended)) return std::nullopt;
        if (chunks.size() > kMostChunks) return std::nullopt;
        extended = block[504] != 0;
    }
    return chunks;
}

// Reads whole blocks and returns the bytes consumed, always a multiple of 512, for the caller to
// take off the data size. A count of 2 wants 5 numbers. Digits may run across a block boundary;
// the bytes after the last wanted number are padding.
std::optional<uint64_t> readDataMap(ByteSource& source, uint64_t dataSize, std::vector<SparseChunk>& chunks) {
    std::array<uint8_t, 512> block{};
    std::vector<uint64_t> numbers;
    std::string digits;
    uint64_t used = 0;
    // The count, then an offset and a length per piece, one number a line.
    auto wanted = [&] { return numbers.empty() ? uint64_t{1} : 1 + 2 * numbers[0]; };
    while (numbers.size() < wanted()) {
        if (used + 512 > dataSize || source.readFully(block) < block.size()) return std::nullopt;
        used += 512;
        for (uint8_t b : block) {
            if (numbers.size() == wanted()) break;
            if (b != '\n') {
                digits.push_back(static_cast<char>(b));
                continue;
            }
            auto number = decimalValue(digits);
            if (!number || (numbers.empty() && *number > kMostChunks)) return std::nullopt;
            numbers.push_back(*number);
            digits.clear();
        }
        if (digits.size() > 20) return std::nullopt;
    }
    for (size_t i = 1; i + 1 < numbers.size(); i += 2) chunks.push_back({numbers[i], numbers[i + 1]});
    return used;
}

// Chunks must rise without overlap and lie inside realSize. Testing length against realSize -
// offset avoids overflow. With realSize 100, the chunks {0,10} and {50,20} fit a data size of 30.
bool mapFits(const std::vector<SparseChunk>& chunks, uint64_t realSize, uint64_t dataSize) {
    uint64_t end = 0, stored = 0;
    for (const auto& c : chunks) {
        if (c.offset < end || c.offset > realSize || c.length > realSize - c.offset) return false;
        end = c.offset + c.length;
        stored += c.length;
    }
    return stored == dataSize;
}

// Returns false when the source ends inside a chunk.
bool writeSparseFile(ByteSource& source, const fs::path& target, const std::vector<SparseChunk>& chunks, uint64_t realSize,
                     std::vector<uint8_t>& buffer) {
    OutputFile file(target);
    for (const auto& c : chunks) {
        for (uint64_t done = 0; done < c.length;) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(c.length - done, buffer.size()));
            const size_t n = source.readFully(std::span(buffer).first(want));
            if (n == 0) return false;
            file.writeAt(c.offset + done, std::span(buffer).first(n));
            done += n;
        }
    }
    file.finish(realSize);
    return true;
}

}  // namespace calvoro::ArchiveConverter::tar
