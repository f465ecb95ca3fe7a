/*
 * Tests the archive converter end to end: sources made by installed peer tools or built byte by
 * byte go through AC::convert, and each result is checked by those peers and by Python's tarfile
 * and zipfile. Each test works inside a TempDir, and most also hold a PrivateTemp, so any file the
 * converter leaves in the system temporary folder fails the test. Failures are judged by the error
 * text or kind that errorText and refusalText return, by the converter's log entries through
 * logged, and by the output folder staying empty. Cancellation is driven by a std::stop_source,
 * either from a sink that sees the encoder's output or from a second thread.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "converters/archive/archive_converter.h"
#include "core/bzip2.h"
#include "core/conversion_logger.h"
#include "core/text_util.h"
#include "platform/compression/lzma_codec.h"
#include "platform/compression/stream_codecs.h"
#include "support/archive_test_util.h"
#include "support/output_paths.h"

using namespace calvoro;
using namespace calvoro::archive_testing;
using calvoro::testing::peerInstalled;
using calvoro::testing::run;
using calvoro::testing::shellQuote;
using calvoro::testing::TempDir;
namespace fs = std::filesystem;
namespace AC = calvoro::ArchiveConverter;

namespace {

// The converter with its output in outDir, named as the engine names it.
fs::path convertInto(const fs::path& source, SupportedFormat from, SupportedFormat to, const fs::path& outDir,
                     const CancellationToken& cancellation = {}) {
    // freeOutputPath picks the name the engine would pick, so a second conversion of one source
    // gets " (1)" before the extension instead of overwriting the first.
    return AC::convert(source, from, to, calvoro::testing::freeOutputPath(outDir, source, to), cancellation);
}

// Points the system temporary folder at a private one for the test, so that leftovers show.
class PrivateTemp {
public:
    // Remembers whether TMPDIR was set at all, not just its value, so the destructor can unset it
    // rather than set it to an empty string.
    PrivateTemp() {
        const char* old = std::getenv("TMPDIR");
        if (old) old_ = old;
        had_ = old != nullptr;
        // dir_ is declared before the other members, so it already exists here when its path is
        // used.
        fs::create_directories(dir_.path() / "tmp");
        setenv("TMPDIR", (dir_.path() / "tmp").c_str(), 1);
    }
    // Runs before the member TempDir is destroyed, so TMPDIR points back to the old folder before
    // the private one is removed.
    ~PrivateTemp() {
        if (had_)
            setenv("TMPDIR", old_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    // True when nothing the code under test created in the temporary folder is still there.
    bool empty() const { return fs::is_empty(dir_.path() / "tmp"); }

private:
    TempDir dir_;
    std::string old_;
    bool had_ = false;
};

// Covers the cases a converter can lose: dot files at several depths, a nested folder, names with
// bytes above ASCII, an empty file and an empty folder. The random file is 1 MiB plus 4321 bytes,
// 1052897 in all, which leaves 225 bytes over a whole number of 512-byte blocks, so tar padding is
// exercised.
void makeTree(const fs::path& root) {
    using calvoro::testing::writeFile;
    writeFile(root / "top.txt", std::string("top level\n"));
    writeFile(root / ".gitignore", std::string("*.o\n"));
    writeFile(root / "src" / ".htaccess", std::string("Deny from all\n"));
    writeFile(root / "src" / "lib" / "code.c", std::string(20000, 'c'));
    writeFile(root / "m\xC3\xBCsik" / "\xE6\x97\xA5\xE6\x9C\xAC.txt", std::string("non-ascii"));
    writeFile(root / "data" / "large.bin", randomBytes((1 << 20) + 4321, 42));
    writeFile(root / "data" / "empty", std::string());
    fs::create_directories(root / "empty-dir");
}

// One source archive for the round trip; bsdtarFlags are passed to bsdtar when it creates the file
// from the tree.
struct PeerArchive {
    SupportedFormat format;
    std::string fileName;
    std::string bsdtarFlags;
};

const std::vector<PeerArchive> kPeerSources = {
    {SupportedFormat::zip, "tree.zip", "--format zip"},
    {SupportedFormat::tar, "tree.tar", "--format ustar"},
    {SupportedFormat::gzip, "tree.tar.gz", "--format ustar -z"},
    {SupportedFormat::xz, "tree.tar.xz", "--format ustar -J"},
    {SupportedFormat::bz2, "tree.tar.bz2", "--format ustar -j"},
};

// A compressed tar is checked twice: the peer first tests the stream on its own, then tar lists
// the archive inside it. Any other format returns "false", which makes the check fail.
std::string checkCommand(SupportedFormat f, const fs::path& p) {
    std::string q = shellQuote(p.string());
    switch (f) {
        case SupportedFormat::zip: return "unzip -t " + q;
        case SupportedFormat::tar: return "tar -tf " + q;
        case SupportedFormat::gzip: return "gzip -t " + q + " && tar -tzf " + q;
        case SupportedFormat::xz: return "xz -t " + q + " && tar -tJf " + q;
        case SupportedFormat::bz2: return "bzip2 -t " + q + " && tar -tjf " + q;
        default: return "false";
    }
}

// Python's tarfile reads the archive (any compression) and compares every member with the tree.
bool pythonReadsBack(const fs::path& archive, const fs::path& tree, const fs::path& scratch) {
    // The script opens the archive with tarfile, whatever its compression, compares each regular
    // member with the same path under the tree, and finally asserts that the count of members
    // matches the count of files in the tree, so a dropped file also fails.
    calvoro::testing::writeFile(scratch / "read.py", std::string(R"(import os, sys, tarfile
seen = 0
with tarfile.open(sys.argv[1]) as archive:
    for member in archive:
        if member.isfile():
            with open(os.path.join(sys.argv[2], member.name), 'rb') as original:
                assert archive.extractfile(member).read() == original.read(), member.name
            seen += 1
assert seen == sum(len(files) for _, _, files in os.walk(sys.argv[2])), seen
)"));
    // The script takes the archive as its first argument and the tree as its second.
    auto result = run("python3 " + shellQuote((scratch / "read.py").string()) + " " + shellQuote(archive.string()) + " " +
                      shellQuote(tree.string()));
    EXPECT_EQ(result.status, 0) << result.output;
    return result.status == 0;
}

// The folders of a ZIP or a tar (any compression) that hold nothing, as Python reads them.
const char* const kEmptyFolders = R"(
import sys, tarfile, zipfile
if zipfile.is_zipfile(sys.argv[1]):
    names = [(n.rstrip('/'), n.endswith('/')) for n in zipfile.ZipFile(sys.argv[1]).namelist()]
else:
    names = [(m.name.rstrip('/'), m.isdir()) for m in tarfile.open(sys.argv[1])]
folders = [n for n, isdir in names if isdir]
print(''.join(f + '/\n' for f in folders if not any(o.startswith(f + '/') for o, _ in names)), end='')
)";

// Matches only entries in the "Archive" category whose message is exactly equal; a message that
// merely contains the text is not enough.
bool logged(const std::string& message) {
    for (const auto& e : ConversionLogger::shared().entries())
        if (e.category == "Archive" && e.message == message) return true;
    return false;
}

}  // namespace

// Each peer must be installed, because the sources are made by bsdtar and the results are checked
// by the others.
TEST(ArchivePipeline, EveryOfferedPairRoundTripsThroughPeers) {
    for (const char* tool : {"bsdtar", "unzip", "gzip", "xz", "bzip2", "tar"})
        ASSERT_TRUE(peerInstalled(tool));
    TempDir dir;
    PrivateTemp temp;
    fs::path tree = dir / "tree";
    makeTree(tree);
    auto expected = treeContents(tree);

    for (const auto& source : kPeerSources) {
        fs::path src = dir / source.fileName;
        // The tree is added as "." so that member names are relative and unpacking recreates the
        // tree directly under the target folder.
        auto made = run("bsdtar " + source.bsdtarFlags + " -cf " + shellQuote(src.string()) + " -C " + shellQuote(tree.string()) + " .");
        ASSERT_EQ(made.status, 0) << made.output;
        auto targets = source.format.possibleConversions();
        // Expects the four other formats as targets. Without bzip2 a target is dropped, leaving
        // three, but a bz2 source's four others never included bz2 in the first place, so it keeps
        // four.
        EXPECT_EQ(targets.size(), BZip2::isAvailable() ? 4u : (source.format == SupportedFormat::bz2 ? 4u : 3u));
        for (SupportedFormat target : targets) {
            SCOPED_TRACE(source.fileName + " -> " + target.rawValue());
            fs::path outDir = dir / ("out-" + source.format.rawValue() + "-" + target.rawValue());
            fs::create_directories(outDir);
            fs::path out = convertInto(src, source.format, target, outDir);
            EXPECT_EQ(out.filename().string(), deletingPathExtension(source.fileName) + "." + target.fileExtension());
            auto check = run(checkCommand(target, out));
            EXPECT_EQ(check.status, 0) << check.output;
            fs::path unpacked = outDir / "unpacked";
            fs::create_directories(unpacked);
            auto x = run("bsdtar -xf " + shellQuote(out.string()) + " -C " + shellQuote(unpacked.string()));
            ASSERT_EQ(x.status, 0) << x.output;
            // treeContents of the unpacked copy must equal the original tree, so any lost, renamed
            // or changed file fails the test.
            EXPECT_EQ(treeContents(unpacked), expected);
            // The empty folder is kept, as Python's readers list it.
            EXPECT_TRUE(fs::is_directory(unpacked / "empty-dir"));
            // Only "empty-dir/" may be listed: "data/empty" is a file, and every other folder
            // holds something.
            EXPECT_EQ(calvoro::testing::pythonOutput(kEmptyFolders, out), "empty-dir/\n");
        }
    }
    // The log records the pair in display names, joined by an arrow.
    EXPECT_TRUE(logged("Archive: ZIP \u2192 TAR"));
    EXPECT_TRUE(temp.empty());
}

TEST(ArchivePipeline, SingleFilePayloadsAndNames) {
    ASSERT_TRUE(peerInstalled("gzip"));
    ASSERT_TRUE(peerInstalled("xz"));
    TempDir dir;
    calvoro::testing::writeFile(dir / "notes.txt", std::string("just some notes\n"));
    ASSERT_EQ(run("cd " + shellQuote(dir.path().string()) + " && gzip -k notes.txt && xz -k notes.txt").status, 0);
    fs::path out = convertInto(dir / "notes.txt.gz", SupportedFormat::gzip, SupportedFormat::zip, dir.path());
    // The payload's name is the source name without its ".gz", and the zip gets that name plus
    // ".zip".
    EXPECT_EQ(out.filename(), "notes.txt.zip");
    auto members = zip::readZIP(calvoro::testing::readFile(out));
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].name, "notes.txt");
    EXPECT_EQ(members[0].data, bytesOf("just some notes\n"));

    // A plain .xz becomes a tar holding the one file; a second run picks the next free name.
    fs::path tar1 = convertInto(dir / "notes.txt.xz", SupportedFormat::xz, SupportedFormat::tar, dir.path());
    fs::path tar2 = convertInto(dir / "notes.txt.xz", SupportedFormat::xz, SupportedFormat::tar, dir.path());
    EXPECT_EQ(tar1.filename(), "notes.txt.tar");
    EXPECT_EQ(tar2.filename(), "notes.txt (1).tar");
    auto listing = run("tar -tf " + shellQuote(tar1.string()));
    EXPECT_EQ(listing.output, "notes.txt\n");

    // Two bzip2 streams one after the other are one payload, not just the first.
    if (BZip2::isAvailable()) {
        ASSERT_TRUE(peerInstalled("bzip2"));
        // The second printf is piped to bzip2 and appended with >>, so log.bz2 holds two complete
        // streams, one after the other.
        ASSERT_EQ(run("cd " + shellQuote(dir.path().string()) +
                      " && printf 'first part\n' | bzip2 > log.bz2 && printf 'second part\n' | bzip2 >> log.bz2").status, 0);
        fs::path zip = convertInto(dir / "log.bz2", SupportedFormat::bz2, SupportedFormat::zip, dir.path());
        auto parts = zip::readZIP(calvoro::testing::readFile(zip));
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(parts[0].name, "log");
        EXPECT_EQ(parts[0].data, bytesOf("first part\nsecond part\n"));
    }
}

TEST(ArchivePipeline, FailuresLeaveNothingBehind) {
    TempDir dir;
    PrivateTemp temp;
    fs::path outDir = dir / "out";
    fs::create_directories(outDir);

    // Nothing at all comes out of the reader.
    calvoro::testing::writeFile(dir / "none.tar", std::vector<uint8_t>(1024, 0));
    errorText([&] { convertInto(dir / "none.tar", SupportedFormat::tar, SupportedFormat::zip, outDir); },
              ConversionError::Kind::emptyOutput);
    EXPECT_TRUE(logged("Extraction produced no files"));

    // A symbolic link is refused after the other files were unpacked.
    ASSERT_TRUE(peerInstalled("tar"));
    // tar keeps the link as a link, so the source holds one regular file and one symbolic link
    // beside it.
    ASSERT_EQ(run("cd " + shellQuote(dir.path().string()) + " && mkdir l && echo x > l/f && ln -s f l/link && tar -cf l.tar l").status, 0);
    auto text = refusalText([&] { convertInto(dir / "l.tar", SupportedFormat::tar, SupportedFormat::zip, outDir); });
    EXPECT_NE(text.find("1 symlink(s) or special file(s) (l/link)"), std::string::npos) << text;

    // A target outside the archive formats is refused after unpacking.
    calvoro::testing::writeFile(dir / "ok.zip", zip::writeZIP({{"a.txt", bytesOf("a"), zip::ZipMethod::deflate}}));
    // Both directions are refused with unsupportedConversion; the message names the side that is
    // not an archive format.
    EXPECT_EQ(errorText([&] { convertInto(dir / "ok.zip", SupportedFormat::zip, SupportedFormat::png, outDir); },
                        ConversionError::Kind::unsupportedConversion),
              "Converting extracted \u2192 PNG is not supported.");
    EXPECT_EQ(errorText([&] { convertInto(dir / "ok.zip", SupportedFormat::png, SupportedFormat::zip, outDir); },
                        ConversionError::Kind::unsupportedConversion),
              "Converting PNG \u2192 extracted is not supported.");

    // Garbage and truncated sources; a tar that ends inside its only header is damaged, not empty.
    calvoro::testing::writeFile(dir / "junk.tar.gz", randomBytes(5000, 11));
    EXPECT_EQ(errorText([&] { convertInto(dir / "junk.tar.gz", SupportedFormat::gzip, SupportedFormat::zip, outDir); },
                        ConversionError::Kind::corruptFile),
              "File appears corrupt: Not a valid GZIP file");
    auto good = calvoro::testing::readFile(dir / "ok.zip");
    // Only the first half of a valid zip is kept, so its central directory at the end is missing.
    calvoro::testing::writeFile(dir / "cut.zip", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2));
    errorText([&] { convertInto(dir / "cut.zip", SupportedFormat::zip, SupportedFormat::tar, outDir); }, ConversionError::Kind::corruptFile);
    auto cutHeader = tarHeader("a.txt", '0', octal(5));
    // The header is cut to 300 bytes, so the file ends inside the one header; the expected message
    // calls it damaged, not empty.
    cutHeader.resize(300);
    calvoro::testing::writeFile(dir / "cut.tar", cutHeader);
    EXPECT_EQ(errorText([&] { convertInto(dir / "cut.tar", SupportedFormat::tar, SupportedFormat::zip, outDir); }),
              "File appears corrupt: TAR archive is cut short inside a member's header");

    // Missing source.
    EXPECT_EQ(errorText([&] { convertInto(dir / "missing.zip", SupportedFormat::zip, SupportedFormat::tar, outDir); },
                        ConversionError::Kind::fileAccessDenied),
              "Cannot access file at missing.zip. Try re-adding the file.");
    // A missing source is reported as an access problem and logged, rather than treated as a
    // corrupt file.
    EXPECT_TRUE(logged("File not readable"));

    // Every failure above wrote into the same outDir, and none of them may leave anything in it.
    EXPECT_TRUE(fs::is_empty(outDir));
    EXPECT_TRUE(temp.empty());
}

TEST(ArchivePipeline, SourceSizeLimit) {
    TempDir dir;
    fs::path big = dir / "big.tar";
    {
        // A sparse file: one byte over the limit costs no disk space.
        calvoro::testing::writeFile(big, std::string());
        // truncate extends the empty file without writing data. The error is the size refusal, not
        // a read failure, so the size must be judged before any content is read.
        ASSERT_EQ(truncate(big.c_str(), AC::archiveSizeLimit + 1), 0);
    }
    EXPECT_EQ(errorText([&] { convertInto(big, SupportedFormat::tar, SupportedFormat::zip, dir.path()); },
                        ConversionError::Kind::corruptFile),
              "File appears corrupt: Archive is too large to process (max 2 GB)");
    EXPECT_TRUE(logged("Archive too large (2.15 GB)"));
}

TEST(ArchivePipeline, ThreadedBodiesReadBackThroughEveryReader) {
    for (const char* tool : {"bsdtar", "xz", "bzip2", "python3"})
        ASSERT_TRUE(peerInstalled(tool));
    TempDir dir;
    fs::path tree = dir / "tree";
    // Over one xz block and many bzip2 blocks, with long runs and noise among the text.
    std::string text;
    // i * 7919 % 100003 varies the numbers from line to line, so the text holds no exact period
    // that would make it trivial to compress. Lines are added until the text reaches 800,000
    // characters.
    for (int i = 0; text.size() < 800'000; ++i) text += "entry " + std::to_string(i * 7919 % 100003) + " of the text files\n";
    // Each copy starts with its own digit, so the eight text files are not byte-for-byte
    // identical.
    for (int i = 0; i < 8; ++i) calvoro::testing::writeFile(tree / "text" / ("part-" + std::to_string(i) + ".txt"), std::to_string(i) + text);
    calvoro::testing::writeFile(tree / "bin" / "noise.bin", randomBytes(1'500'000, 8));
    calvoro::testing::writeFile(tree / "bin" / "zeros", std::string(3'000'000, '\0'));
    calvoro::testing::writeFile(tree / "empty", std::string());
    calvoro::testing::writeFile(dir / "tree.tar", AC::createTARData(tree));
    // The tar must be larger than one xz encoder block, so the xz output has more than one block
    // for the readers to join.
    ASSERT_GT(fs::file_size(dir / "tree.tar"), calvoro::compression::LzmaCodec::encoderBlockSize);
    const auto expected = treeContents(tree);

    std::vector<SupportedFormat> targets = {SupportedFormat::xz};
    if (BZip2::isAvailable()) targets.push_back(SupportedFormat::bz2);
    for (SupportedFormat target : targets) {
        SCOPED_TRACE(target.displayName());
        fs::path outDir = dir / ("out-" + target.rawValue());
        fs::create_directories(outDir / "unpacked");
        fs::path out = convertInto(dir / "tree.tar", SupportedFormat::tar, target, outDir);
        auto check = run(checkCommand(target, out));
        EXPECT_EQ(check.status, 0) << check.output;
        auto x = run("bsdtar -xf " + shellQuote(out.string()) + " -C " + shellQuote((outDir / "unpacked").string()));
        ASSERT_EQ(x.status, 0) << x.output;
        EXPECT_EQ(treeContents(outDir / "unpacked"), expected);
        // Python's tarfile is a separate reader from bsdtar, so the multi-block output is decoded
        // twice, by two different implementations.
        pythonReadsBack(out, tree, outDir);
    }
}

namespace {

// Asks to stop when the encoder first gives anything out: the writer has then passed the one
// entry's header, and only a look at the token inside its body can stop it.
class StopOnFirstOutput final : public ByteSink {
public:
    // Holds the caller's stop_source by reference, so it must outlive the sink.
    explicit StopOnFirstOutput(std::stop_source& stop) : stop_(stop) {}
    void write(std::span<const uint8_t> bytes) override {
        received += bytes.size();
        // Called on every write; asking a second time changes nothing, and received keeps counting
        // what the encoder sent after the stop.
        stop_.request_stop();
    }
    size_t received = 0;

private:
    std::stop_source& stop_;
};

}  // namespace

TEST(ArchivePipeline, CancellingMidBodyLeavesNothing) {
    TempDir dir;
    PrivateTemp temp;
    // One entry of several blocks on every thread: before, nothing looked at the token inside it.
    calvoro::testing::writeFile(dir / "tree" / "one.bin", randomBytes(64 << 20, 21));
    calvoro::testing::writeFile(dir / "one.tar", AC::createTARData(dir / "tree"));

    std::vector<SupportedFormat> targets = {SupportedFormat::xz};
    if (BZip2::isAvailable()) targets.push_back(SupportedFormat::bz2);
    for (SupportedFormat target : targets) {
        SCOPED_TRACE(target.displayName());
        {
            // The packing convert does, stopped from inside the entry.
            std::stop_source stop;
            const CancellationToken token(stop.get_token());
            StopOnFirstOutput sink(stop);
            // Builds the same encoder the converter uses for the target, so writeTAR is tested
            // directly, without a source to unpack.
            auto encoder = target == SupportedFormat::xz ? compression::xzEncoder(sink, token) : BZip2::encoder(sink, 9, token);
            EXPECT_THROW(AC::writeTAR(dir / "tree", *encoder, token), CancellationError);
            EXPECT_TRUE(stop.stop_requested());
            // Fewer output bytes than the entry's size show that the writer stopped inside the
            // entry's body, not after it.
            EXPECT_LT(sink.received, size_t{64} << 20) << "the whole entry was compressed";
        }
        // A stop once the output is open leaves neither it nor the unpacked files.
        fs::path outDir = dir / ("out-" + target.rawValue());
        fs::create_directories(outDir);
        std::stop_source stop;
        std::atomic<bool> returned{false};
        std::thread canceller([&] {
            while (!returned && fs::is_empty(outDir)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            stop.request_stop();
        });
        EXPECT_THROW(convertInto(dir / "one.tar", SupportedFormat::tar, target, outDir, CancellationToken(stop.get_token())),
                     CancellationError);
        // Set before join, so a canceller still polling an empty folder stops waiting and the join
        // cannot block forever.
        returned = true;
        canceller.join();
        // Nothing may remain after the stop, not the partly written output and not the unpacked
        // files.
        EXPECT_TRUE(fs::is_empty(outDir));
    }
    EXPECT_TRUE(temp.empty());
}

// Damage found by a peer's own check is never repackaged under fresh checksums: a gzip trailer
// whose CRC-32 or length disagrees, and a damaged check at the end of an xz or bzip2 stream
// past the tar's last entry.
TEST(ArchivePipeline, DamagedChecksumsAreRefusedNotRepackaged) {
    for (const char* tool : {"gzip", "xz", "bzip2", "tar"})
        ASSERT_TRUE(peerInstalled(tool));
    TempDir dir;
    PrivateTemp temp;
    fs::path outDir = dir / "out";
    fs::create_directories(outDir);
    makeTree(dir / "tree");
    calvoro::testing::writeFile(dir / "note.txt", std::string("just some notes\n"));
    const std::string d = shellQuote(dir.path().string());
    ASSERT_EQ(run("cd " + d + " && tar -czf photos.tar.gz -C tree . && tar -cJf photos.tar.xz -C tree . && "
                  "tar -cjf photos.tar.bz2 -C tree . && gzip -k note.txt").status, 0);

    struct Damage {
        std::string file;
        SupportedFormat format;
        // In gzip's 8-byte trailer, 8 from the end is the first byte of the CRC-32 and 4 is the
        // first byte of the length. For xz, 12 from the end is the start of the 12-byte stream
        // footer, which begins with its CRC-32.
        size_t fromEnd;  // the byte changed, counted from the end
        std::string check;
        std::string expected;
    };
    const std::vector<Damage> damages = {
        {"photos.tar.gz", SupportedFormat::gzip, 8, "gzip -t", "File appears corrupt: checksum mismatch in photos.tar"},
        {"photos.tar.gz", SupportedFormat::gzip, 4, "gzip -t", "File appears corrupt: length mismatch in photos.tar"},
        {"note.txt.gz", SupportedFormat::gzip, 7, "gzip -t", "File appears corrupt: checksum mismatch in note.txt"},
        {"photos.tar.xz", SupportedFormat::xz, 12, "xz -t", "File appears corrupt: xz data is damaged and can't be decompressed"},
        {"photos.tar.bz2", SupportedFormat::bz2, 2, "bzip2 -t", "File appears corrupt: bzip2 data is damaged and can't be decompressed"},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.file + " at " + std::to_string(damage.fromEnd));
        if (damage.format == SupportedFormat::bz2 && !BZip2::isAvailable()) continue;
        auto bytes = calvoro::testing::readFile(dir / damage.file);
        // Flipping the lowest bit changes exactly one byte and leaves the rest of the file intact.
        bytes[bytes.size() - damage.fromEnd] ^= 0x01;
        const fs::path bad = dir / "bad" / damage.file;
        calvoro::testing::writeFile(bad, bytes);
        // The peer's own test must report the damage first; otherwise the file would not prove
        // that the converter refuses damage the peer can see.
        EXPECT_NE(run(damage.check + " " + shellQuote(bad.string())).status, 0) << "the peer finds no damage";
        for (SupportedFormat target : {SupportedFormat::zip, SupportedFormat::tar}) {
            // Each damaged file is tried against both zip and tar, and both must fail with the
            // same message.
            EXPECT_EQ(errorText([&] { convertInto(bad, damage.format, target, outDir); }), damage.expected);
        }
    }
    EXPECT_TRUE(fs::is_empty(outDir));
    EXPECT_TRUE(temp.empty());
}

// gzip, xz or bzip2 holding one plain file, to another of the three: the file's own bytes, never
// a tar of it; to zip and tar it is one entry.
TEST(ArchivePipeline, ASingleCompressedFileStaysThatFile) {
    for (const char* tool : {"gzip", "xz", "bzip2"})
        ASSERT_TRUE(peerInstalled(tool));
    TempDir dir;
    std::string text;
    // Lines are added until the text exceeds 300,000 characters, so it is larger than a single
    // small block.
    for (int i = 0; text.size() < 300'000; ++i) text += "change " + std::to_string(i) + ": fixed a thing\n";
    calvoro::testing::writeFile(dir / "note.txt", text);
    ASSERT_EQ(run("cd " + shellQuote(dir.path().string()) + " && gzip -k note.txt && xz -k note.txt && bzip2 -k note.txt").status, 0);
    const std::vector<std::pair<SupportedFormat, std::string>> unpack = {
        {SupportedFormat::gzip, "gzip -dc "}, {SupportedFormat::xz, "xz -dc "}, {SupportedFormat::bz2, "bzip2 -dc "}};
    // Each pair holds a format and the command that decompresses it to stdout. The source loop
    // ignores the command; the target loop uses it to read back the output.
    for (const auto& [source, ignored] : unpack) {
        if (source == SupportedFormat::bz2 && !BZip2::isAvailable()) continue;
        const fs::path file = dir / ("note.txt." + source.fileExtension());
        for (const auto& [target, command] : unpack) {
            if (target == source || (target == SupportedFormat::bz2 && !BZip2::isAvailable())) continue;
            SCOPED_TRACE(source.displayName() + " -> " + target.displayName());
            const fs::path outDir = dir / ("out-" + source.rawValue() + "-" + target.rawValue());
            fs::create_directories(outDir);
            const fs::path out = convertInto(file, source, target, outDir);
            EXPECT_EQ(out.filename().string(), "note.txt." + target.fileExtension());
            auto back = run(command + shellQuote(out.string()));
            EXPECT_EQ(back.status, 0);
            // The decompressed output must equal the original text exactly; on a mismatch only its
            // first 40 characters are printed.
            EXPECT_TRUE(back.output == text) << back.output.substr(0, 40);
        }
    }
    // A tar inside still goes over as a tar.
    makeTree(dir / "tree");
    ASSERT_EQ(run("cd " + shellQuote(dir.path().string()) + " && tar -czf tree.tar.gz -C tree .").status, 0);
    fs::create_directories(dir / "tar-out");
    const fs::path xz = convertInto(dir / "tree.tar.gz", SupportedFormat::gzip, SupportedFormat::xz, dir / "tar-out");
    // -O sends top.txt to stdout, which only works if the xz output still holds a tar with that
    // member.
    auto listing = run("tar -xJOf " + shellQuote(xz.string()) + " top.txt");
    EXPECT_EQ(listing.status, 0);
    EXPECT_EQ(listing.output, "top level\n");
}

TEST(ArchivePipeline, AZipLinkIsRefusedAndNothingWritten) {
    TempDir dir;
    PrivateTemp temp;
    fs::path outDir = dir / "out";
    fs::create_directories(outDir);
    RawEntry link{"l/link", bytesOf("f")};
    // The upper 16 bits of a ZIP entry's external attributes hold the Unix mode; 0120777 marks a
    // symbolic link with all permissions set, and its data "f" is the link's target.
    link.externalAttributes = 0120777u << 16;
    calvoro::testing::writeFile(dir / "l.zip", rawZip({{"l/f", bytesOf("x\n")}, link}));
    // A gzip target also goes through a tar, so the link is refused there as well.
    for (SupportedFormat target : {SupportedFormat::tar, SupportedFormat::gzip}) {
        EXPECT_EQ(refusalText([&] { convertInto(dir / "l.zip", SupportedFormat::zip, target, outDir); }),
                  "This archive contains 1 symlink(s) or special file(s) (l/link) that can't be represented "
                  "in the target format without corrupting the tree.");
    }
    EXPECT_TRUE(fs::is_empty(outDir));
    EXPECT_TRUE(temp.empty());
}

// Archives other programs read though they bend the format convert whole, as Python's zipfile
// reads the result: a ZIP64 archive behind bytes its offsets leave out (the locator naming a
// place before its record), and a tar whose every file is followed by a hard link to itself.
TEST(ArchivePipeline, ArchivesPeersReadConvertWhole) {
    TempDir dir;
    PrivateTemp temp;
    // testzip returns None when every member's CRC matches. Names ending in "/" are folders and
    // are left out of the listing.
    const char* const listing = "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
                                "print(z.testzip(), sorted((n, z.read(n).decode()) for n in z.namelist() if not n.endswith('/')))\n";
    const std::string expected = "None [('a/one.txt', 'one'), ('a/two.txt', 'two')]\n";

    std::vector<uint8_t> prefixed = bytesOf("Leading junk.\n");
    // The leading junk is inserted before the whole ZIP64 archive, so every offset recorded inside
    // it is short by the length of that junk.
    const auto zip64 = withZip64End(rawZip({{"a/one.txt", bytesOf("one")}, {"a/two.txt", bytesOf("two")}}));
    prefixed.insert(prefixed.end(), zip64.begin(), zip64.end());
    calvoro::testing::writeFile(dir / "prefixed.zip", prefixed);
    fs::create_directories(dir / "out");
    // zip to zip still reads every member and writes a new archive, which Python must then read
    // without the junk.
    const auto fromZip = convertInto(dir / "prefixed.zip", SupportedFormat::zip, SupportedFormat::zip, dir / "out");
    EXPECT_EQ(calvoro::testing::pythonOutput(listing, fromZip), expected);

    std::vector<uint8_t> tar;
    for (const char* name : {"a/one.txt", "a/two.txt"}) {
        const std::string content = fs::path(name).stem().string();
        auto h = tarHeader(name, '0', octal(content.size()));
        tar.insert(tar.end(), h.begin(), h.end());
        tar.insert(tar.end(), content.begin(), content.end());
        // Pads each body up to a full 512-byte block: the 3-byte "one" is followed by 509 zeros.
        tar.resize(tar.size() + 512 - content.size(), 0);
    }
    for (const char* name : {"a/one.txt", "a/two.txt"}) {
        // Type '1' is a hard link, with size 0, whose target is the member's own name, so each
        // file appears a second time as a link to itself.
        auto h = tarHeader(name, '1', octal(0), {}, name);
        tar.insert(tar.end(), h.begin(), h.end());
    }
    // Two zero blocks of 512 bytes each end the archive.
    tar.resize(tar.size() + 1024, 0);
    calvoro::testing::writeFile(dir / "linked.tar", tar);
    const auto fromTar = convertInto(dir / "linked.tar", SupportedFormat::tar, SupportedFormat::zip, dir / "out");
    EXPECT_EQ(calvoro::testing::pythonOutput(listing, fromTar), expected);
    EXPECT_TRUE(temp.empty());
}
