/*
 * Writes the targets an image encoder cannot produce alone from one picture: a one-page PDF,
 * multi-size ICO and ICNS icons, and an SVG that wraps the picture as an inline PNG. Each icon
 * size is fitted into its square by fitInSquare, and writeIconSizes encodes all fitted sizes
 * together into one new file. The SVG path converts a copy of the picture to sRGB, encodes it as
 * PNG and embeds it in base64 in the SVG text. Failures are thrown as ConversionError, except the
 * SVG text write, which throws filesystem_error.
 */
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "converters/image/image_converter.h"
#include "converters/image/pdf_image_writer.h"
#include "core/conversion_error.h"
#include "core/file_writing.h"
#include "platform/imaging/image_destination.h"
#include "platform/imaging/image_ops.h"
#include "platform/imaging/type_identifiers.h"

namespace calvoro {

namespace {

// Each three bytes become four characters. A tail of one byte gives two characters and "==", and a
// tail of two gives three and "=". For 5 bytes, the loop stops at i = 3 and the two-byte branch
// finishes.
std::string base64(const std::vector<uint8_t>& data) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounded up to whole groups of four: 5 bytes reserve (7 / 3) * 4 = 8 characters.
    out.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        const uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += table[(v >> 18) & 63], out += table[(v >> 12) & 63], out += table[(v >> 6) & 63], out += table[v & 63];
    }
    if (i + 1 == data.size()) {
        const uint32_t v = data[i] << 16;
        out += table[(v >> 18) & 63], out += table[(v >> 12) & 63], out += "==";
    } else if (i + 2 == data.size()) {
        const uint32_t v = (data[i] << 16) | (data[i + 1] << 8);
        out += table[(v >> 18) & 63], out += table[(v >> 12) & 63], out += table[(v >> 6) & 63], out += '=';
    }
    return out;
}

// Written whole where it stands, in the job's own work folder.
void writeText(const std::filesystem::path& path, const std::string& text) {
    // The failure becomes a filesystem_error carrying errno, not the ConversionError the other
    // writers throw.
    if (!files::writeNew(path, text.data(), text.size()))
        throw std::filesystem::filesystem_error("Cannot write file", path, std::error_code(errno, std::generic_category()));
}

// The whole picture at the largest size that fits the square, keeping its shape, centred on
// transparency: a stretched icon shows a round logo as an egg. A square picture fills it.
imaging::RgbaImage fitInSquare(const imaging::RgbaImage& image, int side) {
    if (image.width == image.height) return imaging::resample(image, side, side);
    const bool wide = image.width > image.height;
    // For 400×200 into 48, shorter is 200 * 48 / 400 = 24, so the scaled picture is 48×24 and sits
    // at left 0, top 12.
    const double shorter = static_cast<double>(wide ? image.height : image.width) * side / (wide ? image.width : image.height);
    // The clamp keeps a very thin picture at least one pixel: 1000×1 into 16 gives 0.016, which
    // rounds to 0 and is raised to 1.
    const int fitted = std::clamp(static_cast<int>(std::lround(shorter)), 1, side);
    const int w = wide ? side : fitted, h = wide ? fitted : side;
    const imaging::RgbaImage scaled = imaging::resample(image, w, h);
    // An empty resample is passed up; writeIconSizes leaves that size out.
    if (scaled.empty()) return scaled;
    imaging::RgbaImage square(side, side);  // zeroed: transparent
    square.copyColourFrom(scaled);
    const int left = (side - w) / 2, top = (side - h) / 2;
    // Four bytes per pixel. Only the scaled rows are copied, so the margins stay transparent.
    for (int y = 0; y < h; ++y)
        std::memcpy(square.row(top + y) + static_cast<size_t>(left) * 4, scaled.row(y), static_cast<size_t>(w) * 4);
    return square;
}

}  // namespace

std::filesystem::path ImageConverter::createPDFFromImage(const imaging::RgbaImage& image, const std::filesystem::path& outputURL,
                                                         ConversionLogger& logger) {
    const double w = image.width, h = image.height;
    // The longer side is capped at 2000 points and never enlarged. For example, 4000×1000 gives a
    // scale of 0.5 and a 2000×500 pt page, while 800×600 keeps its size.
    const double scale = std::min({2000.0 / w, 2000.0 / h, 1.0});
    const double pageWidth = w * scale, pageHeight = h * scale;
    if (!writeImagePDF(image, pageWidth, pageHeight, outputURL)) {
        logger.error("Cannot create PDF context", "Image");
        throw ConversionError::failedToCreateOutput();
    }
    // The casts drop the fraction, so the logged size is rounded down.
    logger.debug("Created " + std::to_string(static_cast<long long>(pageWidth)) + "×" +
                     std::to_string(static_cast<long long>(pageHeight)) + "pt",
                 "Image");
    return outputURL;
}

std::filesystem::path ImageConverter::writeIconSizes(const imaging::RgbaImage& image, const std::filesystem::path& outputURL,
                                                     const int* sizes, int count, const char* type) {
    std::vector<imaging::RgbaImage> renditions;
    for (int i = 0; i < count; ++i) {
        imaging::RgbaImage r = fitInSquare(image, sizes[i]);
        if (!r.empty()) renditions.push_back(std::move(r));
    }
    // Fails only when every size came out empty.
    if (renditions.empty()) throw ConversionError::conversionFailed();
    // Checked before encoding, so a type with no encoder is reported as failedToCreateOutput
    // rather than conversionFailed.
    if (!imaging::canEncode(type)) throw ConversionError::failedToCreateOutput();
    try {
        const std::vector<uint8_t> bytes = imaging::encodeImages(renditions, type);
        if (!files::writeNew(outputURL, bytes.data(), bytes.size())) throw ConversionError::failedToCreateOutput();
    } catch (const ConversionError& e) {
        // failedToCreateOutput passes through unchanged; any other ConversionError from encoding
        // becomes conversionFailed.
        if (e.kind() == ConversionError::Kind::failedToCreateOutput) throw;
        throw ConversionError::conversionFailed();
    }
    return outputURL;
}

std::filesystem::path ImageConverter::writeMultiResolutionICO(const imaging::RgbaImage& image, const std::filesystem::path& outputURL) {
    static const int sizes[] = {16, 32, 48, 256};
    // The count must equal the length of sizes; writeIconSizes reads exactly count entries.
    return writeIconSizes(image, outputURL, sizes, 4, imaging::types::ico);
}

std::filesystem::path ImageConverter::writeICNS(const imaging::RgbaImage& image, const std::filesystem::path& outputURL) {
    static const int sizes[] = {16, 32, 64, 128, 256, 512, 1024};
    return writeIconSizes(image, outputURL, sizes, 7, imaging::types::icns);
}

std::filesystem::path ImageConverter::writeSVG(const std::filesystem::path&, const imaging::RgbaImage& image,
                                               const std::filesystem::path& outputURL) {
    std::vector<uint8_t> png;
    try {
        // The picture is const, so the sRGB conversion works on a copy.
        imaging::RgbaImage srgb = image;
        imaging::convertToSRGB(srgb);
        png = imaging::encodeImage(srgb, imaging::types::png);
    } catch (const ConversionError&) {
        throw ConversionError::conversionFailed();
    }
    const std::string W = std::to_string(image.width), H = std::to_string(image.height);
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    text += "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + W + " " + H + "\" width=\"" + W + "\" height=\"" + H + "\">\n";
    // preserveAspectRatio "none" with the same width and height makes the PNG fill the viewBox
    // exactly.
    text += "<image href=\"data:image/png;base64," + base64(png) + "\" x=\"0\" y=\"0\" width=\"" + W + "\" height=\"" + H +
            "\" preserveAspectRatio=\"none\"/>\n";
    text += "</svg>";
    writeText(outputURL, text);
    return outputURL;
}

}  // namespace calvoro
