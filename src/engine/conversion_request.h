#pragma once

// What an entry hands the engine for one file, and what it gets back: the converted output, or
// a refusal that the entry words in its own terms. The engine looks at the source, detects it,
// routes it, makes the folder and publishes the output once each, whichever entry asks.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/cancellation.h"
#include "core/compression_estimate.h"
#include "core/conversion_job.h"
#include "core/supported_format.h"
#include "engine/conversion_engine.h"
#include "engine/job_routing.h"

namespace calvoro {

class WorkFolder;

// The output goes into this folder (made when missing) under its own name, or the next free one.
struct IntoFolder {
    std::filesystem::path folder;
};
// The output goes beside the source under the source's name with the target's extension, in a
// folder the user has allowed; an existing file there is replaced only when asked.
struct BesideSource {
    bool replaceExisting = false;
};
// The source comes as bytes and the output goes back as bytes; nothing stays on disk.
struct BytesBack {
    // The caller's bytes, which it keeps for the call.
    std::span<const uint8_t> contents;
    // The most bytes the caller can take back; a larger output is never read.
    std::uint64_t maximumSize = UINT64_MAX;
};

// What is done with the source: converted to the request's target; compressed at a level into
// the format the compressor writes for it (into an IntoFolder, as "<name> (compressed)" unless it
// replaces the original); or each level estimated, nothing written but trial files in a work folder.
struct Conversion {};
struct Compression {
    CompressionLevel level;
    bool replacingOriginal = false;
};
struct Estimation {};

struct ConversionRequest {
    // The file to convert; for BytesBack the name its bytes go by.
    std::filesystem::path source{};
    // The target, or how the entry matches its target's name to the detected format (one of the two).
    std::optional<SupportedFormat> target{};
    std::function<std::optional<SupportedFormat>(SupportedFormat detected)> targetFor{};
    std::variant<IntoFolder, BesideSource, BytesBack> destination{};
    // Compress and estimate read neither target nor targetFor, and check no pair.
    std::variant<Conversion, Compression, Estimation> operation{};
    // The entry's own policy: whether a missing source is refused first, and whether only the
    // conversions that the source's format offers are taken (else the converter decides).
    bool missingIsRefused = true;
    // A source that cannot even be looked at (no permission on its folder) counts as missing.
    bool unseenIsMissing = false;
    bool checksPair = true;
    bool stripMetadata = false;
    ConversionEngine::ProgressHandler progress{};
    CancellationToken cancellation{};
    // The real router and validator unless a test puts stand-ins here.
    std::optional<ConversionEngine::Collaborators> with{};
    // A job the entry made earlier (the window's list, the self-test), converted into an
    // IntoFolder as it stands: its source, format, target and settings are taken, never detected
    // again, and a failure of any step is thrown rather than refused (compress: its folder is
    // made with the work folder).
    std::optional<ConversionJob> job{};
    // The window's own choices for a job it lists (target, picture quality, sizes, bit rate),
    // made once the source is detected and before it is routed; a job left without a target is
    // planned without a route, and no pair is checked.
    std::function<void(ConversionJob&)> shapeJob{};
};

// Why a request was not converted, before any conversion began. Each entry words it.
struct ConversionRefusal {
    enum class Reason {
        missingSource,       // nothing at the source's path (detected: what its name says)
        unreadableSource,    // a folder, a FIFO, a device: text says which (detected: what its name says)
        unrecognised,        // no format detected
        noTarget,            // the entry's target matches nothing for the detected format
        impossiblePair,      // the detected format does not offer the target
        folderOfFiles,       // a target that writes a folder has no single place beside the source
        alreadyThatFormat,   // the destination beside the source is the source itself
        needsAuthorization,  // the source's folder is not allowed for writing (path: the folder)
        collision,           // a file lies at the destination (path: that file)
        outputFolder,        // the output folder cannot be used (text: why)
        tooLarge,            // the output is larger than the caller takes (size)
    };
    Reason reason;
    std::string text;
    std::filesystem::path path;
    std::optional<SupportedFormat> detected;
    std::optional<SupportedFormat> target;
    std::uint64_t size = 0;
};

// Which binary a planned job needs: the plain rooms alone, the program module, or the program
// module with the document layers loaded.
enum class ConversionLibrary { plain, program, documents };

// A request looked at, detected and matched to its target, ready to run (or refused).
struct ConversionPlan {
    ConversionPlan();
    ConversionPlan(ConversionPlan&&) noexcept;
    ConversionPlan& operator=(ConversionPlan&&) noexcept;
    ~ConversionPlan();

    ConversionRequest request;
    std::optional<ConversionRefusal> refusal;
    std::optional<ConversionJob> job;
    // The job's route, decided once from the job as planned: libraryFor and perform read it, in
    // whichever binary the plan is performed.
    std::optional<routing::Route> route;
    // BytesBack: the folder that holds the written source, the output and nothing else.
    std::unique_ptr<WorkFolder> work;
    // Whether this plan looked at the source. A job made earlier is opened first when its plan
    // is performed, so that a file that has become a folder or a FIFO meanwhile reaches no
    // converter.
    bool looked = false;
};

struct ConversionAnswer {
    std::optional<ConversionRefusal> refusal;
    // The written file (or folder of pages); for BytesBack a path naming the output (gone with
    // the work folder) and its bytes.
    std::filesystem::path output;
    std::vector<uint8_t> bytes;
    // The source's name as the job holds it.
    std::string fileName;
    // Estimation: what each level would give, in level order (empty: nothing worth it).
    std::vector<CompressionEstimate> estimates;
};

}  // namespace calvoro
