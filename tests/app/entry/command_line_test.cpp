#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "app/entry/modes/launch.h"
#include "support/test_support.h"

using namespace calvoro::testing;
using calvoro::LaunchMode;

namespace {

CommandResult runCalvoro(const std::string& arguments) {
    return run("QT_QPA_PLATFORM=offscreen " + shellQuote(CALVORO_BINARY) + " " + arguments);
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
    // Each line a paragraph of its own: a kilobyte each, whatever it holds.
    std::string lines;
    for (int i = 0; i < 500'000; ++i) lines += "a\n";
    writeFile(dir / "lines.txt", lines);
    // 22000 × 22000 pixels on the screen around one frame of one pixel, in 35 bytes.
    const uint8_t lo = 22000 & 0xFF, hi = 22000 >> 8;
    writeFile(dir / "screen.gif", std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a', lo, hi, lo, hi, 0, 0, 0, ',', 0, 0, 0, 0, 1, 0,
                                                       1, 0, 0x80, 255, 0, 0, 0, 0, 255, 2, 2, 0x44, 0x01, 0, ';'});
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
        {"lines.txt docx", "lines.txt has too many lines to become a DOCX document (500,000): a text of at most 400,000 lines is made into one."},
        {"screen.gif heic", "This picture is 22000 \u00d7 22000 pixels (484 megapixels); HEIC is written from at most 100 megapixels."},
        {"screen.gif jp2", "This picture is 22000 \u00d7 22000 pixels (484 megapixels); JPEG 2000 is written from at most 100 megapixels."},
    };
    const auto convertBounded = [&](const std::string& operands) {
        const std::string source = operands.substr(0, operands.find(' '));
        const std::string target = operands.substr(operands.find(' ') + 1);
        return run("ulimit -v 2000000; QT_QPA_PLATFORM=offscreen " + shellQuote(CALVORO_BINARY) + " --convert " +
                   shellQuote((dir / source).string()) + " " + target + " " + shellQuote((dir / "out").string()));
    };
    for (const auto& [operands, message] : cases) {
        const auto r = convertBounded(operands);
        EXPECT_EQ(r.status, 1) << operands << ": " << r.output;
        EXPECT_NE(r.output.find("convert failed: " + message), std::string::npos) << operands << ": " << r.output;
        EXPECT_EQ(r.output.find("bad_alloc"), std::string::npos) << r.output;
        EXPECT_TRUE(!std::filesystem::exists(dir / "out") || std::filesystem::is_empty(dir / "out")) << operands;
    }
    // The screen around the frame is written from the frame, never drawn whole (1.9 GB).
    for (const char* target : {"gif", "tiff"}) {
        const auto r = convertBounded(std::string("screen.gif ") + target);
        EXPECT_EQ(r.status, 0) << target << ": " << r.output;
        const auto written = readFile(dir / "out" / (std::string("screen.") + target));
        ASSERT_GT(written.size(), 24u) << target;
        if (std::string(target) == "gif") EXPECT_EQ(std::vector<uint8_t>(written.begin() + 6, written.begin() + 10),
                                                    (std::vector<uint8_t>{lo, hi, lo, hi}));
    }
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
