// Outputs are whole or absent: cancelled, failed or disk-full conversions leave nothing, names
// taken meanwhile are never overwritten, and files follow the umask.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "converters/archive/archive_converter.h"
#include "compressor/compressor.h"
#include "converters/media/video_audio_converter.h"
#include "core/cancellation.h"
#include "core/conversion_error.h"
#include "engine/conversion_engine.h"
#include "engine/engine_test_support.h"
#include "platform/media/media_fixtures.h"

namespace fs = std::filesystem;
using namespace calvoro;
using namespace calvoro::testing;
using calvoro::testing::media::makeTone;
using calvoro::testing::media::makeVideo;

namespace {

// Gives the permission bits, including setuid, setgid and sticky, or 0 when stat fails; the
// expected modes below are never 0, so a missing output fails the comparison.
unsigned modeOf(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

TEST(WholeOutputs, ALongVideoCancelledMidwayOnAWorkerThreadLeavesNothing) {
    REQUIRE_FFMPEG();
    TempDir dir;
    // 4:4:4 pictures are encoded again, not copied, so the export lasts long enough to cancel.
    const auto clip = makeVideo(dir / "long.mp4", {.width = 320, .height = 240, .seconds = 30,
                                                   .videoCodec = "-c:v libx264 -preset ultrafast -pix_fmt yuv444p"});
    const fs::path out = dir / "out";

    std::mutex lock;
    std::condition_variable changed;
    // Set by the progress callback once a value strictly between 0 and 1 arrives, and by the
    // worker when it ends, so the main thread's wait cannot hang if the export finishes or throws
    // first.
    bool underway = false;
    // Holds whatever the worker caught, so the exception can be checked on the main thread after
    // join.
    std::exception_ptr outcome;
    std::optional<fs::path> written;
    std::stop_source stop;
    bool stoppedInside = false;
    std::thread worker([&] {
        try {
            written = convertJob(makeJob(clip, SupportedFormat::mp4, SupportedFormat::mov), out,
                                                [&](double value) {
                                                    // Values of 0 and 1 are ignored, so stop is
                                                    // requested only while the encoder is truly midway,
                                                    // not before it starts or after it ends.
                                                    if (value <= 0 || value >= 1) return;
                                                    std::lock_guard guard(lock);
                                                    underway = true;
                                                    changed.notify_all();
                                                },
                                                watchingCancellation(stoppedInside), CancellationToken(stop.get_token()));
        } catch (...) {
            outcome = std::current_exception();
        }
        std::lock_guard guard(lock);
        underway = true;  // also when it ended before reporting progress
        changed.notify_all();
    });
    {
        std::unique_lock guard(lock);
        // The predicate covers spurious wakeups and a notify that arrives before the wait begins.
        changed.wait(guard, [&] { return underway; });
    }
    // The stop source is the one behind the token passed to convertJob, so this cancels the
    // running export.
    stop.request_stop();
    worker.join();

    // A value here means the export finished before the stop arrived, and the checks that follow
    // would mean nothing.
    ASSERT_FALSE(written) << "finished before it could be cancelled";
    EXPECT_THROW(std::rethrow_exception(outcome), CancellationError);
    // stoppedInside is the flag handed to watchingCancellation; it must be set, showing that the
    // cancellation was seen during the export itself.
    EXPECT_TRUE(stoppedInside) << "the export itself stopped";
    // An empty listing means neither the finished file nor any temporary was left behind.
    EXPECT_EQ(everything(out), std::vector<std::string>{}) << "no output and no temporary";
}

TEST(WholeOutputs, EveryConverterThatCanStopPartWayHonoursACancelledToken) {
    REQUIRE_FFMPEG();
    TempDir dir;
    const auto clip = makeVideo(dir / "clip.mp4");
    const auto tone = makeTone(dir / "tone.wav", 2);
    fs::create_directories(dir / "tree" / "docs");
    writeFile(dir / "tree" / "docs" / "a.txt", std::string("hello"));
    // The archive is made from inside the tree, so it holds the relative path docs/a.txt.
    ASSERT_EQ(run("cd " + shellQuote((dir / "tree").string()) + " && tar cf ../bundle.tar docs").status, 0);

    std::stop_source stop;
    // Stop is requested before any call, so every converter below gets a token that is already
    // cancelled.
    stop.request_stop();
    const CancellationToken cancelled(stop.get_token());
    const fs::path out = dir / "out";
    fs::create_directories(out);
    auto noProgress = [](double) {};
    EXPECT_THROW(VideoAudioConverter::convertVideo(clip, SupportedFormat::mov, out / "clip.mov", noProgress, cancelled), CancellationError);
    EXPECT_THROW(VideoAudioConverter::extractAudio(clip, out / "clip (audio).m4a", noProgress, cancelled), CancellationError);
    EXPECT_THROW(ArchiveConverter::convert(dir / "bundle.tar", SupportedFormat::tar, SupportedFormat::zip, out / "bundle.zip", cancelled),
                 CancellationError);
    EXPECT_THROW(compressJob(tone, SupportedFormat::wav, CompressionLevel::small, out, false, {}, cancelled),
                 CancellationError);
    EXPECT_THROW(convertJob(makeJob(tone, SupportedFormat::wav, SupportedFormat::m4a), out, noProgress, cancelled),
                 CancellationError);
    // out was created above, so an empty listing shows that none of the five calls left a file.
    EXPECT_EQ(everything(out), std::vector<std::string>{});
}

TEST(WholeOutputs, ANameTakenByAnotherProcessMeanwhileIsNeverOverwritten) {
    TempDir dir;
    FakeEngine fake;
    const fs::path out = dir / "out";
    // Stands in for the conversion: while it writes into its work folder, the final name in out is
    // taken.
    fake.produce = [&](const fs::path& work) {
        // Another program creates the very name while this conversion runs.
        writeFile(out / "photo.jpg", std::string("theirs"));
        writeFile(work / "photo.jpg", std::string("ours"));
        return work / "photo.jpg";
    };
    const fs::path result =
        convertJob(makeJob(dir / "photo.png", SupportedFormat::png, SupportedFormat::jpeg), out, noProgress,
                                  fake.collaborators());
    // The engine moves its result to the next free name instead of replacing the existing file.
    EXPECT_EQ(result, out / "photo (1).jpg");
    EXPECT_EQ(readText(out / "photo.jpg"), "theirs");
    EXPECT_EQ(readText(result), "ours");
    // Exactly the two files remain, with no leftover temporary.
    EXPECT_EQ(everything(out).size(), 2u);
}

TEST(WholeOutputs, OutputsFollowTheUmask) {
    REQUIRE_FFMPEG();
    TempDir dir;
    const auto clip = makeVideo(dir / "clip.mp4", {.seconds = 0.5});
    const auto tone = makeTone(dir / "tone.wav", 0.5);
    writeFile(dir / "font.ttf", readFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    fs::create_directories(dir / "tree");
    writeFile(dir / "tree" / "a.txt", std::string("hello"));
    ASSERT_EQ(run("cd " + shellQuote((dir / "tree").string()) + " && tar cf ../bundle.tar a.txt").status, 0);
    const std::vector<ConversionJob> jobs = {
        makeJob(clip, SupportedFormat::mp4, SupportedFormat::gif),
        makeJob(clip, SupportedFormat::mp4, SupportedFormat::mov),
        makeJob(tone, SupportedFormat::wav, SupportedFormat::flac),
        makeJob(dir / "font.ttf", SupportedFormat::ttf, SupportedFormat::woff),
        makeJob(dir / "bundle.tar", SupportedFormat::tar, SupportedFormat::zip),
    };
    // Each mask writes into its own folder, named from the decimal value: 022 gives "out18" and
    // 027 gives "out23".
    for (const mode_t mask : {mode_t(022), mode_t(027)}) {
        // The umask is process-wide, so it is restored after each round.
        const mode_t before = ::umask(mask);
        for (const auto& job : jobs) {
            const fs::path output = convertJob(job, dir / ("out" + std::to_string(mask)), noProgress);
            // Expected modes are 0666 & ~022 = 0644 and 0666 & ~027 = 0640.
            EXPECT_EQ(modeOf(output), 0666u & ~mask) << output;
        }
        ::umask(before);
    }
}

TEST(WholeOutputs, AFullDiskFailsAndLeavesNothing) {
    REQUIRE_FFMPEG();
    // A 64 KiB disk, too small for any of the outputs below.
    SmallDisk disk(64 * 1024);
    REQUIRE_SMALL_DISK(disk);
    TempDir dir;
    const auto gif = dir / "noise.gif";
    // Noise that changes with every frame keeps the GIF from compressing well, so converting it
    // overflows the small disk.
    calvoro::testing::media::ffmpeg("-f lavfi -i testsrc=size=320x240:rate=15:duration=3 -vf noise=alls=60:allf=t " +
                                    shellQuote(gif.string()));
    const auto clip = makeVideo(dir / "clip.mp4", {.width = 320, .height = 240, .seconds = 3});
    const std::vector<ConversionJob> jobs = {
        makeJob(gif, SupportedFormat::gif, SupportedFormat::mp4),
        makeJob(clip, SupportedFormat::mp4, SupportedFormat::mov),
        makeJob(clip, SupportedFormat::mp4, SupportedFormat::gif),
    };
    for (const auto& job : jobs) {
        EXPECT_ANY_THROW(convertJob(job, disk.path(), noProgress)) << job.fileName << " → " << job.targetFormat->displayName();
        // The disk is checked after each job, so no failed job leaves a partial file behind for
        // the next one.
        EXPECT_EQ(everything(disk.path()), std::vector<std::string>{});
    }
}
