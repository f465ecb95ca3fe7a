#include "app/entry/desktop/files_conversion_service.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <system_error>

#include "app/entry/desktop/file_open_inbox.h"
#include "app/entry/termination_signals.h"
#include "core/conversion_error.h"
#include "core/conversion_logger.h"
#include "core/handoff_request.h"
#include "core/source_file.h"
#include "core/text_util.h"
#include "engine/conversion_engine.h"
#include "engine/conversion_request.h"
#include "platform/qt/main_thread.h"

namespace calvoro {

namespace {

namespace fs = std::filesystem;

std::string describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return ConversionError::conversionFailed().what();
    }
}

// Hand-offs come from the file manager, "Files" on this desktop: their log lines say so.
const std::string kFiles = "Files";

void logUnrecognised(const fs::path& source) {
    ConversionLogger::shared().error("Files: unrecognised " + lastPathComponent(source), kFiles);
}

// The hand-off's conversion beside its source, looked at and detected once; whether the link can
// be served at all is read from that look (isServable).
ConversionPlan planned(const fs::path& source, SupportedFormat target) {
    // The pair is the converter's to refuse.
    return ConversionEngine::plan({.source = source, .target = target, .destination = IntoFolder{source.parent_path()},
                                   .unseenIsMissing = true, .checksPair = false});
}

void convert(ConversionPlan plan, const CancellationToken& cancellation) {
    auto& log = ConversionLogger::shared();
    const fs::path source = plan.request.source;
    plan.request.cancellation = cancellation;
    try {
        const ConversionAnswer answer = ConversionEngine::perform(std::move(plan));
        if (!answer.refusal) return log.success("Files: " + lastPathComponent(answer.output), kFiles);
        if (answer.refusal->reason == ConversionRefusal::Reason::unrecognised) return logUnrecognised(source);
        log.error("Files: " + lastPathComponent(source) + " \u2014 " + answer.refusal->text, kFiles);
    } catch (...) {
        log.error("Files: " + lastPathComponent(source) + " \u2014 " + describe(std::current_exception()), kFiles);
    }
}

void compress(ConversionPlan plan, const CancellationToken& cancellation) {
    auto& log = ConversionLogger::shared();
    const fs::path source = plan.request.source;
    plan.request.cancellation = cancellation;
    try {
        const ConversionAnswer answer = ConversionEngine::perform(std::move(plan));
        if (answer.refusal) return log.error("Files compress failed: " + answer.refusal->text, "Compress", lastPathComponent(source));
        log.success("Files compress: " + lastPathComponent(answer.output), "Compress");
    } catch (...) {
        log.error("Files compress failed: " + describe(std::current_exception()), "Compress", lastPathComponent(source));
    }
}

// A link that does nothing says why, so that a click in the file manager is never lost unseen.
void logIgnored(const std::string& why, const std::string& what) {
    ConversionLogger::shared().warning("Files: ignored " + why, kFiles, what.empty() ? std::nullopt : std::optional(what));
}

std::string inQuotes(const std::string& text) { return "\u201C" + text + "\u201D"; }

void logRefusal(const HandoffRequest::Refusal& refusal, const std::string& url) {
    using Reason = HandoffRequest::Refusal::Reason;
    switch (refusal.reason) {
        case Reason::malformed: return logIgnored("a malformed link", url);
        case Reason::unknownAction: return logIgnored("a link with an unknown action " + inQuotes(refusal.value), url);
        case Reason::noSource:
            return logIgnored(refusal.value.empty() ? "a link that names no file" : "a link whose file has no full path " + inQuotes(refusal.value), url);
        case Reason::unknownFormat:
            return logIgnored(refusal.value.empty() ? "a link without a format" : "a link with an unknown format " + inQuotes(refusal.value), url);
        case Reason::noLevel: return logIgnored("a link without a compression level", url);
    }
}

// Only a file that is there to read can be converted beside itself; anything else is logged.
bool isServable(SourceFile::Kind kind, const fs::path& path) {
    if (kind == SourceFile::Kind::missing) {
        logIgnored("a link to a file that does not exist", path.string());
        return false;
    }
    if (kind != SourceFile::Kind::regularFile) {
        logIgnored("a link to something that is not a regular file", path.string());
        return false;
    }
    return true;
}

bool isServableFile(const fs::path& path) { return isServable(SourceFile::kindOf(path), path); }

// The same said of a planned conversion, which looked at the file once.
bool isServable(const ConversionPlan& plan) {
    using Reason = ConversionRefusal::Reason;
    if (!plan.refusal) return true;
    if (plan.refusal->reason == Reason::missingSource) return isServable(SourceFile::Kind::missing, plan.request.source);
    if (plan.refusal->reason == Reason::unreadableSource) return isServable(SourceFile::Kind::other, plan.request.source);
    return true;
}

}  // namespace

FilesConversionService& FilesConversionService::shared() {
    static FilesConversionService service;
    return service;
}

FilesConversionService::FilesConversionService() : jobs_(std::make_unique<QThreadPool>()) {}
FilesConversionService::~FilesConversionService() = default;

void FilesConversionService::setHooks(Hooks hooks) { hooks_ = std::move(hooks); }

void FilesConversionService::enterBackgroundMode() {
    if (isBackgroundWorker_) return;
    isBackgroundWorker_ = true;
    if (hooks_.hideWindows) hooks_.hideWindows();
}

void FilesConversionService::handle(const std::string& url) {
    const auto parsed = HandoffRequest::parse(url);
    if (const auto* refusal = std::get_if<HandoffRequest::Refusal>(&parsed)) return logRefusal(*refusal, url);
    const auto* request = std::get_if<HandoffRequest>(&parsed);
    const fs::path source = request->source;

    switch (request->action) {
        case HandoffRequest::Action::convert: {
            // Looked at here once: a link that cannot be served starts nothing.
            auto plan = std::make_shared<ConversionPlan>(planned(source, *request->target));
            if (isServable(*plan)) startJob([plan](const CancellationToken& cancellation) { convert(std::move(*plan), cancellation); });
            return;
        }
        case HandoffRequest::Action::chooseCompression:
            if (!isServableFile(source)) return;
            // No job here: the window takes the file from the inbox and opens the sheet for it.
            if (hooks_.bringForward) hooks_.bringForward();
            FileOpenInbox::append({source});
            if (hooks_.openCompressPicker) hooks_.openCompressPicker(source);
            return;
        case HandoffRequest::Action::compress: {
            const auto level = CompressionLevel::fromRawValue(request->level);
            // Looked at here once, as a conversion's link is; a link with no level is planned but never performed.
            auto plan = std::make_shared<ConversionPlan>(ConversionEngine::plan({.source = source,
                                                                                 .destination = IntoFolder{source.parent_path()},
                                                                                 .operation = Compression{level.value_or(CompressionLevel::balanced)},
                                                                                 .unseenIsMissing = true}));
            if (!isServable(*plan)) return;
            if (!level) return logIgnored("a link with an unknown compression level " + inQuotes(request->level), url);
            if (plan->refusal) return logUnrecognised(source);
            startJob([plan](const CancellationToken& cancellation) { compress(std::move(*plan), cancellation); });
            return;
        }
    }
}

void FilesConversionService::startJob(std::function<void(const CancellationToken&)> work) {
    ++activeJobs_;
    cancelIdleCountdown();
    jobs_->start([this, work = std::move(work), stopped = stop_.get_token()] {
        // A signal stops the job at once, before the main thread hears of it: nothing it makes
        // is published after the signal came.
        std::stop_source job;
        const std::stop_callback byService(stopped, [&job] { job.request_stop(); });
        const std::stop_callback bySignal(termination::token().stopToken(), [&job] { job.request_stop(); });
        work(CancellationToken(job.get_token()));
        qtmain::postToMain([this] { jobFinished(); });
    });
}

void FilesConversionService::jobFinished() {
    activeJobs_ = std::max(activeJobs_ - 1, 0);
    if (activeJobs_ == 0) startIdleCountdown();
}

void FilesConversionService::stopJobs() {
    if (activeJobs_ == 0) return;
    stop_.request_stop();
    // Each job's end is posted here.
    while (activeJobs_ > 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    stop_ = std::stop_source();
}

void FilesConversionService::startIdleCountdown() {
    // The window program never quits on its own after a hand-off job.
    if (!isBackgroundWorker_ || activeJobs_ != 0) return;
    // A countdown already running is replaced: the wait counts from the latest end of work.
    idleQuitTimer().start(idleQuitDelay_);
}

bool FilesConversionService::idleCountdownPending() const { return idleQuitTimer_ && idleQuitTimer_->isActive(); }

void FilesConversionService::dropIdleCountdown() { idleQuitTimer_.reset(); }

void FilesConversionService::cancelIdleCountdown() {
    if (idleQuitTimer_) idleQuitTimer_->stop();
}

void FilesConversionService::idleCountdownEnded() {
    if (activeJobs_ != 0) return;
    // Whatever else runs restarts the countdown when it ends.
    if (hooks_.otherWorkRunning && hooks_.otherWorkRunning()) return;
    if (hooks_.terminate) {
        hooks_.terminate();
    } else {
        QCoreApplication::quit();
    }
}

QTimer& FilesConversionService::idleQuitTimer() {
    if (!idleQuitTimer_) {
        idleQuitTimer_ = std::make_unique<QTimer>();
        idleQuitTimer_->setSingleShot(true);
        idleQuitTimer_->setTimerType(Qt::PreciseTimer);
        QObject::connect(idleQuitTimer_.get(), &QTimer::timeout, [this] { idleCountdownEnded(); });
    }
    return *idleQuitTimer_;
}

}  // namespace calvoro
