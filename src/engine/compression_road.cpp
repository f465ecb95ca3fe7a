// Compress and estimate on the engine's road: checked, detected and routed once by the plan;
// the work folder, the validator and the publishing here.
#include <filesystem>
#include <optional>

#include "core/compression_target.h"
#include "core/conversion_error.h"
#include "core/conversion_logger.h"
#include "core/file_writing.h"
#include "core/picture_ending.h"
#include "core/source_file.h"
#include "core/text_util.h"
#include "core/work_folder.h"
#include "engine/conversion_request.h"
#include "engine/conversion_steps.h"
#include "engine/heavy_routes.h"
#include "engine/validator.h"

namespace calvoro::engine_steps {
namespace {

namespace fs = std::filesystem;
const std::string compressCategory = "Compress";

// As before a conversion: a regular file (a job made earlier is seen as it is now), and a
// picture that still has its ending, which a decoder would fill so that it passes for whole.
void checkSource(const ConversionPlan& plan) {
    const fs::path& source = plan.job->sourceURL;
    if (!plan.looked)
        if (auto refused = SourceFile::refusalOfOpened(source)) throw *refused;
    if (!plan.route || plan.route->operation != routing::Operation::compressPicture) return;
    if (auto issue = pictureTruncation(source)) {
        ConversionLogger::shared().error("Source image is truncated", compressCategory, lastPathComponent(source));
        throw ConversionError::corruptFile(*issue);
    }
}

ConversionAnswer estimate(const ConversionPlan& plan) {
    checkSource(plan);
    ConversionAnswer answer;
    answer.fileName = plan.job->fileName;
    if (!plan.route || !plan.job->targetFormat) return answer;
    // Only video and sound write trials; a picture is estimated in memory.
    std::optional<WorkFolder> work;
    if (plan.route->operation != routing::Operation::compressPicture) work.emplace(WorkFolder::temporaryDirectory());
    answer.estimates = heavy::module().estimate(*plan.job, work ? work->path() : fs::path(), plan.request.cancellation);
    return answer;
}

ConversionAnswer compress(const ConversionPlan& plan) {
    const ConversionRequest& r = plan.request;
    const ConversionJob& job = *plan.job;
    const Compression& compression = std::get<Compression>(r.operation);
    const fs::path& folder = std::get<IntoFolder>(r.destination).folder;
    ConversionAnswer answer;
    answer.fileName = job.fileName;
    if (!r.job) {
        if (auto problem = files::makeOutputFolder(folder)) {
            answer.refusal = ConversionRefusal{ConversionRefusal::Reason::outputFolder, *problem, folder, std::nullopt, std::nullopt, 0};
            return answer;
        }
    }
    checkSource(plan);
    if (!plan.route || !job.targetFormat) throw ConversionError::unsupportedConversion(job.detectedFormat.displayName(), "compressed");
    const SupportedFormat target = *job.targetFormat;
    ConversionEngine::Collaborators with = r.with.value_or(ConversionEngine::Collaborators::standard(*plan.route));
    // A film's compressed copy is held to the tracks its source holds: sound alone stays sound alone.
    if (!r.with)
        with.validate = [&job](SupportedFormat to, const fs::path& output, std::optional<SupportedFormat>) {
            return Validator::validateCompressed(to, output, job.detectedFormat, job.sourceURL);
        };

    // A folder the user cannot write is said as a conversion says it.
    const auto work = makeWorkFolder(folder);
    const fs::path produced = with.dispatch(job, target, work->path(), r.progress, r.cancellation);
    // A compressed file passes the checks of a converted one before it is published.
    checkedOutput(produced, job.detectedFormat, target, with.validate);
    r.cancellation.throwIfCancelled();
    const std::string suffix = compression.replacingOriginal ? "" : " (compressed)";
    answer.output = files::publish(produced, folder, deletingPathExtension(lastPathComponent(job.sourceURL)), target.fileExtension(), suffix);
    std::error_code ec;
    const auto size = fs::file_size(answer.output, ec);
    ConversionLogger::shared().success("Compressed " + compression.level.label() + " \u2192 " + formatByteCount(ec ? 0 : static_cast<int64_t>(size)),
                                       compressCategory, lastPathComponent(answer.output));
    return answer;
}

}  // namespace

ConversionAnswer compressOrEstimate(const ConversionPlan& plan) {
    return std::holds_alternative<Estimation>(plan.request.operation) ? estimate(plan) : compress(plan);
}

void planCompression(ConversionPlan& plan, ConversionJob job) {
    job.targetFormat = compressionTarget(job.detectedFormat);
    const auto* compression = std::get_if<Compression>(&plan.request.operation);
    plan.route = routing::compressionRouteFor(job, compression ? std::optional(compression->level) : std::nullopt);
    plan.job = std::move(job);
}

}  // namespace calvoro::engine_steps
