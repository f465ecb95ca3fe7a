/*
 * Turns a ConversionRequest into a ConversionPlan, then performs that plan. plan runs admit, which
 * takes a job made earlier as it stands, plans a compression, or looks at the source (writing
 * BytesBack's bytes into a work folder first), detects its format, picks the target and decides
 * the route once. Whatever stops a request becomes a ConversionRefusal, not an exception. perform
 * then takes one road: a job made earlier goes to convertJob, and anything else goes to
 * intoFolder, bytesBack or besideSource. Each of these builds a Road and gives convertIn a
 * publisher that says where the checked output ends up.
 */
#include "engine/conversion_request.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "core/conversion_logger.h"
#include "core/file_detector.h"
#include "core/file_writing.h"
#include "core/folder_access.h"
#include "core/output_name_registry.h"
#include "core/source_file.h"
#include "core/text_util.h"
#include "core/work_folder.h"
#include "engine/conversion_steps.h"
#include "engine/job_routing.h"

namespace calvoro {

// Defaulted here rather than in the header because the header only declares WorkFolder, and the
// unique_ptr member needs the complete type to be moved and destroyed.
ConversionPlan::ConversionPlan() = default;
ConversionPlan::ConversionPlan(ConversionPlan&&) noexcept = default;
ConversionPlan& ConversionPlan::operator=(ConversionPlan&&) noexcept = default;
ConversionPlan::~ConversionPlan() = default;

namespace {

namespace fs = std::filesystem;
using Reason = ConversionRefusal::Reason;

// Callers pass errno straight after the failing call, before any other call can overwrite it.
std::string systemMessage(int error) { return std::error_code(error, std::generic_category()).message(); }

// Starts with no detected format, no target and size 0; callers fill those fields in where they
// know them.
ConversionRefusal refusal(Reason reason, fs::path path = {}, std::string text = {}) {
    ConversionRefusal r{reason, std::move(text), std::move(path), std::nullopt, std::nullopt, 0};
    return r;
}

// What lies at the source's path, looked at once: its kind and size, or why nothing could be seen.
struct Look {
    SourceFile::Kind kind = SourceFile::Kind::missing;
    int64_t size = 0;
    bool absent = false;  // nothing there at all
    bool unseen = false;  // something in the way of looking (no permission, a loop of links)
};

// stat follows links. ENOENT or ENOTDIR mean nothing is there (absent); any other failure, such as
// EACCES on a parent folder, means something blocks the look (unseen). Only a regular file reports
// a size; folders and other kinds report 0.
Look look(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const bool absent = errno == ENOENT || errno == ENOTDIR;
        return {SourceFile::Kind::missing, 0, absent, !absent};
    }
    if (S_ISREG(st.st_mode)) return {SourceFile::Kind::regularFile, static_cast<int64_t>(st.st_size)};
    return {S_ISDIR(st.st_mode) ? SourceFile::Kind::folder : SourceFile::Kind::other, 0};
}

// Only BesideSource is affected: a page folder or other multi-file output has no single name
// beside the source.
bool writesFolderBesideSource(const ConversionRequest& r, SupportedFormat target) {
    return std::holds_alternative<BesideSource>(r.destination) && target.isMultiFileOutput();
}

// BytesBack: the source's bytes become a file of the plan's work folder, under the last
// component of its name only.
fs::path writeSourceBytes(ConversionPlan& plan, std::span<const uint8_t> contents) {
    // The work folder is owned by the plan, so the written source survives until perform is done
    // with it. O_CREAT | O_EXCL refuses to write over an existing file. Keeping only the last
    // component puts "a/b/c.png" at work/c.png.
    plan.work = std::make_unique<WorkFolder>(WorkFolder::temporaryDirectory());
    const std::string name = lastPathComponent(plan.request.source);
    const fs::path input = plan.work->path() / name;
    if (!files::writeAll(input, contents.data(), contents.size(), O_CREAT | O_EXCL))
        throw std::runtime_error("Cannot write " + name + " into the temporary folder: " + systemMessage(errno));
    return input;
}

// The source looked at (or written), detected and matched to its target; a refusal otherwise.
std::optional<ConversionRefusal> admit(ConversionPlan& plan) {
    const ConversionRequest& r = plan.request;
    // A job made earlier is neither looked at nor detected here: its conversion opens it first.
    const bool converts = std::holds_alternative<Conversion>(r.operation);
    // Compress and estimate on a job made earlier plan the compression on that job directly,
    // without looking at or detecting the source.
    if (r.job && !converts) {
        engine_steps::planCompression(plan, *r.job);
        return std::nullopt;
    }
    // Without a target no route is planned; convertJob reports the missing target when the plan is
    // performed.
    if (r.job) {
        plan.job = r.job;
        if (r.job->targetFormat) plan.route = routing::routeFor(*r.job, *r.job->targetFormat);
        return std::nullopt;
    }
    // A target that writes a folder has no single place beside the source: said before the file is looked at.
    if (r.target && writesFolderBesideSource(r, *r.target)) {
        ConversionRefusal refused = refusal(Reason::folderOfFiles, r.source);
        refused.target = r.target;
        return refused;
    }
    fs::path source = r.source;
    int64_t size = 0;
    // For BytesBack the written copy becomes the source, and its size is the byte count, so no
    // stat is needed.
    if (const auto* bytes = std::get_if<BytesBack>(&r.destination)) {
        source = writeSourceBytes(plan, bytes->contents);
        size = static_cast<int64_t>(bytes->contents.size());
    } else {
        // A relative name such as "photo.heic" has an empty parent_path. Making it absolute gives
        // besideSource a real folder to write into.
        if (std::holds_alternative<BesideSource>(r.destination) && source.is_relative()) source = fs::absolute(source);
        const Look seen = look(source);
        plan.looked = true;
        // What its name says, for an entry that tells an unrecognised name apart.
        auto named = [&](ConversionRefusal refused) {
            refused.detected = FileDetector::detect(source);
            return refused;
        };
        // The missing-source refusal applies only when the entry asks for it. Otherwise an absent
        // or unseen source goes on with kind missing and SourceFile::refusal decides.
        if (r.missingIsRefused && (seen.absent || (seen.unseen && r.unseenIsMissing))) return named(refusal(Reason::missingSource, source));
        if (auto refused = SourceFile::refusal(seen.kind, source)) return named(refusal(Reason::unreadableSource, source, refused->what()));
        size = seen.size;
    }
    // Detection reads the resulting source path, which is the written copy for BytesBack.
    const std::optional<SupportedFormat> detected = FileDetector::detect(source);
    if (!detected) return refusal(Reason::unrecognised, source);
    if (!converts) {
        engine_steps::planCompression(plan, ConversionJob(source, lastPathComponent(source), size, *detected));
        return std::nullopt;
    }
    // shapeJob replaces both target selection and the pair check. A job it leaves without a target
    // gets no route.
    if (r.shapeJob) {
        ConversionJob job(source, lastPathComponent(source), size, *detected);
        r.shapeJob(job);
        if (job.targetFormat) plan.route = routing::routeFor(job, *job.targetFormat);
        plan.job = std::move(job);
        return std::nullopt;
    }
    // An explicit target wins over targetFor. With neither, or when targetFor returns nothing, the
    // request is refused as noTarget.
    const std::optional<SupportedFormat> target = r.target ? r.target : r.targetFor ? r.targetFor(*detected) : std::nullopt;
    auto refused = [&](Reason reason) {
        ConversionRefusal made = refusal(reason, source);
        made.detected = detected;
        made.target = target;
        return made;
    };
    if (!target) return refused(Reason::noTarget);
    // Repeated here because a target chosen by targetFor was not known at the earlier check.
    if (writesFolderBesideSource(r, *target)) return refused(Reason::folderOfFiles);
    const auto possible = detected->possibleConversions();
    // With checksPair off, a pair the format does not list still reaches the converter, which
    // decides.
    if (r.checksPair && std::find(possible.begin(), possible.end(), *target) == possible.end())
        return refused(Reason::impossiblePair);

    ConversionJob job(source, lastPathComponent(source), size, *detected);
    job.targetFormat = target;
    job.stripMetadata = r.stripMetadata;
    // The route is decided once here. libraryFor and perform only read it.
    plan.route = routing::routeFor(job, *target);
    plan.job = std::move(job);
    return std::nullopt;
}

bool isPDF(SupportedFormat target) { return target == SupportedFormat::pdf || target == SupportedFormat::pdf_image; }

// lstat does not follow links, so a dangling link at the destination still counts as an existing
// item.
bool itemExists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Reads exactly size bytes, the size found just before. If the file shrank in between, the short
// read throws; bytes beyond size are never read.
std::vector<uint8_t> readWholeFile(const fs::path& path, std::uintmax_t size) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot read the converted file " + lastPathComponent(path) + ".");
    std::vector<uint8_t> bytes(size);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    if (static_cast<uintmax_t>(in.gcount()) != size)
        throw std::runtime_error("Cannot read the converted file " + lastPathComponent(path) + ".");
    return bytes;
}

// Holds references into the plan's request and job. The plan outlives every Road, since perform
// builds a Road and uses it within one call.
struct Road {
    const ConversionRequest& request;
    const ConversionJob& job;
    SupportedFormat target;
    ConversionEngine::Collaborators with;
    ConversionEngine::ProgressHandler progress;

    fs::path convertIn(const fs::path& workDir, const engine_steps::Publisher& publish) const {
        return engine_steps::convertInWork(job, target, workDir, publish, progress, with, request.cancellation);
    }
};

// The folder is checked before anything is logged. The work folder is made inside the destination
// folder, so publishing moves the output within that folder.
ConversionAnswer intoFolder(const Road& road, const IntoFolder& into) {
    ConversionAnswer answer;
    if (auto problem = files::makeOutputFolder(into.folder)) {
        answer.refusal = refusal(Reason::outputFolder, into.folder, *problem);
        return answer;
    }
    engine_steps::logStart(road.job, road.target);
    const auto work = engine_steps::makeWorkFolder(into.folder);
    answer.output = road.convertIn(
        work->path(), [&](const fs::path& produced) { return engine_steps::publishIntoFolder(produced, into.folder, road.target); });
    return answer;
}

ConversionAnswer bytesBack(const Road& road, const BytesBack& back, const WorkFolder& work) {
    ConversionAnswer answer;
    engine_steps::logStart(road.job, road.target);
    // The output stays where the converter wrote it, beside the source's bytes, until the work folder goes.
    answer.output = road.convertIn(work.path(), [](const fs::path& produced) { return produced; });
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(answer.output, ec);
    // The size is checked before any read. For example, with maximumSize 1,000,000 and a
    // 1,200,000-byte output, the answer is tooLarge with size 1,200,000 and the bytes are never
    // read.
    if (!ec && size > back.maximumSize) {
        answer.refusal = refusal(Reason::tooLarge, answer.output);
        answer.refusal->size = size;
        return answer;
    }
    if (ec) throw std::runtime_error("Cannot read the converted file " + lastPathComponent(answer.output) + ".");
    answer.bytes = readWholeFile(answer.output, size);
    return answer;
}

enum class Placement { placed, collisionAppeared };

// Gives the checked output its name beside the source in one rename, never over a file that
// appeared meanwhile unless replacing was asked for.
Placement place(const fs::path& produced, const fs::path& destination, bool replaceExisting) {
    // The early check catches a file that is already there. renameNoReplace then catches one that
    // appears between the check and the move, reporting it as EEXIST, which becomes a collision
    // rather than an error. When replacing, plain rename swaps the file in one step.
    if (!replaceExisting && itemExists(destination)) return Placement::collisionAppeared;
    if (replaceExisting) {
        if (::rename(produced.c_str(), destination.c_str()) != 0)
            throw std::runtime_error("Cannot replace " + destination.string() + ": " + systemMessage(errno));
    } else if (!files::renameNoReplace(produced, destination)) {
        if (errno != EEXIST)
            throw std::runtime_error("Cannot move the converted file to " + destination.string() + ": " + systemMessage(errno));
        return Placement::collisionAppeared;
    }
    return Placement::placed;
}

// The private folder of an in-place conversion: in the temporary folder, unless that lies on
// another file system than the destination, whose folder then holds it, so that the output
// reaches its name by a rename and never by a copy.
fs::path workParentFor(const fs::path& destinationFolder) {
    const fs::path temporary = WorkFolder::temporaryDirectory();
    struct stat t {}, d {};
    // If either stat fails, the temporary folder is used.
    if (::stat(temporary.c_str(), &t) == 0 && ::stat(destinationFolder.c_str(), &d) == 0 && t.st_dev != d.st_dev)
        return destinationFolder;
    return temporary;
}

// Whether the destination beside the source may be written now: a refusal otherwise.
std::optional<ConversionRefusal> besideSourceRefusal(const Road& road, const fs::path& destination, bool replaceExisting) {
    const fs::path& source = road.job.sourceURL;
    const fs::path folder = source.parent_path();
    // The comparison ignores case. For example, with source "Photo.PNG" and target png, the
    // destination "Photo.png" lowercases to the same path and is refused as alreadyThatFormat
    // instead of overwriting the source.
    if (unicodeLowercased(destination.string()) == unicodeLowercased(source.string())) {
        ConversionRefusal refused = refusal(Reason::alreadyThatFormat, source);
        refused.detected = road.job.detectedFormat;
        refused.target = road.target;
        return refused;
    }
    FolderAccess& access = FolderAccess::shared();
    if (!access.canWrite(folder)) return refusal(Reason::needsAuthorization, folder);
    // A folder whose access no longer holds (another folder now stands at its path) is asked for again.
    const std::optional<bool> exists = access.withAccess(folder, [&] { return itemExists(destination); });
    if (!exists) return refusal(Reason::needsAuthorization, folder);
    if (!replaceExisting && *exists) return refusal(Reason::collision, destination);
    return std::nullopt;
}

ConversionAnswer besideSource(const Road& road, const BesideSource& beside) {
    ConversionAnswer answer;
    const fs::path& source = road.job.sourceURL;
    const fs::path folder = source.parent_path();
    // The name is fitted to the folder's own name-length limit, as the work folder's name is, so
    // the output can take that name without being renamed again.
    const fs::path destination = folder / OutputNameRegistry::fittedName(deletingPathExtension(lastPathComponent(source)), "",
                                                                         road.target.fileExtension(), OutputNameRegistry::nameLimit(folder));
    // Every refusal is given before a work folder exists or a conversion starts.
    if ((answer.refusal = besideSourceRefusal(road, destination, beside.replaceExisting))) return answer;

    std::unique_ptr<WorkFolder> work;
    try {
        work = std::make_unique<WorkFolder>(workParentFor(folder));
    } catch (const std::exception& e) {
        // Rethrown with context, because the WorkFolder's own message does not say which step
        // failed.
        throw std::runtime_error(std::string("Cannot create the temporary folder: ") + e.what());
    }
    engine_steps::logStart(road.job, road.target);
    const fs::path produced = road.convertIn(work->path(), [](const fs::path& p) { return p; });

    // Checked again under access, because a file can appear at the destination while the
    // conversion runs.
    const std::optional<Placement> placement =
        FolderAccess::shared().withAccess(folder, [&] { return place(produced, destination, beside.replaceExisting); });
    if (!placement) answer.refusal = refusal(Reason::needsAuthorization, folder);
    else if (*placement == Placement::collisionAppeared) answer.refusal = refusal(Reason::collision, destination);
    if (answer.refusal) return answer;
    ConversionLogger::shared().success("Converted in place", "Files", lastPathComponent(destination));
    answer.output = destination;
    return answer;
}

}  // namespace

// Never throws except when writing BytesBack's bytes. Every other obstacle ends up in
// plan.refusal.
ConversionPlan ConversionEngine::plan(ConversionRequest request) {
    ConversionPlan plan;
    plan.request = std::move(request);
    plan.refusal = admit(plan);
    return plan;
}

ConversionPlan ConversionEngine::plan(ConversionRequest request, ConversionPlan kept) {
    // A kept plan is reused only when both jobs exist, the kept plan was not refused and the route
    // is unchanged. The request's job then replaces the kept one, so its current settings are
    // converted while the kept detection and route serve.
    if (!request.job || !kept.job || kept.refusal || !routing::sameRoute(*request.job, *kept.job)) return plan(std::move(request));
    kept.job = request.job;
    kept.request = std::move(request);
    return kept;
}

ConversionLibrary ConversionEngine::libraryFor(const ConversionPlan& plan) {
    // A refused or unrouted plan needs nothing beyond the plain rooms, because its answer is only
    // a refusal.
    if (plan.refusal || !plan.job || !plan.route) return ConversionLibrary::plain;
    // A PDF output is checked by rendering it.
    if (isPDF(*plan.job->targetFormat)) return ConversionLibrary::documents;
    using routing::Operation;
    switch (plan.route->operation) {
        case Operation::document: case Operation::splitPDF: case Operation::imagePDFPages: return ConversionLibrary::documents;
        case Operation::data: case Operation::textPage: return ConversionLibrary::plain;
        default: return ConversionLibrary::program;
    }
}

ConversionAnswer ConversionEngine::perform(ConversionPlan plan) {
    // A refused plan is answered with its refusal and nothing is converted.
    if (plan.refusal) return {plan.refusal, {}, {}, {}, {}};
    if (!std::holds_alternative<Conversion>(plan.request.operation)) return engine_steps::compressOrEstimate(plan);
    const ConversionRequest& r = plan.request;
    const ConversionJob& job = *plan.job;
    // Converters receive a handler that is never empty.
    ConversionEngine::ProgressHandler progress = r.progress ? r.progress : [](double) {};
    if (r.job) {
        ConversionAnswer answer;
        const Collaborators with = r.with ? *r.with : plan.route ? Collaborators::standard(*plan.route) : Collaborators::standard();
        answer.output = engine_steps::convertJob(job, std::get<IntoFolder>(r.destination).folder, progress, with, r.cancellation);
        answer.fileName = job.fileName;
        return answer;
    }
    const Road road{r, job, *job.targetFormat, r.with.value_or(Collaborators::standard(*plan.route)), std::move(progress)};
    ConversionAnswer answer;
    // The destination variant alone chooses the road. BytesBack uses the plan's work folder, which
    // admit made when it wrote the source.
    if (const auto* into = std::get_if<IntoFolder>(&r.destination)) answer = intoFolder(road, *into);
    else if (const auto* back = std::get_if<BytesBack>(&r.destination)) answer = bytesBack(road, *back, *plan.work);
    else answer = besideSource(road, std::get<BesideSource>(r.destination));
    answer.fileName = job.fileName;
    return answer;
}

ConversionAnswer ConversionEngine::convert(ConversionRequest request) { return perform(plan(std::move(request))); }

}  // namespace calvoro
