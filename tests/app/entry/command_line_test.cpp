#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "app/entry/modes/launch.h"
#include "support/test_support.h"

using namespace calvoro::testing;
using calvoro::LaunchMode;

namespace {

CommandResult runCalvoro(const std::string& arguments) {
    return run("QT_QPA_PLATFORM=offscreen " + shellQuote(CALVORO_BINARY) + " " + arguments);
}

// A folder no file can be made in, root's processes included: a read-only tmpfs where this
// process may mount one, else a folder without write permission (which root would pass).
class UnwritableFolder {
public:
    explicit UnwritableFolder(std::filesystem::path path) : path_(std::move(path)) {
        std::filesystem::create_directory(path_);
        mounted_ = ::geteuid() == 0 && ::mount("tmpfs", path_.c_str(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV, "size=64k") == 0;
        if (!mounted_) ::chmod(path_.c_str(), 0555);
    }
    ~UnwritableFolder() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
        else ::chmod(path_.c_str(), 0755);
    }
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;
    bool unwritable() const { return mounted_ || ::geteuid() != 0; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    bool mounted_ = false;
};

// A second of silence as 8 kHz 8-bit PCM.
std::string silentWAV() {
    const auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    const std::string samples(8000, '\x80');
    return "RIFF" + le32(36 + 8000) + "WAVEfmt " + le32(16) + std::string("\x01\x00\x01\x00", 4) + le32(8000) + le32(8000) +
           std::string("\x01\x00\x08\x00", 4) + "data" + le32(8000) + samples;
}

}  // namespace

TEST(CommandLine, UsageErrorsExitWithTwo) {
    auto r = runCalvoro("--convert a.png jpeg");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("usage: --convert <input> <target-format> <output-dir>"), std::string::npos);
    EXPECT_EQ(runCalvoro("a b --convert").status, 2);
    r = runCalvoro("--estimate");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("usage: --estimate <file>"), std::string::npos);
    for (const char* level : {"huge", "Balanced"}) {
        r = runCalvoro(std::string("--compress a.png ") + level + " /tmp");
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.output.find("usage: --compress <file> <maximum|high|balanced|small|tiny> <outdir>"), std::string::npos);
    }
}

TEST(CommandLine, UnknownTargetListsEveryIdentifier) {
    auto r = runCalvoro("--convert a.png JPEG /tmp");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("unknown format 'JPEG'. valid: png jpeg jpg tiff bmp gif heic heif webp ico pdf_image avif svg "
                            "psd tga jp2 jxl icns raw mp4 mov m4v avi webm mp3 aac m4a wav aiff alac flac pdf rtf txt "
                            "html markdown docx epub zip tar gzip xz bz2 ttf otf woff woff2 csv tsv json srt vtt "
                            "pdfPagePng pdfPageJpeg pdfSplit extractAudio\n"),
              std::string::npos);
}

TEST(CommandLine, ConvertCreatesNestedFoldersAndPrintsThePath) {
    TempDir dir;
    writeFile(dir / "t.csv", "a,b\n1,2\n");
    auto out = dir / "x" / "y";
    auto r = runCalvoro("--strip-metadata --convert " + shellQuote((dir / "t.csv").string()) + " tsv " + shellQuote(out.string()));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find((out / "t.tsv").string() + "\n"), std::string::npos);
    EXPECT_EQ(readText(out / "t.tsv"), "a\tb\n1\t2\n");
}

TEST(CommandLine, TheEarlierModeInTheLaunchOrderWinsWhereverItsFlagStands) {
    const std::vector<std::pair<std::string, LaunchMode>> order{
        {"--test", LaunchMode::test},         {"--render-screenshots", LaunchMode::renderScreenshots},
        {"--convert", LaunchMode::convert},   {"--estimate", LaunchMode::estimate},
        {"--compress", LaunchMode::compress}, {"--mcp", LaunchMode::mcp},
    };
    for (size_t earlier = 0; earlier < order.size(); ++earlier)
        for (size_t later = earlier; later < order.size(); ++later) {
            const auto& [first, mode] = order[earlier];
            const std::string& second = order[later].first;
            EXPECT_EQ(calvoro::launchModeFor({"calvoro", second, "x", first}), mode) << second << " " << first;
            EXPECT_EQ(calvoro::launchModeFor({"calvoro", first, second}), mode) << first << " " << second;
        }
    // Whole arguments, letter case as written.
    EXPECT_EQ(calvoro::launchModeFor({"calvoro", "--Convert", "--convert=a", "convert", "--seed-files", "a.png"}), std::nullopt);

    // The real program: --mcp before --convert runs the conversion, not the server.
    TempDir dir;
    writeFile(dir / "t.csv", "a,b\n1,2\n");
    auto r = runCalvoro("--mcp --convert " + shellQuote((dir / "t.csv").string()) + " json " + shellQuote(dir.path().string()) +
                        " </dev/null");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find((dir / "t.json").string() + "\n"), std::string::npos) << r.output;
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "t.json"));
    EXPECT_EQ(r.output.find("jsonrpc"), std::string::npos) << r.output;
}

TEST(CommandLine, ConvertFailuresExitWithOne) {
    TempDir dir;
    writeFile(dir / "x.unknownext", "x");
    auto r = runCalvoro("--convert " + shellQuote((dir / "x.unknownext").string()) + " png " + shellQuote(dir.path().string()));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("convert failed: This file format is not supported for conversion."), std::string::npos);
    writeFile(dir / "file", "x");
    r = runCalvoro("--convert " + shellQuote((dir / "x.unknownext").string()) + " png " + shellQuote((dir / "file" / "sub").string()));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("convert failed: "), std::string::npos);

    // A missing source is said to be missing, with or without an extension, and no folder is made for it.
    for (const char* name : {"missing", "missing.png"}) {
        r = runCalvoro("--convert " + shellQuote((dir / name).string()) + " png " + shellQuote((dir / "out").string()));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find("convert failed: No file at " + (dir / name).string() + "\n"), std::string::npos) << r.output;
        EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    }

    // A FIFO would wait for a writer and a device never ends: both are refused before any work.
    ASSERT_EQ(::mkfifo((dir / "pipe.csv").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.csv");
    std::filesystem::create_symlink("/dev/urandom", dir / "noise.csv");
    for (const char* name : {"pipe.csv", "zero.csv", "noise.csv"}) {
        r = runCalvoro("--convert " + shellQuote((dir / name).string()) + " json " + shellQuote((dir / "out").string()));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find("convert failed: " + std::string(name) + " is not a regular file.\n"), std::string::npos) << r.output;
        EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    }

    // JSON a million levels deep is refused by name, and its work folder goes with it.
    std::string arrays(1'000'000, '['), objects;
    arrays += std::string(1'000'000, ']');
    for (int i = 0; i < 1'000'000; ++i) objects += "{\"a\":";
    objects += "1" + std::string(1'000'000, '}');
    writeFile(dir / "arrays.json", arrays);
    writeFile(dir / "objects.json", objects);
    for (const char* target : {"csv", "html"})
        for (const char* name : {"arrays.json", "objects.json"}) {
            r = runCalvoro("--convert " + shellQuote((dir / name).string()) + " " + target + " " + shellQuote((dir / "out").string()));
            EXPECT_EQ(r.status, 1) << name << " " << target;
            EXPECT_NE(r.output.find("convert failed: The JSON document nests too deeply (over 512 levels).\n"), std::string::npos)
                << r.output;
            EXPECT_TRUE(!std::filesystem::exists(dir / "out") || std::filesystem::is_empty(dir / "out")) << name << " " << target;
        }
}

TEST(CommandLine, EstimateAndCompressOnFilesTheyCannotUse) {
    TempDir dir;
    writeFile(dir / "notes.txt", "hello");
    auto r = runCalvoro("--estimate " + shellQuote((dir / "notes.txt").string()));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("source: TXT  5 bytes  -> compresses as n/a\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("LEVEL                   SIZE   SAVED  QUALITY\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("measured in "), std::string::npos);
    r = runCalvoro("--estimate " + shellQuote((dir / "x.unknownext").string()));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("unrecognised file"), std::string::npos);
    EXPECT_EQ(runCalvoro("--estimate " + shellQuote((dir / "missing.png").string())).status, 1);
    // A file that cannot be measured is a failure, not a file with nothing to gain.
    writeFile(dir / "junk.png", std::string(3000, 'j'));
    r = runCalvoro("--estimate " + shellQuote((dir / "junk.png").string()));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("estimate failed: Could not read the source file."), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("LEVEL"), std::string::npos) << r.output;
    r = runCalvoro("--compress " + shellQuote((dir / "x.unknownext").string()) + " tiny " + shellQuote(dir.path().string()));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("unrecognised file"), std::string::npos);
    // A kind of file with no compressed form is a conversion that is not supported.
    r = runCalvoro("--compress " + shellQuote((dir / "notes.txt").string()) + " tiny " + shellQuote((dir / "none").string()));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("compress failed: Converting TXT \u2192 compressed is not supported.\n"), std::string::npos) << r.output;
    EXPECT_TRUE(!std::filesystem::exists(dir / "none") || std::filesystem::is_empty(dir / "none"));

    // A picture cut short is refused as a conversion refuses it, never measured or compressed
    // as if whole (its decoder fills what is missing).
    ASSERT_TRUE(peerInstalled("convert"));
    const auto made = run("cd " + shellQuote(dir.path().string()) + " && convert -seed 7 -size 300x300 plasma:fractal p.png && "
                          "convert p.png -quality 95 j.jpg && head -c 3000 p.png > cut.png && head -c 5000 j.jpg > cut.jpg");
    ASSERT_EQ(made.status, 0) << made.output;
    for (const char* name : {"cut.png", "cut.jpg"}) {
        const std::string truncated = std::string(name) + " is truncated \u2014 the file is missing its ending";
        r = runCalvoro("--estimate " + shellQuote((dir / name).string()));
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("estimate failed: File appears corrupt: " + truncated), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Balanced"), std::string::npos) << r.output;
        r = runCalvoro("--compress " + shellQuote((dir / name).string()) + " balanced " + shellQuote((dir / "cuts").string()));
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("compress failed: File appears corrupt: " + truncated), std::string::npos) << r.output;
        EXPECT_TRUE(std::filesystem::is_empty(dir / "cuts"));
    }

    ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.wav");
    for (const char* name : {"pipe.wav", "zero.wav"}) {
        r = runCalvoro("--compress " + shellQuote((dir / name).string()) + " tiny " + shellQuote((dir / "out").string()));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find("compress failed: " + std::string(name) + " is not a regular file.\n"), std::string::npos) << r.output;
        EXPECT_FALSE(std::filesystem::exists(dir / "out"));
        r = runCalvoro("--estimate " + shellQuote((dir / name).string()));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find("No readable file at " + (dir / name).string()), std::string::npos) << r.output;
    }
}

TEST(CommandLine, ABadOutputFolderIsExplainedInTheProgramsOwnWords) {
    TempDir dir;
    writeFile(dir / "t.csv", "a,b\n1,2\n");
    writeFile(dir / "f.txt", "x");
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangl");
    const std::string source = shellQuote((dir / "t.csv").string());
    const std::pair<std::string, std::string> cases[] = {
        {(dir / "dangl").string(), "The output folder \u201C" + (dir / "dangl").string() + "\u201D is a link to something that is no longer there."},
        {"", "No output folder was given."},
        {(dir / "f.txt").string(), "The output folder \u201C" + (dir / "f.txt").string() + "\u201D is a file, not a folder."},
    };
    for (const auto& [folder, message] : cases) {
        auto r = runCalvoro("--convert " + source + " tsv " + shellQuote(folder));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find("convert failed: " + message + "\n"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("filesystem error"), std::string::npos) << r.output;
    }
    writeFile(dir / "p.png", "the folder is checked before the picture is read");
    auto r = runCalvoro("--compress " + shellQuote((dir / "p.png").string()) + " tiny " + shellQuote((dir / "dangl").string()));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("compress failed: " + cases[0].second + "\n"), std::string::npos) << r.output;

    // A folder the user cannot write: compress says it as convert does.
    writeFile(dir / "quiet.wav", silentWAV());
    const UnwritableFolder locked(dir / "locked");
    if (!locked.unwritable()) GTEST_SKIP() << "root without a read-only mount writes anywhere";
    const std::string wav = shellQuote((dir / "quiet.wav").string()), into = shellQuote(locked.path().string());
    for (const std::string& command : {"--compress " + wav + " tiny " + into, "--convert " + wav + " flac " + into}) {
        r = runCalvoro(command);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find(command.substr(2, command.find(' ') - 2) +
                                " failed: Could not create the output file. Check disk space and permissions.\n"),
                  std::string::npos)
            << r.output;
    }
}

TEST(CommandLine, ALatin1NameAsLongAsTheFileSystemAllowsConverts) {
    TempDir dir;
    const std::string name = std::string(246, 'n') + "caf\xE9.csv";  // 254 bytes
    writeFile(dir / name, "a,b\n1,2\n");
    auto r = runCalvoro("--convert " + shellQuote((dir / name).string()) + " json " + shellQuote((dir / "out").string()));
    EXPECT_EQ(r.status, 0) << r.output;
    const auto written = dir / "out" / (std::string(246, 'n') + "caf\xE9.json");
    EXPECT_NE(r.output.find(written.string() + "\n"), std::string::npos) << r.output;
    const auto read = run("python3 -c 'import json,sys; print(json.load(open(sys.argv[1])))' " + shellQuote(written.string()));
    EXPECT_EQ(read.output, "[{'a': 1, 'b': 2}]\n");
}

// Sources far larger than what they hold make, or sources too large to be held, are refused in
// the program's words within a memory bound that the shell sets for the program alone; what can
// be written within it (a huge GIF screen around one pixel) is.
TEST(CommandLine, HugeSourcesAndTablesThatWidenAreRefusedWithinAMemoryBound) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit a bound on address space";
#endif
    TempDir dir;
    std::string rows = "[";
    for (int i = 0; i < 20000; ++i) rows += (i ? ",{\"c" : "{\"c") + std::to_string(i) + "\":1}";
    writeFile(dir / "d.json", rows + "]");
    // Sparse files of 3 GB behind a valid head.
    const std::pair<std::string, std::string> heads[] = {{"big.csv", "a,b\n1,2\n"},
                                                         {"big.json", "[{\"a\": 1},\n"},
                                                         {"big.srt", "1\n00:00:01,000 --> 00:00:02,000\nHello\n\n"},
                                                         {"big.txt", "Hello\n"},
                                                         {"big.rtf", "{\\rtf1 Hello\n"},
                                                         {"big.ttf", std::string("\0\1\0\0", 4)}};
    for (const auto& [name, head] : heads) {
        writeFile(dir / name, head);
        std::filesystem::resize_file(dir / name, std::uintmax_t(3) << 30);
    }
    // A text under the bound of what is read whole, far over what a styled document is made of.
    writeFile(dir / "long.txt", std::string("Hello\n"));
    std::filesystem::resize_file(dir / "long.txt", 999'000'000);
    // 22000 × 22000 pixels on the screen around one frame of one pixel, in 35 bytes.
    const uint8_t lo = 22000 & 0xFF, hi = 22000 >> 8;
    writeFile(dir / "screen.gif", std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a', lo, hi, lo, hi, 0, 0, 0, ',', 0, 0, 0, 0, 1, 0,
                                                       1, 0, 0x80, 255, 0, 0, 0, 0, 255, 2, 2, 0x44, 0x01, 0, ';'});
    // A grey PNG of 10,001 × 10,000 pixels, one bit each, in a few kilobytes: past HEIC's bound by
    // a hundredth of a megapixel.
    ASSERT_EQ(runPython("import struct, sys, zlib\n"
                        "def chunk(k, d): return struct.pack('>I', len(d)) + k + d + struct.pack('>I', zlib.crc32(k + d))\n"
                        "rows = zlib.compress(b'\\0' * (1 + 1251) * 10000, 9)\n"
                        "open(sys.argv[1], 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 10001, "
                        "10000, 1, 0, 0, 0, 0)) + chunk(b'IDAT', rows) + chunk(b'IEND', b''))\n",
                        dir / "over.png")
                  .status,
              0);
    const std::pair<std::string, std::string> cases[] = {
        {"d.json html", "The table would hold more than"},
        {"big.csv json", "big.csv is too large to convert (3.22 GB): a file of this kind is read whole, at most 1 GB."},
        {"big.json csv", "big.json is too large to convert (3.22 GB): a file of this kind is read whole, at most 250 MB."},
        {"big.srt vtt", "big.srt is too large to convert"},
        {"big.txt pdf", "big.txt is too large to convert"},
        {"big.rtf txt", "big.rtf is too large to convert"},
        {"big.ttf woff2", "big.ttf is too large to convert"},
        {"long.txt docx", "long.txt is too large to become a DOCX document (999 MB): a text of at most 100 MB is made into one."},
        {"long.txt rtf", "long.txt is too large to become an RTF document (999 MB)"},
        {"screen.gif heic", "This picture is 22,000 \u00d7 22,000 pixels (484 megapixels); HEIC is written from at most 100 megapixels."},
        {"screen.gif jp2", "This picture is 22,000 \u00d7 22,000 pixels (484 megapixels); JPEG 2000 is written from at most 100 megapixels."},
        {"screen.gif bmp", "This picture is 22,000 \u00d7 22,000 pixels (484 megapixels); BMP is written from at most 100 megapixels."},
        {"screen.gif psd", "This picture is 22,000 \u00d7 22,000 pixels (484 megapixels); PSD is written from at most 100 megapixels."},
        {"screen.gif tga", "This picture is 22,000 \u00d7 22,000 pixels (484 megapixels); TGA is written from at most 100 megapixels."},
        {"screen.gif svg", "This picture is 22,000 \u00d7 22,000 pixels (484 megapixels); SVG is written from at most 100 megapixels."},
        {"screen.gif pdf_image", "This picture is 22,000 \u00d7 22,000 pixels (484 megapixels); PDF (Image) is written from at most 100 megapixels."},
        {"over.png heic", "This picture is 10,001 \u00d7 10,000 pixels (100.01 megapixels); HEIC is written from at most 100 megapixels."},
    };
    const auto bounded = [&](const std::string& arguments) {
        return run("ulimit -v 2000000; QT_QPA_PLATFORM=offscreen " + shellQuote(CALVORO_BINARY) + " " + arguments);
    };
    const auto convertBounded = [&](const std::string& operands) {
        const std::string source = operands.substr(0, operands.find(' '));
        const std::string target = operands.substr(operands.find(' ') + 1);
        return bounded("--convert " + shellQuote((dir / source).string()) + " " + target + " " + shellQuote((dir / "out").string()));
    };
    for (const auto& [operands, message] : cases) {
        const auto r = convertBounded(operands);
        EXPECT_EQ(r.status, 1) << operands << ": " << r.output;
        EXPECT_NE(r.output.find("convert failed: " + message), std::string::npos) << operands << ": " << r.output;
        EXPECT_EQ(r.output.find("bad_alloc"), std::string::npos) << r.output;
        EXPECT_TRUE(!std::filesystem::exists(dir / "out") || std::filesystem::is_empty(dir / "out")) << operands;
    }
    // Compress and estimate keep the bound of the encoder they would hand the picture to.
    const std::string over = shellQuote((dir / "over.png").string());
    for (const auto& [arguments, failure] : {std::pair<std::string, std::string>{"--compress " + over + " balanced " +
                                                                                    shellQuote((dir / "out").string()),
                                                                                "compress failed: "},
                                            {"--estimate " + over, "estimate failed: "}}) {
        const auto r = bounded(arguments);
        EXPECT_NE(r.output.find(failure + "This picture is 10,001 \u00d7 10,000 pixels (100.01 megapixels); HEIC is written from at "
                                          "most 100 megapixels."),
                  std::string::npos)
            << arguments << ": " << r.output;
        EXPECT_TRUE(!std::filesystem::exists(dir / "out") || std::filesystem::is_empty(dir / "out")) << arguments;
    }
    // The screen around the frame is written from the frame, never drawn whole (1.9 GB), and
    // icons from the screen decoded no larger than they are.
    for (const char* target : {"gif", "tiff", "ico", "icns"}) {
        const auto r = convertBounded(std::string("screen.gif ") + target);
        EXPECT_EQ(r.status, 0) << target << ": " << r.output;
        const auto written = readFile(dir / "out" / (std::string("screen.") + target));
        ASSERT_GT(written.size(), 24u) << target;
        if (std::string(target) == "gif") {
            EXPECT_EQ(std::vector<uint8_t>(written.begin() + 6, written.begin() + 10), (std::vector<uint8_t>{lo, hi, lo, hi}));
        }
    }
    // The largest icon is the screen made 256 pixels square, as ImageMagick reads it, clear but
    // for where the frame was.
    const auto icons = run("identify -format '%w %h %[fx:minima.a]\\n' " + shellQuote((dir / "out" / "screen.ico").string()));
    EXPECT_NE(icons.output.find("256 256 0\n"), std::string::npos) << icons.output;
}

// An estimate tries the levels of a picture and holds about what one compress of it does at
// most, not one encoder's share for each level at once: the peak resident memory of each run,
// as the kernel counts it for the finished process.
TEST(CommandLine, APicturesEstimateHoldsAboutWhatOneCompressOfItDoes) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator holds freed memory in quarantine, so peaks say nothing of ours";
#endif
    TempDir dir;
    // A grey gradient of 2,000 × 2,000 pixels.
    ASSERT_EQ(runPython("import struct, sys, zlib\n"
                        "def chunk(k, d): return struct.pack('>I', len(d)) + k + d + struct.pack('>I', zlib.crc32(k + d))\n"
                        "row = b'\\0' + bytes(x * 256 // 2000 for x in range(2000))\n"
                        "open(sys.argv[1], 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 2000, "
                        "2000, 8, 0, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(row * 2000, 9)) + chunk(b'IEND', b''))\n",
                        dir / "g.png")
                  .status,
              0);
    writeFile(dir / "peak.py",
              "import resource, subprocess, sys\n"
              "done = subprocess.run(sys.argv[1:], capture_output=True, text=True)\n"
              "print(done.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, len(done.stdout.splitlines()))\n");
    const auto peak = [&](const std::string& arguments) {
        std::istringstream said(run("QT_QPA_PLATFORM=offscreen python3 " + shellQuote((dir / "peak.py").string()) + " " +
                                    shellQuote(CALVORO_BINARY) + " " + arguments)
                                    .output);
        int status = -1;
        long kilobytes = 0, lines = 0;
        said >> status >> kilobytes >> lines;
        EXPECT_EQ(status, 0) << arguments;
        EXPECT_GT(lines, 0) << arguments;
        return kilobytes;
    };
    const std::string source = shellQuote((dir / "g.png").string());
    const long compress = peak("--compress " + source + " balanced " + shellQuote((dir / "out").string()));
    const long estimate = peak("--estimate " + source);
    EXPECT_LE(estimate, compress * 3 / 2) << "estimate " << estimate << " KB, compress " << compress << " KB";
}

// A small text of many short lines: each line a paragraph, written as it is made, so that the
// document takes memory for the text's bytes rather than for its count of lines.
namespace {

CommandResult convertWithinAMemoryBound(const std::filesystem::path& source, const std::string& target) {
    return run("ulimit -v 1500000; QT_QPA_PLATFORM=offscreen " + shellQuote(CALVORO_BINARY) + " --convert " +
               shellQuote(source.string()) + " " + target + " " + shellQuote((source.parent_path() / "out").string()));
}

}  // namespace

TEST(CommandLine, ATextOfManyShortLinesBecomesADOCXWithinAMemoryBound) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit a bound on address space";
#endif
    ASSERT_TRUE(pythonModuleInstalled("docx"));
    TempDir dir;
    std::string lines;
    for (int i = 0; i < 400'001; ++i) lines += "l" + std::to_string(i) + "\n";
    writeFile(dir / "lines.txt", lines);
    const auto r = convertWithinAMemoryBound(dir / "lines.txt", "docx");
    ASSERT_EQ(r.status, 0) << r.output;
    // The final line feed ends the last line and opens an empty paragraph, as in any DOCX of a text.
    EXPECT_EQ(pythonOutput("import docx, sys\np = docx.Document(sys.argv[1]).paragraphs\n"
                           "print(len(p), p[0].text, p[400000].text, repr(p[-1].text))",
                           dir / "out" / "lines.docx"),
              "400002 l0 l400000 ''\n");
}

TEST(CommandLine, ATextOfManyShortLinesBecomesAnRTFWithinAMemoryBound) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit a bound on address space";
#endif
    TempDir dir;
    std::string lines;
    for (int i = 0; i < 4'000'001; ++i) lines += "a\n";
    writeFile(dir / "lines.txt", lines);
    const auto r = convertWithinAMemoryBound(dir / "lines.txt", "rtf");
    ASSERT_EQ(r.status, 0) << r.output;
    // Every line a group of its own text and a paragraph end, the document closed.
    EXPECT_EQ(pythonOutput("import sys\nt = open(sys.argv[1], 'rb').read()\n"
                           "print(t.count(b'\\\\par\\n'), t.count(b'\\\\cf1 a}'), t[-2:])",
                           dir / "out" / "lines.rtf"),
              "4000001 4000001 b' }'\n");
}

// A picture whose encoder cannot have its memory within the bound (x265 then crashes or waits
// forever, so a run is cut off should it wait) fails in words and leaves nothing.
TEST(CommandLine, APictureWhoseEncoderCannotHaveItsMemoryFailsInWordsAndLeavesNothing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit a bound on address space";
#endif
    TempDir dir;
    const auto picture = (dir / "flat.png").string();
    ASSERT_EQ(run("ffmpeg -v error -f lavfi -i color=c=0x808080:s=9000x9000 -frames:v 1 " + shellQuote(picture)).status, 0);
    for (const std::string& mode : {"--compress " + shellQuote(picture) + " balanced " + shellQuote((dir / "out").string()),
                                   "--estimate " + shellQuote(picture)}) {
        const auto r = run("ulimit -v 2000000; QT_QPA_PLATFORM=offscreen timeout -s KILL 120 " + shellQuote(CALVORO_BINARY) + " " + mode);
        EXPECT_EQ(r.status, 1) << mode << ": " << r.output;
        EXPECT_NE(r.output.find(" failed: There is not enough memory to compress this file.\n"), std::string::npos) << r.output;
        EXPECT_TRUE(!std::filesystem::exists(dir / "out") || std::filesystem::is_empty(dir / "out")) << mode;
    }
}

// The web engine stops the whole process when it cannot open what it needs: with too few files
// allowed open, printing is refused beforehand and leaves nothing; a low soft limit is raised.
TEST(CommandLine, PrintingWithTooFewOpenFilesAllowedFailsInTheProgramsOwnWords) {
    TempDir dir;
    writeFile(dir / "t.csv", "a,b\n1,2\n");
    const std::string convert = "QT_QPA_PLATFORM=offscreen " + shellQuote(CALVORO_BINARY) + " --convert " +
                                shellQuote((dir / "t.csv").string()) + " pdf ";
    auto r = run("ulimit -n 16; " + convert + shellQuote((dir / "hard").string()));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("convert failed: Pages cannot be printed with at most 16 files open at once"), std::string::npos)
        << r.output;
    EXPECT_TRUE(!std::filesystem::exists(dir / "hard") || std::filesystem::is_empty(dir / "hard"));
    r = run("ulimit -Sn 16; " + convert + shellQuote((dir / "soft").string()));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(std::filesystem::exists(dir / "soft" / "t.pdf"));
}
