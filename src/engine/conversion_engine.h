#pragma once

#include <filesystem>
#include <functional>

#include "core/cancellation.h"
#include "core/conversion_job.h"
#include "core/supported_format.h"
#include "engine/validator.h"

namespace calvoro {

namespace routing {
struct Route;
}
struct ConversionRequest;
struct ConversionPlan;
struct ConversionAnswer;
enum class ConversionLibrary;

// The one road of every conversion: checks the job, routes it to one converter, times and
// logs it, refuses an empty output and has every single-file output validated.
class ConversionEngine {
public:
    // Called with values from 0 to 1, from any thread.
    using ProgressHandler = std::function<void(double)>;
    using Router = std::function<std::filesystem::path(const ConversionJob& job, SupportedFormat target,
                                                       const std::filesystem::path& outputDir,
                                                       const ProgressHandler& progressHandler,
                                                       const CancellationToken& cancellation)>;
    using Check = std::function<Validator::ValidationStatus(SupportedFormat target, const std::filesystem::path& output,
                                                            std::optional<SupportedFormat> source)>;

    // What a conversion hands its work to; tests put stand-ins here.
    struct Collaborators {
        Router dispatch;
        Check validate;
        // The real router, deciding each job's route, and validator.
        static Collaborators standard();
        // The real router running a route already decided, and the real validator.
        static Collaborators standard(const routing::Route& decided);
    };

    // One file of an entry, looked at, detected, matched to its target and routed once each; a
    // refusal names what stops it, for the entry to word. Converts nothing; throws only when
    // BytesBack's bytes cannot be written into the plan's work folder.
    static ConversionPlan plan(ConversionRequest request);
    // A request of a job planned earlier (kept, the window's plan made when the job was listed):
    // the kept detection and route serve while the job takes the same route; otherwise the job
    // is planned as it stands.
    static ConversionPlan plan(ConversionRequest request, ConversionPlan kept);
    // Converts a planned file by its plan's route: makes the folder, converts, validates and
    // publishes the output where the request asks, once each. A refused plan answers with its
    // refusal; a refusal of the destination (folder, authorisation, collision, size) is answered
    // so too. Returns the written file, or for the page targets the folder of pages. Throws
    // ConversionError (a job's: noTargetSelected, failedToCreateOutput, sourceIsFolder,
    // notRegularFile; emptyOutput, corruptFile), CancellationError once the token is cancelled
    // (nothing is left behind), or whatever the converter or the file system threw, unchanged.
    static ConversionAnswer perform(ConversionPlan plan);
    // Which binary a plan needs, read from its route: the plain rooms for tables, subtitles and
    // text pages (and refusals, which only need saying), the document layers for documents and
    // PDF outputs.
    static ConversionLibrary libraryFor(const ConversionPlan& plan);
    // plan, then perform.
    static ConversionAnswer convert(ConversionRequest request);

    // "Calvoro" in the user's documents folder (else the data folder, else the temporary
    // folder), created when missing. Never fails.
    static std::filesystem::path defaultOutputDirectory();

    // Runs the one converter the route names, writing into outputDir, and returns what it
    // wrote. Errors pass through unchanged.
    static std::filesystem::path dispatch(const routing::Route& route, const ConversionJob& job, SupportedFormat target,
                                          const std::filesystem::path& outputDir, const ProgressHandler& progressHandler,
                                          const CancellationToken& cancellation = {});
    // The same for a job no plan has routed: decides its route first, by the source format (and
    // for PDF, video and GIF sources by the target).
    static std::filesystem::path dispatch(const ConversionJob& job, SupportedFormat target,
                                          const std::filesystem::path& outputDir, const ProgressHandler& progressHandler,
                                          const CancellationToken& cancellation = {});

    ConversionEngine() = delete;
};

}  // namespace calvoro
