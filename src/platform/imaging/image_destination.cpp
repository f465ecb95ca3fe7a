/*
 * Turns RGBA pictures into encoded bytes of a chosen type and writes them to files. encodeImage
 * and encodeImages check each picture, refuse types that canEncode rejects, and convert profiled
 * pictures to sRGB on a copy when the type cannot hold a profile. They then dispatch to a
 * per-format encoder, where encoding() reports an encoder's corruptFile as conversionFailed.
 * encodeJPEGRows streams a JPEG to a sink, and writeImageFile encodes completely before writing
 * the file atomically.
 */
#include "platform/imaging/image_destination.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/conversion_error.h"
#include "core/file_writing.h"
#include "platform/imaging/codecs/codecs.h"
#include "platform/imaging/image_ops.h"
#include "platform/imaging/pixel_bound.h"
#include "platform/imaging/type_identifiers.h"

namespace calvoro::imaging {

// Formats without a place for a colour profile get sRGB pixels.
bool holdsColourProfile(const std::string& type) {
    // Types listed here get the pixels with their profile untouched. GIF, BMP, TGA, ICO and ICNS
    // are not listed and get sRGB pixels.
    return type == types::png || type == types::jpeg || type == types::tiff || type == types::webp || type == types::heic ||
           type == types::heif || type == types::avif || type == types::psd || type == types::jpeg2000;
}

namespace {

// These types go to the multi-image encoders; every other type takes only the first picture.
bool isMultiImageType(const std::string& type) { return type == types::gif || type == types::ico || type == types::icns; }

void checkImage(const RgbaImage& image) {
    // An empty picture, or one whose buffer is not exactly width * height * 4 bytes, fails before
    // any encoder reads its rows.
    if (image.empty() || image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4)
        throw ConversionError::conversionFailed();
}

// ConversionError kinds other than corruptFile, and every other exception, pass through unchanged.
template <typename Body>
std::vector<uint8_t> encoding(Body body) {
    try {
        return body();
    } catch (const ConversionError& e) {
        // An encoder that gives up is a failed conversion, not a damaged input.
        if (e.kind() == ConversionError::Kind::corruptFile) throw ConversionError::conversionFailed();
        throw;
    }
}

std::vector<uint8_t> encodeSingle(const RgbaImage& given, const std::string& type, const EncodeOptions& options) {
    using namespace detail;
    // Runs before the sRGB copy below is made.
    refusePastPixelBound(type, static_cast<uint64_t>(given.width), static_cast<uint64_t>(given.height));
    RgbaImage converted;
    const RgbaImage* image = &given;
    // The caller's picture is never changed: a copy is converted only when the type drops profiles
    // and the picture has one.
    if (!holdsColourProfile(type) && !given.iccProfile.empty()) {
        converted = given;
        convertToSRGB(converted);
        image = &converted;
    }
    EncodeOptions opts = options;
    // Types that cannot carry an orientation are given 1, so their metadata never names a turn the
    // file cannot record.
    if (!carriesOrientation(type)) opts.metadata.orientation = 1;
    return encoding([&]() -> std::vector<uint8_t> {
        if (type == types::png) return encodePNG(*image, opts);
        if (type == types::jpeg) return encodeJPEG(*image, opts);
        if (type == types::tiff) return encodeTIFF(*image, opts);
        if (type == types::bmp) return encodeBMP(*image, opts);
        if (type == types::webp) return encodeWebP(*image, opts);
        if (type == types::heic || type == types::heif) return encodeHEIF(*image, opts, false);
        if (type == types::avif) return encodeHEIF(*image, opts, true);
        if (type == types::jpeg2000) return encodeJPEG2000(*image, opts);
        if (type == types::tga) return encodeTGA(*image, opts);
        if (type == types::psd) return encodePSD(*image, opts);
        // Reached by a type that canEncode accepts but that has no branch here.
        throw ConversionError::unsupportedFormat();
    });
}

}  // namespace

std::vector<uint8_t> encodeImages(const std::vector<RgbaImage>& images, const std::string& type, const EncodeOptions& options) {
    using namespace detail;
    // An empty list is a failed conversion rather than an empty file.
    if (images.empty()) throw ConversionError::conversionFailed();
    for (const auto& image : images) checkImage(image);
    if (!canEncode(type)) throw ConversionError::unsupportedFormat();
    if (!isMultiImageType(type)) return encodeSingle(images.front(), type, options);
    // Copied only when some picture's colours need turning into sRGB: a picture may be large.
    std::vector<RgbaImage> converted;
    // If any picture has a profile, the whole list is copied and converted, so that the encoders
    // get one list. Otherwise the caller's vector is used as it is.
    const bool profiled = std::any_of(images.begin(), images.end(), [](const RgbaImage& i) { return !i.iccProfile.empty(); });
    if (profiled) {
        converted = images;
        for (auto& image : converted) convertToSRGB(image);
    }
    const std::vector<RgbaImage>& srgb = profiled ? converted : images;
    return encoding([&]() -> std::vector<uint8_t> {
        if (type == types::gif) return encodeGIF(srgb, options);
        if (type == types::ico) return encodeICO(srgb);
        // Only ICNS is left, since isMultiImageType admits just these three types.
        return encodeICNS(srgb);
    });
}

std::vector<uint8_t> encodeImage(const RgbaImage& image, const std::string& type, const EncodeOptions& options) {
    checkImage(image);
    if (!canEncode(type)) throw ConversionError::unsupportedFormat();
    // A GIF of one picture is written from it as it stands, or from one copy turned into sRGB.
    if (type == types::gif) {
        RgbaImage converted;
        if (!image.iccProfile.empty()) {
            converted = image;
            convertToSRGB(converted);
        }
        const RgbaImage& srgb = image.iccProfile.empty() ? image : converted;
        // A span of the single picture avoids the one-element vector copy that encodeImages would
        // need.
        return encoding([&] { return detail::encodeGIF(std::span<const RgbaImage>(&srgb, 1), options); });
    }
    // ICO and ICNS still go through encodeImages, which copies the picture into a vector.
    if (isMultiImageType(type)) return encodeImages(std::vector<RgbaImage>{image}, type, options);
    return encodeSingle(image, type, options);
}

void encodeJPEGRows(const RgbaImage& image, const RowProgress& rows, const EncodeOptions& options, const ByteSink& sink) {
    checkImage(image);
    // The empty vector only fits encoding's return type; the bytes themselves go to sink.
    encoding([&] {
        detail::encodeJPEG(image, options, sink, &rows);
        return std::vector<uint8_t>{};
    });
}

namespace {

// Encoding errors have already been thrown with their own kinds by this point, so this failure is
// only about the file.
void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    // No half-written file carries the target's name. The image is made by now: what failed is the file.
    if (!files::writeAtomically(path, bytes.data(), bytes.size())) throw ConversionError::failedToCreateOutput();
}

}  // namespace

void writeImageFile(const std::filesystem::path& path, const std::vector<RgbaImage>& images, const std::string& type,
                    const EncodeOptions& options) {
    // Encoding finishes before the file is touched, so an encoding failure leaves any existing
    // file as it was.
    writeBytes(path, encodeImages(images, type, options));
}

void writeImageFile(const std::filesystem::path& path, const RgbaImage& image, const std::string& type, const EncodeOptions& options) {
    writeBytes(path, encodeImage(image, type, options));
}

}  // namespace calvoro::imaging
