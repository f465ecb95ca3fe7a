#pragma once

// The engine's own steps, shared by its two roads: a job the entry made earlier, and a request.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/cancellation.h"
#include "core/conversion_job.h"
#include "core/supported_format.h"
#include "core/work_folder.h"
#include "engine/conversion_engine.h"

namespace calvoro {
struct ConversionPlan;
struct ConversionAnswer;
}  // namespace calvoro

namespace calvoro::engine_steps {

// Where a checked output goes; returns its final path.
using Publisher = std::function<std::filesystem::path(const std::filesystem::path& produced)>;

// The start entry of the log.
void logStart(const ConversionJob& job, SupportedFormat target);
// A work folder in outputDir; ConversionError::failedToCreateOutput, logged, when it cannot be made.
std::unique_ptr<WorkFolder> makeWorkFolder(const std::filesystem::path& outputDir);
// Moves a finished output out of the work folder into outputDir under its own name, or the next free one.
std::filesystem::path publishIntoFolder(const std::filesystem::path& produced, const std::filesystem::path& outputDir,
                                        SupportedFormat target);
// Converts into workDir, checks the output, publishes it and logs the outcome; errors come out
// in the program's words.
std::filesystem::path convertInWork(const ConversionJob& job, SupportedFormat target, const std::filesystem::path& workDir,
                                    const Publisher& publish, const ConversionEngine::ProgressHandler& progressHandler,
                                    const ConversionEngine::Collaborators& with, const CancellationToken& cancellation);

// What the converter produced, checked (a folder holds files; a file has bytes and passes
// validation), as the log sums it up; ConversionError (emptyOutput, corruptFile), logged, otherwise.
std::string checkedOutput(const std::filesystem::path& produced, SupportedFormat source, SupportedFormat target,
                          const ConversionEngine::Check& validate);
// A job's conversion into outputDir: throws what refuses it (no target, a source that is no
// longer a regular file, an output folder that cannot be made) as the job's error.
std::filesystem::path convertJob(const ConversionJob& job, const std::filesystem::path& outputDir,
                                 const ConversionEngine::ProgressHandler& progressHandler,
                                 const ConversionEngine::Collaborators& with, const CancellationToken& cancellation);

// A planned compression or estimate, by its plan's route: the source's checks, the work folder,
// the validator and the publishing are the engine's. Throws what the compressor or the file
// system threw, unchanged.
ConversionAnswer compressOrEstimate(const ConversionPlan& plan);
// The compressor's target and route of a compress or estimate request's job, decided once.
void planCompression(ConversionPlan& plan, ConversionJob job);

}  // namespace calvoro::engine_steps
