// Compressing one job from the compress sheet, and measuring its levels.
#include <QMetaObject>
#include <QPointer>

#include <filesystem>
#include <memory>
#include <stop_token>

#include "app/state/conversion_view_model.h"
#include "core/compression_target.h"
#include "core/cancellation.h"
#include "engine/conversion_engine.h"
#include "engine/conversion_request.h"

namespace calvoro {

// The sheet opens only for a job whose detected format has a compression target; otherwise the
// call does nothing.
void ConversionViewModel::beginCompress(const ConversionJob& job) {
    if (compressionTarget(job.detectedFormat)) setCompressingJob(job);
}

void ConversionViewModel::compress(const ConversionJob& job, CompressionLevel level) {
    // A job being converted keeps its conversion undisturbed.
    if (const int index = indexOf(job.id); index >= 0 && jobs_[index].status == ConversionStatus::converting) return;
    // A job with its own output folder needs no global location. Otherwise compression starts only
    // once ensureOutputLocationChosen succeeds.
    if (!job.customOutputDir && !ensureOutputLocationChosen()) return;
    const Path outputDir = job.customOutputDir.value_or(outputDirectory_);
    // A job not found in the list is still compressed, but no row shows its progress, and
    // recordCompressionResult later drops the result.
    if (const int index = indexOf(job.id); index >= 0) {
        jobs_[index].status = ConversionStatus::converting;
        jobs_[index].progress = 0;
        notifyJobUpdated(index);
    }
    // Each progress report is reposted to the main thread as it comes; setJobProgress filters out
    // equal values.
    auto progress = [this, id = job.id](double value) {
        QMetaObject::invokeMethod(this, [this, id, value] { setJobProgress(id, value); }, Qt::QueuedConnection);
    };
    // Only the view model's end stops a compression.
    workers_.start([this, job, level, outputDir, progress, token = lifetimeStop_.get_token()] {
        Path output;
        std::optional<std::string> error;
        try {
            // The engine call runs entirely on the worker. Any exception, whatever its type, ends
            // up as an error string.
            output = ConversionEngine::convert({.source = job.sourceURL,
                                                .destination = IntoFolder{outputDir},
                                                .operation = Compression{level},
                                                .progress = progress,
                                                .cancellation = CancellationToken(token),
                                                .job = job})
                         .output;
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "An unknown error occurred.";
        }
        // The result or error is applied on the main thread and is skipped during teardown.
        QMetaObject::invokeMethod(
            this,
            [this, job, output, error] {
                if (tearingDown_) return;
                if (!error) return recordCompressionResult(job.id, output);
                logger_.error("Compress failed: " + *error, "Compress", job.fileName);
                recordCompressionFailure(job.id, *error);
            },
            Qt::QueuedConnection);
    });
}

// The written file counts as a result only if it can be measured and holds at least one byte. A
// missing file, or one of 0 bytes, marks the job failed with a fixed message instead of completed.
void ConversionViewModel::recordCompressionResult(const Uuid& id, const Path& url) {
    const int index = indexOf(id);
    if (index < 0) return;
    ConversionJob& job = jobs_[index];
    std::error_code ec;
    const auto size = std::filesystem::file_size(url, ec);
    if (ec || size < 1) {
        job.status = ConversionStatus::failed;
        job.errorMessage = "Compressed file was not written.";
    } else {
        job.status = ConversionStatus::completed;
        job.progress = 1.0;
        job.outputURL = url;
        job.outputSize = static_cast<int64_t>(size);
    }
    notifyJobUpdated(index);
}

void ConversionViewModel::recordCompressionFailure(const Uuid& id, const std::string& error) {
    const int index = indexOf(id);
    if (index < 0) return;
    jobs_[index].status = ConversionStatus::failed;
    jobs_[index].errorMessage = error;
    notifyJobUpdated(index);
}

void ConversionViewModel::requestEstimates(const ConversionJob& job, QObject* receiver,
                                           std::function<void(std::vector<CompressionEstimate>)> result,
                                           std::function<void(std::string)> failed) {
    // A null receiver makes the view model itself the target, so results are delivered for as long
    // as the model lives.
    QPointer<QObject> target = receiver ? receiver : this;
    // A video's estimate encodes it; the work stops once nobody waits for it any more.
    auto stop = std::make_shared<std::stop_source>();
    // A direct connection requests the stop at once, in the thread destroying the receiver, rather
    // than later from the event loop.
    connect(target.data(), &QObject::destroyed, this, [stop] { stop->request_stop(); }, Qt::DirectConnection);
    workers_.start([this, job, target, stop, result = std::move(result), failed = std::move(failed)] {
        // Teardown of the view model also stops this estimate. The callback is deregistered when
        // the worker lambda returns.
        const std::stop_callback onTeardown(lifetimeStop_.get_token(), [stop] { stop->request_stop(); });
        std::function<void()> deliver;
        try {
            const ConversionAnswer answer = ConversionEngine::convert(
                {.source = job.sourceURL, .operation = Estimation{}, .cancellation = CancellationToken(stop->get_token()), .job = job});
            // The estimates are copied into deliver, so they can be handed to the main thread.
            deliver = [result, estimates = answer.estimates] {
                result(estimates);
            };
        } catch (const CancellationError&) {
            return;  // nobody waits for it
        } catch (const std::exception& e) {
            // A failure is delivered only when a failed callback was given.
            deliver = [failed, reason = std::string(e.what())] {
                if (failed) failed(reason);
            };
        }
        // The view model outlives its workers; the receiver is checked on the main thread.
        QMetaObject::invokeMethod(
            this,
            [this, target, deliver = std::move(deliver)] {
                // The QPointer is null once the receiver is destroyed, so nothing is delivered to
                // a receiver that is gone.
                if (!tearingDown_ && target) deliver();
            },
            Qt::QueuedConnection);
    });
}

}  // namespace calvoro
