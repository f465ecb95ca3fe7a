/*
 * Test helpers for the media converter tests. The file provides a thread-safe recorder of progress
 * values and a view of the shared conversion log that starts empty. It also has a helper that
 * captures the ConversionError a callable throws, and wrappers in namespace into that pick a free
 * output path in a folder before calling the matching VideoAudioConverter operation. A LogWatch
 * must be made before the code under test runs, because its constructor clears the process-wide
 * logger.
 */
#pragma once

#include <functional>
#include <mutex>

#include "core/conversion_error.h"
#include <vector>

#include "converters/media/video_audio_converter.h"
#include "core/conversion_logger.h"
#include "platform/media/media_fixtures.h"
#include "support/output_paths.h"

namespace calvoro::testing::media {

// Collects progress reports from any thread.
struct ProgressRecorder {
    // The mutex guards values because progress may be reported from a thread other than the
    // test's. Read values only after the conversion has returned.
    std::mutex mutex;
    std::vector<double> values;
    // The callable captures this, not a copy of values, so the recorder must outlive every
    // conversion that may still report through it.
    std::function<void(double)> handler() {
        return [this](double v) {
            std::lock_guard lock(mutex);
            values.push_back(v);
        };
    }
};

// The log entries appended since construction.
struct LogWatch {
    // Clearing the shared logger here makes entries() hold only what was logged after this watch
    // was made. It also drops entries left by earlier tests in the same process.
    LogWatch() { ConversionLogger::shared().clear(); }
    std::vector<ConversionLogger::LogEntry> entries() const { return ConversionLogger::shared().entries(); }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        // Each line joins the level's raw value, the category and the message with single spaces,
        // so tests can compare whole strings.
        for (const auto& e : entries()) out.push_back(ConversionLogger::LogEntry::rawValue(e.level) + " " + e.category + " " + e.message);
        return out;
    }
};

// Returns the first ConversionError that f throws; exceptions of other types pass through
// uncaught. If f returns normally, the test is marked failed and a generic conversionFailed error
// is returned so the caller still has a value to inspect.
template <typename F>
ConversionError conversionErrorOf(F&& f) {
    try {
        f();
    } catch (const ConversionError& e) {
        return e;
    }
    ADD_FAILURE() << "no ConversionError was thrown";
    return ConversionError::conversionFailed();
}

// The converter's operations with their output in outDir, named as the engine names it and free there.
namespace into {

using Path = std::filesystem::path;
using Progress = VideoAudioConverter::ProgressHandler;

// Each wrapper asks freeOutputPath for a name in outDir that is not yet taken, derived from the
// source and the target. It forwards everything else unchanged and returns the path the converter
// reports.
inline Path convertVideo(const Path& source, SupportedFormat target, const Path& outDir, Progress progress,
                         CancellationToken cancellation = {}) {
    return VideoAudioConverter::convertVideo(source, target, freeOutputPath(outDir, source, target), std::move(progress),
                                             std::move(cancellation));
}

inline Path extractAudio(const Path& source, const Path& outDir, Progress progress, CancellationToken cancellation = {}) {
    // Audio extraction gives the extension and a " (audio)" suffix as strings rather than a
    // format, so the output name differs from the source's stem.
    return VideoAudioConverter::extractAudio(source, freeOutputPath(outDir, source, "m4a", " (audio)"), std::move(progress),
                                             std::move(cancellation));
}

inline Path videoToGIF(const Path& source, const Path& outDir, double fps, int maxWidth, Progress progress,
                       CancellationToken cancellation = {}) {
    return VideoAudioConverter::videoToGIF(source, freeOutputPath(outDir, source, "gif"), fps, maxWidth, std::move(progress),
                                           std::move(cancellation));
}

inline Path gifToVideo(const Path& source, SupportedFormat target, const Path& outDir, Progress progress,
                       CancellationToken cancellation = {}) {
    return VideoAudioConverter::gifToVideo(source, target, freeOutputPath(outDir, source, target), std::move(progress),
                                           std::move(cancellation));
}

// bitrate is forwarded exactly as given, including an empty optional.
inline Path convertAudio(const Path& source, SupportedFormat target, const Path& outDir, std::optional<int> bitrate,
                         Progress progress, CancellationToken cancellation = {}) {
    return VideoAudioConverter::convertAudio(source, target, freeOutputPath(outDir, source, target), bitrate,
                                             std::move(progress), std::move(cancellation));
}

}  // namespace into

}  // namespace calvoro::testing::media
