#pragma once

// The compressor's still-image side: decoding a source once and encoding it at a quality.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/conversion_error.h"
#include "core/supported_format.h"
#include "platform/imaging/image_destination.h"
#include "platform/imaging/rgba_image.h"

namespace calvoro::compressor_image {

// A decoded source, ready to be encoded as one target: the pixels keep their colour profile,
// and the orientation either travels as the target's property or has been applied to them.
struct PreparedImage {
    imaging::RgbaImage pixels;
    imaging::ImageMetadata metadata;
};

// The type identifier a compression target is encoded as; nothing for other formats.
std::optional<std::string> typeIdentifier(SupportedFormat target);

// The metadata the target is encoded with: only the orientation, in an Exif block of its own,
// where the target keeps one. Nothing when the stored pixels must be turned upright instead.
std::optional<imaging::ImageMetadata> carriedMetadata(const imaging::ImageMetadata& source, SupportedFormat target);

// The first image of the file prepared for the target; nothing when it cannot be decoded.
// A picture past the target encoder's bound throws ConversionError::beyondLimit, before it is
// decoded where its header states its size.
std::optional<PreparedImage> loadImage(const std::filesystem::path& url, SupportedFormat target);

// The encoded bytes; nothing when the target has no encoder or encoding fails. A picture past
// the encoder's bound throws ConversionError::beyondLimit.
std::optional<std::vector<uint8_t>> encodeImage(const PreparedImage& image, SupportedFormat target, double quality);

// Whether the address space this process may still take holds an encode of the picture as the
// target; always so when it is not bounded. An encoder denied its memory may
// crash or wait forever (x265), so it is not started without it.
bool roomToEncode(const imaging::RgbaImage& pixels, SupportedFormat target);

// What a picture's compress or estimate fails with when it cannot have its memory.
ConversionError notEnoughMemory();

}  // namespace calvoro::compressor_image
