#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stop_token>

#include "converters/media/converter_test_support.h"
#include "converters/media/video_audio_converter.h"
#include "core/byte_order.h"
#include "core/conversion_defaults.h"
#include "core/conversion_error.h"
#include "platform/media/audio_file.h"
#include "platform/media/stated_length.h"

namespace calvoro {
namespace {

using namespace calvoro::testing;
using namespace calvoro::testing::media;

// A 440 Hz tone in each of the formats, made by one ffmpeg start.
std::vector<std::filesystem::path> makeAudioSources(const TempDir& dir, const std::vector<SupportedFormat>& formats, int rate = 44100,
                                                    int channels = 2, double seconds = 1) {
    std::string args = "-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds);
    std::vector<std::filesystem::path> paths;
    for (SupportedFormat format : formats) {
        std::string codec;
        std::string ext = format.fileExtension();
        switch (format) {
            case SupportedFormat::mp3: codec = "-c:a libmp3lame"; break;
            case SupportedFormat::aac: codec = "-c:a aac -f adts"; break;
            case SupportedFormat::m4a: codec = "-c:a aac"; break;
            case SupportedFormat::alac: codec = "-c:a alac"; ext = "m4a"; break;
            case SupportedFormat::flac: codec = "-c:a flac"; break;
            case SupportedFormat::aiff: codec = "-c:a pcm_s16be"; break;
            default: codec = "-c:a pcm_s16le"; break;
        }
        paths.push_back(dir / ("src-" + format.rawValue() + "." + ext));
        args += " -ac " + std::to_string(channels) + " " + codec + " " + shellQuote(paths.back().string());
    }
    ffmpeg(args);
    return paths;
}

std::filesystem::path makeAudioSource(const TempDir& dir, SupportedFormat format, int rate = 44100, int channels = 2,
                                      double seconds = 1) {
    return makeAudioSources(dir, {format}, rate, channels, seconds).front();
}

struct Expected {
    std::string codec;
    std::string container;
};

Expected expectedFor(SupportedFormat target) {
    switch (target) {
        case SupportedFormat::m4a: return {"aac", "mp4"};
        case SupportedFormat::aac: return {"aac", "aac"};
        case SupportedFormat::alac: return {"alac", "mp4"};
        case SupportedFormat::wav: return {"pcm_s16le", "wav"};
        case SupportedFormat::aiff: return {"pcm_s16be", "aiff"};
        case SupportedFormat::flac: return {"flac", "flac"};
        default: return {};
    }
}

// ffprobe's own view of the first sound stream: "codec,sample format,bits" or "channels,layout".
std::string ffprobeSound(const std::filesystem::path& path, bool layout = false) {
    const std::string entries = layout ? "channels,channel_layout" : "codec_name,sample_fmt,bits_per_raw_sample";
    auto r = run("ffprobe -v error -select_streams a:0 -show_entries stream=" + entries + " -of csv=p=0 " + shellQuote(path.string()));
    EXPECT_EQ(r.status, 0) << r.output;
    while (!r.output.empty() && std::isspace(static_cast<unsigned char>(r.output.back()))) r.output.pop_back();
    return r.output;
}

// The samples as the ffmpeg program decodes them, in the given raw format ("s32le", "f32le").
std::vector<uint8_t> decodedSamples(const std::filesystem::path& path, const std::string& format = "s32le") {
    const auto raw = path.parent_path() / (path.filename().string() + "." + format);
    auto r = run("ffmpeg -nostdin -v error -y -i " + shellQuote(path.string()) + " -f " + format + " " + shellQuote(raw.string()));
    EXPECT_EQ(r.status, 0) << r.output;
    auto bytes = readFile(raw);
    std::filesystem::remove(raw);
    return bytes;
}

// A tone in each channel of its own pitch, every sample using the depth the codec gives it.
std::filesystem::path makeRichSound(const std::filesystem::path& path, const std::string& codec, int channels = 2,
                                    const std::string& layout = "") {
    std::string expression;
    for (int c = 0; c < channels; ++c) expression += (c ? "|" : "") + std::string("0.4*sin(") + std::to_string(200 + 100 * c) + "*2*PI*t)";
    ffmpeg("-f lavfi -i aevalsrc=" + shellQuote(expression) + ":s=48000:d=0.5" + (layout.empty() ? "" : ":c=" + layout) + " -c:a " + codec +
           " " + shellQuote(path.string()));
    return path;
}

TEST(ConvertAudio, EveryOfferedPairConverts) {
    REQUIRE_FFMPEG();
    TempDir dir;
    std::vector<std::filesystem::path> written;
    std::vector<SupportedFormat> targets;
    const std::vector<SupportedFormat> sources = {SupportedFormat::mp3,  SupportedFormat::aac,  SupportedFormat::m4a, SupportedFormat::wav,
                                                  SupportedFormat::aiff, SupportedFormat::alac, SupportedFormat::flac};
    const auto inputs = makeAudioSources(dir, sources, 44100, 2, 0.5);
    for (size_t i = 0; i < sources.size(); ++i) {
        const SupportedFormat source = sources[i];
        const auto& input = inputs[i];
        for (auto target : source.possibleConversions()) {
            if (target.category() != FileCategory::audio) continue;
            SCOPED_TRACE(source.displayName() + " to " + target.displayName());
            auto out = dir / ("out-" + source.rawValue());
            std::filesystem::create_directories(out);
            written.push_back(into::convertAudio(input, target, out, std::nullopt, nullptr));
            targets.push_back(target);
            EXPECT_EQ(written.back().extension(), "." + target.fileExtension());
        }
    }
    auto probes = probeAll(written);
    ASSERT_GE(probes.size(), 30u);
    for (size_t i = 0; i < probes.size(); ++i) {
        SCOPED_TRACE(written[i].string());
        const auto& p = probes[i];
        auto want = expectedFor(targets[i]);
        EXPECT_EQ(p.codec("audio"), want.codec);
        EXPECT_NE(p.formatName().find(want.container), std::string::npos) << p.formatName();
        EXPECT_EQ(p.channels(), 2);
        EXPECT_EQ(p.sampleRate(), 44100);
        EXPECT_NEAR(p.duration(), 0.5, 0.06);
        // 16-bit and lossy sources give the lossless targets 16 bits, no more.
        if (targets[i] == SupportedFormat::flac) {
            EXPECT_EQ(p.sampleFormat(), "s16");
        }
        if (targets[i] == SupportedFormat::alac) {
            EXPECT_EQ(p.sampleFormat(), "s16p");
        }
    }
}

// A lossless target keeps every bit of the source it can hold: 24-bit stays 24-bit everywhere,
// 32-bit integers and floats stay as they are in WAV and AIFF and become FLAC's and ALAC's 24.
TEST(ConvertAudio, LosslessTargetsKeepTheSourcesDepth) {
    REQUIRE_FFMPEG();
    TempDir dir;
    const auto s24 = makeRichSound(dir / "s24.wav", "pcm_s24le");
    const auto s32 = makeRichSound(dir / "s32.wav", "pcm_s32le");
    const auto f32 = makeRichSound(dir / "f32.wav", "pcm_f32le");
    const auto flac24 = makeRichSound(dir / "f24.flac", "flac -sample_fmt s32");
    struct Case {
        std::filesystem::path source;
        SupportedFormat target;
        std::string stream;
        std::string raw = "s32le";
    };
    const std::vector<Case> exact = {
        {s24, SupportedFormat::flac, "flac,s32,24"},       {s24, SupportedFormat::alac, "alac,s32p,24"},
        {s24, SupportedFormat::aiff, "pcm_s24be,s32,24"},  {flac24, SupportedFormat::wav, "pcm_s24le,s32,24"},
        {s32, SupportedFormat::wav, "pcm_s32le,s32,32"},   {s32, SupportedFormat::aiff, "pcm_s32be,s32,32"},
        {f32, SupportedFormat::wav, "pcm_f32le,flt,N/A", "f32le"}, {f32, SupportedFormat::aiff, "pcm_f32be,flt,N/A", "f32le"},
    };
    for (const auto& c : exact) {
        SCOPED_TRACE(c.source.filename().string() + " to " + c.target.displayName());
        const auto out = dir / ("out-" + c.source.stem().string() + "-" + c.target.rawValue());
        std::filesystem::create_directories(out);
        const auto written = into::convertAudio(c.source, c.target, out, std::nullopt, nullptr);
        EXPECT_EQ(ffprobeSound(written), c.stream);
        const auto want = decodedSamples(c.source, c.raw);
        EXPECT_GT(want.size(), 100000u);
        EXPECT_TRUE(decodedSamples(written, c.raw) == want);
    }
    // Past what FLAC holds, the 24 high bits of each sample.
    const auto flac = into::convertAudio(s32, SupportedFormat::flac, dir.path(), std::nullopt, nullptr);
    EXPECT_EQ(ffprobeSound(flac), "flac,s32,24");
    auto want = decodedSamples(s32);
    for (size_t i = 0; i < want.size(); i += 4) want[i] = 0;
    EXPECT_TRUE(decodedSamples(flac) == want);
    EXPECT_EQ(ffprobeSound(into::convertAudio(f32, SupportedFormat::alac, dir.path(), std::nullopt, nullptr)), "alac,s32p,24");
}

// The channels go over one for one: in the layout they came in, or where an encoder names the
// surround pair otherwise, in its own. ALAC has no 7.1 with side and back pairs: it is refused
// by name, where it came out as 7.1 (wide) with two channels silent and the rest mixed.
TEST(ConvertAudio, EveryChannelIsKeptOrTheLayoutRefusedByName) {
    REQUIRE_FFMPEG();
    TempDir dir;
    const auto surround = makeRichSound(dir / "surround.wav", "pcm_s16le", 8, "7.1");
    for (SupportedFormat target : {SupportedFormat::wav, SupportedFormat::aiff, SupportedFormat::flac}) {
        SCOPED_TRACE(target.displayName());
        const auto written = into::convertAudio(surround, target, dir.path(), std::nullopt, nullptr);
        EXPECT_EQ(ffprobeSound(written, true), "8,7.1");
        EXPECT_TRUE(decodedSamples(written) == decodedSamples(surround));
    }
    LogWatch log;
    const auto e = conversionErrorOf(
        [&] { into::convertAudio(surround, SupportedFormat::alac, dir.path(), std::nullopt, nullptr); });
    EXPECT_STREQ(e.what(), "Export failed: The ALAC encoder cannot take sound laid out as 7.1 (8 channels).");
    EXPECT_FALSE(std::filesystem::exists(dir / "surround.m4a"));

    // Eight channels that name no speakers, and 5.1 with side speakers, which ALAC names as back ones.
    auto bytes = readFile(surround);
    const auto format = std::search(bytes.begin(), bytes.end(), std::begin("fmt "), std::begin("fmt ") + 4) - bytes.begin();
    ASSERT_EQ(byte_order::le16(bytes.data() + format + 8), 0xFFFE);  // the mask of WAVE_FORMAT_EXTENSIBLE at +28
    std::fill_n(bytes.begin() + format + 28, 4, 0);
    writeFile(dir / "eight.wav", bytes);
    ASSERT_EQ(ffprobeSound(dir / "eight.wav", true), "8,unknown");
    const auto sides = makeRichSound(dir / "sides.wav", "pcm_s16le", 6, "5.1");
    for (const auto& source : {dir / "eight.wav", sides}) {
        SCOPED_TRACE(source.filename().string());
        const auto written = into::convertAudio(source, SupportedFormat::alac, dir.path(), std::nullopt, nullptr);
        EXPECT_TRUE(decodedSamples(written) == decodedSamples(source));
    }
}

TEST(ConvertAudio, KeepsRateAndChannelsAndUsesTheBitrate) {
    REQUIRE_FFMPEG();
    TempDir dir;
    auto mono = makeAudioSource(dir, SupportedFormat::mp3, 22050, 1);
    auto wav = into::convertAudio(mono, SupportedFormat::wav, dir.path(), 64000, nullptr);
    auto p = probe(wav);
    EXPECT_EQ(p.codec("audio"), "pcm_s16le");
    EXPECT_EQ(p.channels(), 1);
    EXPECT_EQ(p.sampleRate(), 22050);
    auto aiff = into::convertAudio(wav, SupportedFormat::aiff, dir.path(), std::nullopt, nullptr);
    EXPECT_EQ(probe(aiff).codec("audio"), "pcm_s16be");

    auto surround = makeAudioSource(dir, SupportedFormat::flac, 48000, 6);
    auto m4a = into::convertAudio(surround, SupportedFormat::m4a, dir.path(), std::nullopt, nullptr);
    EXPECT_EQ(probe(m4a).channels(), 6);
    EXPECT_EQ(probe(m4a).sampleRate(), 48000);

    // Noise needs every bit of either rate; the encoder spends on a pure tone only what it needs.
    const auto stereo = dir / "noise.wav";
    ffmpeg("-f lavfi -i anoisesrc=d=2:c=pink:a=0.3:r=44100 -ac 2 -c:a pcm_s16le " + shellQuote(stereo.string()));
    std::filesystem::create_directories(dir / "fat");
    std::filesystem::create_directories(dir / "thin");
    auto fat = into::convertAudio(stereo, SupportedFormat::m4a, dir / "fat", std::nullopt, nullptr);
    auto thin = into::convertAudio(stereo, SupportedFormat::m4a, dir / "thin", 96000, nullptr);
    auto rate = [](const Probe& q) { return std::atof(q.stream("audio")->value("bit_rate", "0").c_str()); };
    EXPECT_NEAR(rate(probe(fat)), 256000, 40000);
    EXPECT_NEAR(rate(probe(thin)), 96000, 20000);
}

// Every channel's samples, interleaved, as ffmpeg decodes them, in floats.
std::vector<float> decodedFloats(const std::filesystem::path& path) {
    const auto bytes = decodedSamples(path, "f32le");
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// Each channel's signal-to-noise ratio in dB over the first frame of 1,024 samples, the decoded
// sound `delay` samples behind its source.
std::array<double, 2> firstFrameSnr(const std::vector<float>& source, const std::vector<float>& decoded, size_t delay) {
    std::array<double, 2> signal{}, noise{};
    for (size_t i = 0; i < 2 * 1024; ++i) {
        const double d = i + 2 * delay < decoded.size() ? decoded[i + 2 * delay] : 0;
        signal[i % 2] += double{source[i]} * source[i];
        noise[i % 2] += (d - source[i]) * (d - source[i]);
    }
    return {10 * std::log10(signal[0] / noise[0]), 10 * std::log10(signal[1] / noise[1])};
}

// A drum-like attack in the first frame, the same in both channels: every AAC the program writes
// (M4A, raw AAC, the sound taken out of a video) decodes with both channels alike and each at
// least as near the source as the better channel of ffmpeg's own encoder at the same rate. The
// raw stream carries no delay: its samples are late by what ffprobe gives as the M4A's first
// packet's time before zero, which ffmpeg skips in decoding the M4A.
TEST(ConvertAudio, AnAttackInTheFirstFrameIsCodedAlikeInBothChannelsAndALoudLowNoteIsNotClipped) {
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::string kick = "0.9*exp(-20*t)*sin(2*PI*(50+400*exp(-40*t))*t)";
    const auto wav = dir / "kick.wav";
    ffmpeg("-f lavfi -i aevalsrc=" + shellQuote(kick + "|" + kick) + ":s=44100:d=0.5 -c:a pcm_s16le " + shellQuote(wav.string()));
    const auto clip = dir / "kick.mov";
    ffmpeg("-f lavfi -i testsrc=size=64x48:rate=10:duration=0.5 -i " + shellQuote(wav.string()) +
           " -c:v libx264 -pix_fmt yuv420p -c:a pcm_s16le " + shellQuote(clip.string()));
    const auto reference = dir / "reference.m4a";
    const auto made = run("ffmpeg -nostdin -v error -y -i " + shellQuote(wav.string()) + " -c:a aac -b:a " +
                          std::to_string(defaultAudioBitrate) + " " + shellQuote(reference.string()));
    ASSERT_EQ(made.status, 0) << made.output;
    const auto source = decodedFloats(wav);
    const auto ffmpegs = firstFrameSnr(source, decodedFloats(reference), 0);
    const double best = std::max(ffmpegs[0], ffmpegs[1]);

    std::filesystem::create_directories(dir / "out");
    const auto m4aFile = into::convertAudio(wav, SupportedFormat::m4a, dir / "out", std::nullopt, nullptr);
    const auto m4a = decodedFloats(m4aFile);
    const auto aac = decodedFloats(into::convertAudio(wav, SupportedFormat::aac, dir / "out", std::nullopt, nullptr));
    const auto extracted = decodedFloats(into::extractAudio(clip, dir / "out", nullptr));
    const auto first = run("ffprobe -v error -select_streams a:0 -show_entries packet=pts_time -read_intervals %+#1 -of csv=p=0 " +
                           shellQuote(m4aFile.string()));
    ASSERT_EQ(first.status, 0) << first.output;
    const long delay = std::lround(-std::atof(first.output.c_str()) * 44100);
    ASSERT_GT(delay, 0);
    const std::vector<std::pair<std::string, std::array<double, 2>>> written = {
        {"m4a", firstFrameSnr(source, m4a, 0)},
        {"aac", firstFrameSnr(source, aac, static_cast<size_t>(delay))},
        {"extracted", firstFrameSnr(source, extracted, 0)}};
    for (const auto& [name, snr] : written) {
        SCOPED_TRACE(name + ": ffmpeg's " + std::to_string(ffmpegs[0]) + " / " + std::to_string(ffmpegs[1]) + " dB");
        EXPECT_GE(snr[0], best - 3);
        EXPECT_GE(snr[1], best - 3);
    }
    for (const auto* decoded : {&m4a, &aac, &extracted}) {
        float apart = 0;
        for (size_t i = 0; i + 1 < decoded->size(); i += 2) apart = std::max(apart, std::abs((*decoded)[i] - (*decoded)[i + 1]));
        EXPECT_LT(apart, 1e-3f);
    }
    // A loud low note, as in music with a strong bass line, is coded as near as ffmpeg's own
    // encoder codes it, not clipped.
    const auto bass = dir / "bass.wav";
    ffmpeg("-f lavfi -i aevalsrc=" + shellQuote("0.9*sin(2*PI*40*t)|0.9*sin(2*PI*40*t)") + ":s=44100:d=1 -c:a pcm_s16le " +
           shellQuote(bass.string()));
    const auto bassReference = dir / "bass-reference.m4a";
    ASSERT_EQ(run("ffmpeg -nostdin -v error -y -i " + shellQuote(bass.string()) + " -c:a aac -b:a " + std::to_string(defaultAudioBitrate) +
                  " " + shellQuote(bassReference.string())).status, 0);
    auto wholeSnr = [&](const std::vector<float>& decoded) {
        const auto original = decodedFloats(bass);
        double signal = 0, noise = 0;
        for (size_t i = 0; i < original.size() && i < decoded.size(); ++i)
            signal += double{original[i]} * original[i], noise += (decoded[i] - original[i]) * (decoded[i] - original[i]);
        return 10 * std::log10(signal / noise);
    };
    const double ffmpegBass = wholeSnr(decodedFloats(bassReference));
    EXPECT_GE(wholeSnr(decodedFloats(into::convertAudio(bass, SupportedFormat::m4a, dir / "out", std::nullopt, nullptr))), ffmpegBass - 3)
        << "ffmpeg's " << ffmpegBass << " dB";
}

// Each channel's signal-to-noise ratio in dB over the whole sound.
std::vector<double> channelSnr(const std::vector<float>& source, const std::vector<float>& decoded, size_t channels) {
    std::vector<double> signal(channels), noise(channels), snr;
    for (size_t i = 0; i < source.size() && i < decoded.size(); ++i) {
        signal[i % channels] += double{source[i]} * source[i];
        noise[i % channels] += (double{decoded[i]} - source[i]) * (double{decoded[i]} - source[i]);
    }
    for (size_t c = 0; c < channels; ++c) snr.push_back(10 * std::log10(signal[c] / noise[c]));
    return snr;
}

// Noise in some channels beside tones in others, in stereo, 5.1 and 7.1: every channel of the M4A
// is as near its source as ffmpeg's own encoder codes it at the same rate, the noise taking no
// bits from the tones.
TEST(ConvertAudio, EveryChannelOfEveryLayoutIsCodedAsNearAsByFfmpegsOwnEncoder) {
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::vector<std::string> sounds = {"anoisesrc=color=pink:amplitude=0.5:seed=1", "sine=frequency=1000",
                                             "anoisesrc=color=white:amplitude=0.3:seed=2", "sine=frequency=55",
                                             "sine=frequency=440", "anoisesrc=color=brown:amplitude=0.5:seed=3",
                                             "sine=frequency=3000", "anoisesrc=color=pink:amplitude=0.5:seed=4"};
    const std::vector<std::pair<std::string, std::vector<std::string>>> layouts = {
        {"stereo", {"FL", "FR"}},
        {"5.1(side)", {"FL", "FR", "FC", "LFE", "SL", "SR"}},
        {"7.1", {"FL", "FR", "FC", "LFE", "BL", "BR", "SL", "SR"}}};
    std::filesystem::create_directories(dir / "out");
    for (const auto& [layout, names] : layouts) {
        SCOPED_TRACE(layout);
        std::string graph, joined, map;
        for (size_t c = 0; c < names.size(); ++c) {
            const std::string label = "[c" + std::to_string(c) + "]";
            graph += sounds[c] + ":sample_rate=44100:duration=2" + label + ";";
            joined += label;
            map += (c ? "|" : "") + std::to_string(c) + ".0-" + names[c];
        }
        const auto wav = dir / (std::to_string(names.size()) + ".wav");
        ffmpeg("-filter_complex " + shellQuote(graph + joined + "join=inputs=" + std::to_string(names.size()) + ":channel_layout=" + layout +
                                               ":map=" + map) +
               " -c:a pcm_s16le " + shellQuote(wav.string()));
        const auto reference = dir / (std::to_string(names.size()) + "-reference.m4a");
        const auto made = run("ffmpeg -nostdin -v error -y -i " + shellQuote(wav.string()) + " -c:a aac -b:a " +
                              std::to_string(defaultAudioBitrate) + " " + shellQuote(reference.string()));
        ASSERT_EQ(made.status, 0) << made.output;
        const auto source = decodedFloats(wav);
        const auto ffmpegs = channelSnr(source, decodedFloats(reference), names.size());
        const auto ours = channelSnr(
            source, decodedFloats(into::convertAudio(wav, SupportedFormat::m4a, dir / "out", std::nullopt, nullptr)), names.size());
        for (size_t c = 0; c < names.size(); ++c) EXPECT_GE(ours[c], ffmpegs[c] - 1) << names[c] << ": ffmpeg's " << ffmpegs[c] << " dB";
    }
}

// The AAC encoder takes a list of rates: a sound at another becomes the nearest of them, as
// ffmpeg's own encoder chooses it; the lossless targets keep the rate as it is.
TEST(ConvertAudio, RatesTheAacEncoderDoesNotTakeBecomeTheNearestItDoes) {
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::vector<std::pair<int, int>> rates = {{8363, 8000}, {9000, 8000}, {11000, 11025}};
    for (const auto& [rate, nearest] : rates) {
        SCOPED_TRACE(rate);
        const auto wav = makeTone(dir / ("tone-" + std::to_string(rate) + ".wav"), 1, rate, 1);
        const auto aiff = makeTone(dir / ("tone-" + std::to_string(rate) + ".aiff"), 1, rate, 2);
        for (SupportedFormat target : {SupportedFormat::m4a, SupportedFormat::aac}) {
            const auto fromWav = probe(into::convertAudio(wav, target, dir.path(), std::nullopt, nullptr));
            EXPECT_EQ(fromWav.sampleRate(), nearest);
            // ffprobe guesses an ADTS stream's length from its rate.
            if (target == SupportedFormat::m4a) {
                EXPECT_NEAR(fromWav.duration(), 1.0, 0.06);
            }
            EXPECT_EQ(probe(into::convertAudio(aiff, target, dir.path(), std::nullopt, nullptr)).sampleRate(), nearest);
        }
        EXPECT_EQ(probe(into::convertAudio(wav, SupportedFormat::flac, dir.path(), std::nullopt, nullptr)).sampleRate(),
                  rate);
    }
    // Where an encoder cannot take the sound at all, that is what the error says: the file
    // itself could have been made.
    const auto wide = dir / "wide.wav";
    ffmpeg("-f lavfi -i sine=duration=0.5 -filter_complex asplit=10,amerge=inputs=10 -c:a pcm_s16le " + shellQuote(wide.string()));
    LogWatch log;
    const auto e = conversionErrorOf([&] { into::convertAudio(wide, SupportedFormat::flac, dir.path(), std::nullopt, nullptr); });
    EXPECT_STREQ(e.what(), "Export failed: The FLAC encoder cannot take sound of 10 channels at 44100 Hz.");
    EXPECT_EQ(log.lines().back(), "ERROR Audio Cannot open output audio: The FLAC encoder cannot take sound of 10 channels at 44100 Hz.");
    EXPECT_FALSE(std::filesystem::exists(dir / "wide.flac"));
}

TEST(ConvertAudio, AlacTakesTheM4AExtensionAndTheNextFreeName) {
    REQUIRE_FFMPEG();
    TempDir dir;
    auto flac = makeTone(dir / "song.flac", 0.5, 44100, 2);
    writeFile(dir / "song.m4a", std::string("taken"));
    auto out = into::convertAudio(flac, SupportedFormat::alac, dir.path(), std::nullopt, nullptr);
    EXPECT_EQ(out.filename(), "song (1).m4a");
    EXPECT_EQ(probe(out).codec("audio"), "alac");
    EXPECT_EQ(readText(dir / "song.m4a"), "taken");
}

TEST(ConvertAudio, ProgressRisesPerChunkAndEndsWithOneOnce) {
    REQUIRE_FFMPEG();
    TempDir dir;
    // 20000 frames: chunks of 8192, 8192 and 3616.
    ffmpeg("-f lavfi -i sine=sample_rate=20000:duration=1 -c:a pcm_s16le " + shellQuote((dir / "t.wav").string()));
    ProgressRecorder progress;
    LogWatch log;
    into::convertAudio(dir / "t.wav", SupportedFormat::flac, dir.path(), std::nullopt, progress.handler());
    EXPECT_EQ(progress.values, (std::vector<double>{0.4096, 0.8192, 1.0, 1.0}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO Audio Audio: t.wav \u2192 FLAC"});
}

TEST(ConvertAudio, ZeroFramesIsCorruptAndLeavesNoFile) {
    REQUIRE_FFMPEG();
    TempDir dir;
    ffmpeg("-f lavfi -i sine=duration=1 -frames:a 0 -c:a pcm_s16le " + shellQuote((dir / "empty.wav").string()));
    LogWatch log;
    auto e = conversionErrorOf(
        [&] { into::convertAudio(dir / "empty.wav", SupportedFormat::flac, dir.path(), std::nullopt, nullptr); });
    EXPECT_STREQ(e.what(), "File appears corrupt: Audio file has zero frames");
    EXPECT_EQ(log.lines().back(), "ERROR Audio Audio has zero frames");
    EXPECT_FALSE(std::filesystem::exists(dir / "empty.flac"));
}

TEST(ConvertAudio, UnreadableSourceAndUnwritableTarget) {
    REQUIRE_FFMPEG();
    TempDir dir;
    writeFile(dir / "bad.mp3", std::string(2048, 'z'));
    LogWatch log;
    auto e = conversionErrorOf(
        [&] { into::convertAudio(dir / "bad.mp3", SupportedFormat::wav, dir.path(), std::nullopt, nullptr); });
    EXPECT_EQ(e.kind(), ConversionError::Kind::failedToLoadFile);
    EXPECT_EQ(log.lines().back().rfind("ERROR Audio Cannot open source audio: ", 0), 0u);

    // A target no audio encoder writes is a conversion not offered, not a file that could not be created.
    auto tone = makeTone(dir / "tone.wav");
    for (SupportedFormat target : {SupportedFormat::mp3, SupportedFormat::png}) {
        e = conversionErrorOf([&] { into::convertAudio(tone, target, dir.path(), std::nullopt, nullptr); });
        EXPECT_STREQ(e.what(), ("Converting WAV \u2192 " + target.displayName() + " is not supported.").c_str());
        EXPECT_FALSE(std::filesystem::exists(dir / ("tone." + target.fileExtension())));
    }

    // An output folder that cannot take files, for root too: a plain file standing in its place.
    writeFile(dir / "not-a-folder", std::string("x"));
    e = conversionErrorOf(
        [&] { into::convertAudio(tone, SupportedFormat::flac, dir / "not-a-folder", std::nullopt, nullptr); });
    EXPECT_EQ(e.kind(), ConversionError::Kind::failedToCreateOutput);
    EXPECT_EQ(log.lines().back().rfind("ERROR Audio Cannot open output audio: ", 0), 0u);
}

TEST(ConvertAudio, CancellationRemovesThePartialOutput) {
    REQUIRE_FFMPEG();
    TempDir dir;
    auto tone = makeTone(dir / "long.wav", 2);
    std::stop_source stop;
    int reports = 0;
    EXPECT_THROW(into::convertAudio(tone, SupportedFormat::flac, dir.path(), std::nullopt,
                                                   [&](double) {
                                                       if (++reports == 2) stop.request_stop();
                                                   },
                                                   CancellationToken(stop.get_token())),
                 CancellationError);
    EXPECT_EQ(reports, 2);
    EXPECT_FALSE(std::filesystem::exists(dir / "long.flac"));

    std::stop_source early;
    early.request_stop();
    EXPECT_THROW(into::convertAudio(tone, SupportedFormat::wav, dir.path(), std::nullopt, nullptr,
                                                   CancellationToken(early.get_token())),
                 CancellationError);
    EXPECT_FALSE(std::filesystem::exists(dir / "long (1).wav"));
}

TEST(ConvertAudio, ReadsPastAnUnderstatedLength) {
    REQUIRE_FFMPEG();
    TempDir dir;
    // An ADTS stream carries no length; the estimate must not cut the copy short.
    auto aac = makeAudioSource(dir, SupportedFormat::aac, 44100, 2, 3);
    auto out = into::convertAudio(aac, SupportedFormat::wav, dir.path(), std::nullopt, nullptr);
    EXPECT_NEAR(probe(out).duration(), 3.0, 0.06);
}

// Cut to a tenth, each file still states its whole length (chunk sizes, STREAMINFO, the Xing
// frame count): refused before anything is written, in the image reader's words, while the
// whole file converts to its full length.
TEST(ConvertAudio, SourcesCutShortOfTheirStatedLengthAreRefused) {
    REQUIRE_FFMPEG();
    TempDir dir;
    const std::vector<SupportedFormat> formats = {SupportedFormat::wav, SupportedFormat::aiff, SupportedFormat::flac, SupportedFormat::mp3};
    const auto sources = makeAudioSources(dir, formats, 44100, 2, 10);
    for (size_t i = 0; i < formats.size(); ++i) {
        const SupportedFormat format = formats[i];
        SCOPED_TRACE(format.displayName());
        const auto& whole = sources[i];
        const auto bytes = readFile(whole);
        const std::string name = "cut-" + format.rawValue() + "." + format.fileExtension();
        writeFile(dir / name, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 10)));
        const auto outDir = dir / ("out-" + format.rawValue());
        std::filesystem::create_directories(outDir);
        LogWatch log;
        auto e = conversionErrorOf(
            [&] { into::convertAudio(dir / name, SupportedFormat::m4a, outDir, std::nullopt, nullptr); });
        EXPECT_EQ(std::string(e.what()), "File appears corrupt: " + name +
                                             " is truncated \u2014 the file is missing its ending, so only part of the sound is present.");
        EXPECT_EQ(log.lines().back(), "ERROR Audio Source is truncated");
        EXPECT_TRUE(std::filesystem::is_empty(outDir));
        auto out = into::convertAudio(whole, SupportedFormat::wav, outDir, std::nullopt, nullptr);
        EXPECT_NEAR(probe(out).duration(), 10.0, 0.1);
    }
    // FLAC is judged by its last whole frame: one byte short is cut; a tag after the frames is not.
    const auto flac = readFile(dir / "src-flac.flac");
    writeFile(dir / "short.flac", std::vector<uint8_t>(flac.begin(), flac.end() - 1));
    EXPECT_EQ(conversionErrorOf([&] { into::convertAudio(dir / "short.flac", SupportedFormat::wav, dir.path(), std::nullopt, nullptr); })
                  .kind(),
              ConversionError::Kind::corruptFile);
    auto tagged = flac;
    const std::string id3v1 = "TAG" + std::string(125, ' ');
    tagged.insert(tagged.end(), id3v1.begin(), id3v1.end());
    writeFile(dir / "tagged.flac", tagged);
    EXPECT_NO_THROW(into::convertAudio(dir / "tagged.flac", SupportedFormat::wav, dir.path(), std::nullopt, nullptr));

    // A recorder that cannot go back leaves sizes near 2^31 in place of the real ones: the sound
    // runs to the end of the file, every sample of it.
    const auto recorded = makeTone(dir / "recorded.wav", 11.26, 8000, 1);
    auto placeholder = readFile(recorded);
    const auto data = std::search(placeholder.begin(), placeholder.end(), std::begin("data"), std::begin("data") + 4) - placeholder.begin();
    const auto putLe32 = [&](std::ptrdiff_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) placeholder[static_cast<size_t>(at + i)] = static_cast<uint8_t>(value >> (8 * i));
    };
    putLe32(4, 0x7FFFF0A4);
    putLe32(data + 4, 0x7FFFF000);
    writeFile(dir / "hello.wav", placeholder);
    const auto out = into::convertAudio(dir / "hello.wav", SupportedFormat::flac, dir.path(), std::nullopt, nullptr);
    EXPECT_NEAR(probe(out).duration(), 11.26, 0.01);
    EXPECT_TRUE(decodedSamples(out) == decodedSamples(recorded));

    // What a writer leaves after a whole sound is not part of it: zeros and a stray header
    // claiming 16 MB past the RIFF chunk, or a chunk after an odd-sized data chunk that lacks its
    // pad byte, past the RIFF size. Every sample converts; a data chunk one byte short is cut.
    const auto odd = makeTone(dir / "odd.wav", 0.11, 22050, 1, "-c:a pcm_u8 -af atrim=end_sample=2425");
    for (const auto& clean : {recorded, odd}) {
        auto bytes = readFile(clean);
        const auto at = static_cast<size_t>(std::search(bytes.begin(), bytes.end(), std::begin("data"), std::begin("data") + 4) - bytes.begin());
        const size_t end = at + 8 + byte_order::le32(bytes.data() + at + 4);
        bytes.resize(end);
        auto left = bytes;
        std::vector<uint8_t> tail;
        if (clean == recorded) {
            tail.assign(3472, 0);
            tail.insert(tail.end(), {'L', 'I', 'S', 'T', 0, 0, 0, 1});
        } else {
            ASSERT_EQ(end % 2, 1u);
            tail = {'s', 'm', 'p', 'l', 36, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x27, 0xB1, 0, 0};  // 1e9 / 22050 ns a sample
            tail.resize(8 + 36, 0);
            const auto riff = static_cast<uint32_t>(end + tail.size() - 8 - 44);
            for (int i = 0; i < 4; ++i) left[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(riff >> (8 * i));
        }
        left.insert(left.end(), tail.begin(), tail.end());
        const auto name = "left-" + clean.filename().string();
        writeFile(dir / name, left);
        SCOPED_TRACE(name);
        const auto outDir = dir / ("out-" + name);
        std::filesystem::create_directories(outDir);
        const auto kept = into::convertAudio(dir / name, SupportedFormat::flac, outDir, std::nullopt, nullptr);
        EXPECT_EQ(ffprobeSound(kept), "flac,s16,16");
        EXPECT_TRUE(decodedSamples(kept) == decodedSamples(clean));
        writeFile(dir / ("short-" + name), std::vector<uint8_t>(bytes.begin(), bytes.end() - 1));
        EXPECT_EQ(conversionErrorOf([&] { into::convertAudio(dir / ("short-" + name), SupportedFormat::flac, outDir, std::nullopt, nullptr); })
                      .kind(),
                  ConversionError::Kind::corruptFile);
    }

    // Past a whole data chunk, a chunk FFmpeg's reader refuses, a LIST of size 0 too short to
    // name its kind after a sampler chunk, is left out as other players leave it.
    auto listed = readFile(recorded);
    const auto at = static_cast<size_t>(std::search(listed.begin(), listed.end(), std::begin("data"), std::begin("data") + 4) - listed.begin());
    listed.resize(at + 8 + byte_order::le32(listed.data() + at + 4));
    std::vector<uint8_t> sampler = {'s', 'm', 'p', 'l', 36, 0, 0, 0};
    sampler.resize(8 + 36, 0);
    listed.insert(listed.end(), sampler.begin(), sampler.end());
    listed.insert(listed.end(), {'L', 'I', 'S', 'T', 0, 0, 0, 0});
    const auto riff = static_cast<uint32_t>(listed.size() - 8);
    for (int i = 0; i < 4; ++i) listed[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(riff >> (8 * i));
    writeFile(dir / "listed.wav", listed);
    std::filesystem::create_directories(dir / "out-listed");
    const auto kept = into::convertAudio(dir / "listed.wav", SupportedFormat::flac, dir / "out-listed", std::nullopt, nullptr);
    EXPECT_TRUE(decodedSamples(kept) == decodedSamples(recorded));
}

// Zeros after the sound, as some recorders pad a file, are empty chunks of eight bytes each: they
// are read a block at a time, and the walk stops once it is cancelled.
TEST(ConvertAudio, AWavPaddedWithZerosIsReadInBlocks) {
    REQUIRE_FFMPEG();
    TempDir dir;
    const auto padded = makeTone(dir / "padded.wav", 0.5, 8000, 1);
    const auto soundEnd = std::filesystem::file_size(padded);
    std::filesystem::resize_file(padded, soundEnd + (64u << 20));
    // Read calls of this process, as the kernel counts them.
    const auto readCalls = [] {
        std::ifstream io("/proc/self/io");
        std::string key;
        uint64_t value = 0;
        while (io >> key >> value)
            if (key == "syscr:") return value;
        ADD_FAILURE() << "no read count in /proc/self/io";
        return uint64_t{0};
    };
    const uint64_t before = readCalls();
    EXPECT_EQ(calvoro::media::partlyPresentContent(padded), std::nullopt);
    EXPECT_LT(readCalls() - before, 2048u);  // 64 MiB in blocks; eight bytes a call took eight million

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(calvoro::media::partlyPresentContent(padded, CancellationToken(stop.get_token())), CancellationError);
    const auto out = into::convertAudio(padded, SupportedFormat::flac, dir.path(), std::nullopt, nullptr);
    EXPECT_NEAR(probe(out).duration(), 0.5, 0.01);
    // FFmpeg's reader walks the zeros too, asking the file's size at every step: the program's
    // own reading ends the file where they begin, and stops once cancelled. Zeros that are the
    // sound's own, in a chunk that runs to the end, are kept.
    EXPECT_EQ(calvoro::media::paddingStart(padded), soundEnd);
    const auto recorded = dir / "recorded.wav";
    std::filesystem::copy_file(padded, recorded);
    {
        std::ifstream in(recorded, std::ios::binary);
        std::string start(256, '\0');
        in.read(start.data(), static_cast<std::streamsize>(start.size()));
        const auto data = start.find("data");
        ASSERT_NE(data, std::string::npos);
        std::fstream patch(recorded, std::ios::binary | std::ios::in | std::ios::out);
        patch.seekp(static_cast<std::streamoff>(data + 4));
        patch.write("\x00\xF0\xFF\x7F", 4);
    }
    EXPECT_EQ(calvoro::media::paddingStart(recorded), std::nullopt);
    std::filesystem::remove(recorded);
    EXPECT_THROW(calvoro::media::AudioFile::openForReading(padded, calvoro::media::CommonFormat::int16, true,
                                                           CancellationToken(stop.get_token())),
                 std::exception);
    EXPECT_THROW(into::convertAudio(padded, SupportedFormat::wav, dir.path(), std::nullopt, nullptr,
                                                   CancellationToken(stop.get_token())),
                 CancellationError);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 2);  // source and FLAC
}

}  // namespace
}  // namespace calvoro
