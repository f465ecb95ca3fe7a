#include <algorithm>

#include "converters/media/converter_support.h"
#include "converters/media/video_audio_converter.h"
#include "core/conversion_defaults.h"
#include "core/conversion_error.h"
#include "core/conversion_logger.h"
#include "core/text_util.h"
#include "platform/media/audio_file.h"
#include "platform/media/media_error.h"

namespace calvoro {

using namespace media_converter;
namespace m = media;

namespace {
const std::string audioCategory = "Audio";
constexpr uint32_t chunkFrames = 8192;

// What the audio encoders write; any other target is a conversion the converter does not offer,
// not a file it failed to create.
bool isWritableAudio(SupportedFormat target) {
    switch (target) {
        case SupportedFormat::aac: case SupportedFormat::m4a: case SupportedFormat::wav: case SupportedFormat::aiff:
        case SupportedFormat::alac: case SupportedFormat::flac: case SupportedFormat::extractAudio:
            return true;
        default:
            return false;
    }
}

bool isLossless(SupportedFormat target) {
    return target == SupportedFormat::wav || target == SupportedFormat::aiff || target == SupportedFormat::alac ||
           target == SupportedFormat::flac;
}

// What a lossless target keeps of a lossless source's samples: all it can hold. FLAC and ALAC
// take up to 24 bits in this FFmpeg; WAV and AIFF take 24- and 32-bit integers and floats as
// they are. A lossy source, or one of 16 bits or fewer, is written in 16.
m::SampleDepth keptDepth(SupportedFormat target, const std::optional<m::SampleDepth>& source) {
    if (!source || !isLossless(target) || (!source->isFloat && source->bits <= 16)) return {16, false};
    if (target == SupportedFormat::flac || target == SupportedFormat::alac) return {24, false};
    if (source->isFloat) return {source->bits > 32 ? 64 : 32, true};
    return {source->bits > 24 ? 32 : 24, false};
}

// The samples handed over at that depth: 24 bits in the high bits of 32-bit words.
m::CommonFormat processingFormatFor(const m::SampleDepth& depth) {
    if (depth.isFloat) return depth.bits > 32 ? m::CommonFormat::float64 : m::CommonFormat::float32;
    return depth.bits > 16 ? m::CommonFormat::int32 : m::CommonFormat::int16;
}
}  // namespace

m::AudioSettings VideoAudioConverter::outputSettings(SupportedFormat target, double sampleRate, uint32_t channels,
                                                     std::optional<int> bitrate, const m::SampleDepth& depth) {
    m::AudioSettings s;
    s.sampleRate = sampleRate;
    s.channelCount = channels;
    switch (target) {
        case SupportedFormat::aac:
        case SupportedFormat::m4a:
            s.formatID = m::audioFormatAAC;
            s.encoderBitRate = bitrate.value_or(defaultAudioBitrate);
            s.encoderAudioQuality = 96;
            break;
        case SupportedFormat::wav:
        case SupportedFormat::aiff:
            s.formatID = m::audioFormatLinearPCM;
            s.linearPCMBitDepth = depth.bits;
            s.linearPCMIsFloat = depth.isFloat;
            s.linearPCMIsBigEndian = target == SupportedFormat::aiff;
            s.linearPCMIsNonInterleaved = false;
            break;
        case SupportedFormat::alac:
            s.formatID = m::audioFormatALAC;
            s.encoderBitDepthHint = depth.bits;
            break;
        case SupportedFormat::flac:
            s.formatID = m::audioFormatFLAC;
            s.linearPCMBitDepth = depth.bits;
            s.encoderBitDepthHint = depth.bits;
            break;
        default:
            s.formatID = m::audioFormatAAC;
            break;
    }
    return s;
}

std::filesystem::path VideoAudioConverter::convertAudio(const std::filesystem::path& source, SupportedFormat target,
                                                        const std::filesystem::path& output, std::optional<int> bitrate,
                                                        ProgressHandler progressHandler, CancellationToken cancellation) {
    auto& log = ConversionLogger::shared();
    log.info("Audio: " + lastPathComponent(source) + " \u2192 " + target.displayName(), audioCategory);
    if (!isWritableAudio(target)) {
        log.error("No audio file type for " + target.displayName(), audioCategory);
        const auto from = SupportedFormat::from(pathExtension(source));
        throw ConversionError::unsupportedConversion(from ? from->displayName() : audioCategory, target.displayName());
    }
    refuseTruncated(source, audioCategory, cancellation);

    const bool lossless = isLossless(target);
    std::unique_ptr<m::AudioFile> reader;
    m::SampleDepth depth;
    try {
        reader = m::AudioFile::openForReading(source, m::CommonFormat::float32, false, cancellation);
        depth = keptDepth(target, reader->losslessDepth());
        if (lossless) reader->setProcessingFormat(processingFormatFor(depth), true);
    } catch (const std::exception& e) {
        // A cancelled read is not a damaged file.
        cancellation.throwIfCancelled();
        log.error(std::string("Cannot open source audio: ") + e.what(), audioCategory);
        throw ConversionError::failedToLoadFile();
    }
    auto fileFormat = reader->fileFormat();
    auto processing = reader->processingFormat();
    if (reader->length() < 1) {
        log.error("Audio has zero frames", audioCategory);
        throw ConversionError::corruptFile("Audio file has zero frames");
    }
    auto settings = outputSettings(target, fileFormat.sampleRate, fileFormat.channelCount, bitrate, depth);
    settings.channelMask = fileFormat.channelMask;
    std::unique_ptr<m::AudioFile> writer;
    try {
        writer = m::AudioFile::openForWriting(output, settings, processing.commonFormat, processing.interleaved);
    } catch (const m::EncoderRefused& e) {
        // The file could be made; the encoder will not take this sound.
        log.error(std::string("Cannot open output audio: ") + e.what(), audioCategory);
        throw ConversionError::exportSessionFailed(e.what());
    } catch (const std::exception& e) {
        log.error(std::string("Cannot open output audio: ") + e.what(), audioCategory);
        throw ConversionError::failedToCreateOutput();
    }

    try {
        m::PcmBuffer buffer(processing, chunkFrames);
        double total = static_cast<double>(std::max<int64_t>(reader->length(), 1));
        // The length is what the file declares; the copy runs to the real end of the stream.
        for (;;) {
            cancellation.throwIfCancelled();
            reader->read(buffer);
            if (buffer.frameLength() == 0) break;
            writer->write(buffer);
            report(progressHandler, std::min(1.0, static_cast<double>(reader->framePosition()) / total));
        }
        writer->close();
    } catch (...) {
        writer.reset();
        removeQuietly(output);
        cancellation.throwIfCancelled();
        throw;
    }
    report(progressHandler, 1.0);
    return output;
}

}  // namespace calvoro
