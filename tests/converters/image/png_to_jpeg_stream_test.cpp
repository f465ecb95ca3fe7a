// PNG to JPEG streamed row by row: the same bytes as the whole-picture path, and the files it
// leaves to that path fail or succeed as they always did.

#include <png.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "core/conversion_error.h"
#include "image_fixtures.h"
#include "platform/imaging/image_ops.h"
#include "platform/imaging/png_to_jpeg.h"

using namespace calvoro;
using namespace calvoro::testing;
namespace types = calvoro::imaging::types;

namespace {

// Tests fill this struct with positional braces, so the field order is part of every case. For
// example, {…, 8, false, true} sets interlaced to false and withTransparency to true.
struct PngSpec {
    int width, height, colour, depth;
    bool interlaced = false;
    // Palette images get one alpha per palette entry; grey and RGB images get a single transparent
    // key colour.
    bool withTransparency = false;  // tRNS for palette, gray and RGB
    std::vector<uint8_t> exif;  // before the pixels
    bool xmpAfterPixels = false;
    std::vector<uint8_t> exifAfterPixels;  // where libpng itself puts it
    // The value is a libpng text compression code; when empty, no text chunks are written.
    std::optional<int> textAfterPixels;  // a comment and a date in text chunks of this compression
};

// Noise over gradients (so that every encoder path is exercised), written by libpng itself.
void writePng(const std::filesystem::path& path, const PngSpec& spec) {
    // ASSERT_NE in a void function returns early, so nothing below runs on a null file.
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, spec.width, spec.height, spec.depth, spec.colour,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // All 256 palette entries and alphas are filled, but only the first `entries` are used. Depth
    // 2 gives 4 entries, depth 4 gives 16, and depth 8 gives 256.
    std::vector<png_color> palette(256);
    std::vector<png_byte> alphas(256);
    for (int i = 0; i < 256; ++i) {
        palette[i] = {static_cast<png_byte>(i), static_cast<png_byte>(255 - i), static_cast<png_byte>(i * 7)};
        alphas[i] = static_cast<png_byte>(i * 3);
    }
    // The key is read only for grey (5) and RGB (5, 10, 15) tRNS. For those types the alpha count
    // passed is 0, so the alpha table is ignored.
    png_color_16 key{};
    key.gray = 5;
    key.red = 5, key.green = 10, key.blue = 15;
    const int entries = 1 << std::min(spec.depth, 8);
    if (spec.colour == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette.data(), entries);
    if (spec.withTransparency)
        png_set_tRNS(png, info, alphas.data(), spec.colour == PNG_COLOR_TYPE_PALETTE ? entries : 0, &key);
    png_write_info(png, info);
    // Written by hand straight after the header chunks, so this eXIf chunk lies before the pixel
    // data.
    if (!spec.exif.empty()) png_write_chunk(png, reinterpret_cast<png_const_bytep>("eXIf"), spec.exif.data(), spec.exif.size());
    // Channels and row bytes come from the header already written, so sub-byte depths get a packed
    // row size.
    const int channels = png_get_channels(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<png_byte> row(rowBytes);
    // A fixed seed and a fixed linear congruential step make every run produce identical pixels,
    // so outputs from the two paths can be compared byte for byte.
    uint32_t seed = 1234;
    // The largest sample for the depth: 1 at depth 1, 255 at depth 8, 65535 at depth 16.
    const int maxSample = (1 << spec.depth) - 1;
    // libpng returns 7 passes for Adam7 and 1 otherwise, and expects every full row once per pass.
    for (int pass = 0, passes = png_set_interlace_handling(png); pass < passes; ++pass)
        for (int y = 0; y < spec.height; ++y) {
            for (size_t i = 0; i < static_cast<size_t>(spec.width) * channels; ++i) {
                seed = seed * 1103515245u + 12345u;
                // A gradient from the sample index and the row number, plus the top four bits of
                // the seed as noise, wrapped into the depth's range.
                const int sample = static_cast<int>((i * 7 + static_cast<size_t>(y) * 3 + (seed >> 28)) % (maxSample + 1));
                // 16-bit samples are stored high byte first. Below 8 bits, a whole byte is filled
                // from the seed once per packed byte: at depth 4, every second sample writes byte
                // i / 2. These rows are therefore pure noise.
                if (spec.depth == 16) row[i * 2] = static_cast<png_byte>(sample >> 8), row[i * 2 + 1] = static_cast<png_byte>(sample);
                else if (spec.depth == 8) row[i] = static_cast<png_byte>(sample);
                else if (i % (8 / spec.depth) == 0) row[i * spec.depth / 8] = static_cast<png_byte>(seed >> 24);
            }
            png_write_row(png, row.data());
        }
    // Set after the rows, this text is written by png_write_end and so follows the pixels.
    if (spec.xmpAfterPixels) {
        png_text text{};
        text.compression = PNG_ITXT_COMPRESSION_NONE;
        text.key = const_cast<char*>("XML:com.adobe.xmp");
        text.text = const_cast<char*>("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
        png_set_text(png, info, &text, 1);
    }
    if (spec.textAfterPixels) {
        // What writers put after the pixels: a comment and a date.
        png_text texts[2] = {};
        texts[0].compression = texts[1].compression = *spec.textAfterPixels;
        texts[0].key = const_cast<char*>("Comment");
        texts[0].text = const_cast<char*>("made by a test");
        texts[1].key = const_cast<char*>("date:modify");
        texts[1].text = const_cast<char*>("2026-01-02T03:04:05+00:00");
        png_set_text(png, info, texts, 2);
    }
    // libpng itself writes an eXIf chunk set this late after the pixels.
    if (!spec.exifAfterPixels.empty())
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(spec.exifAfterPixels.size()),
                       const_cast<png_bytep>(spec.exifAfterPixels.data()));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// Today's whole-picture way: the decoded picture put on white, encoded with all it carries.
std::optional<std::vector<uint8_t>> wholePictureJpeg(const std::filesystem::path& png, bool strip) {
    // Builds the reference bytes along the whole-picture route. A decode failure gives nullopt
    // instead of an exception, so callers can compare outcomes.
    auto source = imaging::ImageSource::open(png);
    imaging::RgbaImage image;
    try {
        image = source->decodeFirstFrame();
    } catch (const ConversionError&) {
        return std::nullopt;
    }
    // Transparency is flattened onto white before encoding.
    imaging::flattenOnto(image);
    imaging::EncodeOptions options;
    options.quality = 0.92;
    // Without the metadata, the stored orientation is made on the pixels.
    if (strip) image = imaging::applyOrientation(std::move(image), source->properties().metadata.orientation);
    // Stripping drops GPS and XMP and copies no source metadata; otherwise all of the source's
    // metadata is passed on.
    if (strip) options.excludeGPS = options.excludeXMP = true;
    else options.metadata = source->properties().metadata;
    return imaging::encodeImage(image, types::jpeg, options);
}

// True only when the row-by-row transcoder accepts the file. The options callback returns defaults
// because only whether a result appears matters here.
bool streams(const std::filesystem::path& png) {
    auto source = imaging::ImageSource::open(png);
    return imaging::transcodePNGToJPEG(*source, [](const imaging::ImageProperties&) { return imaging::EncodeOptions{}; })
        .has_value();
}

// A fixed Exif block carrying the given value as its orientation; the tests use 3 and 6.
std::vector<uint8_t> exifOrientation(int orientation) {
    std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0};
    b.push_back(static_cast<uint8_t>(orientation)), b.insert(b.end(), {0, 0, 0, 0, 0, 0, 0});
    return b;
}

}  // namespace

// For each kind of PNG, this checks whether the streaming route takes it, and that the converter's
// JPEG equals the whole-picture bytes with and without stripping. The bytes must match whichever
// route is used. Interlaced files and XMP or eXIf placed after the pixels must fall back.
TEST(PngToJpegStream, EveryKindOfPngGivesTheBytesOfTheWholePicturePath) {
    struct Case {
        std::string name;
        PngSpec spec;
        bool streamed;
    };
    const std::vector<Case> cases = {
        {"rgb", {301, 217, PNG_COLOR_TYPE_RGB, 8}, true},
        {"rgba", {257, 131, PNG_COLOR_TYPE_RGBA, 8}, true},
        {"gray", {99, 301, PNG_COLOR_TYPE_GRAY, 8}, true},
        {"gray-alpha", {17, 33, PNG_COLOR_TYPE_GRAY_ALPHA, 8}, true},
        {"gray-1bit", {45, 23, PNG_COLOR_TYPE_GRAY, 1}, true},
        {"palette-trns", {131, 77, PNG_COLOR_TYPE_PALETTE, 8, false, true}, true},
        {"palette-4bit", {33, 31, PNG_COLOR_TYPE_PALETTE, 4}, true},
        {"rgb-trns", {63, 65, PNG_COLOR_TYPE_RGB, 8, false, true}, true},
        {"rgb16", {129, 97, PNG_COLOR_TYPE_RGB, 16}, true},
        {"rgba16", {111, 153, PNG_COLOR_TYPE_RGBA, 16}, true},
        {"gray16", {73, 41, PNG_COLOR_TYPE_GRAY, 16}, true},
        {"gray-alpha16", {39, 58, PNG_COLOR_TYPE_GRAY_ALPHA, 16}, true},
        {"rgb16-trns", {64, 33, PNG_COLOR_TYPE_RGB, 16, false, true}, true},
        {"gray16-trns", {31, 30, PNG_COLOR_TYPE_GRAY, 16, false, true}, true},
        {"gray-trns", {32, 29, PNG_COLOR_TYPE_GRAY, 8, false, true}, true},
        {"palette-2bit-trns", {35, 17, PNG_COLOR_TYPE_PALETTE, 2, false, true}, true},
        {"rgb16-comment-after", {90, 60, PNG_COLOR_TYPE_RGB, 16, false, false, {}, false, {}, PNG_TEXT_COMPRESSION_NONE}, true},
        {"rgba-ztxt-after", {70, 50, PNG_COLOR_TYPE_RGBA, 8, false, false, {}, false, {}, PNG_TEXT_COMPRESSION_zTXt}, true},
        {"gray16-itxt-after", {70, 50, PNG_COLOR_TYPE_GRAY, 16, false, false, {}, false, {}, PNG_ITXT_COMPRESSION_NONE}, true},
        {"interlaced16", {61, 47, PNG_COLOR_TYPE_RGB, 16, true}, false},
        {"one-pixel", {1, 1, PNG_COLOR_TYPE_RGBA, 8}, true},
        {"exif-before", {40, 20, PNG_COLOR_TYPE_RGB, 8, false, false, exifOrientation(3)}, true},
        {"interlaced", {97, 89, PNG_COLOR_TYPE_RGBA, 8, true}, false},
        {"xmp-after", {50, 40, PNG_COLOR_TYPE_RGB, 8, false, false, {}, true}, false},
        {"exif-after", {50, 40, PNG_COLOR_TYPE_RGB, 8, false, false, {}, false, exifOrientation(3)}, false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto png = dir / (c.name + ".png");
        writePng(png, c.spec);
        EXPECT_EQ(streams(png), c.streamed);
        for (bool strip : {false, true}) {
            TempDir out;
            const auto jpeg = convertInto(png, SupportedFormat::jpeg, out.path(), 0.92, std::nullopt, strip);
            // value() throws if the reference decode failed, so every case here must decode.
            EXPECT_EQ(readFile(jpeg), wholePictureJpeg(png, strip).value()) << "strip " << strip;
        }
    }
}

TEST(PngToJpegStream, WhatNeedsTheWholePictureStillGetsIt) {
    TempDir dir, out;
    // A turn asked by the stored orientation is made on the pixels when the metadata goes.
    const auto turned = dir / "turned.png";
    // Orientation 6 on a 40×20 picture must come out 20×40 once stripping removes the tag that
    // would have turned it.
    writePng(turned, {40, 20, PNG_COLOR_TYPE_RGB, 8, false, false, exifOrientation(6)});
    auto jpeg = convertInto(turned, SupportedFormat::jpg, out.path(), 0.92, std::nullopt, true);
    auto props = imaging::ImageSource::open(jpeg)->properties();
    EXPECT_EQ(props.pixelWidth, 20);
    EXPECT_EQ(props.pixelHeight, 40);
    // A resize still resizes.
    const auto big = dir / "big.png";
    writePng(big, {200, 100, PNG_COLOR_TYPE_RGB, 8});
    // A maximum edge of 50 on a 200×100 picture gives a width of 50.
    jpeg = convertInto(big, SupportedFormat::jpeg, out.path(), 0.92, 50, false);
    EXPECT_EQ(imaging::ImageSource::open(jpeg)->properties().pixelWidth, 50);
}

TEST(PngToJpegStream, CutOrDamagedFilesFailOrDecodeAsBeforeAndLeaveNothingHalfDone) {
    TempDir dir;
    const auto whole = dir / "whole.png";
    writePng(whole, {300, 200, PNG_COLOR_TYPE_RGB, 8});
    const auto bytes = readFile(whole);

    // Cut short anywhere: refused, nothing written.
    for (size_t keep : {bytes.size() - 1, bytes.size() - 12, bytes.size() / 2, size_t(60)}) {
        SCOPED_TRACE(keep);
        const auto cut = dir / "cut.png";
        writeFile(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(keep)));
        TempDir out;
        EXPECT_FALSE(streams(cut));
        EXPECT_THROW(convertInto(cut, SupportedFormat::jpeg, out.path(), 0.92, std::nullopt, false), ConversionError);
        // A refused file must leave no partial JPEG behind.
        EXPECT_TRUE(std::filesystem::is_empty(out.path()));
    }

    // An ending that is not the usual empty IEND is taken as cut short, as before.
    auto oddEnding = std::vector<uint8_t>(bytes.begin(), bytes.end() - 12);
    oddEnding.insert(oddEnding.end(), {0, 0, 0, 4, 'I', 'E', 'N', 'D', 1, 2, 3, 4, 0, 0, 0, 0});
    const auto odd = dir / "odd.png";
    writeFile(odd, oddEnding);
    {
        TempDir out;
        EXPECT_FALSE(streams(odd));
        EXPECT_THROW(convertInto(odd, SupportedFormat::jpeg, out.path(), 0.92, std::nullopt, false), ConversionError);
        EXPECT_TRUE(std::filesystem::is_empty(out.path()));
    }

    // Damaged compressed data inside whole chunks: the stream gives up, and the whole-picture
    // path does exactly what it did.
    auto damaged = bytes;
    // Flips 64 bytes in the middle of the file, inside the compressed pixel data of this 300×200
    // picture, while the chunk lengths stay as written.
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) damaged[i] ^= 0x5A;
    const auto bad = dir / "bad.png";
    writeFile(bad, damaged);
    TempDir out;
    const auto expected = wholePictureJpeg(bad, false);
    // Either outcome is accepted, as long as the converter matches the whole-picture route: the
    // same bytes on success, and an empty output folder on failure.
    try {
        const auto jpeg = convertInto(bad, SupportedFormat::jpeg, out.path(), 0.92, std::nullopt, false);
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(readFile(jpeg), *expected);
    } catch (const ConversionError&) {
        EXPECT_FALSE(expected.has_value());
        EXPECT_TRUE(std::filesystem::is_empty(out.path()));
    }
}
