// JPEG to PNG streamed row by row: the same bytes as the whole-picture path for every kind of
// JPEG, and what needs the whole picture, or fails, goes that way as it always did.

#include <cstdio>
#include <cstdlib>
#include <optional>

#include <jpeglib.h>
#include <lcms2.h>

#include <gtest/gtest.h>

#include "core/conversion_error.h"
#include "image_fixtures.h"
#include "platform/imaging/image_ops.h"
#include "platform/imaging/jpeg_transcode.h"

using namespace calvoro;
using namespace calvoro::testing;
namespace types = calvoro::imaging::types;

namespace {

// One generated JPEG: its size, a colour space that fixes the channel count, an optional ICC
// profile to embed, and an orientation.
struct JpegSpec {
    int width, height;
    J_COLOR_SPACE space;  // JCS_GRAYSCALE, JCS_RGB or JCS_CMYK
    std::vector<uint8_t> icc;
    int orientation = 0;  // an Exif block with it when not 0
};

// Builds an ICC profile with Little CMS and returns its serialised bytes: a D50 grey profile with
// gamma 1.8, or an RGB profile with gamma 2.2 on the primaries below.
std::vector<uint8_t> profile(bool gray) {
    cmsHPROFILE p = nullptr;
    if (gray) {
        cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.8);
        p = cmsCreateGrayProfile(cmsD50_xyY(), curve);
        cmsFreeToneCurve(curve);
    } else {
        // Not sRGB, so that a conversion would show.
        cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
        cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
        // The one curve serves all three channels.
        cmsToneCurve* curves[3] = {curve, curve, curve};
        p = cmsCreateRGBProfile(cmsD50_xyY(), &primaries, curves);
        cmsFreeToneCurve(curve);
    }
    cmsUInt32Number size = 0;
    // The first save, with a null buffer, only reports the size needed; the second fills a vector
    // of exactly that size.
    cmsSaveProfileToMem(p, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(p, bytes.data(), &size);
    cmsCloseProfile(p);
    return bytes;
}

// Noise over gradients, written by libjpeg itself.
std::vector<uint8_t> writeJpeg(const JpegSpec& spec) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    // This is libjpeg's standard error manager, whose fatal errors exit the process rather than
    // throw.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and grows buffer itself; size holds the final length once compression
    // finishes.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    // One channel for grey, three for RGB, and four otherwise, which here means CMYK.
    const int channels = spec.space == JCS_GRAYSCALE ? 1 : spec.space == JCS_RGB ? 3 : 4;
    cinfo.image_width = spec.width;
    cinfo.image_height = spec.height;
    cinfo.input_components = channels;
    cinfo.in_color_space = spec.space;
    // jpeg_set_defaults reads in_color_space to choose the stored colour space, so it must come
    // after the fields above.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // Markers may only be written after jpeg_start_compress and before the first scanline, so the
    // Exif APP1 block and the ICC profile go here.
    if (spec.orientation) {
        std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
        const std::vector<uint8_t> exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
                                           static_cast<uint8_t>(spec.orientation), 0, 0, 0, 0, 0, 0, 0};
        app1.insert(app1.end(), exif.begin(), exif.end());
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
    }
    if (!spec.icc.empty()) jpeg_write_icc_profile(&cinfo, spec.icc.data(), static_cast<unsigned>(spec.icc.size()));
    std::vector<uint8_t> row(static_cast<size_t>(spec.width) * channels);
    // A fixed seed gives the same bytes for the same spec on every run.
    uint32_t seed = 77;
    while (cinfo.next_scanline < cinfo.image_height) {
        const unsigned y = cinfo.next_scanline;
        for (size_t i = 0; i < row.size(); ++i) {
            seed = seed * 1103515245u + 12345u;
            // A gradient across and down the picture plus the top four bits of a linear
            // congruential generator (0 to 15) as noise, wrapping at 256. For example, byte 10 of
            // row 5 is 30 + 10 + noise.
            row[i] = static_cast<uint8_t>(i * 3 + y * 2 + (seed >> 28));
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    // The bytes are copied out first; the buffer jpeg_mem_dest allocated is then released with
    // free.
    std::vector<uint8_t> bytes(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return bytes;
}

// Today's whole-picture way: the decoded picture turned upright, written with all it carries.
std::optional<std::vector<uint8_t>> wholePicturePng(const std::filesystem::path& jpeg, bool strip) {
    // This is the reference that the streamed output must match byte for byte.
    auto source = imaging::ImageSource::open(jpeg);
    imaging::RgbaImage image;
    try {
        image = source->decodeFirstFrame();
    } catch (const ConversionError&) {
        // A file the decoder refuses has no reference; callers read nullopt as "the conversion
        // must fail too".
        return std::nullopt;
    }
    image = imaging::applyOrientation(std::move(image), source->properties().metadata.orientation);
    imaging::EncodeOptions options;
    // Stripping copies no source metadata and also excludes GPS and XMP.
    if (strip) options.excludeGPS = options.excludeXMP = true;
    else options.metadata = source->properties().metadata;
    // The pixels are already upright, so orientation 1 is written; otherwise a reader would turn
    // them a second time.
    options.metadata.orientation = 1;
    return imaging::encodeImage(image, types::png, options);
}

bool streams(const std::filesystem::path& jpeg) {
    auto source = imaging::ImageSource::open(jpeg);
    // Default options and a sink that drops every byte: only the transcoder's own yes or no is
    // reported.
    return imaging::transcodeJPEGToPNG(*source, [](const imaging::ImageProperties&) { return imaging::EncodeOptions{}; },
                                       [](const uint8_t*, size_t) {});
}

// Whether the converter takes the file row by row.
bool converterStreams(const std::filesystem::path& jpeg, bool strip, std::optional<int> maxEdge = std::nullopt) {
    auto source = imaging::ImageSource::open(jpeg);
    bool asked = false;
    return imaging::transcodeJPEGToPNG(
               *source,
               [&](const imaging::ImageProperties& props) {
                   // The options callback must be asked at most once. The result is true only if
                   // the transcode succeeded and the converter's streamedOptions was actually
                   // consulted.
                   EXPECT_FALSE(asked);
                   asked = true;
                   return ImageConverter::streamedOptions(props, types::png, 0.92, maxEdge, strip);
               },
               [](const uint8_t*, size_t) {}) &&
           asked;
}

std::filesystem::path convertToPng(const std::filesystem::path& jpeg, const std::filesystem::path& out, bool strip,
                                   std::optional<int> maxEdge = std::nullopt) {
    return convertInto(jpeg, SupportedFormat::png, out, 0.92, maxEdge, strip);
}

}  // namespace

TEST(JpegToPngStream, EveryKindOfJpegGivesTheBytesOfTheWholePicturePath) {
    struct Case {
        std::string name;
        JpegSpec spec;
        bool streamed;
    };
    // Each case gives a name, a spec, and whether the converter is expected to stream it.
    const std::vector<Case> cases = {
        // Past the ring of rows between the threads, and over a megabyte of rows: several strips.
        {"rgb", {701, 613, JCS_RGB, {}}, true},
        {"gray", {99, 301, JCS_GRAYSCALE, {}}, true},
        {"cmyk", {130, 77, JCS_CMYK, {}}, true},
        {"rgb-profile", {257, 131, JCS_RGB, profile(false)}, true},
        {"gray-profile", {300, 250, JCS_GRAYSCALE, profile(true)}, true},  // over a block of the conversion
        {"orientation-1", {45, 23, JCS_RGB, {}, 1}, true},
        {"one-pixel", {1, 1, JCS_RGB, {}}, true},
        // PNG holds no orientation: the pixels are turned, over the whole picture.
        {"orientation-6", {40, 20, JCS_RGB, {}, 6}, false},
        {"orientation-3", {40, 20, JCS_RGB, profile(false), 3}, false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto jpeg = dir / (c.name + ".jpg");
        writeFile(jpeg, writeJpeg(c.spec));
        EXPECT_TRUE(streams(jpeg));  // the stream itself takes any JPEG that ends whole
        // Each JPEG is converted twice, keeping and stripping metadata, each time into a fresh
        // output folder.
        for (bool strip : {false, true}) {
            TempDir out;
            const auto png = convertToPng(jpeg, out.path(), strip);
            // .value() fails the test if the reference path refused a file that should decode.
            EXPECT_EQ(readFile(png), wholePicturePng(jpeg, strip).value()) << "strip " << strip;
            EXPECT_EQ(converterStreams(jpeg, strip), c.streamed);
            // Exactly one file must remain: the PNG, with no temporary beside it.
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), {}), 1);
        }
    }
    // The turned picture comes out upright.
    TempDir out;
    const auto turned = convertToPng(dir / "orientation-6.jpg", out.path(), false);
    // The 40×20 picture with orientation 6 is turned a quarter, so its width becomes 20.
    EXPECT_EQ(imaging::ImageSource::open(turned)->properties().pixelWidth, 20);
}

TEST(JpegToPngStream, OnlyTurnsTheTargetCannotCarryNeedTheWholePicture) {
    // streamedOptions decides from the properties alone, so no file is needed here.
    imaging::ImageProperties props;
    props.pixelWidth = 300;
    props.pixelHeight = 200;
    props.metadata.orientation = 6;
    props.metadata.exif = {1, 2, 3};
    // A JPEG keeps the orientation in its metadata unless that goes.
    EXPECT_TRUE(ImageConverter::streamedOptions(props, types::jpeg, 0.9, std::nullopt, false).has_value());
    EXPECT_FALSE(ImageConverter::streamedOptions(props, types::jpeg, 0.9, std::nullopt, true).has_value());
    // A PNG target with orientation 6 gives no options, which sends the picture down the
    // whole-picture path.
    EXPECT_FALSE(ImageConverter::streamedOptions(props, types::png, 0.9, std::nullopt, false).has_value());
    props.metadata.orientation = 1;
    // A maximum edge of 300 equals the longer edge, so no resize is needed and the options carry
    // the source Exif and quality; 299 would need a resize and gives none.
    const auto options = ImageConverter::streamedOptions(props, types::png, 0.9, 300, false);
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(options->metadata.exif, props.metadata.exif);
    EXPECT_EQ(options->quality, 0.9);
    EXPECT_FALSE(ImageConverter::streamedOptions(props, types::png, 0.9, 299, false).has_value());
    // Stripping still allows streaming, but it empties the Exif and excludes GPS and XMP.
    const auto stripped = ImageConverter::streamedOptions(props, types::png, 0.9, std::nullopt, true);
    ASSERT_TRUE(stripped.has_value());
    EXPECT_TRUE(stripped->metadata.exif.empty());
    EXPECT_TRUE(stripped->excludeGPS && stripped->excludeXMP);
}

TEST(JpegToPngStream, WhatNeedsTheWholePictureStillGetsIt) {
    TempDir dir, out;
    const auto jpeg = dir / "big.jpg";
    writeFile(jpeg, writeJpeg({200, 100, JCS_RGB, {}}));
    // A resize still resizes; an edge the picture already fits in streams.
    EXPECT_EQ(imaging::ImageSource::open(convertToPng(jpeg, out.path(), false, 50))->properties().pixelWidth, 50);
    EXPECT_FALSE(converterStreams(jpeg, false, 50));
    // 400 is beyond the longer edge of 200, so the streamed bytes must equal the reference.
    const auto fits = convertToPng(jpeg, out.path(), false, 400);
    EXPECT_TRUE(converterStreams(jpeg, false, 400));
    EXPECT_EQ(readFile(fits), wholePicturePng(jpeg, false).value());
}

TEST(JpegToPngStream, CutOrDamagedFilesFailOrDecodeAsBeforeAndLeaveNothingHalfDone) {
    TempDir dir;
    const auto bytes = writeJpeg({300, 200, JCS_RGB, {}});

    // Cut short: not streamed, refused as a cut file, nothing written.
    for (size_t keep : {bytes.size() - 1, bytes.size() / 2}) {
        SCOPED_TRACE(keep);
        const auto cut = dir / "cut.jpg";
        // Dropping one byte cuts into the closing end-of-image marker; keeping half the file loses
        // most of the rest.
        writeFile(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(keep)));
        TempDir out;
        EXPECT_FALSE(streams(cut));
        EXPECT_THROW(convertToPng(cut, out.path(), false), ConversionError);
        EXPECT_TRUE(std::filesystem::is_empty(out.path()));
    }

    // Damaged scan data: whatever the whole-picture path does, the same, and no temporary left.
    auto damaged = bytes;
    // Overwrites 64 bytes from the middle of the file with 0xFF.
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) damaged[i] = 0xFF;
    const auto bad = dir / "bad.jpg";
    writeFile(bad, damaged);
    TempDir out;
    const auto expected = wholePicturePng(bad, false);
    // Either outcome passes if the converter agrees with the reference. If the decoder accepts the
    // file, the PNG must match byte for byte. If it refuses, a ConversionError must be thrown and
    // the folder left empty.
    try {
        const auto png = convertToPng(bad, out.path(), false);
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(readFile(png), *expected);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), {}), 1);
    } catch (const ConversionError&) {
        EXPECT_FALSE(expected.has_value());
        EXPECT_TRUE(std::filesystem::is_empty(out.path()));
    }
}

TEST(JpegIntoEncoder, WebPAndTheHeifFamilyGetTheBytesOfTheWholePicturePath) {
    TempDir dir;
    // Odd sizes: the last band of rows and the chroma planes are cut short.
    const std::vector<std::pair<std::string, JpegSpec>> pictures = {
        {"rgb-profile", {131, 77, JCS_RGB, profile(false), 1}},
        {"gray-profile", {40, 35, JCS_GRAYSCALE, profile(true)}},
        {"cmyk", {33, 18, JCS_CMYK, {}}},
    };
    // Any target this build cannot encode is skipped by the canEncode check below.
    const std::vector<std::string> targets = {types::webp, types::avif, types::heic};
    for (const auto& [name, spec] : pictures) {
        const auto jpeg = dir / (name + ".jpg");
        writeFile(jpeg, writeJpeg(spec));
        for (const auto& type : targets) {
            SCOPED_TRACE(name + " as " + type);
            if (!imaging::canEncode(type)) continue;
            const auto source = imaging::ImageSource::open(jpeg);
            // HEIC uses 0.85 and the others 0.92; the reference below uses the same values.
            const double quality = type == types::heic ? 0.85 : 0.92;
            // The reference gives WebP only the Exif and the HEIF family the whole metadata.
            const bool wholeMetadata = type != types::webp;
            imaging::ImageProperties seen;
            // The callback records the properties the transcoder reports and answers with the
            // converter's options; a value in rows means the picture went into the encoder row by
            // row.
            const auto rows = imaging::transcodeJPEGIntoEncoder(*source, type, [&](const imaging::ImageProperties& props) {
                seen = props;
                return ImageConverter::streamedOptions(props, type, quality, std::nullopt, false);
            });
            ASSERT_TRUE(rows.has_value());

            // The whole-picture way: the same options, the decoded picture handed over whole.
            const auto whole = imaging::ImageSource::open(jpeg);
            const imaging::RgbaImage image = whole->decodeFirstFrame();
            imaging::EncodeOptions options;
            options.quality = quality;
            if (wholeMetadata) options.metadata = whole->properties().metadata;
            else options.metadata.exif = whole->properties().metadata.exif;
            // The profile the stream read must be the one the decoder attached to the picture.
            EXPECT_EQ(seen.metadata.iccProfile, image.iccProfile);
            EXPECT_TRUE(*rows == imaging::encodeImage(image, type, options));
        }
    }
    // A lossless WebP and a picture to turn go the whole-picture way.
    const auto jpeg = dir / "rgb-profile.jpg";
    const auto source = imaging::ImageSource::open(jpeg);
    // A callback asking for quality 1.0 makes transcodeJPEGIntoEncoder return nothing.
    EXPECT_FALSE(imaging::transcodeJPEGIntoEncoder(*source, types::webp, [](const imaging::ImageProperties&) {
                     imaging::EncodeOptions lossless;
                     lossless.quality = 1.0;
                     return lossless;
                 }).has_value());
    const auto turned = dir / "turned.jpg";
    writeFile(turned, writeJpeg({40, 20, JCS_RGB, {}, 6}));
    TempDir out;
    // Orientation 6 on 40×20 must come out of the converter as WebP 20 pixels wide, that is,
    // turned.
    const auto webp = convertInto(turned, SupportedFormat::webp, out.path(), 0.92, std::nullopt, false);
    EXPECT_EQ(imaging::ImageSource::open(webp)->properties().pixelWidth, 20);
}
