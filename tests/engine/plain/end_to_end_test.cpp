// One real conversion per landed converter, through the engine with its real router and validator.
#include <gtest/gtest.h>

#include "core/conversion_error.h"
#include "engine/conversion_engine.h"
#include "engine/conversion_request.h"
#include "engine/engine_test_support.h"
#include "platform/media/media_fixtures.h"

namespace fs = std::filesystem;
using namespace calvoro;
using namespace calvoro::testing;

namespace {

// Keeps every progress value the engine reports, in order, so a test can compare the whole
// sequence in one check.
struct Recorded {
    std::vector<double> values;
    // The returned handler captures this, so the Recorded object has to outlive every call the
    // conversion makes to it. Each test keeps it on the stack for the whole test.
    ConversionEngine::ProgressHandler handler() {
        return [this](double v) { values.push_back(v); };
    }
};

}  // namespace

// The font is read from the system's font directory, so the test needs that file installed. The
// engine reports 0.3 and then 1.0, and the last log entry is the success entry.
TEST(EngineEndToEnd, AFontBecomesAWOFF2ThatThePeerDecodes) {
    TempDir dir;
    writeFile(dir / "DejaVuSans.ttf", readFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    Recorded progress;
    LogCapture log;
    const fs::path out = convertJob(makeJob(dir / "DejaVuSans.ttf", SupportedFormat::ttf, SupportedFormat::woff2),
                                                   dir / "out", progress.handler());
    EXPECT_EQ(out, dir / "out" / "DejaVuSans.woff2");
    EXPECT_EQ(progress.values, (std::vector<double>{0.3, 1.0}));
    EXPECT_EQ(log.entries().back().level, ConversionLogger::Level::success);
    // woff2_decompress writes its decoded font beside its input with a .ttf extension. That is why
    // a zero exit is followed by a look for DejaVuSans.ttf in the output folder.
    ASSERT_TRUE(peerInstalled("woff2_decompress"));
    const auto r = run("woff2_decompress " + shellQuote(out.string()));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::exists(dir / "out" / "DejaVuSans.ttf"));
}

// The failure must reach the caller as a ConversionError only after the font category's failure
// entry is the last thing logged.
TEST(EngineEndToEnd, AFontErrorReachesTheCallerAfterTheFailureEntry) {
    TempDir dir;
    // The file opens with the WOFF signature but holds nothing valid after it. The job therefore
    // reaches the font converter and fails inside it, rather than being refused earlier.
    writeFile(dir / "broken.woff", std::string("wOFF") + std::string(100, '\x02'));
    Recorded progress;
    LogCapture log;
    EXPECT_THROW(convertJob(makeJob(dir / "broken.woff", SupportedFormat::woff, SupportedFormat::ttf), dir / "out",
                                           progress.handler()),
                 ConversionError);
    // Only the first report arrives. The failure stops the run before the 1.0 that a completed
    // conversion reports.
    EXPECT_EQ(progress.values, std::vector<double>{0.3});
    EXPECT_EQ(log.entries().back().category, "Font");
}

TEST(EngineEndToEnd, AZIPBecomesATarThatThePeerLists) {
    ASSERT_TRUE(peerInstalled("zip"));
    ASSERT_TRUE(peerInstalled("bsdtar"));
    TempDir dir;
    fs::create_directories(dir / "src" / "docs");
    writeFile(dir / "src" / "docs" / "note.txt", std::string("hello archive"));
    // The archive is built from inside src, so its entries start at docs/. The listing below
    // searches for docs/note.txt.
    ASSERT_EQ(run("cd " + shellQuote((dir / "src").string()) + " && zip -qr ../bundle.zip docs").status, 0);
    Recorded progress;
    const fs::path out = convertJob(makeJob(dir / "bundle.zip", SupportedFormat::zip, SupportedFormat::tar),
                                                   dir / "out", progress.handler());
    EXPECT_EQ(out.filename(), "bundle.tar");
    // This route's first report is 0.2, not the 0.3 seen for fonts and images. The expected
    // sequence is specific to each route.
    EXPECT_EQ(progress.values, (std::vector<double>{0.2, 1.0}));
    const auto listing = run("bsdtar -tf " + shellQuote(out.string()));
    EXPECT_EQ(listing.status, 0);
    EXPECT_NE(listing.output.find("docs/note.txt"), std::string::npos) << listing.output;
}

TEST(EngineEndToEnd, APNGBecomesAJPEGThatThePeerIdentifies) {
    ASSERT_TRUE(peerInstalled("convert"));
    ASSERT_TRUE(peerInstalled("identify"));
    TempDir dir;
    ASSERT_EQ(run("convert -size 64x32 gradient:white-green " + shellQuote((dir / "pic.png").string())).status, 0);
    ConversionJob job = makeJob(dir / "pic.png", SupportedFormat::png, SupportedFormat::jpeg);
    // imageMaxEdge bounds the longer side. The 64x32 gradient becomes 16x8, keeping its 2:1 ratio,
    // as the identify check below confirms.
    job.imageMaxEdge = 16;
    Recorded progress;
    const fs::path out = convertJob(job, dir / "out", progress.handler());
    EXPECT_EQ(out.filename(), "pic.jpg");
    EXPECT_EQ(progress.values, (std::vector<double>{0.3, 1.0}));
    const auto r = run("identify -format '%m %wx%h' " + shellQuote(out.string()));
    EXPECT_EQ(r.output, "JPEG 16x8") << "the longest-edge limit reached the converter";

    // A planned request, as the command line makes it, runs the route its plan decided wherever
    // the plan is performed.
    ConversionPlan plan = ConversionEngine::plan({.source = dir / "pic.png", .target = SupportedFormat::jpeg,
                                                  .destination = IntoFolder{dir / "planned"}, .checksPair = false});
    // A plan is made from a request without converting anything. It must carry no refusal and a
    // route before that route can be inspected or edited.
    ASSERT_FALSE(plan.refusal);
    ASSERT_TRUE(plan.route);
    EXPECT_EQ(plan.route->operation, routing::Operation::image);
    EXPECT_EQ(ConversionEngine::libraryFor(plan), ConversionLibrary::program);
    // The route's limit is lowered to 8 after planning. An 8x4 result shows that perform ran this
    // edited route; deciding the route again from the request would lose the edit.
    plan.route->maxEdge = 8;
    const ConversionAnswer answer = ConversionEngine::perform(std::move(plan));
    ASSERT_FALSE(answer.refusal);
    EXPECT_EQ(run("identify -format '%m %wx%h' " + shellQuote(answer.output.string())).output, "JPEG 8x4")
        << "the plan's route, not one decided again";
}

TEST(EngineEndToEnd, AWAVBecomesAFLACAndAVideoGivesUpItsAudio) {
    ASSERT_TRUE(peerInstalled("ffmpeg"));
    TempDir dir;
    // lavfi's sine source makes half a second of a 440 Hz tone, so the test needs no media file of
    // its own.
    media::ffmpeg("-f lavfi -i sine=frequency=440:duration=0.5 " + shellQuote((dir / "tone.wav").string()));
    Recorded progress;
    const fs::path flac = convertJob(makeJob(dir / "tone.wav", SupportedFormat::wav, SupportedFormat::flac),
                                                    dir / "out", progress.handler());
    // Exactly one stream, coded as FLAC, means the audio came through and nothing else was added.
    EXPECT_EQ(media::probe(flac).json["streams"].size(), 1u);
    EXPECT_EQ(media::probe(flac).codec("audio"), "flac");
    // No exact sequence is compared, because the media converter reports its own values. Only that
    // at least one arrived is checked.
    ASSERT_FALSE(progress.values.empty()) << "the media converter reports its own progress";

    // The clip carries both an H.264 video stream and an AAC audio stream. Extracting must keep
    // exactly one, the audio, in an .m4a file named with " (audio)".
    media::ffmpeg("-f lavfi -i testsrc=size=64x48:rate=10:duration=0.5 -f lavfi -i sine=duration=0.5 -c:v libx264 -pix_fmt yuv420p "
                  "-c:a aac " + shellQuote((dir / "clip.mp4").string()));
    const fs::path audio = convertJob(makeJob(dir / "clip.mp4", SupportedFormat::mp4, SupportedFormat::extractAudio),
                                                     dir / "out", noProgress);
    EXPECT_EQ(audio.filename(), "clip (audio).m4a");
    EXPECT_EQ(media::probe(audio).json["streams"].size(), 1u);
    EXPECT_NE(media::probe(audio).stream("audio"), nullptr);
}

TEST(EngineEndToEnd, AVideoBecomesAGIFAndAGIFAVideo) {
    ASSERT_TRUE(peerInstalled("ffmpeg"));
    TempDir dir;
    media::ffmpeg("-f lavfi -i testsrc=size=64x48:rate=10:duration=0.6 -c:v libx264 -pix_fmt yuv420p " +
                  shellQuote((dir / "clip.mp4").string()));
    ConversionJob toGIF = makeJob(dir / "clip.mp4", SupportedFormat::mp4, SupportedFormat::gif);
    // 32 is half the clip's 64-pixel width. Probing the GIF's width shows the option reached the
    // converter, not just the job.
    toGIF.videoGifWidth = 32;
    // An empty handler ({}) is passed here, so the conversion also runs to the end with no one
    // listening for progress.
    const fs::path gif = convertJob(toGIF, dir / "out", {});
    EXPECT_EQ(gif.filename(), "clip.gif");
    EXPECT_EQ(media::probe(gif).codec("video"), "gif");
    EXPECT_EQ(media::probe(gif).videoWidth(), 32) << "the width reached the converter";

    // The GIF just made is the source of the reverse conversion. It goes into its own folder
    // "back" so the two outputs never compete for a name.
    const fs::path video = convertJob(makeJob(gif, SupportedFormat::gif, SupportedFormat::mov), dir / "back", {});
    EXPECT_EQ(media::probe(video).codec("video"), "h264");
}

TEST(EngineEndToEnd, NamesAsLongAsTheFileSystemAllowsConvert) {
    TempDir dir;
    // 255 bytes each: every converter writes under a temporary name first.
    const std::string stem(251, 'n');
    // 251 bytes of stem plus ".csv" is exactly 255 bytes.
    writeFile(dir / (stem + ".csv"), std::string("a,b\n1,2\n"));
    const fs::path json = convertJob(makeJob(dir / (stem + ".csv"), SupportedFormat::csv, SupportedFormat::json),
                                                    dir / "out", [](double) {});
    // 251 bytes plus the five bytes of ".json" would be 256, so one byte is dropped from the end
    // of the stem, leaving 250.
    EXPECT_EQ(json.filename().string(), std::string(250, 'n') + ".json");
    // Python's json module loads the file and prints it as a Python list. The output shows that 1
    // and 2 were written as JSON numbers, not strings.
    const auto read = run("python3 -c 'import json,sys; print(json.load(open(sys.argv[1])))' " + shellQuote(json.string()));
    EXPECT_EQ(read.output, "[{'a': 1, 'b': 2}]\n");
    // A longer extension takes the end of the stem.
    const fs::path html = convertJob(makeJob(dir / (stem + ".csv"), SupportedFormat::csv, SupportedFormat::html),
                                                    dir / "out", [](double) {});
    // ".html" is also five bytes, so the stem again shrinks from 251 to 250.
    EXPECT_EQ(html.filename().string(), std::string(250, 'n') + ".html");
    EXPECT_NE(readText(html).find("<td>2</td>"), std::string::npos);
}

TEST(EngineEndToEnd, TablesOfAHeaderAloneOrOfNumbersPastADoubleConvertAndPassTheCheck) {
    ASSERT_TRUE(peerInstalled("jq"));
    TempDir dir;
    // Every conversion in this test starts from CSV and writes into the shared out folder.
    // Repeated runs therefore rely on distinct source stems or target extensions.
    auto convert = [&](const std::string& name, SupportedFormat to) {
        return convertJob(makeJob(dir / name, SupportedFormat::csv, to), dir / "out", [](double) {});
    };
    writeFile(dir / "hdr.csv", std::string("code,name\n"));
    // A header with no rows gives an empty JSON array, while TSV and CSV keep just the header
    // line. CSV to CSV rewrites the file rather than refusing the same format.
    EXPECT_EQ(readText(convert("hdr.csv", SupportedFormat::json)), "[\n]\n");
    EXPECT_EQ(readText(convert("hdr.csv", SupportedFormat::tsv)), "code\tname\n");
    EXPECT_EQ(readText(convert("hdr.csv", SupportedFormat::csv)), "code,name\n");

    // Registry codes that read as numbers no double holds stay the text they were; numbers that
    // merely round, or are too small for a double, stay numbers.
    writeFile(dir / "mam.csv", std::string("id,tiny,big,neg\n904E911,1e-400,123456789012345678901234567890,-7E400\n"));
    // Traced through the expected line below: 904E911 and -7E400 exceed a double's range, so they
    // are kept as strings. 1e-400 underflows and is written as a number that loads as 0.0. The
    // 30-digit integer is written as a number, which Python loads exactly.
    const fs::path json = convert("mam.csv", SupportedFormat::json);
    // Python's json calls parse_constant only for NaN, Infinity and -Infinity. refuse makes the
    // load fail if any value was written as one of those.
    const auto strict = run("python3 -c " +
                            shellQuote("import json,sys\n"
                                       "def refuse(c): raise ValueError(c)\n"
                                       "print(json.load(open(sys.argv[1]), parse_constant=refuse))\n") +
                            " " + shellQuote(json.string()));
    EXPECT_EQ(strict.output, "[{'id': '904E911', 'tiny': 0.0, 'big': 123456789012345678901234567890, 'neg': '-7E400'}]\n");
    // jq must also read the id as a JSON string, shown by the quotes in its compact output.
    const auto viaJq = run("jq -c '.[0].id' " + shellQuote(json.string()));
    EXPECT_EQ(viaJq.output, "\"904E911\"\n");
}
