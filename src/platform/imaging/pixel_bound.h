#pragma once

// How large a picture each encoder is handed, declared once for every road that writes one
// (convert, compress, estimate), so that each can refuse it before the picture is decoded.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace calvoro::imaging {

// The HEIF family's and JPEG 2000's encoders hold the picture many times over, about twenty
// bytes a pixel; BMP, TGA and PSD, and the writers that embed the whole picture, hold it and
// copies of it. A picture of this many pixels takes two gigabytes already.
inline constexpr uint64_t mostPixelsEncodedWhole = 100'000'000;

// The most pixels a picture written as the type may have; nothing for the types written a row
// at a time, or reduced, or bounded by their own side.
std::optional<uint64_t> mostPixelsWritten(std::string_view typeIdentifier);

// "This picture is 10,001 × 10,000 pixels".
std::string pictureSize(uint64_t width, uint64_t height);

// Throws ConversionError::beyondLimit when width × height is past bound, naming the size, how
// many megapixels it is ("100.01", never a figure that reads as within the bound) and the bound
// of the target called targetName; reduced says the size is that of the picture once reduced.
void refusePastPixelBound(uint64_t width, uint64_t height, uint64_t bound, const std::string& targetName, bool reduced = false);
// The same with the type's own bound and name; a type without a bound takes any size.
void refusePastPixelBound(std::string_view typeIdentifier, uint64_t width, uint64_t height);

}  // namespace calvoro::imaging
