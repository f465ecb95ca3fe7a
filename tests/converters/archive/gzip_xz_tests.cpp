/*
 * Tests the gzip and xz codecs on their own. The cases cover the written gzip member byte by byte,
 * each header and trailer error message, and members and streams that the gzip and xz programs
 * concatenate. They also cover inclusive size caps and the streaming gzip decoder over a million
 * chained members. Results are checked against those programs run through the shell, and a test
 * fails outright when the program it needs is not installed.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "converters/archive/gzip_container.h"
#include "converters/archive/xz_codec.h"
#include "core/byte_pipe.h"
#include "core/conversion_error.h"
#include "platform/compression/stream_codecs.h"
#include "support/archive_test_util.h"

using namespace calvoro;
using namespace calvoro::archive_testing;
using calvoro::testing::TempDir;
namespace AC = calvoro::ArchiveConverter;
using calvoro::testing::peerInstalled;
using calvoro::testing::run;
using calvoro::testing::shellQuote;

namespace {

// Unlike the stream tests' helper, this one takes a number of lines; each line's number varies
// through i * 7919 % 1000.
std::vector<uint8_t> sampleText(size_t lines) {
    std::string s;
    for (size_t i = 0; i < lines; ++i) s += "line " + std::to_string(i * 7919 % 1000) + " of the sample\n";
    return bytesOf(s);
}

}  // namespace

TEST(Gzip, WrittenMembersAsPeersSeeThem) {
    auto data = sampleText(20000);
    auto gz = AC::compressGzip(data);
    // The written header is the plain 10 bytes: magic, deflate method, no flags, zero time, no
    // extra flags and 0xFF for the system.
    std::vector<uint8_t> head(gz.begin(), gz.begin() + 10);
    EXPECT_EQ(head, (std::vector<uint8_t>{0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 0xFF}));
    // The last 4 bytes hold the input length, little-endian.
    EXPECT_EQ(readUInt32Le(gz, gz.size() - 4), data.size());
    EXPECT_EQ(AC::decompressGzip(gz), data);
    ASSERT_TRUE(peerInstalled("gzip"));
    TempDir dir;
    calvoro::testing::writeFile(dir / "a.gz", gz);
    // gzip -t checks the member, and gzip -dc writes what it decodes to standard output.
    auto t = run("gzip -t " + shellQuote((dir / "a.gz").string()));
    EXPECT_EQ(t.status, 0) << t.output;
    EXPECT_EQ(bytesOf(run("gzip -dc " + shellQuote((dir / "a.gz").string())).output), data);
}

TEST(Gzip, HeaderChecks) {
    // Returns the error text from decompressing d.
    auto text = [](std::vector<uint8_t> d) { return errorText([&] { AC::decompressGzip(d); }); };
    // Nine bytes are one short of the fixed 10-byte header.
    EXPECT_EQ(text(std::vector<uint8_t>(9, 0x1F)), "File appears corrupt: GZIP data too short");
    // The second magic byte here is 0x8C, not 0x8B.
    EXPECT_EQ(text({0x1F, 0x8C, 8, 0, 0, 0, 0, 0, 0, 0xFF}), "File appears corrupt: Not a valid GZIP file");
    EXPECT_EQ(text({0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0xFF}), "File appears corrupt: GZIP no compressed data after header");
    // Flag 4 announces an extra field, whose two-byte length is cut off after one byte.
    EXPECT_EQ(text({0x1F, 0x8B, 8, 4, 0, 0, 0, 0, 0, 0xFF, 1}), "File appears corrupt: GZIP header truncated (FEXTRA)");
    // An extra length of 0xFFFF, far past the 10 bytes that follow it, is reported as no
    // compressed data rather than as a truncated extra field.
    EXPECT_EQ(text({0x1F, 0x8B, 8, 4, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
              "File appears corrupt: GZIP no compressed data after header");
    // Flag 8 announces a name, and 20 bytes with no NUL leave the name without an end.
    std::vector<uint8_t> noTerminator = {0x1F, 0x8B, 8, 8, 0, 0, 0, 0, 0, 0xFF};
    noTerminator.insert(noTerminator.end(), 20, 'n');
    EXPECT_EQ(text(noTerminator), "File appears corrupt: GZIP no compressed data after header");

    // A trailer that disagrees with the data is damage, not a detail.
    auto gz = AC::compressGzip(bytesOf("payload"));
    EXPECT_EQ(AC::decompressGzip(gz), bytesOf("payload"));
    auto badSum = gz, badLength = gz;
    // The trailer holds the CRC-32 at size - 8 and the length at size - 4; a flipped byte in each
    // gives its own message.
    badSum[gz.size() - 8] ^= 0xFF;
    badLength[gz.size() - 4] ^= 0x01;
    EXPECT_EQ(text(badSum), "File appears corrupt: GZIP checksum mismatch");
    EXPECT_EQ(text(badLength), "File appears corrupt: GZIP length mismatch");
    // Halving the member cuts into the deflate data, which fails before any trailer is checked.
    auto truncated = AC::compressGzip(sampleText(5000));
    truncated.resize(truncated.size() / 2);
    EXPECT_EQ(text(truncated), "File appears corrupt: Cannot decompress data");
}

TEST(Gzip, PeerFilesMultipleMembersAndLimit) {
    ASSERT_TRUE(peerInstalled("gzip"));
    TempDir dir;
    auto a = sampleText(3000), b = randomBytes(70000, 5);
    calvoro::testing::writeFile(dir / "a", a);
    calvoro::testing::writeFile(dir / "b", b);
    // gzip's own members carry a file name (FNAME); two of them concatenated make one file.
    auto r = run("cd " + shellQuote(dir.path().string()) + " && gzip -k -9 a b && cat a.gz b.gz > ab.gz && : | gzip -c > empty.gz");
    ASSERT_EQ(r.status, 0) << r.output;
    auto whole = a;
    whole.insert(whole.end(), b.begin(), b.end());
    EXPECT_EQ(AC::decompressGzip(calvoro::testing::readFile(dir / "ab.gz")), whole);
    EXPECT_TRUE(AC::decompressGzip(calvoro::testing::readFile(dir / "empty.gz")).empty());

    // whole is larger than 50000 bytes, so that cap stops it; a cap equal to whole's size passes,
    // so the cap is inclusive.
    EXPECT_EQ(errorText([&] { AC::decompressGzip(calvoro::testing::readFile(dir / "ab.gz"), 50000); }),
              "File appears corrupt: gzip contents exceed the 50 KB limit");
    EXPECT_EQ(AC::decompressGzip(calvoro::testing::readFile(dir / "ab.gz"), static_cast<int64_t>(whole.size())), whole);
}

// Members follow one another in a chain: a million of them, empty but the last, are read in turn
// by the streaming decoder the converter unpacks with.
TEST(Gzip, AMillionMembersAreReadInTurn) {
    auto member = [](const std::string& text) {
        // compressBound covers the deflate data, and 32 more bytes make room for the gzip header
        // and trailer.
        std::vector<uint8_t> out(compressBound(static_cast<uLong>(text.size())) + 32);
        z_stream z{};
        // Window bits of 31 are 15 plus 16, which tells zlib to write a gzip wrapper instead of a
        // zlib one.
        deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        z.avail_in = static_cast<uInt>(text.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    };
    // Every empty member has the same bytes, so one copy is appended a million times before the
    // single member that holds text.
    const auto empty = member("");
    std::vector<uint8_t> chain;
    chain.reserve(empty.size() * 1'000'000 + 64);
    for (int i = 0; i < 1'000'000; ++i) chain.insert(chain.end(), empty.begin(), empty.end());
    const auto last = member("the end");
    chain.insert(chain.end(), last.begin(), last.end());
    SpanSource source(chain);
    auto decoder = compression::gzipDecoder(source);
    // A 64-byte buffer is ample for 'the end'; readFully returns how many bytes it filled, and the
    // vector is cut to that count.
    std::vector<uint8_t> read(64);
    read.resize(decoder->readFully(read));
    EXPECT_EQ(read, bytesOf("the end"));
}

TEST(Gzip, TarDetection) {
    // With 'ustar' at offset 257 but only 262 bytes, the check fails; one more byte makes it pass,
    // so it needs more than 262 bytes of input.
    std::vector<uint8_t> d(262, 0);
    std::memcpy(d.data() + 257, "ustar", 5);
    EXPECT_FALSE(AC::isTarArchive(d));
    d.push_back('!');
    EXPECT_TRUE(AC::isTarArchive(d));
}

TEST(XZ, MagicRoundTripAndPeers) {
    EXPECT_EQ(errorText([] { XZCodec::decompress(std::vector<uint8_t>{0xFD, 0x37, 0x7A, 0x58, 0x5A}, 1000); }),
              "File appears corrupt: Not an xz stream (bad magic)");
    // The same five bytes followed by a zero byte are taken as a stream cut short rather than as
    // bad magic.
    EXPECT_EQ(errorText([] { XZCodec::decompress(std::vector<uint8_t>{0xFD, 0x37, 0x7A, 0x58, 0x5A, 0}, 1000); }),
              "File appears corrupt: xz data is cut short before its end");
    // Compressing nothing is an empty-output error, not an empty stream.
    EXPECT_EQ(errorText([] { XZCodec::compress({}); }, ConversionError::Kind::emptyOutput), "Conversion produced an empty file.");

    auto data = sampleText(20000);
    auto xz = XZCodec::compress(data);
    EXPECT_TRUE(XZCodec::isXZ(xz));
    EXPECT_EQ(XZCodec::decompress(xz, 1 << 30), data);
    // The cap is inclusive; one byte less is refused.
    EXPECT_EQ(XZCodec::decompress(xz, static_cast<int64_t>(data.size())), data);
    // One byte under the data's size is refused, whatever the message.
    EXPECT_FALSE(errorText([&] { XZCodec::decompress(xz, static_cast<int64_t>(data.size()) - 1); }).empty());
    EXPECT_EQ(errorText([&] { XZCodec::decompress(xz, 100000); }), "File appears corrupt: xz contents exceed the 100 KB limit");
    // A single byte decodes under a cap of only 100.
    auto small = XZCodec::compress(bytesOf("x"));
    EXPECT_EQ(XZCodec::decompress(small, 100), bytesOf("x"));

    ASSERT_TRUE(peerInstalled("xz"));
    TempDir dir;
    calvoro::testing::writeFile(dir / "a.xz", xz);
    auto t = run("xz -t " + shellQuote((dir / "a.xz").string()));
    EXPECT_EQ(t.status, 0) << t.output;
    // Two streams one after another decode whole.
    calvoro::testing::writeFile(dir / "b", sampleText(10));
    ASSERT_EQ(run("cd " + shellQuote(dir.path().string()) + " && xz -k b && cat a.xz b.xz > ab.xz").status, 0);
    auto both = data;
    auto tail = sampleText(10);
    both.insert(both.end(), tail.begin(), tail.end());
    EXPECT_EQ(XZCodec::decompress(calvoro::testing::readFile(dir / "ab.xz"), 1 << 30), both);
    // A single stream that loses its last 10 bytes is reported as cut short.
    auto truncated = xz;
    truncated.resize(truncated.size() - 10);
    EXPECT_EQ(errorText([&] { XZCodec::decompress(truncated, 1 << 30); }), "File appears corrupt: xz data is cut short before its end");
}
