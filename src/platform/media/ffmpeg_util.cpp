#include "platform/media/ffmpeg_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>

#include "platform/media/media_error.h"
#include "platform/media/stated_length.h"

namespace calvoro::media::detail {

// In the program's words: FFmpeg's own texts ("Invalid data found when processing input",
// "patches welcome") would reach the user through the messages built on them.
std::string errorText(int code) {
    switch (code) {
        case AVERROR_INVALIDDATA: return "the data is damaged or of a kind that is not supported";
        case AVERROR_EOF: return "the data ends before it should";
        case AVERROR(EINVAL): return "the data is not valid";
        case AVERROR(EPERM): return "the data could not be processed";
        case AVERROR(EIO): return "the file could not be read or written";
        case AVERROR(ENOENT): return "the file is missing";
        case AVERROR(EACCES): return "permission denied";
        case AVERROR(ENOSPC): return "the disk is full";
        case AVERROR(ENOMEM): return "there is not enough memory";
        case AVERROR_PATCHWELCOME:
        case AVERROR(ENOSYS): return "it uses a feature that is not supported";
        case AVERROR_EXTERNAL: return "the codec refused it";
        case AVERROR_DECODER_NOT_FOUND:
        case AVERROR_ENCODER_NOT_FOUND:
        case AVERROR_DEMUXER_NOT_FOUND:
        case AVERROR_MUXER_NOT_FOUND: return "no codec or container for it is installed";
        default: return "error " + std::to_string(code);
    }
}

void throwError(const std::string& context, int code) { throw MediaError(context + ": " + errorText(code)); }

Frame makeFrame() {
    Frame f(ff::api().av_frame_alloc());
    if (!f) throw std::bad_alloc();
    return f;
}

Packet makePacket() {
    Packet p(ff::api().av_packet_alloc());
    if (!p) throw std::bad_alloc();
    return p;
}

OutputContext::OutputContext(const std::filesystem::path& path, const char* muxer) {
    int rc = ff::api().avformat_alloc_output_context2(&ctx_, nullptr, muxer, path.c_str());
    if (rc < 0 || !ctx_) {
        ctx_ = nullptr;
        throw MediaError("No muxer for " + path.filename().string());
    }
    rc = ff::api().avio_open(&ctx_->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) {
        ff::api().avformat_free_context(ctx_);
        ctx_ = nullptr;
        throwError("Cannot create " + path.string(), rc);
    }
}

OutputContext::~OutputContext() {
    const ff::Api* api = ff::loadedApi();
    if (!ctx_ || !api) return;
    if (ctx_->pb) api->avio_closep(&ctx_->pb);
    api->avformat_free_context(ctx_);
}

int OutputContext::closeFile() {
    if (!ctx_ || !ctx_->pb) return 0;
    return ff::api().avio_closep(&ctx_->pb);
}

namespace {

// A source file read by the program itself for FFmpeg. Its size is asked of the system once: a
// demuxer may ask it at every step, as the WAV reader does walking zeros after the sound, eight
// bytes a step; zeros that pad a WAV or AIFF after its chunks are left out of it, so that there
// is no such walk. Each read checks the token, so that a long one stops once it is cancelled.
struct SourceReading {
    int fd = -1;
    int64_t size = 0;
    int64_t position = 0;
    CancellationToken cancellation;
    ~SourceReading() {
        if (fd >= 0) ::close(fd);
    }
};

int readSource(void* opaque, uint8_t* buffer, int size) {
    auto* source = static_cast<SourceReading*>(opaque);
    if (source->cancellation.isCancelled()) return AVERROR_EXIT;
    const int64_t left = source->size - source->position;
    if (left <= 0) return AVERROR_EOF;
    for (;;) {
        const ssize_t n = ::pread(source->fd, buffer, static_cast<size_t>(std::min<int64_t>(size, left)), static_cast<off_t>(source->position));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AVERROR(errno);
        source->position += n;
        return n == 0 ? AVERROR_EOF : static_cast<int>(n);
    }
}

int64_t seekSource(void* opaque, int64_t offset, int whence) {
    auto* source = static_cast<SourceReading*>(opaque);
    if (whence & AVSEEK_SIZE) return source->size;
    int64_t at = offset;
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: break;
        case SEEK_CUR: at += source->position; break;
        case SEEK_END: at += source->size; break;
        default: return AVERROR(EINVAL);
    }
    if (at < 0) return AVERROR(EINVAL);
    source->position = at;
    return at;
}

AVIOContext* openSourceReading(const std::filesystem::path& path, const CancellationToken& cancellation, std::optional<uint64_t> end) {
    // FFmpeg first: without it no media file opens, whatever the file.
    const ff::Api& api = ff::api();
    auto source = std::make_unique<SourceReading>();
    source->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (source->fd < 0) throwError("Cannot open " + path.filename().string(), AVERROR(errno));
    struct stat st {};
    if (::fstat(source->fd, &st) != 0 || !S_ISREG(st.st_mode)) throwError("Cannot open " + path.filename().string(), AVERROR(EIO));
    source->size = static_cast<int64_t>(st.st_size);
    if (const auto padding = paddingStart(path, cancellation)) source->size = static_cast<int64_t>(*padding);
    if (end) source->size = std::min(source->size, static_cast<int64_t>(*end));
    source->cancellation = cancellation;
    constexpr int bufferSize = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(api.av_malloc(bufferSize));
    if (!buffer) throw std::bad_alloc();
    AVIOContext* io = api.avio_alloc_context(buffer, bufferSize, 0, source.get(), readSource, nullptr, seekSource);
    if (!io) {
        api.av_free(buffer);
        throw std::bad_alloc();
    }
    source.release();  // owned by the reading from here: closeSourceReading
    return io;
}

void closeSourceReading(const ff::Api& api, AVIOContext* io) noexcept {
    if (!io) return;
    const std::unique_ptr<SourceReading> source(static_cast<SourceReading*>(io->opaque));
    api.av_freep(&io->buffer);
    api.avio_context_free(&io);
}

// Opens the file as `format` (found by probing when null); null with the error code in `rc`.
AVFormatContext* openWith(const std::filesystem::path& path, const AVInputFormat* format, const CancellationToken& cancellation,
                          int& rc, std::optional<uint64_t> end = std::nullopt) {
    AVIOContext* io = openSourceReading(path, cancellation, end);
    AVFormatContext* ctx = ff::api().avformat_alloc_context();
    if (!ctx) {
        closeSourceReading(ff::api(), io);
        throw std::bad_alloc();
    }
    ctx->pb = io;
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    rc = ff::api().avformat_open_input(&ctx, path.c_str(), format, nullptr);
    if (rc < 0) closeSourceReading(ff::api(), io);  // the context is freed by the failed open
    return rc < 0 ? nullptr : ctx;
}

}  // namespace

void InputDeleter::operator()(AVFormatContext* c) const noexcept {
    const ff::Api* api = ff::loadedApi();
    if (!api || !c) return;
    AVIOContext* own = (c->flags & AVFMT_FLAG_CUSTOM_IO) ? c->pb : nullptr;
    api->avformat_close_input(&c);
    closeSourceReading(*api, own);
}

InputContext openInputHeader(const std::filesystem::path& path, const CancellationToken& cancellation) {
    int rc = 0;
    AVFormatContext* raw = openWith(path, nullptr, cancellation, rc);
    // A raw AAC stream of a few frames at a low rate scores too low for the format probe, though
    // its ADTS headers are plain: such a file is opened as what its name says.
    if (rc == AVERROR_INVALIDDATA && path.extension() == ".aac") raw = openWith(path, ff::api().av_find_input_format("aac"), cancellation, rc);
    // A chunk after a whole WAV or AIFF sound that the reader refuses (a LIST too short to name
    // its kind) is left out, as other players leave it: the sound is all there.
    if (rc == AVERROR_INVALIDDATA)
        if (const auto end = wholeSoundEnd(path, cancellation)) raw = openWith(path, nullptr, cancellation, rc, end);
    if (rc < 0) throwError("Cannot open " + path.filename().string(), rc);
    return InputContext(raw);
}

void readStreamInfo(AVFormatContext* ctx, const std::filesystem::path& path) {
    int rc = ff::api().avformat_find_stream_info(ctx, nullptr);
    if (rc < 0) throwError("Cannot read " + path.filename().string(), rc);
}

InputContext openInput(const std::filesystem::path& path, const CancellationToken& cancellation) {
    InputContext ctx = openInputHeader(path, cancellation);
    readStreamInfo(ctx.get(), path);
    return ctx;
}

CodecContext openDecoder(const AVStream* stream) {
    const AVCodec* codec = ff::api().avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) throw MediaError(std::string("No decoder for ") + ff::api().avcodec_get_name(stream->codecpar->codec_id));
    CodecContext ctx(ff::api().avcodec_alloc_context3(codec));
    if (!ctx) throw std::bad_alloc();
    int rc = ff::api().avcodec_parameters_to_context(ctx.get(), stream->codecpar);
    if (rc < 0) throwError("Cannot configure decoder", rc);
    ctx->pkt_timebase = stream->time_base;
    ctx->thread_count = 0;
    rc = ff::api().avcodec_open2(ctx.get(), codec, nullptr);
    if (rc < 0) throwError(std::string("Cannot open decoder ") + codec->name, rc);
    return ctx;
}

AVChannelLayout normalizedLayout(const AVChannelLayout& layout) {
    AVChannelLayout out{};
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC || layout.nb_channels <= 0) {
        ff::api().av_channel_layout_default(&out, layout.nb_channels > 0 ? layout.nb_channels : 2);
    } else if (ff::api().av_channel_layout_copy(&out, &layout) < 0) {
        ff::api().av_channel_layout_default(&out, layout.nb_channels);
    }
    return out;
}

AVChannelLayout channelLayoutFor(const AVCodec* codec, int channels) {
    AVChannelLayout out{};
    if (codec && codec->ch_layouts) {
        AVChannelLayout wanted{};
        ff::api().av_channel_layout_default(&wanted, channels);
        const AVChannelLayout* match = nullptr;
        for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l) {
            if (ff::api().av_channel_layout_compare(l, &wanted) == 0) { match = l; break; }
            if (!match && l->nb_channels == channels) match = l;
        }
        ff::api().av_channel_layout_uninit(&wanted);
        if (match && ff::api().av_channel_layout_copy(&out, match) == 0) return out;
    }
    ff::api().av_channel_layout_default(&out, channels);
    return out;
}

int streamRotation(const AVStream* stream) {
    const uint8_t* side = ff::api().av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (!side) return 0;
    double ccw = ff::api().av_display_rotation_get(reinterpret_cast<const int32_t*>(side));
    if (std::isnan(ccw)) return 0;
    long quarter = std::lround(-ccw / 90.0);
    int degrees = static_cast<int>(((quarter % 4) + 4) % 4) * 90;
    return degrees;
}

void setStreamRotation(AVStream* stream, int clockwiseDegrees) {
    int degrees = ((clockwiseDegrees % 360) + 360) % 360;
    if (degrees == 0) return;
    auto* side = reinterpret_cast<int32_t*>(ff::api().av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, sizeof(int32_t) * 9));
    if (!side) throw std::bad_alloc();
    // The matrix setter turns the other way from the getter, so this reads back as streamRotation.
    ff::api().av_display_rotation_set(side, static_cast<double>(degrees));
}

}  // namespace calvoro::media::detail
