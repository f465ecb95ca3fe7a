/*
 * Wraps a PcmBuffer's samples in an audio SampleBuffer holding an FFmpeg frame. The frame takes
 * its sample format, default channel layout, rate and length from the buffer's format, FFmpeg
 * allocates the planes, and the samples are copied in. Time is counted in samples, with a time
 * base of 1/sampleRate.
 */
#include "platform/media/pcm_sample.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "platform/media/audio_encoding.h"
#include "platform/media/sample_buffer_impl.h"

namespace calvoro::media {

SampleBuffer pcmSampleBuffer(const PcmBuffer& buffer, double presentationTimeSeconds) {
    const auto& format = buffer.format();
    auto impl = std::make_unique<SampleBuffer::Impl>();
    impl->mediaType = MediaType::audio;
    impl->frame = detail::Frame(ff::api().av_frame_alloc());
    if (!impl->frame) throw std::bad_alloc();
    AVFrame* f = impl->frame.get();
    f->format = detail::sampleFormatOf(format.commonFormat, format.interleaved);
    ff::api().av_channel_layout_default(&f->ch_layout, static_cast<int>(format.channelCount));
    f->sample_rate = static_cast<int>(format.sampleRate);
    f->nb_samples = static_cast<int>(buffer.frameLength());
    if (ff::api().av_frame_get_buffer(f, 0) < 0) throw std::bad_alloc();
    // Interleaved samples share one plane that holds every channel; planar samples use one plane
    // per channel. For example, 1024 frames of 4-byte stereo take 8192 bytes interleaved, or 4096
    // bytes per plane.
    size_t planeBytes = static_cast<size_t>(buffer.frameLength()) * PcmBuffer::sampleSize(format.commonFormat) *
                        (format.interleaved ? format.channelCount : 1);
    for (int p = 0; p < buffer.planeCount(); ++p) std::memcpy(f->extended_data[p], buffer.plane(p), planeBytes);
    impl->timeBase = AVRational{1, f->sample_rate};
    // Rounded to whole samples; 1.5 s at 48000 Hz gives a pts of 72000.
    f->pts = std::llround(presentationTimeSeconds * f->sample_rate);
    f->best_effort_timestamp = f->pts;
    return SampleBuffer(std::move(impl));
}

}  // namespace calvoro::media
