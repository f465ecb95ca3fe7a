/*
 * Tests FontConverter's WOFF reader and writer. woffFile writes a WOFF header and directory whose
 * offsets, stored lengths and original lengths come straight from the entries, so decodeWOFF can
 * be fed consistent, truncated or lying files and judged by its tables or by its corruptMessage
 * payload. The writer tests read encodeWOFF's output field by field and decode it again, requiring
 * the round trip to give the same sfnt bytes. The zlib and Adler-32 helpers are checked against
 * the compression codec's own decoder.
 */
#include <gtest/gtest.h>

#include "converters/font/byte_io.h"
#include "converters/font/font_converter.h"
#include "font_test_util.h"
#include "platform/compression/zlib_codec.h"

namespace calvoro {
namespace {

using namespace fonttest;
using SFNT = FontConverter::SFNT;

// stored is the block as it sits in the file, and origLength is what the directory claims; a
// stored block shorter than the claim is treated as zlib data, and an equal one as raw.
struct Entry {
    std::string tag;
    Bytes stored;
    uint32_t origLength;
    uint32_t checksum = 0;
};

// A WOFF file whose directory says what the entries say, stored blocks back to back.
Bytes woffFile(const std::vector<Entry>& entries, uint32_t flavor = FontConverter::tagTrueType) {
    Bytes b;
    put32(b, FontConverter::tagWOFF);
    put32(b, flavor);
    put32(b, 0);
    put16(b, uint32_t(entries.size()));
    // Resizing to 44 zero-fills the rest of the header after signature, flavor, a zero total
    // length and the count.
    b.resize(44, 0);
    // Blocks follow the directory of 20-byte entries back to back, with no alignment padding.
    uint32_t offset = 44 + 20 * uint32_t(entries.size());
    for (auto& e : entries) {
        put32(b, FontConverter::stringToTag(e.tag));
        put32(b, offset);
        put32(b, uint32_t(e.stored.size()));
        put32(b, e.origLength);
        put32(b, e.checksum);
        offset += uint32_t(e.stored.size());
    }
    for (auto& e : entries) b.insert(b.end(), e.stored.begin(), e.stored.end());
    return b;
}

Bytes zlibOf(const Bytes& data) { return FontConverter::zlibCompress(data); }

TEST(WoffReader, TablesAsStored) {
    // 300 identical bytes compress to well under 300, so this entry is stored compressed.
    const Bytes text(300, 'a');
    auto font = FontConverter::decodeWOFF(
        woffFile({{"name", zlibOf(text), 300, 11}, {"cmap", bytes({1, 2, 3}), 3, 12}}, 0x12345678));
    EXPECT_EQ(font.sfntVersion, 0x12345678u) << "any flavor is kept";
    ASSERT_EQ(font.tables.size(), 2u);
    EXPECT_EQ(FontConverter::tagToString(font.tables[0].tag), "name");
    EXPECT_EQ(font.tables[0].data, text);
    EXPECT_EQ(font.tables[0].checksum, 11u);
    EXPECT_EQ(font.tables[1].data, bytes({1, 2, 3}));
}

TEST(WoffReader, EqualLengthsMeanUncompressedEvenForZlibBytes) {
    // A zlib stream whose claimed length equals its stored size is kept byte for byte, not
    // inflated.
    auto z = zlibOf(Bytes(100, 0));
    auto font = FontConverter::decodeWOFF(woffFile({{"name", z, uint32_t(z.size())}}));
    EXPECT_EQ(font.tables[0].data, z);
}

TEST(WoffReader, FramingIsNotChecked) {
    const Bytes text(500, 'q');
    auto z = zlibOf(text);
    // The first zlib header byte is replaced and the last byte, part of the Adler-32 trailer, is
    // flipped; the text still decodes, so neither is checked.
    z[0] = 0x11;
    z.back() ^= 0xFF;
    EXPECT_EQ(FontConverter::decodeWOFF(woffFile({{"name", z, 500}})).tables[0].data, text);
}

TEST(WoffReader, DamagedTables) {
    // The wOF2 signature is not accepted by this reader.
    EXPECT_EQ(corruptMessage([] { FontConverter::decodeWOFF(bytes({'w', 'O', 'F', '2', 0, 0, 0, 0})); }),
              "Not a WOFF file (bad signature).");
    EXPECT_EQ(corruptMessage([] { FontConverter::decodeWOFF(woffFile({})); }), "WOFF contains no tables.");
    auto cut = woffFile({{"name", Bytes(10, 1), 10}});
    // Dropping the last byte leaves the only block one byte short.
    cut.resize(cut.size() - 1);
    EXPECT_EQ(corruptMessage([&] { FontConverter::decodeWOFF(cut); }), "WOFF table extends past end of file.");
    // At 50 bytes the file ends inside the first directory entry, which needs bytes 44 to 64.
    cut.resize(50);
    EXPECT_EQ(corruptMessage([&] { FontConverter::decodeWOFF(cut); }), "Unexpected end of font data.");
    // 6 stored bytes against a claim of 10 count as compressed, and 6 is refused as too short for
    // a zlib stream.
    EXPECT_EQ(corruptMessage([] { FontConverter::decodeWOFF(woffFile({{"name", Bytes(6, 1), 10}})); }),
              "WOFF table too short to be zlib data.");
    const auto emptyStream = bytes({0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});  // zlib of nothing
    // A claim of 0 bytes with a stored stream of 8 is refused as a decompression failure.
    EXPECT_EQ(corruptMessage([&] { FontConverter::decodeWOFF(woffFile({{"name", emptyStream, 0}})); }),
              "WOFF table failed to decompress.");
    EXPECT_EQ(corruptMessage([] { FontConverter::decodeWOFF(woffFile({{"name", Bytes(20, 0xFF), 40}})); }),
              "WOFF table failed to decompress.");
    // The stream inflates to 100 bytes, one fewer than the 101 claimed.
    EXPECT_EQ(corruptMessage([] { FontConverter::decodeWOFF(woffFile({{"name", zlibOf(Bytes(100, 7)), 101}})); }),
              "WOFF table decompressed to the wrong size.");
}

TEST(WoffReader, LongerStreamGivesItsHead) {
    Bytes data(4000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 / 13);
    // The stream holds 4,000 bytes, but only the first 1,000 claimed are kept, and the excess
    // raises no error.
    auto font = FontConverter::decodeWOFF(woffFile({{"name", zlibOf(data), 1000}}));
    EXPECT_EQ(font.tables[0].data, Bytes(data.begin(), data.begin() + 1000));
}

TEST(WoffReader, ClaimedSizesBeyondDeflateRatioAreRefusedBeforeAllocating) {
    // 100 bytes of file that claim a 4 GB table.
    auto bomb = woffFile({{"glyf", Bytes(36, 0x55), 0xFFFFFFF0}});
    ASSERT_LE(bomb.size(), 100u);
    EXPECT_EQ(corruptMessage([&] { FontConverter::decodeWOFF(bomb); }), "WOFF table decompressed to the wrong size.");
    // Entries that stay inside the ratio still have to fit the total, checked before any table is made:
    // here 3,000 entries share the same 100 kB.
    Bytes file;
    put32(file, FontConverter::tagWOFF);
    put32(file, FontConverter::tagTrueType);
    put32(file, 0);
    put16(file, 3000);
    file.resize(44, 0);
    // Every entry points at the same block right after the 3,000 × 20-byte directory.
    const uint32_t dataAt = 44 + 20 * 3000;
    for (int i = 0; i < 3000; ++i) {
        put32(file, FontConverter::stringToTag("glyf"));
        put32(file, dataAt);
        // Stored and original lengths are equal, so each entry is raw and in bounds; only the
        // total of 300,000,000 bytes breaks the bound.
        put32(file, 100000);
        put32(file, 100000);
        put32(file, 0);
    }
    file.resize(dataAt + 100000, 0);
    EXPECT_EQ(corruptMessage([&] { FontConverter::decodeWOFF(file); }), "Font data would take more than 256 MB once decoded.");
}

TEST(WoffWriter, Layout) {
    const Bytes text(1000, 'x');
    SFNT font(FontConverter::tagOTTO,
              {table("post", bytes({1, 2, 3}), 5), table("name", text, 6), table("OS/2", {}, 7), table("cmap", Bytes(9, 1), 8)});
    auto out = FontConverter::encodeWOFF(font);
    EXPECT_EQ(readU32(out, 0), FontConverter::tagWOFF);
    EXPECT_EQ(readU32(out, 4), FontConverter::tagOTTO);
    // The total-length field equals the file size, which is padded to a multiple of 4.
    EXPECT_EQ(readU32(out, 8), out.size());
    EXPECT_EQ(out.size() % 4, 0u);
    EXPECT_EQ(readU16(out, 12), 4);
    // totalSfntSize is what sfntData writes for the same font.
    EXPECT_EQ(readU32(out, 16), font.sfntData().size());
    EXPECT_EQ(readU16(out, 20), 1);
    // Bytes 22 to 43 hold the minor version and the metadata and private-data fields, all zero.
    for (size_t at = 22; at < 44; ++at) EXPECT_EQ(out[at], 0) << at;
    // Entries are sorted by tag bytes, so OS/2 (0x4F) comes before cmap (0x63).
    const char* order[] = {"OS/2", "cmap", "name", "post"};
    for (size_t i = 0; i < 4; ++i) {
        const size_t e = 44 + 20 * i;
        EXPECT_EQ(FontConverter::tagToString(readU32(out, e)), order[i]);
        EXPECT_EQ(readU32(out, e + 4) % 4, 0u);
    }
    // OS/2 is empty, cmap and post do not shrink: stored as they are; name is compressed.
    EXPECT_EQ(readU32(out, 44 + 8), 0u);
    EXPECT_EQ(readU32(out, 64 + 8), 9u);
    EXPECT_EQ(readU32(out, 64 + 12), 9u);
    EXPECT_LT(readU32(out, 84 + 8), 1000u);
    EXPECT_EQ(readU32(out, 84 + 12), 1000u);
    EXPECT_EQ(readU32(out, 84 + 16), 6u);
    const uint32_t nameAt = readU32(out, 84 + 4);
    // The name block opens with the zlib header bytes 78 9C.
    EXPECT_EQ(out[nameAt], 0x78);
    EXPECT_EQ(out[nameAt + 1], 0x9C);
    EXPECT_EQ(readU32(out, 104 + 8), 3u);

    auto back = FontConverter::decodeWOFF(out);
    ASSERT_EQ(back.tables.size(), 4u);
    EXPECT_EQ(back.tables[2].data, text);
    EXPECT_EQ(back.tables[2].checksum, 6u);
    // Decoding and rewriting gives the same sfnt bytes, so tags, data and checksums all survive
    // the round trip.
    EXPECT_EQ(back.sfntData(), font.sfntData());
}

TEST(WoffWriter, RefusesMoreTablesThanItsFieldsHold) {
    SFNT font;
    // 65,536 tables cannot be counted in the header's 16-bit table count.
    font.tables.resize(65536);
    EXPECT_EQ(limitMessage([&] { FontConverter::encodeWOFF(font); }), "Font has too many tables to be written.");
}

TEST(WoffTools, Zlib) {
    // For "abc", a = 1 + 97 + 98 + 99 = 295 = 0x127 and b = 98 + 196 + 295 = 589 = 0x24D.
    EXPECT_EQ(FontConverter::adler32(bytes({'a', 'b', 'c'})), 0x024D0127u);
    // Empty input leaves the starting value, a = 1 and b = 0.
    EXPECT_EQ(FontConverter::adler32({}), 1u);
    // Empty input compresses to no bytes at all, not to an empty stream.
    EXPECT_TRUE(FontConverter::zlibCompress({}).empty());
    const Bytes data(777, 'z');
    auto z = FontConverter::zlibCompress(data);
    // A complete zlib stream: the codec's checked decoder takes it.
    EXPECT_EQ(compression::ZlibCodec::decompress(z, 1000), data);
    // The stream's last four bytes are the big-endian Adler-32 of the data.
    EXPECT_EQ(readU32(z, z.size() - 4), FontConverter::adler32(data));
    EXPECT_EQ(FontConverter::zlibDecompress(z, 777), data);
}

}  // namespace
}  // namespace calvoro
