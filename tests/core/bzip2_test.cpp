/*
 * Tests the BZip2 wrapper: round trips and interchange with the bzip2 command-line tool,
 * concatenated streams, the corruption and size-limit messages, and behaviour when the library is
 * reported absent. It also checks a threaded encoder that must produce the tool's bytes exactly
 * and stay within its stated memory budget. Generators build inputs with runs of chosen lengths,
 * runs placed across block ends, and text mixed with noise. encodeInPieces feeds an encoder in
 * fixed-size writes, and blockCount counts block headers in the result. Several tests run bzip2
 * through the shell and need it installed.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/bzip2.h"
#include "core/byte_pipe.h"
#include "core/conversion_error.h"
#include "support/archive_test_util.h"
#include "support/test_support.h"

using calvoro::BZip2;
using calvoro::ConversionError;
using namespace calvoro::testing;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Runs of every length the library's run-length stage treats apart, so that block ends fall
// inside runs of each kind.
std::vector<uint8_t> runsOfEveryKind(size_t size, uint32_t seed) {
    // Length 1 appears three times so that single bytes are drawn most often. The other lengths
    // sit around 4 and 255, the bounds of the runs that bzip2's first stage codes as four bytes
    // plus a count.
    static constexpr size_t lengths[] = {1, 1, 1, 2, 3, 4, 5, 254, 255, 256, 257, 600, 5000};
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    while (out.size() < size) out.insert(out.end(), lengths[rng() % std::size(lengths)], static_cast<uint8_t>(rng() % 3 ? rng() : 'a'));
    // Cuts the last run so the result is exactly size bytes.
    out.resize(size);
    return out;
}

// Block after block, runs of each kind placed so that the block ends inside them or just at
// their ends: filler bytes, none repeating, up to a few counted bytes short of the block's limit,
// then the run.
std::vector<uint8_t> runsAcrossBlockEnds(int level, const std::vector<size_t>& runs, uint32_t seed) {
    // At level 1 the limit is 100000 - 19 = 99981. Each block's filler then stops 1 to 6 bytes
    // short of it, cycling with the block index, so the following run crosses the limit at a
    // different offset each time.
    const size_t limit = 100000 * static_cast<size_t>(level) - 19;
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    for (size_t block = 0; block < runs.size(); ++block) {
        const size_t filler = limit - 1 - block % 6;
        for (size_t i = 0; i < filler; ++i) {
            uint8_t b = static_cast<uint8_t>(rng() % 64 + 'A');
            // Any byte equal to the previous one is changed by flipping 0x40, so the filler never
            // forms a run and its counted size equals its length.
            if (!out.empty() && b == out.back()) b ^= 0x40;
            out.push_back(b);
        }
        // Flipping 0x20 makes the run differ from the last filler byte, and the trailing value ^
        // 0x01 ends it. Each run therefore has exactly the requested length.
        const uint8_t value = out.back() ^ 0x20;
        out.insert(out.end(), runs[block], value);
        out.push_back(value ^ 0x01);
    }
    return out;
}

std::vector<uint8_t> wordsAndNoise(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    while (out.size() < size) {
        // On average one word in eight is preceded by 3000 random bytes, which puts poorly
        // compressible stretches among text drawn from six letters.
        if (rng() % 8 == 0)
            for (int i = 0; i < 3000; ++i) out.push_back(static_cast<uint8_t>(rng()));
        for (uint32_t i = 0, n = 2 + rng() % 9; i < n; ++i) out.push_back(static_cast<uint8_t>('a' + rng() % 6));
        out.push_back(' ');
    }
    out.resize(size);
    return out;
}

// Writes data in slices of piece bytes, with the last slice shorter, and returns everything the
// sink collected after finish. A piece larger than data writes it all in one call.
std::vector<uint8_t> encodeInPieces(std::span<const uint8_t> data, int level, int threads, size_t piece) {
    std::vector<uint8_t> out;
    calvoro::VectorSink sink(out);
    auto encoder = BZip2::encoder(sink, level, {}, threads);
    for (size_t at = 0; at < data.size(); at += piece) encoder->write(data.subspan(at, std::min(piece, data.size() - at)));
    encoder->finish();
    return out;
}

// Block headers in a bzip2 stream: the 48-bit block magic at any bit offset.
size_t blockCount(const std::vector<uint8_t>& stream) {
    // 0x314159265359 is bzip2's block header magic. window keeps the last 48 bits read, taking
    // each byte's bits from most significant to least.
    constexpr uint64_t magic = 0x314159265359ULL, mask = (uint64_t{1} << 48) - 1;
    uint64_t window = 0;
    size_t count = 0;
    for (size_t bit = 0; bit < stream.size() * 8; ++bit) {
        window = ((window << 1) | ((stream[bit / 8] >> (7 - bit % 8)) & 1)) & mask;
        // Blocks are not byte-aligned, so the window slides bit by bit. The bit >= 47 check waits
        // until 48 real bits are in the window. A match inside compressed data would also count,
        // so callers use the result only as a lower bound.
        if (bit >= 47 && window == magic) ++count;
    }
    return count;
}

// Returns the payload of a corruptFile error and records a failure for any other kind. If nothing
// is thrown, it returns "(no error)" so the caller's comparison fails and shows why.
std::string corruptText(const std::function<void()>& f) {
    try {
        f();
    } catch (const ConversionError& e) {
        EXPECT_EQ(e.kind(), ConversionError::Kind::corruptFile);
        return e.payload();
    }
    return "(no error)";
}

}  // namespace

TEST(BZip2, RoundTripsAndPeersAgree) {
    std::mt19937 rng(7);
    std::vector<uint8_t> data(300000);
    // Every seventh byte is random and the rest follow a 13-letter cycle, so the data compresses,
    // but not trivially.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 7 == 0 ? rng() : 'a' + i % 13);
    auto packed = BZip2::compress(data, 9);
    EXPECT_TRUE(BZip2::isBZip2(packed));
    // The byte after "BZh" is the level digit.
    EXPECT_EQ(packed[3], '9');
    EXPECT_EQ(BZip2::decompress(packed, 1 << 30), data);
    EXPECT_EQ(BZip2::decompress(BZip2::compress(bytes("x"), 9), 100), bytes("x"));

    TempDir dir;
    writeFile(dir / "ours.bz2", packed);
    // bzip2 -t checks the integrity of our stream; the reverse direction decodes a file the tool
    // compressed at level 1.
    EXPECT_EQ(run("bzip2 -t " + shellQuote((dir / "ours.bz2").string())).status, 0);
    writeFile(dir / "plain", data);
    ASSERT_EQ(run("bzip2 -k -1 " + shellQuote((dir / "plain").string())).status, 0);
    EXPECT_EQ(BZip2::decompress(readFile(dir / "plain.bz2"), 1 << 30), data);
}

TEST(BZip2, ConcatenatedStreamsDecodeWhole) {
    auto a = BZip2::compress(bytes("first part, "), 9);
    auto b = BZip2::compress(bytes("second part"), 1);
    a.insert(a.end(), b.begin(), b.end());
    EXPECT_EQ(BZip2::decompress(a, 1000), bytes("first part, second part"));
}

TEST(BZip2, BadMagicDamageAndLimits) {
    EXPECT_EQ(corruptText([] { BZip2::decompress(bytes("BZh0xxxx"), 100); }), "Not a bzip2 stream (bad magic)");
    // A level digit of 0, a wrong third letter and a header cut to three bytes all count as bad
    // magic.
    EXPECT_EQ(corruptText([] { BZip2::decompress(bytes("BZx9xxxx"), 100); }), "Not a bzip2 stream (bad magic)");
    EXPECT_EQ(corruptText([] { BZip2::decompress(bytes("BZh"), 100); }), "Not a bzip2 stream (bad magic)");
    // A valid header followed by bytes that are not bzip2 data is reported as damage rather than
    // bad magic.
    auto garbage = corruptText([] { BZip2::decompress(bytes("BZh9 this is not compressed data at all"), 100); });
    EXPECT_EQ(garbage, "bzip2 data is damaged and can't be decompressed");

    auto packed = BZip2::compress(std::vector<uint8_t>(200000, 'z'), 9);
    auto truncated = std::vector<uint8_t>(packed.begin(), packed.begin() + packed.size() / 2);
    EXPECT_EQ(corruptText([&] { BZip2::decompress(truncated, 1 << 20); }), "bzip2 data is cut short before its end");
    // The message states the limit the caller passed: 1000 reads as 1 KB and 100000 as 100 KB. A
    // limit equal to the output size, 200000, succeeds.
    EXPECT_EQ(corruptText([&] { BZip2::decompress(packed, 1000); }), "bzip2 contents exceed the 1 KB limit");
    EXPECT_EQ(corruptText([&] { BZip2::decompress(packed, 100000); }), "bzip2 contents exceed the 100 KB limit");
    EXPECT_EQ(BZip2::decompress(packed, 200000).size(), 200000u);
    try {
        // Compressing empty input throws emptyOutput instead of returning a stream.
        BZip2::compress({}, 9);
        FAIL();
    } catch (const ConversionError& e) {
        EXPECT_EQ(e.kind(), ConversionError::Kind::emptyOutput);
    }
}

TEST(BZip2, AbsentLibraryIsUnsupportedFormat) {
    // The simulated absence must be undone at the end. The loop records failures with ADD_FAILURE
    // instead of returning, so control always reaches the reset.
    BZip2::simulateAbsenceForTesting(true);
    for (int op = 0; op < 2; ++op) {
        try {
            if (op == 0) BZip2::compress(bytes("x"), 9);
            else BZip2::decompress(bytes("BZh9xxxx"), 10);
            ADD_FAILURE();
        } catch (const ConversionError& e) {
            EXPECT_EQ(e.kind(), ConversionError::Kind::unsupportedFormat);
        }
    }
    BZip2::simulateAbsenceForTesting(false);
    EXPECT_TRUE(BZip2::isAvailable());
}

TEST(BZip2, ThreadedEncoderWritesTheToolsBytesWhateverTheThreads) {
    // The expected bytes come from the bzip2 tool, so the test cannot run without it.
    ASSERT_TRUE(peerInstalled("bzip2"));
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        int level;
    };
    std::vector<Case> cases;
    cases.push_back({"runs", runsOfEveryKind(2'500'000, 5), 1});
    cases.push_back({"runs across block ends, level 1", runsAcrossBlockEnds(1, {2, 4, 5, 255, 256, 600, 5000, 100000}, 3), 1});
    cases.push_back({"runs across block ends, level 9", runsAcrossBlockEnds(9, {4, 256, 5000, 100000}, 4), 9});
    cases.push_back({"text", wordsAndNoise(3'000'000, 6), 9});
    // 5 bytes of block hold 255 of input here: one block takes 5 MB at level 1.
    std::vector<uint8_t> zeros(12'000'000, 0);
    // At 5 MB per block, a single 1 at offset 7,000,000 falls inside the second block and breaks
    // its long run of zeros.
    zeros[7'000'000] = 1;
    cases.push_back({"zeros", std::move(zeros), 1});
    cases.push_back({"empty", {}, 9});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case's file is named by its index in cases.
        const fs::path file = dir / std::to_string(&c - cases.data());
        writeFile(file, c.data);
        const std::string path = shellQuote(file.string());
        ASSERT_EQ(run("bzip2 -c -" + std::to_string(c.level) + " < " + path + " > " + path + ".bz2").status, 0);
        const auto expected = readFile(file.string() + ".bz2");
        if (std::string(c.name).starts_with("runs across")) {
            // Checks that the generator produced at least as many blocks as it placed runs: 8 at
            // level 1 and 4 at level 9.
            EXPECT_GE(blockCount(expected), c.level == 1 ? 8u : 4u);
        }
        // The three calls pair 1 MiB writes with one thread, odd 7777-byte writes with three, and
        // the whole input in one write with eight. Every combination must equal the tool's bytes.
        EXPECT_EQ(encodeInPieces(c.data, c.level, 1, 1 << 20), expected);
        EXPECT_EQ(encodeInPieces(c.data, c.level, 3, 7777), expected);
        EXPECT_EQ(encodeInPieces(c.data, c.level, 8, c.data.size() + 1), expected);
    }
}

// Runs of zeros fill a block with 51 times its counted size: what is held stays within the
// budget the encoder states, the block being filled counted, on one thread and on eight.
TEST(BZip2, ThreadedEncoderKeepsWithinItsMemoryBudget) {
    // The address sanitizer keeps freed blocks in quarantine: resident memory is not what is held.
    if (calvoro::archive_testing::underAddressSanitizer) GTEST_SKIP() << "resident memory is the sanitizer's";
    // Written 100 times, this is about 105 MB of zeros. At 51 times a level-9 block's counted size
    // (about 45.9 MB per block), that makes two full blocks and part of a third.
    const std::vector<uint8_t> zeros(1 << 20, 0);
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        size_t written = 0;
        long long growth = calvoro::archive_testing::peakMemoryGrowth([&] {
            // The sink only counts bytes and keeps none, so the compressed output adds nothing to
            // the memory being measured.
            struct Counting final : calvoro::ByteSink {
                size_t& total;
                explicit Counting(size_t& t) : total(t) {}
                void write(std::span<const uint8_t> bytes) override { total += bytes.size(); }
            } sink(written);
            auto encoder = BZip2::encoder(sink, 9, {}, threads);
            // Two blocks and part of a third.
            for (int i = 0; i < 100; ++i) encoder->write(zeros);
            encoder->finish();
            return written > 0;
        });
        ASSERT_GE(growth, 0);
        // What the process itself needs beside: threads' stacks, the allocator's arenas.
        constexpr long long slack = 16LL << 20;
        EXPECT_LT(growth, static_cast<long long>(BZip2::encoderMemoryBudget(9, threads)) + slack);
    }
}
