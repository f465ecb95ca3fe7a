/*
 * Re-encodes a file's first video track and every sound track to H.264 and AAC at a compression
 * level's rates, and offers the steps it is built from (a level's writer, starting, pumping one
 * track, finishing) to other callers. transcodeMedia opens a reader, builds the writer through
 * levelWriter, pairs each reader output with the writer input in the same order, and pumps every
 * pair on its own thread. The pumps share the reader, the writer, the first failure message and a
 * flag raised by any appended sample. A failing pump cancels reading so the others stop, and only
 * after every thread has joined is the writer either cancelled or finished.
 */
#include "compressor/media_transcoder.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/conversion_error.h"
#include "platform/media/asset.h"
#include "platform/media/asset_reader.h"
#include "platform/media/asset_writer.h"
#include "platform/media/stated_length.h"

namespace calvoro::media_transcoder {

namespace {

using media::AssetReader;
using media::AssetWriter;
using media::MediaType;

// The label is 16 characters, so nameThisThread sets its first 15.
constexpr const char* pumpLabel = "kx.compress.pump";
// The floor of videoBitRate, used whatever the level or source rate.
constexpr int64_t minimumVideoBitRate = 200000;
// Caps the AAC rate per output channel: stereo at most 320000, mono at most 160000.
constexpr int64_t perChannelAudioBitRate = 160000;

// Formats outside the three named ones, audio or video, are written as plain MPEG-4.
media::FileType fileTypeFor(SupportedFormat target) {
    switch (target) {
        case SupportedFormat::mov: return media::FileType::quickTimeMovie;
        case SupportedFormat::m4v: return media::FileType::appleM4V;
        case SupportedFormat::m4a: return media::FileType::appleM4A;
        default: return media::FileType::mpeg4;
    }
}

// Rounded half away from zero, at least 2, then even.
int evenDimension(double natural) {
    // Examples: 1919.6 gives 1920, 721 gives 720 (the cleared low bit rounds odd values down), and
    // 0.4 or a negative size gives 2.
    const long rounded = std::lround(natural);
    return static_cast<int>(std::max(2L, rounded) & ~1L);
}

void nameThisThread() {
    // Thread names hold 15 characters; the label is cut to fit.
    const std::string label = std::string(pumpLabel).substr(0, 15);
    pthread_setname_np(pthread_self(), label.c_str());
}

// The reader's or writer's own message when it has a non-empty one, else the fixed fallback text.
ConversionError exportFailure(const std::optional<std::string>& error, const char* fallback) {
    return ConversionError::exportSessionFailed(error && !error->empty() ? *error : fallback);
}

}  // namespace

// The factor times the rate, truncated, then raised to the floor: an unknown rate of 0 always
// yields 200000, and a factor of 0.5 on 5,000,000 yields 2,500,000.
int64_t videoBitRate(CompressionLevel level, double trackDataRate) {
    return std::max<int64_t>(minimumVideoBitRate,
                             static_cast<int64_t>(level.videoBitrateFactor() * static_cast<float>(trackDataRate)));
}

// Zero, negative or unknown channel counts are also written as stereo.
int outputChannels(int sourceChannels) { return sourceChannels == 1 ? 1 : 2; }

int64_t audioBitRate(CompressionLevel level, int channels) {
    // Stereo at a level rate of 256000 keeps 256000; mono at 192000 is cut to 160000.
    return std::min<int64_t>(channels * perChannelAudioBitRate, level.audioBitrate());
}

double mediaDuration(const std::filesystem::path& url) { return mediaDuration(media::Asset(url)); }

double mediaDuration(const media::Asset& asset) {
    // Any failure to load, or a duration that is NaN, infinite, zero or negative, gives 0, which
    // transcodeMedia takes as unknown and then reports no progress until the end.
    try {
        const double seconds = asset.loadDuration();
        return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
    } catch (...) {
        return 0;
    }
}

LevelWriter levelWriter(const std::filesystem::path& to, SupportedFormat target, CompressionLevel level,
                        const media::AssetTrack* video, const std::vector<media::AssetTrack>& audio,
                        std::optional<int> videoThreads) {
    // Inputs are added video first, then sound in track order; transcodeMedia relies on that order
    // to pair out.audio[i] with audio[i].
    LevelWriter result;
    result.writer = AssetWriter::create(to, fileTypeFor(target));
    if (video) {
        media::VideoSettings settings;
        settings.width = evenDimension(video->naturalWidth);
        settings.height = evenDimension(video->naturalHeight);
        settings.averageBitRate = videoBitRate(level, video->estimatedDataRate);
        // A nominal 29.97 is passed as 30; an unknown rate of 0 sets nothing.
        if (video->nominalFrameRate > 0) settings.expectedSourceFrameRate = std::round(video->nominalFrameRate);
        settings.threads = videoThreads;
        // An encoder on a share of the processors gets as many look-ahead threads: x264 would
        // give it one, which the rest wait for through the first pictures of a short opening.
        settings.lookaheadThreads = videoThreads;
        result.video = media::AssetWriterInput::video(settings);
        // The stored size is encoded; players turn it by the kept rotation.
        result.video->setTransform(video->rotation);
        result.video->setTrackMarks(video->languageCode, video->isDefault, video->isForced);
        result.video->setExpectsMediaDataInRealTime(false);
        // A refused input aborts before the writer is started.
        if (!result.writer->canAddInput(*result.video)) throw ConversionError::conversionFailed();
        result.writer->addInput(result.video);
    }
    for (const auto& track : audio) {
        media::AudioSettings settings;
        settings.formatID = media::audioFormatAAC;
        // 96000 Hz is written at 48000, 22050 stays, and an unknown rate of 0 becomes 44100.
        settings.sampleRate = track.sampleRate > 0 ? std::min(track.sampleRate, 48000) : 44100;
        settings.channelCount = outputChannels(track.channelCount);
        settings.encoderBitRate = audioBitRate(level, settings.channelCount);
        auto input = media::AssetWriterInput::audio(settings);
        input->setTrackMarks(track.languageCode, track.isDefault, track.isForced);
        input->setExpectsMediaDataInRealTime(false);
        if (!result.writer->canAddInput(*input)) throw ConversionError::conversionFailed();
        result.writer->addInput(input);
        result.audio.push_back(std::move(input));
    }
    return result;
}

void startWriting(AssetWriter& writer) {
    if (!writer.startWriting()) throw exportFailure(writer.error(), "writer failed to start");
    writer.startSession(0);
}

void pump(media::AssetWriterInput& input, AssetWriter& writer, const std::function<const media::SampleBuffer*()>& next,
          const std::function<void(const media::SampleBuffer&)>& appended, const CancellationToken& cancellation) {
    nameThisThread();
    try {
        for (;;) {
            // Checked before readiness so a cancelled copy throws rather than ending quietly as
            // complete.
            cancellation.throwIfCancelled();
            // An input stops being ready only when its writer no longer writes: nothing more will go in.
            if (!input.isReadyForMoreMediaData()) break;
            const media::SampleBuffer* sample = next();
            // Waiting for the sample may have outlasted the caller's patience.
            cancellation.throwIfCancelled();
            // No sample is the normal end of the track; the input is finished below.
            if (!sample) break;
            input.append(*sample);  // a refused unit is left out; the writer's status tells the rest
            if (appended) appended(*sample);
        }
    } catch (...) {
        // The copy as a whole has failed: cancelled first, the writer does not encode what the
        // encoder still holds when the input is finished.
        writer.cancelWriting();
        input.markAsFinished();
        throw;
    }
    input.markAsFinished();
}

void finishWriting(AssetWriter& writer, const AssetReader* reader) {
    // A failed decode is reported before the writer's status, since its message names the real
    // cause.
    writer.finishWriting();
    if (reader && reader->status() == AssetReader::Status::failed) throw exportFailure(reader->error(), "decode failed");
    if (writer.status() != AssetWriter::Status::completed) throw exportFailure(writer.error(), "encode failed");
}

void transcodeMedia(const std::filesystem::path& source, const std::filesystem::path& to, SupportedFormat target,
                    CompressionLevel level, bool isVideo, const std::function<void(double)>& progressHandler,
                    const CancellationToken& cancellation) {
    // A cut sound would come out as a short whole one.
    if (auto content = media::partlyPresentContent(source, cancellation))
        throw ConversionError::truncatedSource(source.filename().string(), *content);
    media::Asset asset(source);
    const double duration = mediaDuration(source);
    // A missing earlier output is not an error; the code ignores the error code.
    std::error_code ec;
    std::filesystem::remove(to, ec);

    AssetReader reader(asset);
    std::optional<media::AssetTrack> video;
    if (isVideo) {
        auto tracks = asset.loadTracks(MediaType::video);
        if (!tracks.empty()) video = tracks.front();
    }
    const std::vector<media::AssetTrack> audio = asset.loadTracks(MediaType::audio);
    // A file with neither track kind has nothing to encode.
    if (!video && audio.empty()) throw ConversionError::failedToLoadFile();
    if (video && !reader.canAddOutput(*video)) throw ConversionError::conversionFailed();
    for (const auto& track : audio)
        if (!reader.canAddOutput(track)) throw ConversionError::conversionFailed();
    LevelWriter out = levelWriter(to, target, level, video ? &*video : nullptr, audio);

    struct TrackPair {
        media::AssetReaderTrackOutput* output;
        media::AssetWriterInput* input;
    };
    std::vector<TrackPair> pairs;
    // Pairs keep levelWriter's order, so pair i after the video matches out.audio[i].
    if (video) pairs.push_back({reader.addVideoOutput(*video, pictureOutput), out.video.get()});
    for (size_t i = 0; i < audio.size(); ++i) pairs.push_back({reader.addAudioOutput(audio[i], soundOutput), out.audio[i].get()});

    if (!reader.startReading()) throw exportFailure(reader.error(), "reader failed to start");
    startWriting(*out.writer);

    std::mutex failureMutex;
    std::optional<std::string> pumpFailure;
    // Atomic because each pump thread sets it.
    std::atomic<bool> anySample = false;
    const auto progress = [&](const media::SampleBuffer& sample) {
        anySample = true;
        const double t = sample.presentationTimeSeconds();
        // A sample at 30 s of 120 s reports 0.25; values stop at 0.99 so that 1.0 comes only after
        // the file is complete.
        if (duration > 0 && progressHandler && std::isfinite(t)) progressHandler(std::clamp(t / duration, 0.0, 0.99));
    };
    {
        // jthreads join when this block ends, so the shared locals outlive every pump.
        std::vector<std::jthread> pumps;
        pumps.reserve(pairs.size());
        for (const auto& pair : pairs)
            pumps.emplace_back([&, pair] {
                std::optional<media::SampleBuffer> current;
                const auto next = [&]() -> const media::SampleBuffer* {
                    // Stops this track once the reader has failed or another pump cancelled
                    // reading.
                    if (reader.status() != AssetReader::Status::reading) return nullptr;
                    current = pair.output->copyNextSampleBuffer();
                    return current ? &*current : nullptr;
                };
                try {
                    pump(*pair.input, *out.writer, next, progress, cancellation);
                } catch (const std::exception& e) {
                    std::lock_guard lock(failureMutex);
                    // Only the first failure is kept; later ones, often caused by the cancelled
                    // reading, are dropped.
                    if (!pumpFailure) pumpFailure = e.what();
                    // The other track stops too.
                    reader.cancelReading();
                }
            });
    }  // every pump has finished its track here

    // Cancellation wins over a pump failure: throwIfCancelled then throws CancellationError;
    // otherwise pumpFailure holds a message, and an empty one becomes "encode failed".
    if (pumpFailure || cancellation.isCancelled()) {
        out.writer->cancelWriting();
        cancellation.throwIfCancelled();
        throw ConversionError::exportSessionFailed(pumpFailure->empty() ? "encode failed" : *pumpFailure);
    }
    // Reached only when every pump ended cleanly.
    finishWriting(*out.writer, &reader);
    // Tracks that gave no sample (a file of no known format taken by its name) hold nothing:
    // an output without one would pass for the sound or film.
    if (!anySample) throw ConversionError::failedToLoadFile();
    // The single 1.0, after the writer completed and some sample went in.
    if (progressHandler) progressHandler(1.0);
}

}  // namespace calvoro::media_transcoder
