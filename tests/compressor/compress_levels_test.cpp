/*
 * Checks the compression-level table and the pieces built on it: each level's names and encoding
 * parameters, how an estimate's saved share is rounded, how quality losses are smoothed to rise,
 * which format each source compresses to, and how compress and estimate refuse formats or files
 * they cannot handle. The table tests need no setup. Tests that ask about formats register the
 * imaging (and, for targets, media) capabilities first, because the answers depend on which
 * encoders this system has.
 */
#include <gtest/gtest.h>

#include "compressor/compressor.h"
#include "core/conversion_error.h"
#include "core/format_capabilities.h"
#include "engine/engine_test_support.h"
#include "platform/imaging/type_identifiers.h"
#include "platform/media/capabilities.h"
#include "support/test_support.h"

namespace calvoro {
namespace {

using testing::compressJob;
using testing::estimateJob;

// Each parallel array is indexed in allCases() order, so swapping two levels there breaks every
// row of this test. fromRawValue takes only the exact lowercase raw value: a label, a capital
// letter or a trailing space all give no level.
TEST(CompressionLevel, RawValuesLabelsAndParametersInOrder) {
    const auto& all = CompressionLevel::allCases();
    ASSERT_EQ(all.size(), 5u);
    const char* raws[] = {"maximum", "high", "balanced", "small", "tiny"};
    const char* labels[] = {"Maximum Quality", "High", "Balanced", "Small", "Smallest"};
    const double qualities[] = {0.95, 0.82, 0.65, 0.48, 0.34};
    const double factors[] = {0.85, 0.65, 0.45, 0.30, 0.20};
    const int64_t bitrates[] = {256000, 192000, 128000, 96000, 64000};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(all[i].rawValue(), raws[i]);
        EXPECT_EQ(all[i].id(), raws[i]);
        EXPECT_EQ(all[i].label(), labels[i]);
        EXPECT_DOUBLE_EQ(all[i].imageQuality(), qualities[i]);
        EXPECT_DOUBLE_EQ(all[i].videoBitrateFactor(), factors[i]);
        EXPECT_EQ(all[i].audioBitrate(), bitrates[i]);
        EXPECT_EQ(CompressionLevel::fromRawValue(raws[i]), all[i]);
    }
    EXPECT_EQ(CompressionLevel::fromRawValue("tiny")->label(), "Smallest");
    for (const char* bad : {"Tiny", "BALANCED", "Smallest", "", "medium", "tiny "})
        EXPECT_FALSE(CompressionLevel::fromRawValue(bad)) << bad;
}

TEST(CompressionEstimate, SavedPercentRoundsHalvesUpAndNeverShowsAHundred) {
    // Only the two sizes are set, so savedPercent() is driven by them alone. Worked: 995 of 1000
    // saves 0.5%, which rounds up to 1. 1 of 1000 saves 99.9%, yet 99 is expected, so the result
    // is held below 100. A zero or negative original gives 0 rather than a division.
    auto saved = [](int64_t size, int64_t original) {
        CompressionEstimate e;
        e.byteSize = size;
        e.originalSize = original;
        return e.savedPercent();
    };
    EXPECT_EQ(saved(1, 1000), 99);
    EXPECT_EQ(saved(0, 1000), 99);
    EXPECT_EQ(saved(995, 1000), 1);   // 0.5 goes up
    EXPECT_EQ(saved(996, 1000), 0);   // 0.4 goes down
    EXPECT_EQ(saved(250, 1000), 75);
    EXPECT_EQ(saved(1500, 1000), 0);  // a bigger result saves nothing, not a negative share
    EXPECT_EQ(saved(10, 0), 0);
    EXPECT_EQ(saved(10, -5), 0);
    CompressionEstimate e;
    e.level = CompressionLevel::small;
    EXPECT_EQ(e.id(), "small");
}

// In the several-level case the scored values 4, 3 and 2 are pooled to their mean 3, while the
// level without a score is skipped and keeps none.
TEST(CompressionEstimate, QualityLossesRiseLevelByLevelMovingEachAsLittleAsCan) {
    // Levels are assigned by position in allCases(), so a list may hold at most five losses.
    auto list = [](std::vector<std::optional<double>> losses) {
        std::vector<CompressionEstimate> estimates;
        for (size_t i = 0; i < losses.size(); ++i) {
            CompressionEstimate e;
            e.level = CompressionLevel::allCases()[i];
            e.qualityLoss = losses[i];
            estimates.push_back(e);
        }
        makeQualityLossesRise(estimates);
        std::vector<std::optional<double>> out;
        for (const auto& e : estimates) out.push_back(e.qualityLoss);
        return out;
    };
    using L = std::vector<std::optional<double>>;
    // Already rising: untouched.
    EXPECT_EQ(list({1.0, 2.0, 2.0, 5.0}), (L{1.0, 2.0, 2.0, 5.0}));
    // One dip of 1.5 points: both sides meet midway, 0.75 from where they were.
    EXPECT_EQ(list({1.0, 9.0, 7.5, 14.0}), (L{1.0, 8.25, 8.25, 14.0}));
    // A dip over several levels; a level without a score is passed over and stays without one.
    EXPECT_EQ(list({4.0, 3.0, std::nullopt, 2.0, 6.0}), (L{3.0, 3.0, std::nullopt, 3.0, 6.0}));
    EXPECT_EQ(list({}), L{});
}

// The expected target is computed from canEncode() at run time, so the test holds whether or not
// this system has HEIC, AVIF or JPEG 2000 encoders. Video in MP4, MOV or M4V keeps its container,
// AVI becomes MP4, and all listed audio becomes M4A.
TEST(CompressionTarget, FollowsTheEncodersOfThisSystem) {
    imaging::registerCapabilities();
    media::registerCapabilities();
    using F = SupportedFormat;
    const bool heic = imaging::canEncode(imaging::types::heic);
    for (F f : {F::png, F::tiff, F::bmp, F::psd, F::tga}) EXPECT_EQ(compressionTarget(f), heic ? F::heic : F::jpeg);
    EXPECT_EQ(compressionTarget(F::jpeg), F::jpeg);
    EXPECT_EQ(compressionTarget(F::jpg), F::jpeg);
    EXPECT_EQ(compressionTarget(F::heif), heic ? F::heic : F::jpeg);
    EXPECT_EQ(compressionTarget(F::avif), imaging::canEncode(imaging::types::avif) ? F::avif : F::jpeg);
    EXPECT_EQ(compressionTarget(F::jp2), imaging::canEncode(imaging::types::jpeg2000) ? F::jp2 : F::jpeg);
    for (F f : {F::mp4, F::mov, F::m4v}) EXPECT_EQ(compressionTarget(f), f);
    EXPECT_EQ(compressionTarget(F::avi), F::mp4);
    for (F f : {F::mp3, F::aac, F::m4a, F::wav, F::aiff, F::alac, F::flac}) EXPECT_EQ(compressionTarget(f), F::m4a);
    for (F f : {F::gif, F::webp, F::ico, F::pdf_image, F::svg, F::jxl, F::icns, F::raw, F::webm, F::pdf, F::zip, F::ttf, F::csv,
                F::srt, F::pdfPagePng, F::pdfPageJpeg, F::pdfSplit, F::extractAudio})
        EXPECT_FALSE(compressionTarget(f)) << f.rawValue();
}

// The case files are never created: the refusal comes from the format alone, before the file is
// read or an output name is reserved, which the still-empty out directory confirms.
TEST(Compress, FormatsWithoutATargetAreRefusedBeforeAnyNameIsTaken) {
    imaging::registerCapabilities();
    testing::TempDir dir;
    const auto src = dir / "in.gif";
    testing::writeFile(src, std::string("GIF89a"));
    const auto out = dir.path() / "out";
    std::filesystem::create_directory(out);
    struct Case {
        const char* file;
        SupportedFormat format;
        const char* name;
    };
    // A conversion to "compressed" that is not supported, in the words of every other refusal.
    for (const Case& c : {Case{"a.gif", SupportedFormat::gif, "GIF"}, Case{"a.webp", SupportedFormat::webp, "WebP"},
                          Case{"a.webm", SupportedFormat::webm, "WebM"}, Case{"a.zip", SupportedFormat::zip, "ZIP"},
                          Case{"a.txt", SupportedFormat::txt, "TXT"}}) {
        try {
            compressJob(dir / c.file, c.format, CompressionLevel::balanced, out);
            ADD_FAILURE() << c.file;
        } catch (const ConversionError& e) {
            EXPECT_EQ(e.kind(), ConversionError::Kind::unsupportedConversion);
            // The message names the source format by its display name, with "compressed" as the
            // target.
            EXPECT_EQ(std::string(e.what()), std::string("Converting ") + c.name + " \u2192 compressed is not supported.");
        }
        // Where compress throws, estimate returns an empty list instead of failing.
        EXPECT_TRUE(estimateJob(dir / c.file, c.format).empty());
    }
    EXPECT_TRUE(std::filesystem::is_empty(out));
}

// Both a missing file and one whose content is not what its extension says must throw. Only a
// message longer than ten characters is required, not any exact wording.
TEST(CompressionEstimates, MissingOrUnreadableFilesFailWithTheReason) {
    imaging::registerCapabilities();
    testing::TempDir dir;
    // Five thousand bytes of one letter give no valid header for either the image or the media
    // path.
    testing::writeFile(dir / "junk.jpg", std::string(5000, 'x'));
    testing::writeFile(dir / "junk.mp4", std::string(5000, 'x'));
    for (const auto& [file, format] : {std::pair{"missing.png", SupportedFormat::png}, std::pair{"missing.wav", SupportedFormat::wav},
                                       std::pair{"junk.jpg", SupportedFormat::jpeg}, std::pair{"junk.mp4", SupportedFormat::mp4}}) {
        try {
            estimateJob(dir / file, format);
            ADD_FAILURE() << file << " is estimated";
        } catch (const std::exception& e) {
            EXPECT_GT(std::string(e.what()).size(), 10u) << file << " fails without saying why";
        }
    }
}

}  // namespace
}  // namespace calvoro
