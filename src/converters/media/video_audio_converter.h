#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/cancellation.h"
#include "core/supported_format.h"

namespace calvoro {

namespace media {
class Asset;
class FileType;
class GifImageSource;
struct AudioSettings;
struct SampleDepth;
}  // namespace media

// The converter of the media categories: video containers, audio extraction, GIFs, audio formats.
// Each writes its output at the path it is given, in a folder that exists.
class VideoAudioConverter {
public:
    using ProgressHandler = std::function<void(double)>;

    // MP4, MOV or M4V through an export session; progress is polled every 200 ms.
    static std::filesystem::path convertVideo(const std::filesystem::path& source, SupportedFormat target,
                                              const std::filesystem::path& output, ProgressHandler progressHandler,
                                              CancellationToken cancellation = {});
    // The audio of a video as M4A.
    static std::filesystem::path extractAudio(const std::filesystem::path& source, const std::filesystem::path& output,
                                              ProgressHandler progressHandler, CancellationToken cancellation = {});
    // An endlessly looping GIF sampled at fps, at most maxWidth wide.
    static std::filesystem::path videoToGIF(const std::filesystem::path& source, const std::filesystem::path& output, double fps,
                                            int maxWidth, ProgressHandler progressHandler, CancellationToken cancellation = {});
    // Every frame of a GIF at its own delay, as H.264 video.
    static std::filesystem::path gifToVideo(const std::filesystem::path& source, SupportedFormat target,
                                            const std::filesystem::path& output, ProgressHandler progressHandler,
                                            CancellationToken cancellation = {});
    // Decode and encode again in 8192-frame chunks, keeping rate and channels.
    static std::filesystem::path convertAudio(const std::filesystem::path& source, SupportedFormat target,
                                              const std::filesystem::path& output, std::optional<int> bitrate,
                                              ProgressHandler progressHandler, CancellationToken cancellation = {});

private:
    static std::optional<media::FileType> avFileType(SupportedFormat format);
    static std::string bestVideoPreset(const media::Asset& asset, const media::FileType& outputType);
    // `depth` is what a lossless target keeps of the samples.
    static media::AudioSettings outputSettings(SupportedFormat target, double sampleRate, uint32_t channels,
                                               std::optional<int> bitrate, const media::SampleDepth& depth);
    static double gifFrameDelay(const media::GifImageSource& source, size_t index);
};

}  // namespace calvoro
