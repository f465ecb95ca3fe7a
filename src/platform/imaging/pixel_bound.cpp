/*
 * Decides which written types have a pixel bound and refuses pictures past it with a readable
 * message. boundedTypeName is the single list of bounded types: mostPixelsWritten gives each
 * listed type mostPixelsEncodedWhole, and nothing for the rest. The two-argument
 * refusePastPixelBound looks the type up and, when it has a bound, hands the shared figure and the
 * display name to the general form. That form computes width × height, saturating on overflow, and
 * throws ConversionError::beyondLimit whose text joins pictureSize, the megapixel figure and the
 * bound.
 */
#include "platform/imaging/pixel_bound.h"

#include <cstdint>

#include "core/conversion_error.h"
#include "core/text_util.h"
#include "platform/imaging/type_identifiers.h"

namespace calvoro::imaging {

namespace {

// The names the targets of these types are shown by.
std::optional<std::string> boundedTypeName(std::string_view type) {
    if (type == types::heic) return "HEIC";
    if (type == types::heif) return "HEIF";
    if (type == types::avif) return "AVIF";
    if (type == types::jpeg2000) return "JPEG 2000";
    if (type == types::bmp) return "BMP";
    if (type == types::tga) return "TGA";
    if (type == types::psd) return "PSD";
    return std::nullopt;
}

// Megapixels to two decimals, trailing zeros dropped; a figure that would round down onto the
// bound says "more than" it instead.
std::string megapixels(uint64_t pixels, uint64_t bound) {
    // Rounds to the nearest hundredth of a megapixel: 100,010,000 pixels give (100,010,000 +
    // 5,000) / 10,000 = 10,001 hundredths, which prints as "100.01".
    const uint64_t hundredths = (pixels + 5'000) / 10'000;
    // A picture only just past the bound can round onto it. With 100,004,000 pixels and a bound of
    // 100,000,000, the figure rounds to 10,000 hundredths, which would read as exactly the bound,
    // so the text says "more than 100".
    if (pixels > bound && hundredths * 10'000 <= bound) return "more than " + formatGrouped(bound / 1'000'000);
    std::string text = formatGrouped(hundredths / 100);
    // A whole number of megapixels gets no decimals; a fraction of 50 hundredths prints as ".5"
    // because the second digit is added only when it is not zero.
    if (const uint64_t fraction = hundredths % 100) {
        text += "." + std::to_string(fraction / 10);
        if (fraction % 10) text += std::to_string(fraction % 10);
    }
    return text;
}

}  // namespace

// Every type with a display name shares the one bound, so the name list alone decides which types
// are bounded.
std::optional<uint64_t> mostPixelsWritten(std::string_view type) {
    if (boundedTypeName(type)) return mostPixelsEncodedWhole;
    return std::nullopt;
}

std::string pictureSize(uint64_t width, uint64_t height) {
    return "This picture is " + formatGrouped(width) + " \u00d7 " + formatGrouped(height) + " pixels";
}

void refusePastPixelBound(uint64_t width, uint64_t height, uint64_t bound, const std::string& targetName, bool reduced) {
    // Sides of 32 bits each may not multiply within 64.
    const uint64_t pixels = height != 0 && width > UINT64_MAX / height ? UINT64_MAX : width * height;
    if (pixels <= bound) return;
    throw ConversionError::beyondLimit(pictureSize(width, height) + (reduced ? " once reduced" : "") + " (" +
                                       megapixels(pixels, bound) + " megapixels); " + targetName + " is written from at most " +
                                       formatGrouped(bound / 1'000'000) + " megapixels.");
}

void refusePastPixelBound(std::string_view type, uint64_t width, uint64_t height) {
    // A name is found only for a type that mostPixelsWritten bounds, so the dereference always has
    // a value; reduced keeps its default of false.
    if (const auto name = boundedTypeName(type)) refusePastPixelBound(width, height, *mostPixelsWritten(type), *name);
}

}  // namespace calvoro::imaging
