// The converter's entry: files in, files out, one log entry per success.
#include <gtest/gtest.h>

#include "converters/font/font_converter.h"
#include "core/conversion_logger.h"
#include "core/output_name_registry.h"
#include "font_test_util.h"
#include "support/output_paths.h"
#include "support/test_support.h"

namespace calvoro {
namespace {

using namespace fonttest;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// A small TrueType-flavoured font of the given number of tables.
Bytes smallFont(int tables, uint32_t version = FontConverter::tagTrueType) {
    // Tables are tagged t10, t11 and so on, table i holding 20+i bytes of value i, so each one
    // differs in length and content. With tables = 3 that is 20 bytes of 0, 21 bytes of 1 and 22
    // bytes of 2.
    FontConverter::SFNT font;
    font.sfntVersion = version;
    for (int i = 0; i < tables; ++i) font.tables.push_back(table("t" + std::to_string(10 + i), Bytes(20 + i, uint8_t(i))));
    return font.sfntData();
}

// The converter with its output in outDir, named as the engine names it.
std::filesystem::path convertInto(const std::filesystem::path& source, SupportedFormat from, SupportedFormat to,
                                  const std::filesystem::path& outDir) {
    // The path comes from the source's stem and the target format: DejaVuSans.ttf to WOFF2 in out
    // gives out/DejaVuSans.woff2, as the first test checks.
    return FontConverter::convert(source, from, to, testing::freeOutputPath(outDir, source, to));
}

// Sorted names only, so comparisons do not depend on the order in which the directory is listed.
std::vector<std::filesystem::path> filesIn(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    for (auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path().filename());
    std::sort(files.begin(), files.end());
    return files;
}

// The logger is shared by the whole process, so it is cleared before each test; otherwise one
// test's entries would be counted in the next. Each test also gets a fresh temporary folder with
// an empty out inside it.
class FontConvert : public ::testing::Test {
protected:
    void SetUp() override {
        ConversionLogger::shared().clear();
        std::filesystem::create_directories(dir / "out");
    }
    TempDir dir;
};

TEST_F(FontConvert, EveryPairOfFontFormatsRoundTrips) {
    ASSERT_TRUE(std::filesystem::exists(dejaVu)) << dejaVu << " is not installed (scripts/setup installs it)";
    const auto original = readFile(dejaVu);
    writeFile(dir / "DejaVuSans.ttf", original);
    // Each step reads the previous step's output, so the four conversions go ttf to woff2 to woff
    // to otf and back to ttf, and every container is both written and read.
    auto woff2 = convertInto(dir / "DejaVuSans.ttf", SupportedFormat::ttf, SupportedFormat::woff2, dir / "out");
    EXPECT_EQ(woff2, dir / "out" / "DejaVuSans.woff2");
    auto woff = convertInto(woff2, SupportedFormat::woff2, SupportedFormat::woff, dir / "out");
    auto otf = convertInto(woff, SupportedFormat::woff, SupportedFormat::otf, dir / "out");
    auto ttf = convertInto(otf, SupportedFormat::otf, SupportedFormat::ttf, dir / "out");
    EXPECT_EQ(ttf, dir / "out" / "DejaVuSans.ttf");
    EXPECT_EQ(readFile(dir / "DejaVuSans.ttf"), original) << "the source is never changed";

    const FontConverter::SFNT source(original), back(readFile(ttf));
    EXPECT_EQ(back.sfntVersion, source.sfntVersion);
    ASSERT_EQ(back.tables.size(), source.tables.size());
    for (const auto* t : FontConverter::sortedTables(source)) {
        // WOFF2 stores glyf and loca in a transformed form, and rebuilding them need not give the
        // same bytes; every other table must come back byte for byte.
        if (t->tag == FontConverter::stringToTag("glyf") || t->tag == FontConverter::stringToTag("loca")) continue;
        auto it = std::find_if(back.tables.begin(), back.tables.end(), [t](const auto& b) { return b.tag == t->tag; });
        ASSERT_NE(it, back.tables.end());
        EXPECT_EQ(it->data, t->data) << FontConverter::tagToString(t->tag);
    }

    auto entries = ConversionLogger::shared().entries();
    // One success entry per conversion, four in all, in the order they ran. Each names the same
    // table count and TrueType outlines, because each step kept every table.
    ASSERT_EQ(entries.size(), 4u);
    const std::string message = "Font: " + std::to_string(source.tables.size()) + " tables, TrueType";
    for (const auto& e : entries) {
        EXPECT_EQ(e.level, ConversionLogger::Level::success);
        EXPECT_EQ(e.category, "Font");
        EXPECT_EQ(e.message, message);
    }
    EXPECT_EQ(entries[0].detail, "DejaVuSans.woff2");
    EXPECT_EQ(entries[3].detail, "DejaVuSans.ttf");
}

// Some fonts list a table twice (Baskervald lists DSIG twice): each target holds the first of
// them once, and the browsers' sanitiser takes every target, whatever the source's container.
TEST_F(FontConvert, ATableListedTwiceIsWrittenOnceToEveryTarget) {
    ASSERT_TRUE(std::filesystem::exists(dejaVu)) << dejaVu << " is not installed (scripts/setup installs it)";
    ASSERT_TRUE(testing::peerInstalled("ots-sanitize"));
    FontConverter::SFNT twice(readFile(dejaVu));
    // The two DSIG tables differ in length, 8 bytes and 12, so the one that is kept can be told
    // apart.
    const Bytes first = bytes({0, 0, 0, 1, 0, 0, 0, 0});
    twice.tables.push_back(table("DSIG", first));
    twice.tables.push_back(table("DSIG", bytes({0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0})));
    const auto sfnt = twice.sfntData();
    writeFile(dir / "twice.ttf", sfnt);
    writeFile(dir / "twice.woff", FontConverter::encodeWOFF(twice));
    const std::pair<std::string, SupportedFormat> sources[] = {{"twice.ttf", SupportedFormat::ttf}, {"twice.woff", SupportedFormat::woff}};
    const SupportedFormat targets[] = {SupportedFormat::ttf, SupportedFormat::otf, SupportedFormat::woff, SupportedFormat::woff2};
    const uint32_t dsig = FontConverter::stringToTag("DSIG");
    // Two source containers times four targets makes eight conversions, each checked by the
    // external sanitiser and read back.
    for (const auto& [name, from] : sources) {
        for (SupportedFormat to : targets) {
            SCOPED_TRACE(name + " to " + std::string(to.displayName()));
            const auto out = dir / "out" / std::filesystem::path(name).stem();
            std::filesystem::create_directories(out);
            const auto written = convertInto(dir / name, from, to, out);
            auto r = testing::run("ots-sanitize " + testing::shellQuote(written.string()));
            EXPECT_EQ(r.status, 0) << r.output;
            const auto data = readFile(written);
            // Each output is decoded by the container it was written as.
            const auto back = to == SupportedFormat::woff2 ? FontConverter::decodeWOFF2(data)
                              : to == SupportedFormat::woff ? FontConverter::decodeWOFF(data)
                                                            : FontConverter::SFNT(data);
            EXPECT_EQ(std::count_if(back.tables.begin(), back.tables.end(), [&](const auto& t) { return t.tag == dsig; }), 1);
            // Only the duplicate goes: the count is one less than the list that was written.
            EXPECT_EQ(back.tables.size(), twice.tables.size() - 1);
        }
    }
    // Read straight from the file, the first of the two is the one kept.
    const FontConverter::SFNT read(sfnt);
    const auto kept = std::find_if(read.tables.begin(), read.tables.end(), [&](const auto& t) { return t.tag == dsig; });
    ASSERT_NE(kept, read.tables.end());
    EXPECT_EQ(kept->data, first);
}

TEST_F(FontConvert, CffOutlinesAreNamedInTheLog) {
    // An OTTO version marks CFF outlines, and the converter keeps it in the WOFF header and
    // reports it in the log as OTF/CFF.
    writeFile(dir / "a.otf", smallFont(3, FontConverter::tagOTTO));
    auto out = convertInto(dir / "a.otf", SupportedFormat::otf, SupportedFormat::woff, dir / "out");
    EXPECT_EQ(FontConverter::decodeWOFF(readFile(out)).sfntVersion, FontConverter::tagOTTO);
    auto entries = ConversionLogger::shared().entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "Font: 3 tables, OTF/CFF");
    EXPECT_EQ(entries[0].detail, "a.woff");
}

TEST_F(FontConvert, TtfToOtfRewritesTheContainerOnly) {
    const auto source = smallFont(14);
    writeFile(dir / "f.ttf", source);
    auto out = convertInto(dir / "f.ttf", SupportedFormat::ttf, SupportedFormat::otf, dir / "out");
    EXPECT_EQ(out.filename(), "f.otf");
    // TrueType outlines need no change for an .otf name, so the bytes are identical and only the
    // extension changes.
    EXPECT_EQ(readFile(out), source);
    EXPECT_EQ(ConversionLogger::shared().entries().at(0).message, "Font: 14 tables, TrueType");
}

TEST_F(FontConvert, FormatComesFromTheJobNotTheBytes) {
    // The file holds WOFF bytes under a .ttf name with a TTF job, so it is read as a bare sfnt and
    // refused; its contents do not decide the format.
    writeFile(dir / "f.ttf", FontConverter::encodeWOFF(FontConverter::SFNT(smallFont(2))));
    EXPECT_EQ(corruptMessage([&] {
                  convertInto(dir / "f.ttf", SupportedFormat::ttf, SupportedFormat::woff2, dir / "out");
              }),
              "Not a recognised font container.");
}

TEST_F(FontConvert, FailureWritesNothingLogsNothingAndKeepsTheName) {
    // Five bytes open with the TrueType version 0x00010000 but stop long before the 12-byte sfnt
    // header is complete.
    writeFile(dir / "bad.ttf", bytes({0x00, 0x01, 0x00, 0x00, 0x00}));
    // A caller writing into a shared folder takes its names from the registry.
    auto taken = [&] { return OutputNameRegistry::reserve(dir / "out", "bad", "woff"); };
    try {
        FontConverter::convert(dir / "bad.ttf", SupportedFormat::ttf, SupportedFormat::woff, taken());
        FAIL() << "no error";
    } catch (const ConversionError& e) {
        EXPECT_STREQ(e.what(), "File appears corrupt: Unexpected end of font data.");
    }
    EXPECT_TRUE(filesIn(dir / "out").empty());
    EXPECT_TRUE(ConversionLogger::shared().entries().empty());

    writeFile(dir / "bad.ttf", smallFont(1));
    auto out = FontConverter::convert(dir / "bad.ttf", SupportedFormat::ttf, SupportedFormat::woff, taken());
    EXPECT_EQ(out.filename(), "bad (1).woff");
}

TEST_F(FontConvert, NonFontFormatsAreRefused) {
    writeFile(dir / "f.ttf", smallFont(1));
    try {
        // Both formats are valid, but this pair has no path; the error carries their display
        // names, TTF and PNG.
        convertInto(dir / "f.ttf", SupportedFormat::ttf, SupportedFormat::png, dir / "out");
        FAIL() << "no error";
    } catch (const ConversionError& e) {
        EXPECT_EQ(e.kind(), ConversionError::Kind::unsupportedConversion);
        EXPECT_EQ(e.payload(), "TTF");
        EXPECT_EQ(e.secondPayload(), "PNG");
    }
    try {
        // The source format is not a font format, so the conversion is refused even though woff is
        // a font target.
        convertInto(dir / "f.ttf", SupportedFormat::zip, SupportedFormat::woff, dir / "out");
        FAIL() << "no error";
    } catch (const ConversionError& e) {
        EXPECT_EQ(e.kind(), ConversionError::Kind::unsupportedConversion);
    }
    EXPECT_TRUE(filesIn(dir / "out").empty());
}

TEST_F(FontConvert, MissingSourceIsAFileError) {
    // A missing source surfaces as the standard filesystem error, not wrapped in a
    // ConversionError.
    EXPECT_THROW(convertInto(dir / "none.ttf", SupportedFormat::ttf, SupportedFormat::woff, dir / "out"),
                 std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace calvoro
