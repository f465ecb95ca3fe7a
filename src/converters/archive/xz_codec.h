#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace calvoro {

// Whole-buffer xz: every concatenated stream is decoded, never more than the caller's cap.
class XZCodec {
public:
    static bool isXZ(std::span<const uint8_t> data);
    static std::vector<uint8_t> decompress(std::span<const uint8_t> data, int64_t maxOutputBytes);
    static std::vector<uint8_t> compress(std::span<const uint8_t> data);

    // Why a stream did not decode, in the program's words for the container ("xz", or "LZMA"
    // for the legacy .lzma format): corruptFile for damage, the memory bound and options this
    // decoder does not know as what they are.
    enum class Failure { notThisFormat, truncated, damaged, unsupportedOptions, needsTooMuchMemory };
    [[noreturn]] static void fail(Failure failure, const std::string& container = "xz");
};

}  // namespace calvoro
