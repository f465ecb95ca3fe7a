/*
 * Opens audio files through FFmpeg and moves samples between them and PcmBuffer in the caller's
 * processing format. Reading takes the best audio stream, decodes it, converts each frame to the
 * processing format at the file's own rate and channel count, and queues it in a FIFO that read()
 * drains into buffers. Writing picks a muxer from the extension, opens an encoder with
 * openAudioEncoder, writes the header, then feeds buffers to an AudioEncodePump whose packets are
 * rescaled and interleaved into the file. close() drains the pump and writes the trailer, and the
 * destructor calls it for a writer left open.
 */
#include "platform/media/audio_file.h"

#include <cmath>
#include <system_error>

#include "core/text_util.h"
#include "platform/media/audio_encoding.h"
#include "platform/media/ffmpeg_util.h"
#include "platform/media/media_error.h"

namespace calvoro::media {

using namespace detail;

namespace {

// The source's own depth where its codec keeps samples exactly: float as decoded, integers by
// the bits the decoder says are real (a 24-bit FLAC decodes to 32-bit words).
std::optional<SampleDepth> losslessDepthOf(const AVCodecContext* decoder, const AVCodecParameters* par) {
    const AVCodecDescriptor* codec = ff::api().avcodec_descriptor_get(par->codec_id);
    // A codec flagged lossy as well as lossless gives no depth, as does one flagged neither.
    if (!codec || !(codec->props & AV_CODEC_PROP_LOSSLESS) || (codec->props & AV_CODEC_PROP_LOSSY)) return std::nullopt;
    switch (decoder->sample_fmt) {
        // Float output reports its float width whatever raw bit count the decoder gives.
        case AV_SAMPLE_FMT_FLT: case AV_SAMPLE_FMT_FLTP: return SampleDepth{32, true};
        case AV_SAMPLE_FMT_DBL: case AV_SAMPLE_FMT_DBLP: return SampleDepth{64, true};
        default: break;
    }
    // The decoder's raw bit count first, then the stream's, then the codec's fixed sample width: a
    // 24-bit FLAC decodes to S32 with 24 raw bits and yields SampleDepth{24, false}.
    int bits = decoder->bits_per_raw_sample > 0 ? decoder->bits_per_raw_sample : par->bits_per_raw_sample;
    if (bits <= 0) bits = ff::api().av_get_bits_per_sample(par->codec_id);
    if (bits <= 0) return std::nullopt;
    return SampleDepth{bits, false};
}

// Unspecified or custom channel orders give 0: no speakers named.
uint64_t channelMaskOf(const AVChannelLayout& layout) { return layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0; }

// The extension is lowercased before matching; an unknown one gives nullptr, which openForWriting
// refuses.
const char* muxerForExtension(const std::filesystem::path& path) {
    std::string ext = unicodeLowercased(pathExtension(path));
    if (ext == "m4a") return "ipod";
    if (ext == "aac") return "adts";
    if (ext == "wav") return "wav";
    if (ext == "aif" || ext == "aiff" || ext == "aifc") return "aiff";
    if (ext == "flac") return "flac";
    return nullptr;
}

// A timestamp in `base` units to frames, rounded: 441000 in 1/44100 at 48000 Hz is 10 s, so 480000
// frames.
int64_t framesFor(int64_t value, AVRational base, int rate) {
    return static_cast<int64_t>(std::llround(static_cast<double>(value) * av_q2d(base) * rate));
}

// Frames as the file's header or duration tells; counted from the packets where neither does.
int64_t lengthOf(const std::filesystem::path& path, AVFormatContext* ctx, int index, int rate, const CancellationToken& cancellation) {
    const AVStream* st = ctx->streams[index];
    // The stream's duration is preferred; the container's is in AV_TIME_BASE units.
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) return framesFor(st->duration, st->time_base, rate);
    if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0) return framesFor(ctx->duration, AVRational{1, AV_TIME_BASE}, rate);
    // No duration in the file: count the packets' own durations once.
    auto scan = openInput(path, cancellation);
    Packet p = makePacket();
    int64_t total = 0;
    while (ff::api().av_read_frame(scan.get(), p.get()) >= 0) {
        // Packets without a duration add nothing, so the total only counts what packets declare.
        if (p->stream_index == index && p->duration > 0) total += p->duration;
        ff::api().av_packet_unref(p.get());
    }
    return framesFor(total, scan->streams[index]->time_base, rate);
}

}  // namespace

// int32 and float32 both take 4 bytes.
size_t PcmBuffer::sampleSize(CommonFormat format) {
    switch (format) {
        case CommonFormat::int16: return 2;
        case CommonFormat::float64: return 8;
        default: return 4;
    }
}

PcmBuffer::PcmBuffer(AudioFormat format, uint32_t frameCapacity) : format_(format), capacity_(frameCapacity) {
    // An interleaved buffer keeps every channel in its one plane, so the plane size scales by the
    // channel count: 1024 float32 stereo frames give 8192 bytes, plus 64 zeroed bytes per plane.
    size_t perPlane = static_cast<size_t>(frameCapacity) * sampleSize(format.commonFormat) * (format.interleaved ? format.channelCount : 1);
    planes_.assign(static_cast<size_t>(planeCount()), std::vector<uint8_t>(perPlane + 64, 0));
}

// Shared by both directions; the open function that builds it fills only its half. `file` is the
// format stored in the file, `processing` the one exchanged with callers.
struct AudioFile::Impl {
    AudioFormat file;
    AudioFormat processing;
    AVSampleFormat processingFormat = AV_SAMPLE_FMT_NONE;
    int64_t length = 0;
    int64_t position = 0;

    // Reading.
    InputContext input;
    int stream = -1;
    CodecContext decoder;
    ResampleContext swr;
    AVSampleFormat swrInFormat = AV_SAMPLE_FMT_NONE;
    int swrInRate = 0;
    int swrInChannels = 0;
    // The source's normalized layout, used as the resampler's output layout; released in the
    // destructor.
    AVChannelLayout layout{};
    std::optional<SampleDepth> depth;
    bool readBegun = false;
    // Decoded samples already in the processing format at the file's rate, waiting for read().
    AudioFifo fifo;
    Packet packet;
    Frame frame;
    bool demuxEnded = false;
    bool decoderEnded = false;

    // Writing.
    std::filesystem::path path;
    std::unique_ptr<OutputContext> output;
    CodecContext encoder;
    std::unique_ptr<AudioEncodePump> pump;
    bool closed = false;

    ~Impl() {
        if (const ff::Api* api = ff::loadedApi()) api->av_channel_layout_uninit(&layout);
    }

    void queueFrame(AVFrame* f) {
        // Only the channel count is compared, so a frame with the right format, rate and count is
        // copied as is whatever its layout.
        bool direct = f->format == processingFormat && f->sample_rate == static_cast<int>(file.sampleRate) &&
                      f->ch_layout.nb_channels == static_cast<int>(file.channelCount);
        if (direct) {
            ff::api().av_audio_fifo_write(fifo.get(), reinterpret_cast<void**>(f->extended_data), f->nb_samples);
            return;
        }
        // Rebuilt when a frame's format, rate or channel count changes mid-stream; its output
        // stays at the file's layout, rate and processing format.
        if (!swr || swrInFormat != f->format || swrInRate != f->sample_rate || swrInChannels != f->ch_layout.nb_channels) {
            AVChannelLayout in = normalizedLayout(f->ch_layout);
            SwrContext* raw = nullptr;
            int rc = ff::api().swr_alloc_set_opts2(&raw, &layout, processingFormat, static_cast<int>(file.sampleRate), &in,
                                                   static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
            ff::api().av_channel_layout_uninit(&in);
            if (rc < 0 || !raw) throwError("Cannot convert audio", rc < 0 ? rc : AVERROR(ENOMEM));
            swr.reset(raw);
            if ((rc = ff::api().swr_init(raw)) < 0) throwError("Cannot convert audio", rc);
            swrInFormat = static_cast<AVSampleFormat>(f->format);
            swrInRate = f->sample_rate;
            swrInChannels = f->ch_layout.nb_channels;
        }
        // The bound covers this frame's samples plus what the resampler already holds, so one
        // conversion takes them all.
        int capacity = ff::api().swr_get_out_samples(swr.get(), f->nb_samples);
        uint8_t** out = nullptr;
        if (ff::api().av_samples_alloc_array_and_samples(&out, nullptr, static_cast<int>(file.channelCount), capacity,
                                                          processingFormat, 0) < 0)
            throw std::bad_alloc();
        int got = ff::api().swr_convert(swr.get(), out, capacity, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
        if (got > 0) ff::api().av_audio_fifo_write(fifo.get(), reinterpret_cast<void**>(out), got);
        // The buffers are freed before the error check so a failed conversion releases them too.
        ff::api().av_freep(&out[0]);
        ff::api().av_freep(&out);
        if (got < 0) throwError("Cannot convert audio", got);
    }

    // Decodes until the queue holds samples again; false at the end of the stream.
    bool decodeMore() {
        // Each pass first asks the decoder for a frame and only on EAGAIN reads another packet, so
        // frames already decoded are taken before more input is sent.
        while (!decoderEnded) {
            int rc = ff::api().avcodec_receive_frame(decoder.get(), frame.get());
            if (rc == 0) {
                queueFrame(frame.get());
                ff::api().av_frame_unref(frame.get());
                return true;
            }
            if (rc == AVERROR_EOF) {
                decoderEnded = true;
                break;
            }
            if (rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA) throwError("Cannot decode audio", rc);
            // Invalid data from the decoder is skipped by asking again.
            if (rc == AVERROR_INVALIDDATA) continue;
            // Input ended and the decoder still wants more: nothing else will come.
            if (demuxEnded) {
                decoderEnded = true;
                break;
            }
            rc = ff::api().av_read_frame(input.get(), packet.get());
            if (rc == AVERROR_EOF) {
                demuxEnded = true;
                // The null packet starts the decoder's drain; later passes collect its last frames
                // until it reports EOF.
                ff::api().avcodec_send_packet(decoder.get(), nullptr);
                continue;
            }
            if (rc < 0) throwError("Cannot read audio", rc);
            // Packets of other streams are read and dropped.
            if (packet->stream_index == stream) {
                rc = ff::api().avcodec_send_packet(decoder.get(), packet.get());
                // A damaged packet is left out, as players do; the rest of the stream still plays.
                if (rc < 0 && rc != AVERROR_INVALIDDATA && rc != AVERROR(EAGAIN)) {
                    ff::api().av_packet_unref(packet.get());
                    throwError("Cannot decode audio", rc);
                }
            }
            ff::api().av_packet_unref(packet.get());
        }
        // What the resampler still holds.
        if (swr && ff::api().swr_get_delay(swr.get(), static_cast<int>(file.sampleRate)) > 0) {
            int capacity = ff::api().swr_get_out_samples(swr.get(), 0);
            uint8_t** out = nullptr;
            if (capacity > 0 &&
                ff::api().av_samples_alloc_array_and_samples(&out, nullptr, static_cast<int>(file.channelCount), capacity,
                                                             processingFormat, 0) >= 0) {
                int got = ff::api().swr_convert(swr.get(), out, capacity, nullptr, 0);
                if (got > 0) ff::api().av_audio_fifo_write(fifo.get(), reinterpret_cast<void**>(out), got);
                ff::api().av_freep(&out[0]);
                ff::api().av_freep(&out);
                return got > 0;
            }
        }
        return false;
    }
};

AudioFile::AudioFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Only a writer not yet closed is closed here, and its errors are swallowed, since an exception
// leaving a destructor terminates the program.
AudioFile::~AudioFile() {
    if (impl_ && impl_->pump && !impl_->closed) {
        try {
            close();
        } catch (...) {
        }
    }
}

std::unique_ptr<AudioFile> AudioFile::openForReading(const std::filesystem::path& path, CommonFormat format, bool interleaved,
                                                     const CancellationToken& cancellation) {
    auto impl = std::make_unique<Impl>();
    impl->input = openInput(path, cancellation);
    AVFormatContext* ctx = impl->input.get();
    int index = ff::api().av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) throw MediaError("No audio in " + path.filename().string());
    impl->stream = index;
    AVStream* st = ctx->streams[index];
    impl->decoder = openDecoder(st);
    // The decoder's values are preferred, the stream parameters used where the decoder has none.
    int channels = impl->decoder->ch_layout.nb_channels > 0 ? impl->decoder->ch_layout.nb_channels : st->codecpar->ch_layout.nb_channels;
    int rate = impl->decoder->sample_rate > 0 ? impl->decoder->sample_rate : st->codecpar->sample_rate;
    if (channels <= 0 || rate <= 0) throw MediaError("The audio format of " + path.filename().string() + " is not known");
    AVChannelLayout source = impl->decoder->ch_layout.nb_channels > 0 ? impl->decoder->ch_layout : st->codecpar->ch_layout;
    impl->layout = normalizedLayout(source);
    impl->depth = losslessDepthOf(impl->decoder.get(), st->codecpar);
    // Channels the file names no speakers for keep their order under any layout of their count.
    const uint64_t mask = channelMaskOf(source);
    impl->file = AudioFormat{static_cast<double>(rate), static_cast<uint32_t>(channels), CommonFormat::int16, true, mask};
    impl->processing = impl->file;
    auto file = std::unique_ptr<AudioFile>(new AudioFile(std::move(impl)));
    // Must run before readBegun is set; it allocates the FIFO, and packet and frame are made
    // after.
    file->setProcessingFormat(format, interleaved);
    file->impl_->packet = makePacket();
    file->impl_->frame = makeFrame();
    // Last, since it may read the whole file again.
    file->impl_->length = lengthOf(path, ctx, index, rate, cancellation);
    return file;
}

void AudioFile::setProcessingFormat(CommonFormat format, bool interleaved) {
    auto& d = *impl_;
    // Readers only, and before any read, so the replaced FIFO held nothing yet.
    if (!d.decoder || d.readBegun) throw MediaError("The processing format is set before the first read");
    d.processing.commonFormat = format;
    d.processing.interleaved = interleaved;
    d.processingFormat = sampleFormatOf(format, interleaved);
    // 16384 frames is the starting capacity; writes grow it as needed.
    d.fifo.reset(ff::api().av_audio_fifo_alloc(d.processingFormat, static_cast<int>(d.file.channelCount), 16384));
    if (!d.fifo) throw std::bad_alloc();
}

std::optional<SampleDepth> AudioFile::losslessDepth() const { return impl_->depth; }

std::unique_ptr<AudioFile> AudioFile::openForWriting(const std::filesystem::path& path, const AudioSettings& settings,
                                                     CommonFormat format, bool interleaved) {
    const char* muxer = muxerForExtension(path);
    if (!muxer) throw MediaError("No audio file type for the extension of " + path.filename().string());
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->processingFormat = sampleFormatOf(format, interleaved);
    // On any failure the output is closed and the partial file removed, ignoring removal errors,
    // before the error goes on.
    try {
        impl->output = std::make_unique<OutputContext>(path, muxer);
        AVFormatContext* ctx = impl->output->get();
        impl->encoder = openAudioEncoder(settings, ctx->oformat);
        AVStream* st = ff::api().avformat_new_stream(ctx, nullptr);
        if (!st) throw std::bad_alloc();
        int rc = ff::api().avcodec_parameters_from_context(st->codecpar, impl->encoder.get());
        if (rc < 0) throwError("Cannot configure the audio stream", rc);
        // The muxer may change the stream's time base while writing the header, so the sink
        // rescales each packet from the encoder's base to the stream's.
        st->time_base = impl->encoder->time_base;
        rc = ff::api().avformat_write_header(ctx, nullptr);
        if (rc < 0) throwError("Cannot write " + path.filename().string(), rc);
        AVCodecContext* enc = impl->encoder.get();
        // The sink holds raw pointers into output and encoder; pump is declared after them in
        // Impl, so it is destroyed first and they outlive it.
        impl->pump = std::make_unique<AudioEncodePump>(enc, [ctx, st, enc](AVPacket* pkt) {
            ff::api().av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
            pkt->stream_index = st->index;
            int rc = ff::api().av_interleaved_write_frame(ctx, pkt);
            if (rc < 0) throwError("Cannot write audio", rc);
        });
    } catch (...) {
        impl->output.reset();
        std::error_code ec;
        std::filesystem::remove(path, ec);
        throw;
    }
    // Samples are taken at the rate asked for and stored at the encoder's, which may differ.
    impl->file = AudioFormat{static_cast<double>(impl->encoder->sample_rate), settings.channelCount, CommonFormat::int16, true,
                             settings.channelMask};
    impl->processing = AudioFormat{settings.sampleRate, settings.channelCount, format, interleaved, settings.channelMask};
    return std::unique_ptr<AudioFile>(new AudioFile(std::move(impl)));
}

AudioFormat AudioFile::fileFormat() const { return impl_->file; }
AudioFormat AudioFile::processingFormat() const { return impl_->processing; }
int64_t AudioFile::length() const { return impl_->length; }
int64_t AudioFile::framePosition() const { return impl_->position; }

// Fills the buffer up to its capacity; a frame length of 0 means the stream has ended. The
// buffer's rate is not checked, only its sample format, interleaving and channel count.
void AudioFile::read(PcmBuffer& buffer) {
    auto& d = *impl_;
    if (!d.decoder) throw MediaError("The audio file is not open for reading");
    if (buffer.format().commonFormat != d.processing.commonFormat || buffer.format().interleaved != d.processing.interleaved ||
        buffer.format().channelCount != d.processing.channelCount)
        throw MediaError("The buffer's format differs from the file's processing format");
    d.readBegun = true;
    int capacity = static_cast<int>(buffer.frameCapacity());
    // decodeMore does the work; the loop stops when enough is queued or nothing more can be
    // decoded.
    while (ff::api().av_audio_fifo_size(d.fifo.get()) < capacity && d.decodeMore()) {
    }
    int n = std::min(capacity, ff::api().av_audio_fifo_size(d.fifo.get()));
    void* planes[64];
    for (int i = 0; i < buffer.planeCount() && i < 64; ++i) planes[i] = buffer.plane(i);
    if (n > 0) n = ff::api().av_audio_fifo_read(d.fifo.get(), planes, n);
    // A negative read is counted as zero frames.
    buffer.setFrameLength(static_cast<uint32_t>(std::max(n, 0)));
    d.position += std::max(n, 0);
}

void AudioFile::write(const PcmBuffer& buffer) {
    auto& d = *impl_;
    if (!d.pump || d.closed) throw MediaError("The audio file is not open for writing");
    const uint8_t* planes[64];
    for (int i = 0; i < buffer.planeCount() && i < 64; ++i) planes[i] = buffer.plane(i);
    AVChannelLayout layout{};
    // The default layout for the count is enough: with the encoder's channel count the pump uses
    // the encoder's layout and takes channels one for one.
    ff::api().av_channel_layout_default(&layout, static_cast<int>(buffer.format().channelCount));
    d.pump->push(planes, static_cast<int>(buffer.frameLength()), sampleFormatOf(buffer.format().commonFormat, buffer.format().interleaved),
                 layout, static_cast<int>(std::lround(buffer.format().sampleRate)));
    // Position counts frames at the processing rate, not the file's.
    d.position += buffer.frameLength();
}

void AudioFile::close() {
    auto& d = *impl_;
    if (!d.pump || d.closed) return;
    // Marked closed first, so a failure below is not retried by the destructor.
    d.closed = true;
    d.pump->finish();
    // The trailer and the file close are both attempted before either error is thrown; a trailer
    // error is reported first.
    int rc = ff::api().av_write_trailer(d.output->get());
    int closeRc = d.output->closeFile();
    if (rc < 0) throwError("Cannot finish " + d.path.filename().string(), rc);
    if (closeRc < 0) throwError("Cannot close " + d.path.filename().string(), closeRc);
}

}  // namespace calvoro::media
