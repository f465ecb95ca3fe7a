/*
 * Recognizes an xz stream by its six-byte header, decodes whole buffers through LzmaCodec into a
 * vector under an optional size cap, and encodes buffers back to xz. decompress checks the header
 * first, then turns each decoder status into a ConversionError, std::bad_alloc or a call to fail.
 * fail takes a container name, so that other formats can reuse the same messages.
 */
#include "converters/archive/xz_codec.h"

#include <algorithm>
#include <new>
#include <string>

#include "core/conversion_error.h"
#include "core/text_util.h"
#include "platform/compression/lzma_codec.h"

namespace calvoro {

using compression::LzmaCodec;

bool XZCodec::isXZ(std::span<const uint8_t> data) {
    static constexpr uint8_t magic[6] = {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00};
    return data.size() >= 6 && std::equal(magic, magic + 6, data.begin());
}

std::vector<uint8_t> XZCodec::decompress(std::span<const uint8_t> data, int64_t maxOutputBytes) {
    if (!isXZ(data)) throw ConversionError::corruptFile("Not an xz stream (bad magic)");
    std::vector<uint8_t> out;
    // A cap of zero or less reaches the decoder as 0.
    auto result = LzmaCodec::decode(data, maxOutputBytes > 0 ? static_cast<size_t>(maxOutputBytes) : 0, out);
    switch (result.status) {
        case LzmaCodec::Status::ok: return out;
        case LzmaCodec::Status::limitExceeded:
            throw ConversionError::corruptFile("xz contents exceed the " + formatByteCount(maxOutputBytes) + " limit");
        // fail is [[noreturn]], so these cases never fall through into the next label.
        case LzmaCodec::Status::needsTooMuchMemory: fail(Failure::needsTooMuchMemory);
        case LzmaCodec::Status::outOfMemory: throw std::bad_alloc();
        case LzmaCodec::Status::truncated: fail(Failure::truncated);
        case LzmaCodec::Status::unsupportedOptions: fail(Failure::unsupportedOptions);
        // Damage leaves the switch, and so does any status the switch does not name; both reach
        // the final fail below.
        case LzmaCodec::Status::damaged: break;
    }
    fail(Failure::damaged);
}

void XZCodec::fail(Failure failure, const std::string& container) {
    switch (failure) {
        case Failure::notThisFormat:
            // For "xz" this is the same text as decompress's bad-magic error; for another
            // container such as "LZMA" it reads "Not an LZMA stream".
            throw ConversionError::corruptFile(container == "xz" ? "Not an xz stream (bad magic)" : "Not an " + container + " stream");
        case Failure::truncated: throw ConversionError::corruptFile(container + " data is cut short before its end");
        case Failure::unsupportedOptions:
            throw ConversionError::unrepresentableEntries("This " + container +
                                                          " file uses a filter or setting Calvoro can't decode.");
        case Failure::needsTooMuchMemory:
            throw ConversionError::unrepresentableEntries(
                "This " + container + " file needs more than " + formatByteCount(static_cast<int64_t>(LzmaCodec::decoderMemoryLimit)) +
                " of memory to decode, the most Calvoro gives a decoder: it was made with a very large dictionary.");
        // damaged, like any value not named here, reaches the throw after the switch.
        case Failure::damaged: break;
    }
    throw ConversionError::corruptFile(container + " data is damaged and can't be decompressed");
}

std::vector<uint8_t> XZCodec::compress(std::span<const uint8_t> data) {
    // Empty input is refused first, so an empty result from encode can only mean that the encoder
    // failed.
    if (data.empty()) throw ConversionError::emptyOutput();
    auto out = LzmaCodec::encode(data);
    if (out.empty()) throw ConversionError::corruptFile("xz compression failed");
    return out;
}

}  // namespace calvoro
