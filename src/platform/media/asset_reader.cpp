/*
 * Reads the tracks of a media file through FFmpeg, one output per track, over one shared demuxer.
 * Outputs are added while the status is unknown; startReading then sets the demuxer to drop
 * streams that have no output and moves the status to reading. Each copyNextSampleBuffer call
 * pulls packets under the reader's mutex; packets for the other outputs are queued for them. Video
 * and audio outputs decode and convert frames, while passthrough outputs hand packets on
 * unchanged. The reader completes once every output has ended; the first error, or a cancel, stops
 * all outputs at their next call.
 */
#include "platform/media/asset_reader.h"

#include <atomic>
#include <deque>
#include <mutex>

#include "platform/media/audio_encoding.h"
#include "platform/media/ffmpeg_util.h"
#include "platform/media/media_error.h"
#include "platform/media/sample_buffer_impl.h"

namespace calvoro::media {

using namespace detail;

namespace {
enum class OutputKind { video, audio, passthrough };
}

// State shared by the reader and every output it owns. mutex guards error, demuxEnded,
// endedOutputs and every output's queue.
struct AssetReader::Impl {
    Asset asset;
    InputContext input;
    mutable std::mutex mutex;
    std::vector<std::unique_ptr<AssetReaderTrackOutput>> outputs;
    // Atomic, so status() and the checks in next() can read it without taking the mutex.
    std::atomic<Status> status{Status::unknown};
    std::optional<std::string> error;
    bool demuxEnded = false;
    // The input's start time in seconds, passed to every sample buffer.
    double startOffset = 0;
    int endedOutputs = 0;

    explicit Impl(const Asset& a) : asset(a) {}

    void fail(const std::string& message) {
        std::lock_guard lock(mutex);
        // Only the first message is kept; a later failure cannot replace the cause that came
        // first.
        if (!error) error = message;
        status = Status::failed;
    }
    void outputEnded() {
        std::lock_guard lock(mutex);
        // Counts each output once, because finish calls this only on an output's first end. The
        // status becomes completed only from reading, so a cancelled or failed reader keeps its
        // status.
        if (++endedOutputs >= static_cast<int>(outputs.size()) && status == Status::reading) status = Status::completed;
    }
};

struct AssetReaderTrackOutput::Impl {
    AssetReader::Impl* reader = nullptr;
    AssetTrack track;
    OutputKind kind = OutputKind::video;
    VideoOutputSettings video;
    AudioOutputSettings audio;
    AVStream* stream = nullptr;
    std::deque<Packet> queue;  // guarded by the reader's mutex
    CodecContext decoder;
    ScaleContext sws;
    ResampleContext swr;
    AVChannelLayout swrLayout{};
    // The parameters the resampler was built for; a frame that differs in any of them rebuilds it.
    int swrFormat = -1, swrRate = 0, swrChannels = 0;
    // Set once the end-of-stream null packet has been sent to the decoder, so it is sent only
    // once.
    bool flushed = false;
    bool ended = false;
    int64_t nextSoundTime = AV_NOPTS_VALUE;  // where the last sound frame ended, in the stream's time base

    ~Impl() {
        // The FFmpeg library may never have been loaded, in which case the layout was never set
        // and nothing is released.
        if (const ff::Api* api = ff::loadedApi()) api->av_channel_layout_uninit(&swrLayout);
    }

    // The next packet of this output's stream, reading the file ahead for the others.
    Packet nextPacket() {
        auto& r = *reader;
        std::lock_guard lock(r.mutex);
        // Reads from the file until a packet lands in this output's queue. With a video and an
        // audio output, a call from the video output may read several audio packets first; those
        // wait in the audio output's queue.
        while (queue.empty()) {
            // Cancelling or failing stops every output's next read, not only the output that
            // failed.
            if (r.demuxEnded || r.status != AssetReader::Status::reading) return nullptr;
            Packet p = makePacket();
            int rc = ff::api().av_read_frame(r.input.get(), p.get());
            if (rc == AVERROR_EOF) {
                r.demuxEnded = true;
                return nullptr;
            }
            if (rc < 0) {
                r.demuxEnded = true;
                if (!r.error) r.error = "Cannot read " + r.asset.url().filename().string() + ": " + errorText(rc);
                r.status = AssetReader::Status::failed;
                return nullptr;
            }
            // A packet whose stream has no output, or whose output has ended, matches nothing here
            // and is released when p goes out of scope.
            for (auto& o : r.outputs) {
                if (o->impl_->stream && o->impl_->stream->index == p->stream_index && !o->impl_->ended) {
                    o->impl_->queue.push_back(std::move(p));
                    break;
                }
            }
        }
        Packet p = std::move(queue.front());
        queue.pop_front();
        return p;
    }

    // Ending twice has no effect. Clearing the queue frees packets that will never be read, and
    // because ended is now set, nextPacket queues no more for this output.
    std::optional<SampleBuffer> finish() {
        if (!ended) {
            ended = true;
            {
                std::lock_guard lock(reader->mutex);
                queue.clear();
            }
            // Called after the lock above is released, because outputEnded takes the same
            // non-recursive mutex.
            reader->outputEnded();
        }
        return std::nullopt;
    }

    // Each buffer carries the stream's time base and the file's start offset, so that a timestamp
    // can be turned into time from the start.
    std::unique_ptr<SampleBuffer::Impl> wrap() {
        auto s = std::make_unique<SampleBuffer::Impl>();
        s->mediaType = track.mediaType;
        s->timeBase = stream->time_base;
        s->startOffset = reader->startOffset;
        return s;
    }

    // Only the pixel format changes; width and height are kept. sws_getCachedContext reuses the
    // previous context when the parameters match, so a run of same-format frames builds it once.
    Frame convertVideo(Frame frame) {
        AVPixelFormat wanted = AV_PIX_FMT_NONE;
        switch (video.pixelFormat) {
            case PixelFormat::native: return frame;
            case PixelFormat::yuv420BiPlanarVideoRange: wanted = AV_PIX_FMT_NV12; break;
            case PixelFormat::yuv420Planar: wanted = AV_PIX_FMT_YUV420P; break;
            case PixelFormat::bgra32: wanted = AV_PIX_FMT_BGRA; break;
        }
        if (frame->format == wanted) return frame;
        sws.reset(ff::api().sws_getCachedContext(sws.release(), frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                                 frame->width, frame->height, wanted, SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!sws) throw MediaError("Cannot convert pictures of this format");
        Frame out = makeFrame();
        out->format = wanted;
        out->width = frame->width;
        out->height = frame->height;
        if (ff::api().av_frame_get_buffer(out.get(), 0) < 0) throw std::bad_alloc();
        ff::api().sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, out->data, out->linesize);
        // Copies timestamps and other frame properties, so the converted frame keeps the source's
        // timing.
        ff::api().av_frame_copy_props(out.get(), frame.get());
        return out;
    }

    // A packet of several blocks (a block-coded WAV's) decodes into as many frames, only the
    // first of which carries a time: each other one starts where the one before it ended.
    void timeSound(AVFrame& frame) {
        // Worked example: a frame at pts 0 with 1,024 samples at 44,100 Hz, in a 1/44,100 time
        // base, sets nextSoundTime to 1,024. The next untimed frame from the same packet then
        // starts at 1,024.
        if (frame.best_effort_timestamp == AV_NOPTS_VALUE && frame.pts == AV_NOPTS_VALUE)
            frame.best_effort_timestamp = frame.pts = nextSoundTime;
        const int64_t start = frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
        // Without a known start or sample rate, nextSoundTime keeps its old value.
        if (start == AV_NOPTS_VALUE || frame.sample_rate <= 0) return;
        nextSoundTime = start + ff::api().av_rescale_q(frame.nb_samples, AVRational{1, frame.sample_rate}, stream->time_base);
    }

    Frame convertAudio(Frame frame) {
        // Timing is filled in before the native check, so native frames get it too.
        timeSound(*frame);
        if (audio.native) return frame;
        AVSampleFormat wanted = sampleFormatOf(audio.commonFormat, audio.interleaved);
        if (frame->format == wanted) return frame;
        if (!swr || swrFormat != frame->format || swrRate != frame->sample_rate || swrChannels != frame->ch_layout.nb_channels) {
            ff::api().av_channel_layout_uninit(&swrLayout);
            swrLayout = normalizedLayout(frame->ch_layout);
            SwrContext* raw = nullptr;
            // Input and output share the rate and the layout, so only the sample format and
            // interleaving change.
            int rc = ff::api().swr_alloc_set_opts2(&raw, &swrLayout, wanted, frame->sample_rate, &swrLayout,
                                                   static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
            if (rc < 0 || !raw) throwError("Cannot convert audio", rc < 0 ? rc : AVERROR(ENOMEM));
            swr.reset(raw);
            if ((rc = ff::api().swr_init(raw)) < 0) throwError("Cannot convert audio", rc);
            swrFormat = frame->format;
            swrRate = frame->sample_rate;
            swrChannels = frame->ch_layout.nb_channels;
        }
        Frame out = makeFrame();
        out->format = wanted;
        out->sample_rate = frame->sample_rate;
        ff::api().av_channel_layout_copy(&out->ch_layout, &swrLayout);
        out->nb_samples = frame->nb_samples;
        if (ff::api().av_frame_get_buffer(out.get(), 0) < 0) throw std::bad_alloc();
        int got = ff::api().swr_convert(swr.get(), out->extended_data, out->nb_samples, const_cast<const uint8_t**>(frame->extended_data),
                                        frame->nb_samples);
        if (got < 0) throwError("Cannot convert audio", got);
        // The resampler may return fewer samples than it was given; the frame reports what was
        // actually written.
        out->nb_samples = got;
        out->pts = frame->pts;
        out->best_effort_timestamp = frame->best_effort_timestamp;
        return out;
    }

    std::optional<SampleBuffer> next() {
        if (ended) return std::nullopt;
        // A reader that is cancelled, failed or completed ends this output on its next call.
        if (reader->status != AssetReader::Status::reading) return finish();
        // A passthrough output forwards packets as they are, with no decoder.
        if (kind == OutputKind::passthrough) {
            Packet p = nextPacket();
            if (!p) return finish();
            auto s = wrap();
            s->packet = std::move(p);
            return SampleBuffer(std::move(s));
        }
        Frame frame = makeFrame();
        for (;;) {
            // Frames the decoder already holds are drained before any new packet is sent; EAGAIN
            // means it needs more input.
            int rc = ff::api().avcodec_receive_frame(decoder.get(), frame.get());
            if (rc == 0) {
                auto s = wrap();
                s->frame = kind == OutputKind::video ? convertVideo(std::move(frame)) : convertAudio(std::move(frame));
                return SampleBuffer(std::move(s));
            }
            if (rc == AVERROR_EOF) return finish();
            // A frame that does not decode is skipped, and the loop asks the decoder again.
            if (rc == AVERROR_INVALIDDATA) continue;
            if (rc != AVERROR(EAGAIN)) {
                reader->fail("Cannot decode " + track.codecName + ": " + errorText(rc));
                return finish();
            }
            // EAGAIN after the flush means the decoder has nothing left to give.
            if (flushed) return finish();
            Packet p = nextPacket();
            if (!p) {
                // A failed read ends the output at once. At the end of the file, a null packet
                // tells the decoder to release the frames it still buffers.
                if (reader->status == AssetReader::Status::failed) return finish();
                flushed = true;
                ff::api().avcodec_send_packet(decoder.get(), nullptr);
                continue;
            }
            rc = ff::api().avcodec_send_packet(decoder.get(), p.get());
            // A damaged packet is left out; the decoder picks up at the next one.
            if (rc < 0 && rc != AVERROR_INVALIDDATA && rc != AVERROR(EAGAIN)) {
                reader->fail("Cannot decode " + track.codecName + ": " + errorText(rc));
                return finish();
            }
        }
    }
};

AssetReaderTrackOutput::AssetReaderTrackOutput(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AssetReaderTrackOutput::~AssetReaderTrackOutput() = default;
const AssetTrack& AssetReaderTrackOutput::track() const { return impl_->track; }

// Errors thrown while converting, such as a MediaError or bad_alloc, become the reader's error and
// end this output. The caller gets nothing rather than an exception.
std::optional<SampleBuffer> AssetReaderTrackOutput::copyNextSampleBuffer() {
    try {
        return impl_->next();
    } catch (const std::exception& e) {
        impl_->reader->fail(e.what());
        return impl_->finish();
    }
}

// Only passthrough outputs report queued packets; a decoding output always answers false.
bool AssetReaderTrackOutput::hasBufferedSample() const {
    std::lock_guard lock(impl_->reader->mutex);
    return impl_->kind == OutputKind::passthrough && !impl_->queue.empty();
}

// Copies the stream's codec parameters, so the description does not depend on the input context.
// It throws bad_alloc when either the allocation or the copy fails.
FormatDescription AssetReaderTrackOutput::formatDescription() const {
    auto d = std::make_shared<FormatDescription::Impl>();
    d->mediaType = impl_->track.mediaType;
    d->parameters.reset(ff::api().avcodec_parameters_alloc());
    if (!d->parameters || ff::api().avcodec_parameters_copy(d->parameters.get(), impl_->stream->codecpar) < 0) throw std::bad_alloc();
    d->timeBase = impl_->stream->time_base;
    d->rotation = impl_->track.rotation;
    return FormatDescription(std::move(d));
}

// An input already opened for probing the asset is used first; otherwise the URL is opened again.
// start_time is in AV_TIME_BASE units (microseconds), so 1,400,000 gives 1.4 s.
AssetReader::AssetReader(const Asset& asset) : impl_(std::make_shared<Impl>(asset)) {
    impl_->input = takeProbedInput(asset);
    if (!impl_->input) impl_->input = openInput(asset.url());
    if (impl_->input->start_time != AV_NOPTS_VALUE) impl_->startOffset = static_cast<double>(impl_->input->start_time) / AV_TIME_BASE;
}

AssetReader::~AssetReader() = default;

// Outputs can be added only before reading starts, for a track index the file has, and at most one
// per track.
bool AssetReader::canAddOutput(const AssetTrack& track) const {
    if (impl_->status != Status::unknown) return false;
    if (track.trackID < 0 || track.trackID >= static_cast<int>(impl_->input->nb_streams)) return false;
    for (auto& o : impl_->outputs)
        if (o->impl_->track.trackID == track.trackID) return false;
    return true;
}

namespace {
AssetReaderTrackOutput* addOutput(AssetReader::Impl& r, std::vector<std::unique_ptr<AssetReaderTrackOutput>>& outputs,
                                  std::unique_ptr<AssetReaderTrackOutput> output) {
    outputs.push_back(std::move(output));
    (void)r;
    // The output is owned by the reader's vector; the returned pointer stays valid when the vector
    // grows, because the vector holds unique_ptrs.
    return outputs.back().get();
}
}  // namespace

AssetReaderTrackOutput* AssetReader::addVideoOutput(const AssetTrack& track, VideoOutputSettings settings) {
    if (!canAddOutput(track) || track.mediaType != MediaType::video) throw MediaError("Cannot add a video output for this track");
    auto o = std::make_unique<AssetReaderTrackOutput::Impl>();
    o->reader = impl_.get();
    o->track = track;
    o->kind = OutputKind::video;
    o->video = settings;
    o->stream = impl_->input->streams[track.trackID];
    // The decoder is opened now, so a codec that cannot be opened fails when the output is added,
    // not during reading.
    o->decoder = openDecoder(o->stream);
    return addOutput(*impl_, impl_->outputs, std::unique_ptr<AssetReaderTrackOutput>(new AssetReaderTrackOutput(std::move(o))));
}

AssetReaderTrackOutput* AssetReader::addAudioOutput(const AssetTrack& track, AudioOutputSettings settings) {
    if (!canAddOutput(track) || track.mediaType != MediaType::audio) throw MediaError("Cannot add an audio output for this track");
    auto o = std::make_unique<AssetReaderTrackOutput::Impl>();
    o->reader = impl_.get();
    o->track = track;
    o->kind = OutputKind::audio;
    o->audio = settings;
    o->stream = impl_->input->streams[track.trackID];
    o->decoder = openDecoder(o->stream);
    return addOutput(*impl_, impl_->outputs, std::unique_ptr<AssetReaderTrackOutput>(new AssetReaderTrackOutput(std::move(o))));
}

// Any media type is accepted, and no decoder is opened.
AssetReaderTrackOutput* AssetReader::addPassthroughOutput(const AssetTrack& track) {
    if (!canAddOutput(track)) throw MediaError("Cannot add an output for this track");
    auto o = std::make_unique<AssetReaderTrackOutput::Impl>();
    o->reader = impl_.get();
    o->track = track;
    o->kind = OutputKind::passthrough;
    o->stream = impl_->input->streams[track.trackID];
    return addOutput(*impl_, impl_->outputs, std::unique_ptr<AssetReaderTrackOutput>(new AssetReaderTrackOutput(std::move(o))));
}

bool AssetReader::startReading() {
    // A second call returns false and changes nothing.
    if (impl_->status != Status::unknown) return false;
    // Streams nobody reads are skipped by the demuxer.
    for (unsigned i = 0; i < impl_->input->nb_streams; ++i) impl_->input->streams[i]->discard = AVDISCARD_ALL;
    for (auto& o : impl_->outputs) o->impl_->stream->discard = AVDISCARD_DEFAULT;
    // With no outputs there is nothing to read, so the reader completes at once.
    impl_->status = impl_->outputs.empty() ? Status::completed : Status::reading;
    return true;
}

void AssetReader::cancelReading() {
    std::lock_guard lock(impl_->mutex);
    // A reader that has completed or failed keeps its status; outputs notice the cancel at their
    // next call.
    if (impl_->status == Status::reading || impl_->status == Status::unknown) impl_->status = Status::cancelled;
}

AssetReader::Status AssetReader::status() const { return impl_->status; }

std::optional<std::string> AssetReader::error() const {
    std::lock_guard lock(impl_->mutex);
    // Returned as a copy taken under the lock, because an output may be setting the error at the
    // same time.
    return impl_->error;
}

}  // namespace calvoro::media
