#pragma once

#include <cstdint>
#include <optional>

namespace calvoro::media {

// Four-character audio format identifiers.
inline constexpr uint32_t audioFormatAAC = 0x61616320;   // 'aac '
inline constexpr uint32_t audioFormatALAC = 0x616C6163;  // 'alac'
inline constexpr uint32_t audioFormatFLAC = 0x666C6163;  // 'flac'
inline constexpr uint32_t audioFormatLinearPCM = 0x6C70636D;  // 'lpcm'

// Encoder settings of an audio file or of an asset writer's audio input.
struct AudioSettings {
    uint32_t formatID = audioFormatAAC;
    double sampleRate = 44100;
    uint32_t channelCount = 2;
    std::optional<int64_t> encoderBitRate;    // bits per second (AAC)
    std::optional<int> encoderAudioQuality;   // 0 to 127; the encoder's own rate control decides
    std::optional<int> linearPCMBitDepth;     // 16, 24 or 32
    std::optional<bool> linearPCMIsFloat;
    std::optional<bool> linearPCMIsBigEndian; // the container fixes the byte order; kept for completeness
    std::optional<bool> linearPCMIsNonInterleaved;
    std::optional<int> encoderBitDepthHint;   // ALAC and FLAC: 16 or 24
    // The speakers of the channels in FFmpeg's native order (AV_CH_*); 0 for the usual ones of
    // their count. An encoder that cannot place them refuses rather than mix them into others.
    uint64_t channelMask = 0;
};

// The sample layout handed to or taken from the program.
enum class CommonFormat { int16, int32, float32, float64 };

// How a lossless source stores its samples: 16, 24 or 32 bits, or floating point of 32 or 64.
struct SampleDepth {
    int bits = 16;
    bool isFloat = false;
    friend bool operator==(const SampleDepth&, const SampleDepth&) = default;
};

}  // namespace calvoro::media
