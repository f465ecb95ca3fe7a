// The view model's job list: adding, filtering, selecting, retargeting and removing jobs, and
// the output folders.
#include <algorithm>
#include <unordered_set>

#include "app/state/conversion_view_model.h"
#include "core/folder_access.h"
#include "core/settings_store.h"
#include "core/text_util.h"
#include "core/uniform_type.h"
#include "engine/conversion_engine.h"
#include "engine/conversion_request.h"

namespace calvoro {
namespace {

// Tag for log lines about adding and removing jobs; kSettings tags the output-folder lines.
const std::string kFiles = "Files";
const std::string kSettings = "Settings";

// Linear scan; the lists of possible conversions it is given are short.
bool contains(const std::vector<SupportedFormat>& list, SupportedFormat format) {
    return std::find(list.begin(), list.end(), format) != list.end();
}

// "a.jpg not found", or "3 not found, including a.jpg".
std::string countedNames(const std::vector<std::string>& names, const std::string& what) {
    // Expects at least one name, since front() is read. With {"a.jpg", "b.jpg", "c.jpg"} and "not
    // found" the result is "3 not found, including a.jpg".
    if (names.size() == 1) return names.front() + " " + what;
    return std::to_string(names.size()) + " " + what + ", including " + names.front();
}

// The one toast for the files a call left out, each kind named for what it is.
std::optional<Toast> skippedToast(const std::vector<std::string>& missing, const std::vector<std::string>& unsupported) {
    // Nothing to report gives no toast. A single kind names its one file, or gives the count with
    // the first name. Both kinds together give the total, e.g. 2 missing and 3 unsupported give
    // "Skipped 5 files" and "2 not found, including x; 3 unsupported, including y".
    if (missing.empty() && unsupported.empty()) return std::nullopt;
    if (unsupported.empty()) {
        if (missing.size() == 1) return Toast(Toast::Kind::warning, "File not found", missing.front());
        return Toast(Toast::Kind::warning, std::to_string(missing.size()) + " files not found", "Including " + missing.front(),
                     {missing.front()});
    }
    if (missing.empty()) {
        if (unsupported.size() == 1) return Toast(Toast::Kind::warning, "Skipped unsupported file", unsupported.front());
        return Toast(Toast::Kind::warning, "Skipped " + std::to_string(unsupported.size()) + " unsupported files",
                     "Including " + unsupported.front(), {unsupported.front()});
    }
    return Toast(Toast::Kind::warning, "Skipped " + std::to_string(missing.size() + unsupported.size()) + " files",
                 countedNames(missing, "not found") + "; " + countedNames(unsupported, "unsupported"),
                 {missing.front(), unsupported.front()});
}

}  // namespace

// Returns -1 when the id is not listed, so every caller checks for a negative index before reading
// jobs_.
int ConversionViewModel::indexOf(const Uuid& id) const {
    for (size_t i = 0; i < jobs_.size(); ++i)
        if (jobs_[i].id == id) return static_cast<int>(i);
    return -1;
}

void ConversionViewModel::notifyJobUpdated(int row) {
    // The search is told first, so any handler of the two signals that calls visibleRows sees the
    // changed list. The row signal comes before jobsChanged, as the header promises.
    search_.jobsChanged();
    emit jobUpdated(row);
    emit jobsChanged();
}

// Used for additions, removals and reordering alike; it sends one pair of signals however many
// jobs changed.
void ConversionViewModel::notifyJobsStructure() {
    // A plan kept for a job that has left the list goes with it.
    if (!plans_.empty()) {
        std::unordered_set<Uuid> listed;
        for (const auto& j : jobs_) listed.insert(j.id);
        // Drops every plan whose job id is no longer in jobs_, so plans_ never outlives its jobs.
        std::erase_if(plans_, [&](const auto& kept) { return !listed.count(kept.first); });
    }
    search_.jobsChanged();
    emit jobsStructureChanged();
    emit jobsChanged();
}

void ConversionViewModel::setWebEngineWarmUp(std::function<void()> warmUp) {
    webEngineWarmUp_ = std::move(warmUp);
    // The flag is reset so a newly supplied warm-up runs once. Jobs already listed are checked so
    // an HTML-to-PDF job added earlier still triggers it.
    webEngineWarmUpCalled_ = false;
    for (const auto& job : jobs_) warmWebEngineIfNeeded(job);
}

void ConversionViewModel::warmWebEngineIfNeeded(const ConversionJob& job) {
    // Markdown is laid out as text, without the engine.
    if (webEngineWarmUpCalled_ || !webEngineWarmUp_ || job.targetFormat != SupportedFormat::pdf) return;
    if (job.detectedFormat != SupportedFormat::html) return;
    webEngineWarmUpCalled_ = true;
    webEngineWarmUp_();
}

// Each path is planned once. A refusal sorts the file into missing or skipped, and duplicates are
// only logged. All additions share one structure notification, and all skipped files share one
// toast.
void ConversionViewModel::addFiles(const std::vector<Path>& urls) {
    std::vector<std::string> missing, skipped;
    const size_t before = jobs_.size();
    // Plain path equality, as the list holds them; a set keeps long lists fast.
    std::unordered_set<std::string> sources;
    sources.reserve(jobs_.size() + urls.size());
    // Listed sources are seeded first, so adding a file that is already listed counts as a
    // duplicate.
    for (const auto& j : jobs_) sources.insert(j.sourceURL.native());
    for (const Path& url : urls) {
        const std::string name = lastPathComponent(url);
        // Looked at, detected and routed once; the plan is kept for the job's conversion.
        ConversionPlan plan = ConversionEngine::plan(
            {.source = url, .destination = IntoFolder{}, .unseenIsMissing = true, .shapeJob = [this](ConversionJob& job) { shapeNewJob(job); }});
        using Reason = ConversionRefusal::Reason;
        const std::optional<ConversionRefusal>& refused = plan.refusal;
        // Gone since it was named (Open With, a later start, a drop from a stale listing).
        if (refused && refused->reason == Reason::missingSource) {
            missing.push_back(name);
            logger_.warning("Not found: " + name, kFiles);
            continue;
        }
        // Any refusal other than an unreadable source, or an unreadable source with no detected
        // format, is reported as unsupported with the generic message.
        if (refused && (refused->reason != Reason::unreadableSource || !refused->detected)) {
            skipped.push_back(name);
            logger_.warning("Unsupported file skipped: " + name, kFiles);
            continue;
        }
        // A FIFO or a device behind a file's name would hold its conversion for ever.
        if (refused) {
            // What is left is an unreadable source whose format was detected; the refusal's own
            // text is logged instead of the generic one.
            skipped.push_back(name);
            logger_.warning(refused->text, kFiles);
            continue;
        }
        // The path is inserted only after the refusal checks pass. Repeats within urls itself are
        // caught too, since each accepted path joins the set.
        if (!sources.insert(url.native()).second) {
            logger_.warning("Skipping duplicate: " + name, kFiles);
            continue;
        }
        const SupportedFormat format = plan.job->detectedFormat;
        // With no refusal the plan carries a job, which is copied into the list; the plan, still
        // holding it, is then kept under the job's id.
        jobs_.push_back(*plan.job);
        plans_.insert_or_assign(plan.job->id, std::move(plan));
        logger_.info("Added: " + name + " (" + format.displayName() + ")", kFiles);
    }
    // Skipped and duplicate files alone change nothing, so they send no jobsChanged.
    if (jobs_.size() != before) notifyJobsStructure();
    if (auto toast = skippedToast(missing, skipped)) showToast(*toast);
}

void ConversionViewModel::removeJob(const ConversionJob& job) {
    // A converting job stays listed and selected. An id that is not listed still has its selection
    // entry removed below.
    const int index = indexOf(job.id);
    if (index >= 0 && jobs_[index].status == ConversionStatus::converting) return;
    if (index >= 0) {
        std::erase_if(jobs_, [&](const ConversionJob& j) { return j.id == job.id; });
        notifyJobsStructure();
    }
    if (selection_.count(job.id)) {
        Selection s = selection_;
        s.erase(job.id);
        setSelectionValue(std::move(s));
    }
}

// Delegates to search_, which keeps what it learnt between calls until told of a change.
std::vector<int> ConversionViewModel::visibleRows() const { return search_.rows(jobs_, libraryFilter_, searchQuery_); }

ConversionViewModel::Jobs ConversionViewModel::visibleJobs() const {
    Jobs out;
    // Copies every visible job; visibleRows avoids this for long lists.
    for (int row : visibleRows()) out.push_back(jobs_[row]);
    return out;
}

int ConversionViewModel::count(const OptionalCategory& category) const {
    // No category counts every listed job.
    if (!category) return static_cast<int>(jobs_.size());
    return static_cast<int>(std::count_if(jobs_.begin(), jobs_.end(), [&](const ConversionJob& j) { return j.category() == *category; }));
}

ConversionViewModel::Jobs ConversionViewModel::selectedJobs() const {
    Jobs out;
    // List order, not selection order; selected ids no longer listed are ignored.
    for (const auto& job : jobs_)
        if (selection_.count(job.id)) out.push_back(job);
    return out;
}

void ConversionViewModel::toggleSelection(const Uuid& id) {
    Selection s = selection_;
    // erase returns 0 when the id was not selected, and only then is the id inserted.
    if (!s.erase(id)) s.insert(id);
    setSelectionValue(std::move(s));
}

void ConversionViewModel::selectAllVisible() {
    Selection s;
    // Replaces the whole selection, so selected jobs hidden by the filter or search are
    // deselected.
    for (int row : visibleRows()) s.insert(jobs_[row].id);
    setSelectionValue(std::move(s));
}

void ConversionViewModel::deselectAll() { setSelectionValue({}); }

void ConversionViewModel::removeSelected() {
    const size_t before = jobs_.size();
    // Selected converting jobs stay listed, yet the selection is still cleared entirely below.
    std::erase_if(jobs_, [&](const ConversionJob& j) {
        return selection_.count(j.id) && j.status != ConversionStatus::converting;
    });
    if (jobs_.size() != before) notifyJobsStructure();
    setSelectionValue({});
}

void ConversionViewModel::shapeNewJob(ConversionJob& job) const {
    // The saved default for the category is used when the detected format can convert to it.
    // Otherwise the first possible conversion is used, and with none the target stays empty.
    job.targetFormat = defaultTarget(job);
    if (!job.targetFormat) {
        const auto possible = job.detectedFormat.possibleConversions();
        if (!possible.empty()) job.targetFormat = possible.front();
    }
    job.imageQuality = imageQuality_;
    // An imageMaxEdge_ of 0 or less leaves the job's own value untouched.
    if (imageMaxEdge_ >= 1) job.imageMaxEdge = imageMaxEdge_;
    job.stripMetadata = stripMetadata_;
    job.audioBitrate = audioBitrate_;
}

std::optional<SupportedFormat> ConversionViewModel::defaultTarget(const ConversionJob& job) const {
    auto it = defaultTargets_.find(job.category());
    if (it == defaultTargets_.end()) return std::nullopt;
    // A saved default that this job's format cannot reach counts as no default.
    if (!contains(job.detectedFormat.possibleConversions(), it->second)) return std::nullopt;
    return it->second;
}

void ConversionViewModel::setDefaultTarget(SupportedFormat format, FileCategory category) {
    DefaultTargets targets = defaultTargets_;
    targets.insert_or_assign(category, format);
    // Saved through the setter, so defaultTargetsChanged is emitted before any job is retargeted.
    setDefaultTargets(targets);
    for (size_t i = 0; i < jobs_.size(); ++i) {
        ConversionJob& job = jobs_[i];
        // Only pending jobs of the category are retargeted, and never to their own detected
        // format, to a target they cannot reach, or to the target they already have. Each
        // retargeted job sends its own row update.
        if (job.category() != category || job.status != ConversionStatus::pending || job.detectedFormat == format) continue;
        if (!contains(job.detectedFormat.possibleConversions(), format) || job.targetFormat == format) continue;
        job.targetFormat = format;
        notifyJobUpdated(static_cast<int>(i));
    }
}

void ConversionViewModel::clearCompleted() {
    Selection s = selection_;
    size_t removed = 0;
    // The removed jobs are also taken out of a copy of the selection, which is then applied
    // whether or not anything was removed.
    std::erase_if(jobs_, [&](const ConversionJob& j) {
        if (j.status != ConversionStatus::completed) return false;
        s.erase(j.id);
        ++removed;
        return true;
    });
    if (removed) notifyJobsStructure();
    setSelectionValue(std::move(s));
    // Logged even when nothing was removed, e.g. "Cleared 0 completed items".
    logger_.info("Cleared " + std::to_string(removed) + " completed items", kFiles);
}

void ConversionViewModel::clearAll() {
    const size_t before = jobs_.size();
    // Converting jobs are kept, and the selection keeps only the ids still listed.
    std::erase_if(jobs_, [](const ConversionJob& j) { return j.status != ConversionStatus::converting; });
    if (jobs_.size() != before) notifyJobsStructure();
    Selection kept;
    for (const auto& job : jobs_)
        if (selection_.count(job.id)) kept.insert(job.id);
    setSelectionValue(std::move(kept));
    if (jobs_.empty()) logger_.info("Cleared all files", kFiles);
    else logger_.info("Cleared all files (" + std::to_string(jobs_.size()) + " converting kept)", kFiles);
}

void ConversionViewModel::setJobStatus(const Uuid& id, ConversionStatus status, double progress) {
    const int index = indexOf(id);
    if (index < 0) return;
    // Status and progress are taken as given, with no check against the job's current status.
    jobs_[index].status = status;
    jobs_[index].progress = progress;
    notifyJobUpdated(index);
}

void ConversionViewModel::setTargetFormat(const Uuid& id, SupportedFormat format) {
    const int index = indexOf(id);
    if (index < 0) return;
    ConversionJob& job = jobs_[index];
    // A running conversion keeps the target it started with; changing it now would not
    // reach the conversion and would misreport its output.
    if (job.status == ConversionStatus::converting) return;
    job.targetFormat = format;
    // A completed job goes back to pending with progress 0 and no output, so it can be converted
    // again to the new target. Failed and pending jobs keep their status.
    if (job.status == ConversionStatus::completed) {
        job.status = ConversionStatus::pending;
        job.progress = 0;
        job.outputURL.reset();
    }
    notifyJobUpdated(index);
}

void ConversionViewModel::setCustomOutputDir(const Uuid& id, const Path& dir) {
    const int index = indexOf(id);
    if (index < 0) return;
    // Unlike setTargetFormat, this also changes a converting job.
    jobs_[index].customOutputDir = dir;
    notifyJobUpdated(index);
}

void ConversionViewModel::duplicateJob(const ConversionJob& job) {
    const int index = indexOf(job.id);
    if (index < 0) return;
    const ConversionJob& listed = jobs_[index];
    // Only source facts and per-job settings are copied; status, progress and output are not. No
    // plan is kept for the copy.
    ConversionJob copy(listed.sourceURL, listed.fileName, listed.fileSize, listed.detectedFormat);
    copy.customOutputDir = listed.customOutputDir;
    copy.imageQuality = listed.imageQuality;
    copy.imageMaxEdge = listed.imageMaxEdge;
    copy.stripMetadata = listed.stripMetadata;
    copy.audioBitrate = listed.audioBitrate;
    const auto possible = listed.detectedFormat.possibleConversions();
    // With fewer than two possible conversions the copy keeps the same target. With no target it
    // takes the first possible one, and otherwise the first one differing from the current target.
    // Example: possible {png, jpeg, webp} with target png gives jpeg.
    if (possible.size() < 2) {
        copy.targetFormat = listed.targetFormat;
    } else if (!listed.targetFormat) {
        copy.targetFormat = possible.front();
    } else {
        for (auto f : possible) {
            if (f != *listed.targetFormat) {
                copy.targetFormat = f;
                break;
            }
        }
    }
    const std::string name = copy.fileName;
    // The copy goes directly below the original.
    jobs_.insert(jobs_.begin() + index + 1, std::move(copy));
    notifyJobsStructure();
    logger_.info("Duplicated: " + name, kFiles);
}

std::vector<std::string> ConversionViewModel::allowedContentTypes() const {
    // Drops identifiers the system does not know, so the panel is offered only types it
    // recognises.
    auto known = [](std::vector<std::string> types) {
        std::erase_if(types, [](const std::string& t) { return !uti::isKnown(t); });
        return types;
    };
    // Looks up a type for each extension, keeping it only when it conforms to public.data.
    auto byExtension = [](const std::vector<std::string>& extensions) {
        std::vector<std::string> out;
        for (const auto& ext : extensions) {
            auto type = uti::fromExtension(ext);
            if (type && uti::conforms(*type, "public.data")) out.push_back(*type);
        }
        return out;
    };
    // No category, or the unknown one, offers any file.
    if (!filePickerCategory_) return {"public.item"};
    switch (*filePickerCategory_) {
        case FileCategory::image:
            return known({"public.image", "public.png", "public.jpeg", "public.tiff", "com.microsoft.bmp", "com.compuserve.gif",
                          "public.heic", "public.heif", "org.webmproject.webp", "com.microsoft.ico", "public.avif"});
        case FileCategory::video:
            return known({"public.movie", "public.video", "public.mpeg-4", "com.apple.quicktime-movie", "public.avi"});
        case FileCategory::audio:
            return known({"public.audio", "public.mp3", "public.aiff-audio", "com.microsoft.waveform-audio", "public.mpeg-4-audio"});
        case FileCategory::document: {
            auto types = known({"com.adobe.pdf", "public.rtf", "public.plain-text", "public.html",
                                "org.openxmlformats.wordprocessingml.document"});
            for (auto& t : byExtension({"md"})) types.push_back(t);
            return types;
        }
        case FileCategory::archive:
            return known({"public.zip-archive", "org.gnu.gnu-zip-archive", "public.tar-archive"});
        case FileCategory::font: {
            auto types = known({"public.font"});
            for (auto& t : byExtension({"ttf", "otf", "woff", "woff2"})) types.push_back(t);
            return types;
        }
        case FileCategory::unknown:
            break;
    }
    return {"public.item"};
}

void ConversionViewModel::openFilePicker() {
    // Clearing the category first makes the panel offer every file type.
    setFilePickerCategory(std::nullopt);
    setShowFilePicker(true);
}

// ---- Output folders ----

void ConversionViewModel::setFolderPanel(FolderPanel panel) { folderPanel_ = std::move(panel); }

std::optional<std::filesystem::path> ConversionViewModel::presentOutputFolderPanel() {
    // With no panel set, this counts as a cancel. The panel opens at the chosen folder, or with no
    // folder when none was chosen.
    if (!folderPanel_) return std::nullopt;
    return folderPanel_({"Choose Output Folder", "Choose where Calvoro should save your converted files.", "Choose Folder",
                         chosenOutputFolder()});
}

std::optional<std::filesystem::path> ConversionViewModel::chosenOutputFolder() const {
    // outputDirectory_ only counts once the user has chosen it.
    if (!hasChosenOutputLocation_) return std::nullopt;
    return outputDirectory_;
}

void ConversionViewModel::applyGlobalOutputDirectory(const Path& url) {
    // Each signal is emitted only when its value changes, so reapplying the same folder is quiet
    // apart from the bookmark and the log.
    if (outputDirectory_ != url) {
        outputDirectory_ = url;
        emit outputDirectoryChanged();
    }
    if (!hasChosenOutputLocation_) {
        hasChosenOutputLocation_ = true;
        emit hasChosenOutputLocationChanged();
    }
    auto bookmark = FolderAccess::makeBookmark(url);
    // An empty bookmark is not saved; the folder is still used for this session and a warning is
    // logged.
    if (!bookmark.empty()) settings_.setData("Calvoro.outputDirBookmark", bookmark);
    else logger_.warning("Could not save output dir bookmark: The folder \u201c" + lastPathComponent(url) + "\u201d doesn\u2019t exist.", kSettings);
    logger_.info("Output directory: " + lastPathComponent(url), kSettings);
}

bool ConversionViewModel::ensureOutputLocationChosen() {
    // Already chosen means no panel is shown. A cancelled or missing panel shows the toast and
    // returns false, and callers must then stop.
    if (hasChosenOutputLocation_) return true;
    if (auto url = presentOutputFolderPanel()) {
        applyGlobalOutputDirectory(*url);
        return true;
    }
    showToast(Toast(Toast::Kind::warning, "Choose an output folder", "Pick where your converted files should be saved, then convert."));
    return false;
}

void ConversionViewModel::pickGlobalOutputDirectory() {
    // Cancelling leaves the current folder and its chosen state untouched.
    if (auto url = presentOutputFolderPanel()) applyGlobalOutputDirectory(*url);
}

void ConversionViewModel::pickOutputDirForJob(const Uuid& id) {
    // Without a panel nothing happens at all, not even a cancel toast.
    if (!folderPanel_) return;
    const auto job = std::find_if(jobs_.begin(), jobs_.end(), [&](const ConversionJob& j) { return j.id == id; });
    std::optional<Path> folder = chosenOutputFolder();
    // The panel opens at the job's own folder when it has one, else at the global chosen folder.
    // An unknown id still shows the panel, but setCustomOutputDir then ignores the result.
    if (job != jobs_.end() && job->customOutputDir) folder = job->customOutputDir;
    if (auto url = folderPanel_({"Choose Output Folder for This File", std::nullopt, std::nullopt, folder})) setCustomOutputDir(id, *url);
}

}  // namespace calvoro
