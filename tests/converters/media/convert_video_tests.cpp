/*
 * Exercises the movie conversions on sources that real ffmpeg builds for each test. convertVideo
 * is run from MP4, MOV, M4V, AVI and WebM sources into the MP4, MOV and M4V targets, and
 * extractAudio into M4A. The tests check which streams are copied untouched and which are encoded
 * again, and that each audio and subtitle track keeps its language and default or forced marks.
 * They also check rotation, the order of progress reports, log lines, and the output names chosen
 * through OutputNameRegistry. Refusals are checked for their ConversionError kind and payload, and
 * for leaving no file behind.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "converters/media/converter_test_support.h"
#include "converters/media/video_audio_converter.h"
#include "core/conversion_error.h"
#include "core/output_name_registry.h"
#include "platform/media/media_error.h"

namespace calvoro {
namespace {

using namespace calvoro::testing;
using namespace calvoro::testing::media;

// One small clip per video source format, each in its usual codecs.
std::filesystem::path makeSource(const TempDir& dir, SupportedFormat format, const std::string& stem = "clip") {
    // AVI and WebM sources get codecs their containers hold; the other formats keep the codecs
    // VideoSpec gives by default, and WebM also sets audio explicitly.
    VideoSpec spec{.width = 160, .height = 96, .rate = 25, .seconds = 1};
    if (format == SupportedFormat::avi) {
        spec.videoCodec = "-c:v mpeg4 -q:v 5";
        spec.audioCodec = "-c:a libmp3lame";
    } else if (format == SupportedFormat::webm) {
        spec.videoCodec = "-c:v libvpx -deadline realtime -b:v 300k";
        spec.audioCodec = "-c:a libopus";
        spec.audio = true;
    }
    return makeVideo(dir / (stem + "." + format.fileExtension()), spec);
}

TEST(ConvertVideo, EveryOfferedPairConverts) {
    REQUIRE_FFMPEG();
    TempDir dir;
    std::vector<std::filesystem::path> inputs, written;
    std::vector<SupportedFormat> targets;
    for (SupportedFormat source : {SupportedFormat::mp4, SupportedFormat::mov, SupportedFormat::m4v, SupportedFormat::avi,
                                   SupportedFormat::webm}) {
        auto input = makeSource(dir, source);
        for (auto target : source.possibleConversions()) {
            // Only video targets other than the source itself count; the test expects 12 such
            // pairs across the five sources.
            if (target.category() != FileCategory::video || target == source) continue;
            SCOPED_TRACE(source.displayName() + " to " + target.displayName());
            // One output folder per source keeps each written file at the plain name
            // clip.<extension>, which the next check relies on.
            auto out = dir / ("out-" + source.rawValue());
            std::filesystem::create_directories(out);
            written.push_back(into::convertVideo(input, target, out, nullptr));
            EXPECT_EQ(written.back(), out / ("clip." + target.fileExtension()));
            inputs.push_back(input);
            targets.push_back(target);
        }
    }
    ASSERT_EQ(written.size(), 12u);
    auto probes = probeAll(written);
    auto sources = probeAll(inputs);
    for (size_t i = 0; i < probes.size(); ++i) {
        SCOPED_TRACE(written[i].string());
        const auto& p = probes[i];
        EXPECT_NE(p.formatName().find("mp4"), std::string::npos);
        EXPECT_EQ(p.codec("video"), "h264");
        EXPECT_EQ(p.codec("audio"), "aac");
        EXPECT_EQ(p.videoWidth(), 160);
        EXPECT_EQ(p.videoHeight(), 96);
        // Duration may differ from the source by one frame at 25 fps (0.04 s) plus 0.03 s.
        EXPECT_NEAR(p.duration(), sources[i].duration(), 1.0 / 25 + 0.03);
        // M4V and MOV outputs are told apart from MP4 by their major brand, which ffprobe reports
        // padded with spaces to four characters.
        if (targets[i] == SupportedFormat::m4v) {
            EXPECT_EQ(p.majorBrand(), "M4V ");
        }
        if (targets[i] == SupportedFormat::mov) {
            EXPECT_EQ(p.majorBrand(), "qt  ");
        }
    }
}

TEST(ConvertVideo, KeepsRotationAndReportsProgressEndingInOne) {
    REQUIRE_FFMPEG();
    TempDir dir;
    // 4:4:4 pictures are encoded again (a copy ends before the poll reports anything on the way).
    auto clip = makeVideo(dir / "phone.mov", {.width = 128, .height = 96, .rotation = 90,
                                              .videoCodec = "-c:v libx264 -preset ultrafast -pix_fmt yuv444p"});
    ProgressRecorder progress;
    LogWatch log;
    auto out = into::convertVideo(clip, SupportedFormat::mp4, dir.path(), progress.handler());
    // Rotation must survive encoding and must also be non-zero, so the equality cannot pass on two
    // unrotated files.
    EXPECT_EQ(probe(out).rotation(), probe(clip).rotation());
    EXPECT_NE(probe(out).rotation(), 0);
    ASSERT_GE(progress.values.size(), 2u);
    EXPECT_EQ(progress.values.back(), 1.0);
    // The poll reports the session's own value, which only grows; the poller is joined before
    // the final report, so nothing can come after it.
    EXPECT_GE(progress.values.front(), 0.0);
    for (size_t i = 0; i + 1 < progress.values.size(); ++i) EXPECT_LE(progress.values[i], progress.values[i + 1]);
    // Waiting 450 ms after the call has returned would catch any report still delivered late.
    auto reported = progress.values.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    EXPECT_EQ(progress.values.size(), reported);
    // A successful video conversion logs only its start line.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "INFO Video Video: phone.mov \u2192 MP4");
}

TEST(ConvertVideo, StreamsThatAlreadyFitAreCopiedBitForBit) {
    REQUIRE_FFMPEG();
    TempDir dir;
    // H.264 with rotation into MP4 and M4V, HEVC into MOV, and a clip without sound into MP4 are
    // each expected to be copied packet for packet.
    auto h264 = makeVideo(dir / "phone.mov", {.width = 130, .height = 96, .rotation = 90});
    auto hevc = makeVideo(dir / "hevc.mp4", {.videoCodec = "-c:v libx265 -preset ultrafast -pix_fmt yuv420p -tag:v hvc1 -x265-params log-level=none"});
    auto silent = makeVideo(dir / "silent.mov", {.audio = false});
    for (const auto& [source, target] : {std::pair{h264, SupportedFormat(SupportedFormat::mp4)}, std::pair{h264, SupportedFormat(SupportedFormat::m4v)},
                                         std::pair{hevc, SupportedFormat(SupportedFormat::mov)}, std::pair{silent, SupportedFormat(SupportedFormat::mp4)}}) {
        SCOPED_TRACE(source.filename().string() + " to " + target.displayName());
        auto out = dir / ("out-" + target.rawValue());
        std::filesystem::create_directories(out);
        auto written = into::convertVideo(source, target, out, nullptr);
        const std::string copied = packetDigest(source);
        // Requiring a non-empty digest keeps the equality below from passing on two failed
        // digests.
        EXPECT_NE(copied, "");
        EXPECT_EQ(packetDigest(written), copied);
        EXPECT_EQ(probe(written).rotation(), probe(source).rotation());
    }
}

TEST(ConvertVideo, StreamsThatDoNotFitAreEncoded) {
    REQUIRE_FFMPEG();
    TempDir dir;
    // 4:4:4 pictures, and AAC beside sound in another codec, are not what the export makes.
    auto full = makeVideo(dir / "full.mov", {.videoCodec = "-c:v libx264 -preset ultrafast -pix_fmt yuv444p"});
    auto mp3 = makeVideo(dir / "mp3.mov", {.audioCodec = "-c:a libmp3lame"});
    for (const auto& source : {full, mp3}) {
        SCOPED_TRACE(source.filename().string());
        auto written = into::convertVideo(source, SupportedFormat::mp4, dir.path(), nullptr);
        auto p = probe(written);
        EXPECT_EQ(p.codec("video"), "h264");
        EXPECT_EQ(p.codec("audio"), "aac");
        EXPECT_EQ(p.stream("video")->value("pix_fmt", ""), "yuv420p");
        // The whole file differs from the source because at least one stream was encoded again.
        EXPECT_NE(packetDigest(written), packetDigest(source));
        // Only what does not fit is encoded again: pictures that fit beside MP3 sound are copied.
        if (source == mp3) {
            // For the MP3 source only the sound was encoded again, so its video packets match the
            // source's.
            EXPECT_EQ(packetDigest(written, "video"), packetDigest(source, "video"));
        }
    }
}

// Two languages of sound and a subtitle track, made by ffmpeg: English AAC (default), French
// AAC, English forced subtitles. With yuv444p pictures and MP3 sound everything is encoded again.
std::filesystem::path makeBilingual(const TempDir& dir, const std::string& name, bool fits) {
    writeFile(dir / "subs.srt", std::string("1\n00:00:00,200 --> 00:00:00,800\nHello\n\n2\n00:00:01,000 --> 00:00:01,400\nWorld\n"));
    auto path = dir / name;
    // Inputs 0 to 3 are the test pattern, two tones and the subtitle file; mapping all four gives
    // one video, two audio and one subtitle track.
    ffmpeg("-f lavfi -i testsrc=size=96x64:rate=25:duration=1.5 -f lavfi -i sine=frequency=440:duration=1.5 "
           "-f lavfi -i sine=frequency=660:duration=1.5 -i " + shellQuote((dir / "subs.srt").string()) +
           " -map 0 -map 1 -map 2 -map 3 -c:v libx264 -preset ultrafast -pix_fmt " + (fits ? "yuv420p -c:a aac" : "yuv444p -c:a libmp3lame") +
           " -c:s mov_text -metadata:s:a:0 language=eng -metadata:s:a:1 language=fre -metadata:s:s:0 language=eng"
           " -disposition:a:0 default -disposition:a:1 0 -disposition:s:0 default+forced " + shellQuote(path.string()));
    return path;
}

// "type:language:default[:forced]" per stream after the video, as ffprobe reads them.
std::vector<std::string> trackMarks(const Probe& p, bool withForced) {
    std::vector<std::string> out;
    // Streams are taken in file order, so the list of marks follows the file's track order.
    for (const auto& s : p.json["streams"]) {
        if (s.value("codec_type", "") == "video") continue;
        // A missing language tag reads as und, and a missing default flag reads as 0.
        std::string mark = s.value("codec_type", "") + ":" + s["tags"].value("language", "und") + ":" +
                           std::to_string(s["disposition"].value("default", 0));
        if (withForced) mark += ":" + std::to_string(s["disposition"].value("forced", 0));
        out.push_back(mark);
    }
    return out;
}

TEST(ConvertVideo, EveryAudioAndSubtitleTrackIsKeptWithItsMarks) {
    REQUIRE_FFMPEG();
    TempDir dir;
    // Subtitles in a text format no movie container holds as it stands; a second picture track.
    const auto reference = makeBilingual(dir, "ref.mp4", true);
    ffmpeg("-f lavfi -i testsrc=size=96x64:rate=25:duration=1 -i " + shellQuote(reference.string()) +
           " -map 0:v -map 1:s -c:v libvpx -deadline realtime -c:s webvtt -metadata:s:s:0 language=ger " + shellQuote((dir / "web.webm").string()));
    // Copies the reference's video track twice, giving a file with two video tracks.
    ffmpeg("-i " + shellQuote(reference.string()) + " -map 0:v -map 0:v -c copy " + shellQuote((dir / "two.mp4").string()));
    std::vector<std::filesystem::path> written;
    std::vector<SupportedFormat> targets;
    LogWatch log;
    // Eight outputs in this order: MP4, MOV, M4V and extracted audio from the copyable source,
    // then the same four from the encoded source; written[4] is therefore the MP4 made from
    // encoded.mp4.
    for (bool fits : {true, false}) {
        auto source = makeBilingual(dir, fits ? "copied.mp4" : "encoded.mp4", fits);
        for (SupportedFormat target : {SupportedFormat::mp4, SupportedFormat::mov, SupportedFormat::m4v}) {
            // std::to_string(fits) gives 1 or 0, so each source and target pair writes into its
            // own folder.
            auto out = dir / ("out-" + std::to_string(fits) + target.rawValue());
            std::filesystem::create_directories(out);
            written.push_back(into::convertVideo(source, target, out, nullptr));
            targets.push_back(target);
        }
        written.push_back(into::extractAudio(source, dir.path(), nullptr));
        targets.push_back(SupportedFormat::extractAudio);
    }
    // Every line logged so far starts with INFO, so keeping all the tracks raised no warning.
    for (const auto& line : log.lines()) EXPECT_EQ(line.rfind("INFO ", 0), 0u) << line;
    // The two-track file still converts, but the last log line names its second video track as
    // left out; this output is not probed.
    into::convertVideo(dir / "two.mp4", SupportedFormat::mov, dir.path(), nullptr);
    EXPECT_EQ(log.lines().back(), "WARN Video Left out video track 2 (h264): only the first video track is written");
    // The WebM with WebVTT subtitles is added last; the loop below stops one short of it, and it
    // is checked separately.
    auto webm = into::convertVideo(dir / "web.webm", SupportedFormat::mp4, dir.path(), nullptr);
    written.push_back(webm);
    auto probes = probeAll(written);
    for (size_t i = 0; i + 1 < probes.size(); ++i) {
        SCOPED_TRACE(written[i].string());
        const auto& p = probes[i];
        // Extracted audio keeps both languages and the default mark, and carries no subtitle
        // track.
        if (targets[i] == SupportedFormat::extractAudio) {
            EXPECT_EQ(trackMarks(p, false), (std::vector<std::string>{"audio:eng:1", "audio:fre:0"}));
            continue;
        }
        // QuickTime spells French the terminology way; only MPEG-4 files mark forced subtitles.
        const bool quickTime = targets[i] == SupportedFormat::mov;
        const std::string french = quickTime ? "fra" : "fre";
        if (targets[i] == SupportedFormat::mp4)
            EXPECT_EQ(trackMarks(p, true), (std::vector<std::string>{"audio:eng:1:0", "audio:" + french + ":0:0", "subtitle:eng:1:1"}));
        else
            EXPECT_EQ(trackMarks(p, false), (std::vector<std::string>{"audio:eng:1", "audio:" + french + ":0", "subtitle:eng:1"}));
        EXPECT_EQ(p.codec("audio"), "aac");
        EXPECT_EQ(p.codec("subtitle"), "mov_text");
    }
    // WebVTT becomes timed text, cue for cue.
    EXPECT_EQ(trackMarks(probes.back(), false), std::vector<std::string>{"subtitle:ger:1"});
    EXPECT_EQ(probes.back().codec("subtitle"), "mov_text");
    // The timed-text track is turned back into SRT so its cue times and text can be compared with
    // those written into subs.srt.
    const auto srt = run("ffmpeg -v error -i " + shellQuote(webm.string()) + " -map 0:s -f srt -").output;
    EXPECT_NE(srt.find("00:00:00,200 --> 00:00:00,800\nHello"), std::string::npos) << srt;
    EXPECT_NE(srt.find("00:00:01,000 --> 00:00:01,400\nWorld"), std::string::npos) << srt;
    // The subtitles keep their times when the pictures and sound are encoded again.
    auto times = [](const std::filesystem::path& file) {
        return run("ffprobe -v error -select_streams s -show_entries packet=pts_time -of csv=p=0 " + shellQuote(file.string())).output;
    };
    // The subtitle packet times in the encoded MP4 match those of its source, and the first cue
    // still starts at 0.2 s.
    EXPECT_EQ(times(written[4]), times(dir / "encoded.mp4"));
    EXPECT_NE(times(written[4]).find("0.200000"), std::string::npos);
}

TEST(ConvertVideo, ClipWithoutAudioConverts) {
    REQUIRE_FFMPEG();
    TempDir dir;
    // A source with no audio still converts, and its output has no audio stream.
    auto clip = makeVideo(dir / "silent.mp4", {.audio = false});
    auto out = into::convertVideo(clip, SupportedFormat::mov, dir.path(), nullptr);
    auto p = probe(out);
    EXPECT_EQ(p.codec("video"), "h264");
    EXPECT_EQ(p.stream("audio"), nullptr);
}

TEST(ConvertVideo, NamesFollowTheRegistry) {
    REQUIRE_FFMPEG();
    TempDir dir;
    // The stem keeps its inner dot; the existing movie.final.mp4 pushes the output to the numbered
    // name and is itself left untouched.
    auto clip = makeVideo(dir / "movie.final.mov");
    writeFile(dir / "movie.final.mp4", std::string("keep me"));
    auto out = into::convertVideo(clip, SupportedFormat::mp4, dir.path(), nullptr);
    EXPECT_EQ(out.filename(), "movie.final (1).mp4");
    EXPECT_EQ(readText(dir / "movie.final.mp4"), "keep me");
}

TEST(ConvertVideo, TargetsWithoutAContainerAreRefusedBeforeAnyPreset) {
    REQUIRE_FFMPEG();
    TempDir dir;
    auto clip = makeVideo(dir / "clip.mov");
    // AVI, WebM, GIF and PDF targets are refused with the Video payload and the target's display
    // name, and the log says there is no container to write.
    for (SupportedFormat target : {SupportedFormat::avi, SupportedFormat::webm, SupportedFormat::gif, SupportedFormat::pdf}) {
        LogWatch log;
        auto e = conversionErrorOf([&] { into::convertVideo(clip, target, dir.path(), nullptr); });
        EXPECT_EQ(e.kind(), ConversionError::Kind::unsupportedConversion);
        EXPECT_EQ(e.payload(), "Video");
        EXPECT_EQ(e.secondPayload(), target.displayName());
        EXPECT_EQ(log.lines().back(), "ERROR Video No video container to write " + target.displayName());
    }
}

TEST(ConvertVideo, ZeroDurationIsCorrupt) {
    REQUIRE_FFMPEG();
    TempDir dir;
    // A movie whose tracks hold no samples.
    ffmpeg("-f lavfi -i testsrc=size=64x64:rate=10:duration=1 -frames:v 0 -c:v libx264 " + shellQuote((dir / "empty.mp4").string()));
    ASSERT_TRUE(std::filesystem::exists(dir / "empty.mp4"));
    LogWatch log;
    // A movie with no samples has zero duration and is refused as corrupt before any MOV is
    // written.
    auto e = conversionErrorOf([&] { into::convertVideo(dir / "empty.mp4", SupportedFormat::mov, dir.path(), nullptr); });
    EXPECT_EQ(e.kind(), ConversionError::Kind::corruptFile);
    EXPECT_STREQ(e.what(), "File appears corrupt: Video has zero duration");
    EXPECT_EQ(log.lines().back(), "ERROR Video Asset reports zero duration");
    EXPECT_FALSE(std::filesystem::exists(dir / "empty.mov"));
}

TEST(ConvertVideo, UnreadableSourcePassesTheLayersError) {
    TempDir dir;
    // No REQUIRE_FFMPEG here, because the error is expected while the source is opened; it must
    // reach the caller as calvoro::media::MediaError.
    writeFile(dir / "junk.mp4", std::string(4096, 'j'));
    EXPECT_THROW(into::convertVideo(dir / "junk.mp4", SupportedFormat::mov, dir.path(), nullptr), calvoro::media::MediaError);
}

TEST(ExtractAudio, WritesTheAudioAsM4A) {
    REQUIRE_FFMPEG();
    TempDir dir;
    // The output name keeps the inner dot of the stem and adds the " (audio)" suffix before .m4a.
    auto clip = makeVideo(dir / "holiday.trip.mov", {.seconds = 1.5});
    ProgressRecorder progress;
    LogWatch log;
    auto out = into::extractAudio(clip, dir.path(), progress.handler());
    EXPECT_EQ(out.filename(), "holiday.trip (audio).m4a");
    auto p = probe(out);
    EXPECT_EQ(p.codec("audio"), "aac");
    EXPECT_EQ(p.stream("video"), nullptr);
    EXPECT_EQ(p.majorBrand(), "M4A ");
    EXPECT_EQ(p.channels(), 2);
    EXPECT_NEAR(p.duration(), 1.5, 0.05);
    ASSERT_FALSE(progress.values.empty());
    EXPECT_EQ(progress.values.back(), 1.0);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO Video Extract audio: holiday.trip.mov"});
}

TEST(ExtractAudio, FiveOneAudioIsExtracted) {
    REQUIRE_FFMPEG();
    TempDir dir;
    // A six-channel source must keep all six channels in the extracted audio.
    auto clip = makeVideo(dir / "surround.mp4", {.channels = 6});
    auto out = into::extractAudio(clip, dir.path(), nullptr);
    EXPECT_EQ(probe(out).channels(), 6);
}

TEST(ExtractAudio, SoundAtARateTheEncoderDoesNotTakeGetsTheNearest) {
    REQUIRE_FFMPEG();
    TempDir dir;
    // The 11000 Hz PCM sound is expected to come out at 11025 Hz while keeping its one-second
    // length.
    auto clip = makeVideo(dir / "old.mov", {.audioCodec = "-c:a pcm_s16le -ar 11000"});
    auto out = into::extractAudio(clip, dir.path(), nullptr);
    EXPECT_EQ(probe(out).sampleRate(), 11025);
    EXPECT_NEAR(probe(out).duration(), 1.0, 0.06);
}

TEST(ExtractAudio, VideoWithoutAudioKeepsItsNameReserved) {
    REQUIRE_FFMPEG();
    TempDir dir;
    auto clip = makeVideo(dir / "a.b.mp4", {.audio = false});
    LogWatch log;
    // A caller writing into a shared folder takes its names from the registry.
    auto taken = [&] { return OutputNameRegistry::reserve(dir.path(), "a.b", "m4a", " (audio)"); };
    // A clip without audio fails as corrupt, and the name reserved for it is not released.
    auto e = conversionErrorOf([&] { VideoAudioConverter::extractAudio(clip, taken(), nullptr); });
    EXPECT_STREQ(e.what(), "File appears corrupt: Video has no audio track");
    EXPECT_EQ(log.lines().back(), "ERROR Video No audio track present");
    // A clip with audio under the same path then gets the next name, " (1)", which shows the first
    // reservation is still held.
    auto again = makeVideo(dir / "a.b.mov");
    std::filesystem::rename(again, dir / "a.b.mp4");
    auto out = VideoAudioConverter::extractAudio(dir / "a.b.mp4", taken(), nullptr);
    EXPECT_EQ(out.filename(), "a.b (audio) (1).m4a");
}

}  // namespace
}  // namespace calvoro
