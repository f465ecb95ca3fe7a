/*
 * Binds libbzip2 at run time through dlopen and offers whole-buffer compression and decompression
 * plus a streaming decoder over a ByteSource. loadedSymbols resolves the library once per process.
 * bzip2::symbols puts a test switch in front of it, and every public entry point checks it first,
 * throwing unsupportedFormat when the library is missing. Both decoders accept streams that follow
 * one another and stop at bytes that do not start a new stream. decodeFailure turns library return
 * codes into ConversionError, except a memory failure, which becomes std::bad_alloc.
 */
#include "core/bzip2.h"

#include <bzlib.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "core/bzip2_library.h"
#include "core/conversion_error.h"
#include "core/text_util.h"

namespace calvoro {

using bzip2::Symbols;
using bzip2::symbols;

namespace {

// Read on every symbols() call, so a test can hide the library even after it has been loaded; the
// cached symbols themselves are kept.
std::atomic<bool> simulatedAbsence{false};

const std::optional<Symbols>& loadedSymbols() {
    // A function-local static is initialised once and thread-safely; a failed load is cached as
    // well and is never retried.
    static const std::optional<Symbols> symbols = []() -> std::optional<Symbols> {
        // The names are tried in order, and the first library that opens and exports all eight
        // functions is used.
        for (const char* path : {"libbz2.so.1.0", "libbz2.so.1", "libbz2.so"}) {
            void* handle = ::dlopen(path, RTLD_NOW);
            if (!handle) continue;
            auto compress = reinterpret_cast<Symbols::BuffCompress>(::dlsym(handle, "BZ2_bzBuffToBuffCompress"));
            auto decompress = reinterpret_cast<Symbols::BuffDecompress>(::dlsym(handle, "BZ2_bzBuffToBuffDecompress"));
            auto init = reinterpret_cast<Symbols::DecompressInit>(::dlsym(handle, "BZ2_bzDecompressInit"));
            auto step = reinterpret_cast<Symbols::Decompress>(::dlsym(handle, "BZ2_bzDecompress"));
            auto end = reinterpret_cast<Symbols::DecompressEnd>(::dlsym(handle, "BZ2_bzDecompressEnd"));
            auto encodeInit = reinterpret_cast<Symbols::CompressInit>(::dlsym(handle, "BZ2_bzCompressInit"));
            auto encodeStep = reinterpret_cast<Symbols::Compress>(::dlsym(handle, "BZ2_bzCompress"));
            auto encodeEnd = reinterpret_cast<Symbols::CompressEnd>(::dlsym(handle, "BZ2_bzCompressEnd"));
            if (compress && decompress && init && step && end && encodeInit && encodeStep && encodeEnd)
                return Symbols{compress, decompress, init, step, end, encodeInit, encodeStep, encodeEnd};
        }
        return std::nullopt;
    }();
    return symbols;
}

// 2^32, the first size that no longer fits the unsigned int lengths that libbzip2's stream and
// buffer calls take.
constexpr uint64_t kFourGiB = 4294967296ULL;

// libbzip2's return codes in the program's words.
ConversionError decodeFailure(int code) {
    // This throws rather than returns, so for BZ_MEM_ERROR the callers' own throw statements are
    // never reached.
    if (code == BZ_MEM_ERROR) throw std::bad_alloc();
    if (code == BZ_UNEXPECTED_EOF) return ConversionError::corruptFile("bzip2 data is cut short before its end");
    return ConversionError::corruptFile("bzip2 data is damaged and can't be decompressed");
}

constexpr size_t kStreamBuffer = 256 * 1024;

// A ByteSource that yields decompressed bytes and pulls compressed ones from `from` as needed;
// `from` must outlive it. open_ marks a stream initialised in the library, started_ marks that one
// stream has begun, and ended_ marks that no more output will come.
class Decoder final : public ByteSource {
public:
    Decoder(const Symbols& s, ByteSource& from) : s_(s), from_(from), input_(kStreamBuffer) {}
    // Ends a stream still open, so a decoder dropped partway through releases the library's state.
    ~Decoder() override {
        if (open_) s_.streamEnd(&stream_);
    }

    // Returns 0 only for an empty span or at the end of the data; otherwise it keeps decompressing
    // until at least one byte is written.
    size_t read(std::span<uint8_t> into) override {
        if (ended_ || into.empty()) return 0;
        // The 2^30 cap keeps room within avail_out's unsigned range.
        const unsigned room = static_cast<unsigned>(std::min<size_t>(into.size(), size_t{1} << 30));
        stream_.next_out = reinterpret_cast<char*>(into.data());
        stream_.avail_out = room;
        // The loop runs only while nothing has been written. For example, with room 4096 and
        // avail_out 4000 after a step, the call returns 96 instead of filling the span.
        while (stream_.avail_out == room && !ended_) {
            if (!open_) {
                // A stream starts here, or (after the first) the trailing bytes are ignored.
                bool magic = fillTo(4) && BZip2::isBZip2({reinterpret_cast<const uint8_t*>(stream_.next_in), 4});
                // Bad magic on the first stream is corruption; after a finished stream it only
                // means the data is over.
                if (!magic) {
                    if (!started_) throw ConversionError::corruptFile("Not a bzip2 stream (bad magic)");
                    ended_ = true;
                    break;
                }
                // Resetting the bz_stream clears its input pointer, so the bytes already buffered
                // are saved and handed back to the fresh stream.
                char* nextIn = stream_.next_in;
                unsigned availIn = stream_.avail_in;
                stream_ = bz_stream{};
                stream_.next_in = nextIn;
                stream_.avail_in = availIn;
                int rc = s_.streamInit(&stream_, 0, 0);
                if (rc != BZ_OK) throw decodeFailure(rc);
                // Nothing came out in this call yet, or the loop would have ended.
                stream_.next_out = reinterpret_cast<char*>(into.data());
                stream_.avail_out = room;
                open_ = started_ = true;
            }
            // The source ran dry in the middle of a stream, which is treated as truncation.
            if (stream_.avail_in == 0 && !fillTo(1)) throw decodeFailure(BZ_UNEXPECTED_EOF);
            int rc = s_.streamDecompress(&stream_);
            // After a stream ends, continue either leaves the loop because bytes were written, or
            // goes back to look for the next stream's magic.
            if (rc == BZ_STREAM_END) {
                s_.streamEnd(&stream_);
                open_ = false;
                continue;
            }
            if (rc != BZ_OK) throw decodeFailure(rc);
        }
        return room - stream_.avail_out;
    }

private:
    // At least n bytes waiting, the rest moved to the front; false when the source ends first.
    bool fillTo(size_t n) {
        // For example, with avail_in 2 and n 4, the two waiting bytes move to the front and up to
        // 256 KiB minus 2 more are read after them.
        if (stream_.avail_in >= n) return true;
        if (stream_.avail_in > 0) std::memmove(input_.data(), stream_.next_in, stream_.avail_in);
        size_t have = stream_.avail_in + from_.readFully(std::span(input_).subspan(stream_.avail_in));
        stream_.next_in = reinterpret_cast<char*>(input_.data());
        stream_.avail_in = static_cast<unsigned>(have);
        return have >= n;
    }

    const Symbols& s_;
    ByteSource& from_;
    std::vector<uint8_t> input_;
    bz_stream stream_{};
    bool open_ = false;
    bool started_ = false;
    bool ended_ = false;
};

[[noreturn]] void throwTooLarge() { throw ConversionError::corruptFile("File is too large for bzip2 (max 4 GB)"); }

}  // namespace

const Symbols* bzip2::symbols() {
    if (simulatedAbsence.load()) return nullptr;
    const auto& s = loadedSymbols();
    return s ? &*s : nullptr;
}

bool BZip2::isAvailable() { return symbols() != nullptr; }

void BZip2::simulateAbsenceForTesting(bool absent) { simulatedAbsence.store(absent); }

// The bzip2 stream header: "BZh" followed by a block-size digit from '1' to '9'.
bool BZip2::isBZip2(std::span<const uint8_t> data) {
    return data.size() >= 4 && data[0] == 0x42 && data[1] == 0x5A && data[2] == 0x68 && data[3] >= 0x31 && data[3] <= 0x39;
}

std::vector<uint8_t> BZip2::decompress(std::span<const uint8_t> data, int64_t maxOutputBytes) {
    const Symbols* s = symbols();
    if (!s) throw ConversionError::unsupportedFormat();
    if (!isBZip2(data)) throw ConversionError::corruptFile("Not a bzip2 stream (bad magic)");
    if (data.size() >= kFourGiB) throwTooLarge();
    // A negative limit acts as 0, so any output byte at all throws exceeded.
    const uint64_t max = maxOutputBytes < 0 ? 0 : static_cast<uint64_t>(maxOutputBytes);
    auto exceeded = [&]() -> ConversionError {
        return ConversionError::corruptFile("bzip2 contents exceed the " + formatByteCount(maxOutputBytes) + " limit");
    };

    std::vector<uint8_t> out;
    // The first guess follows the whole-buffer sizing; the vector then grows fourfold up to the cap.
    uint64_t capacity = std::max<uint64_t>(6 * static_cast<uint64_t>(data.size()), 65536);
    out.resize(static_cast<size_t>(std::min(capacity, max)));
    size_t produced = 0;
    size_t offset = 0;

    while (offset < data.size()) {
        if (offset > 0 && !isBZip2(data.subspan(offset))) break;  // trailing bytes after the last stream
        bz_stream stream{};
        int rc = s->streamInit(&stream, 0, 0);
        if (rc != BZ_OK) throw decodeFailure(rc);
        // Ends the library stream on every way out of this pass, thrown errors included.
        struct Ender {
            const Symbols* s;
            bz_stream* stream;
            ~Ender() { s->streamEnd(stream); }
        } ender{s, &stream};
        stream.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(data.data() + offset));
        stream.avail_in = static_cast<unsigned int>(data.size() - offset);
        for (;;) {
            if (produced == out.size()) {
                if (out.size() >= max) {
                    // Full at the cap: any further byte means the limit is exceeded.
                    char probe;
                    stream.next_out = &probe;
                    stream.avail_out = 1;
                    rc = s->streamDecompress(&stream);
                    if (stream.avail_out == 0) throw exceeded();
                    if (rc == BZ_STREAM_END) break;
                    throw decodeFailure(rc == BZ_OK ? BZ_UNEXPECTED_EOF : rc);
                }
                out.resize(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(out.size()) * 4, max)));
            }
            // Room is capped at the unsigned maximum because avail_out is unsigned; a larger
            // buffer is filled over several calls.
            size_t room = std::min<size_t>(out.size() - produced, std::numeric_limits<unsigned int>::max());
            stream.next_out = reinterpret_cast<char*>(out.data() + produced);
            stream.avail_out = static_cast<unsigned int>(room);
            rc = s->streamDecompress(&stream);
            produced += room - stream.avail_out;
            if (rc == BZ_STREAM_END) break;
            if (rc != BZ_OK) throw decodeFailure(rc);
            // The input ran out before the stream ended.
            if (stream.avail_in == 0 && stream.avail_out > 0) throw decodeFailure(BZ_UNEXPECTED_EOF);
        }
        // Advances past the input consumed, so the next pass can check for another stream there.
        offset = data.size() - stream.avail_in;
    }
    // Trims the unused capacity left over from the fourfold growth.
    out.resize(produced);
    out.shrink_to_fit();
    return out;
}

std::unique_ptr<ByteSource> BZip2::decoder(ByteSource& from) {
    const Symbols* s = symbols();
    if (!s) throw ConversionError::unsupportedFormat();
    return std::make_unique<Decoder>(*s, from);
}

// Empty input is refused as emptyOutput, before any library call is made.
std::vector<uint8_t> BZip2::compress(std::span<const uint8_t> data, int blockSize100k) {
    const Symbols* s = symbols();
    if (!s) throw ConversionError::unsupportedFormat();
    if (data.empty()) throw ConversionError::emptyOutput();
    if (data.size() >= kFourGiB) throwTooLarge();
    uint64_t n = data.size();
    // Leaves room for data that does not compress; for example, 1,000,000 bytes gets 1,011,024.
    uint64_t capacity = n + n / 100 + 1024;
    // Possible even below 4 GiB: 4,250,000,000 bytes plus 1 % plus 1024 exceeds UINT_MAX.
    if (capacity > std::numeric_limits<unsigned int>::max()) throwTooLarge();
    std::vector<uint8_t> out(static_cast<size_t>(capacity));
    unsigned int length = static_cast<unsigned int>(capacity);
    // Verbosity is 0 and workFactor is 30. A blockSize100k outside 1 to 9 comes back as a nonzero
    // code and is reported below.
    int rc = s->compress(reinterpret_cast<char*>(out.data()), &length,
                         reinterpret_cast<char*>(const_cast<uint8_t*>(data.data())), static_cast<unsigned int>(n),
                         blockSize100k, 0, 30);
    if (rc != 0) throw ConversionError::corruptFile("bzip2 compression failed (code " + std::to_string(rc) + ")");
    // The library has set length to the bytes actually written.
    out.resize(length);
    return out;
}

}  // namespace calvoro
