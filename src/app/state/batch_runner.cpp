// Batches: one at a time, a bounded number of conversions per category on worker threads,
// outcomes written back on the main thread.
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <initializer_list>

#include "app/state/batch_runner_state.h"
#include "app/state/progress_throttle.h"
#include "core/cancellation.h"
#include "engine/conversion_engine.h"
#include "engine/conversion_request.h"

namespace calvoro {
namespace {

namespace fs = std::filesystem;

std::optional<int64_t> regularFileSize(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    return static_cast<int64_t>(size);
}

// Copies of the jobs in one of the given states that have a target, in list order.
std::vector<ConversionJob> withTarget(const std::vector<ConversionJob>& jobs, std::initializer_list<ConversionStatus::Case> states) {
    std::vector<ConversionJob> out;
    for (const auto& job : jobs)
        if (job.targetFormat && std::find(states.begin(), states.end(), job.status) != states.end()) out.push_back(job);
    return out;
}

}  // namespace

// Starts nothing while a batch runs, so at most one batch exists at a time. Only pending jobs with
// a target are queued, and nothing starts if ensureOutputLocationChosen returns false.
void ConversionViewModel::convertAll() {
    if (isProcessing_) return;
    const auto candidates = withTarget(jobs_, {ConversionStatus::pending});
    if (candidates.empty()) return;
    if (!ensureOutputLocationChosen()) return;
    startBatch(candidates, "batch conversion");
}

// The reset comes after the location check, so a declined location leaves failed jobs failed. The
// reset is needed because convertJob starts only jobs that are pending.
void ConversionViewModel::retryAllFailed() {
    if (isProcessing_) return;
    const auto candidates = withTarget(jobs_, {ConversionStatus::failed});
    if (candidates.empty()) return;
    if (!ensureOutputLocationChosen()) return;
    resetFailedToPending(candidates);
    startBatch(candidates, "retry");
}

void ConversionViewModel::convertSelected() {
    if (isProcessing_) return;
    const auto candidates = withTarget(selectedJobs(), {ConversionStatus::pending, ConversionStatus::failed});
    if (candidates.empty()) return;
    if (!ensureOutputLocationChosen()) return;
    // The selection is cleared only once the batch is certain to start.
    setSelectionValue({});
    // Failed jobs in the selection go back to pending, or the batch would pass them over.
    resetFailedToPending(candidates);
    startBatch(candidates, "selection");
}

// Candidates are copies, so each is found again by id in jobs_. Ids no longer listed, and jobs
// that are no longer failed, are left alone. A reset job gets zero progress and no error message.
void ConversionViewModel::resetFailedToPending(const std::vector<ConversionJob>& candidates) {
    for (const auto& candidate : candidates) {
        const int index = indexOf(candidate.id);
        if (index < 0 || jobs_[index].status != ConversionStatus::failed) continue;
        jobs_[index].status = ConversionStatus::pending;
        jobs_[index].progress = 0;
        jobs_[index].errorMessage.reset();
        notifyJobUpdated(index);
    }
}

// batch_ replaces any earlier batch state. The queue shrinks as jobs start, while ids keeps every
// queued id, so finishBatch can be given the whole set at the end.
void ConversionViewModel::startBatch(const std::vector<ConversionJob>& jobs, const std::string& label) {
    isProcessing_ = true;
    emit isProcessingChanged();
    const size_t n = jobs.size();
    logger_.info("Starting " + label + ": " + std::to_string(n) + " file" + (n == 1 ? "" : "s") + " queued", "Engine");
    batch_ = std::make_unique<Batch>();
    batch_->queue.assign(jobs.begin(), jobs.end());
    for (const auto& job : jobs) batch_->ids.insert(job.id);
    // The batch starts from the event loop, as a task would, after the caller returns.
    QTimer::singleShot(0, this, [this] { runBatch(); });
}

void ConversionViewModel::runBatch() {
    if (!batch_ || tearingDown_) return;
    // Limits are computed when the batch actually runs, from the processors active at that moment.
    batch_->limits = BatchLimits::forProcessors(BatchLimits::activeProcessors());
    fillBatch();
    // If every queued job had vanished or stopped being pending, nothing runs and no worker will
    // call childFinished, so the batch ends here.
    if (batch_->runningTotal == 0) finishBatch(batch_->ids);
}

// Takes the first queued job whose category is below its own limit, skipping jobs of full
// categories without reordering the rest. Example: with a video limit of 1, one video running and
// a queue of [video, video, image], the image is returned and both videos stay queued.
std::optional<ConversionJob> ConversionViewModel::nextEligible() {
    auto& queue = batch_->queue;
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        const FileCategory category = it->category();
        if (batch_->running[category] < batch_->limits.limit(category)) {
            ConversionJob job = std::move(*it);
            queue.erase(it);
            return job;
        }
    }
    return std::nullopt;
}

void ConversionViewModel::fillBatch() {
    // Starts jobs until the overall limit is reached or no queued job fits its category's limit.
    // Each started job is counted both in its category and in the total.
    while (batch_->runningTotal < batch_->limits.overall) {
        auto next = nextEligible();
        if (!next) break;
        const FileCategory category = next->category();
        // A job that is gone or no longer pending frees its place at once.
        if (!convertJob(*next, batch_->stop.get_token(), [this, category] { childFinished(category); })) continue;
        ++batch_->running[category];
        ++batch_->runningTotal;
    }
}

// Runs on the main thread through convertJob's queued completion. After a cancel, no further
// queued jobs start and the batch ends when the last running job reports back. Jobs still queued
// keep their pending status.
void ConversionViewModel::childFinished(FileCategory category) {
    if (!batch_) return;
    --batch_->running[category];
    --batch_->runningTotal;
    if (!batch_->cancelled) fillBatch();
    if (batch_->runningTotal == 0) finishBatch(batch_->ids);
}

// The flag stops childFinished from starting new jobs, and the stop request reaches running
// conversions through their tokens. With no batch, only the log entry is written.
void ConversionViewModel::cancelConversion() {
    if (batch_) {
        batch_->cancelled = true;
        batch_->stop.request_stop();
    }
    logger_.warning("Conversion cancelled by user", "Engine");
}

// Returns true only when a worker was started, and that worker later calls done. False means no
// slot was taken.
bool ConversionViewModel::convertJob(const ConversionJob& given, std::stop_token token, std::function<void()> done) {
    const int index = indexOf(given.id);
    if (index < 0) return false;
    if (jobs_[index].status != ConversionStatus::pending) return false;
    // A job's own output folder takes precedence over the global one.
    const fs::path outputDir = given.customOutputDir.value_or(outputDirectory_);
    // The status is set before the snapshot below is copied, so the worker's copy already says
    // converting.
    jobs_[index].status = ConversionStatus::converting;
    jobs_[index].progress = 0;
    notifyJobUpdated(index);
    const ConversionJob job = jobs_[index];
    ConversionRequest request{.source = job.sourceURL, .destination = IntoFolder{outputDir}, .job = job};
    // A plan kept for this id is reused and removed from plans_ in one step, so it serves only one
    // conversion. Without one, a fresh plan is made from the request.
    auto kept = plans_.extract(job.id);
    auto plan = std::make_shared<ConversionPlan>(kept ? ConversionEngine::plan(std::move(request), std::move(kept.mapped()))
                                                      : ConversionEngine::plan(std::move(request)));

    // Progress arrives on the worker thread and is reposted to the main thread, where
    // setJobProgress touches jobs_.
    auto throttle = ProgressThrottle::make(job.id, [this](const Uuid& id, double value) {
        QMetaObject::invokeMethod(this, [this, id, value] { setJobProgress(id, value); }, Qt::QueuedConnection);
    });
    workers_.start([this, job, plan, progress = throttle->callback(), token = std::move(token), done = std::move(done)] {
        Outcome outcome;
        try {
            plan->request.progress = progress;
            plan->request.cancellation = CancellationToken(token);
            outcome.output = ConversionEngine::perform(std::move(*plan)).output;
            outcome.kind = Outcome::Kind::converted;
        } catch (const CancellationError&) {
            outcome.kind = Outcome::Kind::cancelled;
        } catch (const std::exception& e) {
            outcome.error = e.what();
        } catch (...) {
            outcome.error = "An unknown error occurred.";
        }
        // The outcome is applied on the main thread. During teardown it is dropped and done is not
        // called, so the batch counters stay untouched.
        QMetaObject::invokeMethod(
            this,
            [this, id = job.id, outcome, done] {
                if (tearingDown_) return;
                recordOutcome(id, outcome);
                if (done) done();
            },
            Qt::QueuedConnection);
    });
    return true;
}

void ConversionViewModel::setJobProgress(const Uuid& id, double value) {
    if (tearingDown_) return;
    const int index = indexOf(id);
    // Equal values are skipped, so a repeated progress report causes no extra notification.
    if (index < 0 || jobs_[index].progress == value) return;
    jobs_[index].progress = value;
    notifyJobUpdated(index);
}

void ConversionViewModel::recordOutcome(const Uuid& id, const Outcome& outcome) {
    // The job is found by id, since the list may have changed while the worker ran. A job removed
    // in the meantime is ignored.
    int index = indexOf(id);
    if (index < 0) return;
    ConversionJob& job = jobs_[index];
    switch (outcome.kind) {
        case Outcome::Kind::converted:
            job.status = ConversionStatus::completed;
            job.progress = 1.0;
            job.outputURL = outcome.output;
            job.outputSize = regularFileSize(outcome.output);
            notifyJobUpdated(index);
            // After the notification, later steps read through jobs_, and the id is looked up
            // again before recordRecent and trashOriginalIfWanted. A step that removes the job
            // makes the later ones skip it.
            recordStats(jobs_[index].fileSize, jobs_[index].outputSize);
            if ((index = indexOf(id)) >= 0) recordRecent(jobs_[index]);
            if ((index = indexOf(id)) >= 0) trashOriginalIfWanted(jobs_[index]);
            return;
        case Outcome::Kind::cancelled:
            // The job goes back to pending with zero progress and no error, so the next convertAll
            // queues it again.
            job.status = ConversionStatus::pending;
            job.progress = 0;
            job.errorMessage.reset();
            break;
        case Outcome::Kind::failed:
            job.status = ConversionStatus::failed;
            job.errorMessage = outcome.error;
            break;
    }
    notifyJobUpdated(index);
}

}  // namespace calvoro
