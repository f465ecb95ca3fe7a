#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/cancellation.h"
#include "core/conversion_job.h"
#include "core/conversion_logger.h"
#include "engine/conversion_engine.h"
#include "engine/conversion_request.h"
#include "support/test_support.h"

namespace calvoro::testing {

inline ConversionJob makeJob(const std::filesystem::path& source, SupportedFormat from,
                             std::optional<SupportedFormat> target) {
    ConversionJob job(source, source.filename().string(), 0, from);
    job.targetFormat = target;
    return job;
}

// The log entries written since the capture began.
class LogCapture {
public:
    LogCapture() { ConversionLogger::shared().clear(); }
    std::vector<ConversionLogger::LogEntry> entries() const { return ConversionLogger::shared().entries(); }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& e : entries()) out.push_back(e.message);
        return out;
    }
};

// A router and a validator that record their calls.
struct FakeEngine {
    int dispatchCalls = 0;
    int validateCalls = 0;
    std::function<std::filesystem::path(const std::filesystem::path& outputDir)> produce;
    Validator::ValidationStatus verdict = Validator::ValidationStatus::passed();

    ConversionEngine::Collaborators collaborators() {
        return {
            [this](const ConversionJob&, SupportedFormat, const std::filesystem::path& outputDir,
                   const ConversionEngine::ProgressHandler&, const CancellationToken&) {
                ++dispatchCalls;
                return produce(outputDir);
            },
            [this](SupportedFormat, const std::filesystem::path&, std::optional<SupportedFormat>) {
                ++validateCalls;
                return verdict;
            },
        };
    }
};

inline void noProgress(double) {}

// A job made earlier (as the window lists it), converted into outputDir by the engine's request;
// returns the written file.
inline std::filesystem::path convertJob(const ConversionJob& job, const std::filesystem::path& outputDir,
                                        ConversionEngine::ProgressHandler progress = noProgress,
                                        std::optional<ConversionEngine::Collaborators> with = std::nullopt,
                                        CancellationToken cancellation = {}) {
    return ConversionEngine::convert({.source = job.sourceURL, .destination = IntoFolder{outputDir}, .progress = std::move(progress),
                                      .cancellation = std::move(cancellation), .with = std::move(with), .job = job})
        .output;
}
inline std::filesystem::path convertJob(const ConversionJob& job, const std::filesystem::path& outputDir,
                                        ConversionEngine::ProgressHandler progress, CancellationToken cancellation) {
    return convertJob(job, outputDir, std::move(progress), std::nullopt, std::move(cancellation));
}

// A job of that format (as the window lists it), compressed at level into outputDir by the
// engine's request; returns the written file.
inline ConversionJob jobOf(const std::filesystem::path& source, SupportedFormat format) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(source, ec);
    return ConversionJob(source, source.filename().string(), ec ? 0 : static_cast<int64_t>(size), format);
}
inline std::filesystem::path compressJob(const std::filesystem::path& source, SupportedFormat format, CompressionLevel level,
                                         const std::filesystem::path& outputDir, bool replacingOriginal = false,
                                         ConversionEngine::ProgressHandler progress = {}, CancellationToken cancellation = {},
                                         std::optional<ConversionEngine::Collaborators> with = std::nullopt) {
    return ConversionEngine::convert({.source = source,
                                      .destination = IntoFolder{outputDir},
                                      .operation = Compression{level, replacingOriginal},
                                      .progress = std::move(progress),
                                      .cancellation = std::move(cancellation),
                                      .with = std::move(with),
                                      .job = jobOf(source, format)})
        .output;
}
// What each level would give a job of that format, by the engine's request.
inline std::vector<CompressionEstimate> estimateJob(const std::filesystem::path& source, SupportedFormat format,
                                                    CancellationToken cancellation = {}) {
    return ConversionEngine::convert(
               {.source = source, .operation = Estimation{}, .cancellation = std::move(cancellation), .job = jobOf(source, format)})
        .estimates;
}

// Every path below folder, hidden ones included: what a conversion left there.
inline std::vector<std::string> everything(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec)) out.push_back(entry.path().string());
    return out;
}

// The real router and validator; stoppedInside tells whether the converter itself gave up on a
// cancellation (the engine's own check after it would hide a converter that ignores the token).
inline ConversionEngine::Collaborators watchingCancellation(bool& stoppedInside) {
    ConversionEngine::Collaborators with = ConversionEngine::Collaborators::standard();
    with.dispatch = [&stoppedInside](const ConversionJob& job, SupportedFormat target, const std::filesystem::path& dir,
                                     const ConversionEngine::ProgressHandler& progress, const CancellationToken& token) {
        try {
            return ConversionEngine::dispatch(job, target, dir, progress, token);
        } catch (const CancellationError&) {
            stoppedInside = true;
            throw;
        }
    };
    return with;
}

}  // namespace calvoro::testing
