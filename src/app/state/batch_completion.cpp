// What follows a batch and each converted job: summary, toast, notification, review,
// recents and trashing originals; single-job conversions and the figures the views bind to.
#include <sys/stat.h>

#include <QPointer>
#include <QString>

#include <limits>

#include "app/state/batch_runner_state.h"
#include "core/folder_access.h"
#include "core/settings_store.h"
#include "core/text_util.h"
#include "platform/desktop/open/file_manager.h"
#include "platform/desktop/notifications.h"
#include "platform/desktop/open/open_url.h"
#include "platform/desktop/review_request.h"
#include "platform/desktop/trash.h"

namespace calvoro {
namespace {

// Handles what follows a finished batch or a single job: tallying and toasts, a system
// notification when the app is in the background, an occasional review prompt, the recent-jobs
// list, and moving converted originals to the Trash. The state is shared through jobs_, recents_
// and settings_: the review count, the review version and the recents list are stored under the
// keys below. The recents list is saved as JSON bytes after every change. The count getters always
// scan all of jobs_, not only the last batch. Trashing compares files by device and inode, so one
// file under two spellings is never trashed while another job still needs it.
const std::string kSuccessfulBatchesKey = "Calvoro.successfulBatches";
const std::string kReviewVersionKey = "Calvoro.reviewRequestedForVersion";
const std::string kRecentsKey = "Calvoro.recents";
// Recents are kept newest first, and any past this count are dropped from the end.
constexpr size_t kMaxRecents = 10;

// files(1) gives "1 file", while files(0) and files(3) give "0 files" and "3 files".
std::string files(int n) { return std::to_string(n) + " file" + (n == 1 ? "" : "s"); }

// The device and inode pair names a file whatever path reaches it, whether another spelling, a
// symbolic link or a hard link.
struct FileIdentity {
    dev_t device;
    ino_t inode;
};

// Unknown (nullopt) when stat fails. stat follows links, so a link and its target give the same
// identity.
std::optional<FileIdentity> identity(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

// An unknown identity on either side is never treated as a match.
bool sameFile(const std::optional<FileIdentity>& a, const std::filesystem::path& b) {
    if (!a) return false;
    auto other = identity(b);
    return other && other->device == a->device && other->inode == a->inode;
}

}  // namespace

void ConversionViewModel::finishBatch(const std::set<Uuid>& ids) {
    // The ids may belong to the batch that ends here.
    const std::set<Uuid> batchIDs = ids;
    // isProcessing is cleared and signalled before the tallies, so views update even on the early
    // returns below.
    batch_.reset();
    isProcessing_ = false;
    emit isProcessingChanged();

    // Only jobs of this batch are counted. A job in any other state, such as converting, adds to
    // none of the three.
    int completed = 0, failed = 0, pending = 0;
    for (const auto& job : jobs_) {
        if (!batchIDs.count(job.id)) continue;
        if (job.status == ConversionStatus::completed) ++completed;
        else if (job.status == ConversionStatus::failed) ++failed;
        else if (job.status == ConversionStatus::pending) ++pending;
    }
    logger_.info("Batch complete: " + std::to_string(completed) + " converted, " + std::to_string(failed) + " failed", "Engine");

    // For example, 3 completed and 2 pending shows "Cancelled: 3 done · 2 not started" and goes on
    // to the notification. A batch in which nothing ran or failed returns with no notification and
    // no review.
    if (pending > 0) {
        showToast(Toast(Toast::Kind::warning, "Cancelled",
                        std::to_string(completed) + " done \u00B7 " + std::to_string(pending) + " not started"));
        if (completed == 0 && failed == 0) return;
    } else if (completed == 0 && failed == 0) {
        return;
    } else if (completed == 0) {
        showToast(Toast(Toast::Kind::error, "Conversion failed", files(failed) + " could not be converted"));
    } else if (failed > 0) {
        showToast(Toast(Toast::Kind::warning, "Finished with errors",
                        std::to_string(completed) + " converted \u00B7 " + std::to_string(failed) + " failed"));
    } else {
        showToast(Toast(Toast::Kind::success, "Done", files(completed) + " converted"));
    }

    // Notifications are sent only when the app is not active. The first time, authorization is
    // requested and the callback posts the same title and body as postCompletionNotification. The
    // flag is set whether or not permission is granted, so later batches post directly without
    // asking again.
    if (!applicationIsActive()) {
        if (notificationsRequested_) {
            postCompletionNotification(completed, failed);
        } else {
            notificationsRequested_ = true;
            desktop::Notifications::requestAuthorization([completed, failed](bool granted) {
                if (granted) desktop::Notifications::post(
                    QString::fromStdString(failed != 0 ? "Conversion finished with errors" : "Conversion complete"),
                    QString::fromStdString(files(completed) + " converted" +
                                           (failed >= 1 ? " \u00B7 " + std::to_string(failed) + " failed" : "")));
            });
        }
    }
    // A review is considered only after a batch in which every job completed.
    if (pending == 0 && failed == 0 && completed > 0) maybeRequestReview();
}

void ConversionViewModel::postCompletionNotification(int completed, int failed) {
    const std::string title = failed != 0 ? "Conversion finished with errors" : "Conversion complete";
    std::string body = files(completed) + " converted";
    if (failed >= 1) body += " \u00B7 " + std::to_string(failed) + " failed";
    desktop::Notifications::post(QString::fromStdString(title), QString::fromStdString(body));
}

void ConversionViewModel::maybeRequestReview() {
    // A count that cannot be one (negative, or with no room for one more) starts again from none.
    auto stored = settings_.integerValue(kSuccessfulBatchesKey);
    if (stored && (*stored < 0 || *stored == std::numeric_limits<int64_t>::max())) stored.reset();
    // The first clean batch stores 1 and returns. From the second on, the prompt fires once per
    // program version.
    const int64_t n = stored.value_or(0) + 1;
    settings_.set(kSuccessfulBatchesKey, n);
    if (n < 2) return;
    const std::string version = desktop::ReviewRequest::programVersion();
    if (settings_.stringValue(kReviewVersionKey) == version) return;
    // The version is stored before the request, so the prompt is shown at most once per version
    // even if the request does nothing.
    settings_.set(kReviewVersionKey, version);
    desktop::ReviewRequest::request();
}

void ConversionViewModel::recordRecent(const ConversionJob& job) {
    // Jobs without a chosen target are not recorded.
    if (!job.targetFormat) return;
    RecentJob recent;
    recent.sourcePath = job.sourceURL.string();
    recent.sourceFormatRaw = job.detectedFormat.rawValue();
    recent.targetFormatRaw = job.targetFormat->rawValue();
    recent.timestamp = std::chrono::system_clock::now();
    if (auto bookmark = FolderAccess::makeBookmark(job.sourceURL); !bookmark.empty()) recent.bookmark = std::move(bookmark);
    // An entry with the same source and target is replaced, so that pair moves to the front. The
    // same file with a different target stays as a separate entry.
    std::erase_if(recents_, [&](const RecentJob& r) {
        return r.sourcePath == recent.sourcePath && r.targetFormatRaw == recent.targetFormatRaw;
    });
    recents_.insert(recents_.begin(), std::move(recent));
    // With 10 entries already stored, inserting an 11th drops the oldest.
    if (recents_.size() > kMaxRecents) recents_.resize(kMaxRecents);
    emit recentsChanged();
    const std::string json = RecentJob::encodeList(recents_);
    settings_.setData(kRecentsKey, std::vector<uint8_t>(json.begin(), json.end()));
}

void ConversionViewModel::clearRecents() {
    if (!recents_.empty()) {
        recents_.clear();
        emit recentsChanged();
    }
    // The stored key is removed even when the list in memory was already empty.
    settings_.remove(kRecentsKey);
}

void ConversionViewModel::replayRecent(const RecentJob& recent) {
    std::filesystem::path url = recent.sourcePath;
    // A bookmark that resolves takes precedence over the stored path; otherwise the stored path is
    // used.
    if (recent.bookmark) {
        if (auto resolved = RecentJob::resolveBookmark(*recent.bookmark)) url = *resolved;
    }
    const std::string name = lastPathComponent(recent.sourcePath);
    std::error_code ec;
    // exists with an error code returns false on error, so a folder that cannot be read counts as
    // a missing file.
    if (!std::filesystem::exists(url, ec)) {
        logger_.warning("Recents: source file missing \u2014 " + name, "Recents");
        showToast(Toast(Toast::Kind::warning, "File not found", name + " has moved or been deleted", {name}));
        return;
    }
    addFiles({url});
    auto target = SupportedFormat::fromRawValue(recent.targetFormatRaw);
    if (!target) return;
    // The search runs from the end, so only the last job with this path is retargeted.
    for (int i = static_cast<int>(jobs_.size()) - 1; i >= 0; --i) {
        if (jobs_[i].sourceURL != url) continue;
        // A running conversion keeps its target.
        if (jobs_[i].status != ConversionStatus::converting && jobs_[i].targetFormat != target) {
            jobs_[i].targetFormat = *target;
            notifyJobUpdated(i);
        }
        break;
    }
}

void ConversionViewModel::trashOriginalIfWanted(const ConversionJob& job) {
    if (keepOriginals_) return;
    const auto source = identity(job.sourceURL);
    // The same file may stand in the list under another spelling of its path.
    for (const auto& other : jobs_) {
        // The job itself and completed jobs are skipped. Any other job still using the same file,
        // under any spelling, keeps the original in place.
        if (other.id == job.id || other.status == ConversionStatus::completed) continue;
        if (other.sourceURL == job.sourceURL || sameFile(source, other.sourceURL)) return;
    }
    // A conversion that wrote over its own source leaves nothing to trash.
    if (!source || (job.outputURL && sameFile(source, *job.outputURL))) return;
    // moveToTrash returns an error text on failure; in that case the original stays, and a warning
    // is logged and shown.
    if (auto error = desktop::moveToTrash(job.sourceURL)) {
        logger_.warning("Could not trash original " + job.fileName + ": " + *error, "Files");
        showToast(Toast(Toast::Kind::warning, "Original kept", job.fileName + " couldn't be moved to the Trash", {job.fileName}));
        return;
    }
    logger_.info("Moved original to Trash: " + job.fileName, "Files");
}

void ConversionViewModel::convertSingleJob(const ConversionJob& given) {
    const int index = indexOf(given.id);
    if (index < 0) return;
    const ConversionJob& job = jobs_[index];
    // Only pending or failed jobs run. A failed job is reset to pending with progress and error
    // cleared before it starts again.
    if (job.status != ConversionStatus::pending && job.status != ConversionStatus::failed) return;
    if (!job.targetFormat) return;
    // A job with its own output folder skips choosing the shared output location.
    if (!job.customOutputDir && !ensureOutputLocationChosen()) return;
    // The row is found again by id rather than reusing index or job, so the row written is the one
    // holding this id after ensureOutputLocationChosen has run.
    const int row = indexOf(given.id);
    if (row < 0) return;
    jobs_[row].status = ConversionStatus::pending;
    jobs_[row].progress = 0;
    jobs_[row].errorMessage.reset();
    // convertJob marks it converting before anything else runs, so a second click finds it busy.
    convertJob(jobs_[row], lifetimeStop_.get_token(), {});
}

// ---- Figures ----

int ConversionViewModel::completedCount() const {
    // Counts over the whole list, including jobs from earlier batches.
    return static_cast<int>(std::count_if(jobs_.begin(), jobs_.end(), [](const ConversionJob& j) { return j.status == ConversionStatus::completed; }));
}

int ConversionViewModel::failedCount() const {
    return static_cast<int>(std::count_if(jobs_.begin(), jobs_.end(), [](const ConversionJob& j) { return j.status == ConversionStatus::failed; }));
}

int ConversionViewModel::pendingCount() const {
    return static_cast<int>(std::count_if(jobs_.begin(), jobs_.end(), [](const ConversionJob& j) { return j.status == ConversionStatus::pending; }));
}

// True when at least one pending job already has a target.
bool ConversionViewModel::canConvert() const {
    return std::any_of(jobs_.begin(), jobs_.end(),
                       [](const ConversionJob& j) { return j.status == ConversionStatus::pending && j.targetFormat; });
}

std::string ConversionViewModel::outputDirName() const {
    // Shows a placeholder until an output location has been chosen.
    return hasChosenOutputLocation_ ? lastPathComponent(outputDirectory_) : "Choose folder\u2026";
}

// An open compression sheet, meaning compressingJob_ is set, counts as a modal alongside the two
// popovers.
bool ConversionViewModel::isAnyModalOpen() const {
    return showSettingsPopover_ || showConversionsInfo_ || compressingJob_.has_value();
}

// ---- Desktop actions ----

void ConversionViewModel::openOutputDirectory() { desktop::openPath(outputDirectory_); }

// Passes the path to the desktop file manager to reveal it.
void ConversionViewModel::revealInFiles(const Path& url) { desktop::revealInFileManager(url); }

}  // namespace calvoro
