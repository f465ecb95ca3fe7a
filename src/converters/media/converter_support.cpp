/*
 * Shared helpers for the media conversions: they pass progress to an optional handler, run an
 * export session while a second thread polls its progress, delete a file while ignoring any
 * failure, and refuse a source before output is written if it is truncated or has no video.
 * exportWithPolling links the cancellation token to the session through a stop callback. It shares
 * a mutex-guarded finished flag with its poller thread, and the thread is joined before the
 * function returns.
 */
#include "converters/media/converter_support.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/conversion_error.h"
#include "core/conversion_logger.h"
#include "core/text_util.h"
#include "platform/media/stated_length.h"

namespace calvoro::media_converter {

void report(const VideoAudioConverter::ProgressHandler& handler, double value) {
    // An empty std::function is skipped, because calling it would throw std::bad_function_call.
    if (handler) handler(value);
}

void exportWithPolling(media::ExportSession& session, const VideoAudioConverter::ProgressHandler& handler,
                       const CancellationToken& cancellation) {
    // The callback stays registered until the function returns, so a stop requested at any point
    // during the export reaches the session.
    std::stop_callback onCancel(cancellation.stopToken(), [&session] { session.cancelExport(); });
    std::mutex mutex;
    std::condition_variable wake;
    bool finished = false;
    std::thread poll([&] {
        std::unique_lock lock(mutex);
        while (!finished) {
            // The lock is released while the handler runs, so the exporting thread can set
            // finished without waiting on a slow handler.
            lock.unlock();
            try {
                report(handler, static_cast<double>(session.progress()));
            } catch (...) {
                // A handler's failure is the handler's business; the export goes on.
            }
            lock.lock();
            // The predicate wakes the poller as soon as finished is set, so join does not wait out
            // the rest of a 200 ms interval.
            wake.wait_for(lock, std::chrono::milliseconds(200), [&] { return finished; });
        }
    });
    session.exportSynchronously();
    {
        // Setting the flag under the mutex means the poller cannot check it, miss this change and
        // then sleep through the notification.
        std::lock_guard lock(mutex);
        finished = true;
    }
    wake.notify_all();
    poll.join();
}

void removeQuietly(const std::filesystem::path& path) {
    std::error_code ec;
    // This overload reports errors through ec instead of throwing, and ec is never read, so a
    // missing or locked file is silently left alone.
    std::filesystem::remove(path, ec);
}

void refuseTruncated(const std::filesystem::path& source, const std::string& category, const CancellationToken& cancellation) {
    // A value means only part of the content is present, and it names that content in the thrown
    // message.
    if (auto content = media::partlyPresentContent(source, cancellation)) {
        ConversionLogger::shared().error("Source is truncated", category, lastPathComponent(source));
        throw ConversionError::truncatedSource(lastPathComponent(source), *content);
    }
}

void refuseWithoutVideo(const media::Asset& asset, const std::string& category) {
    // One or more video tracks lets the source through.
    if (!asset.loadTracks(media::MediaType::video).empty()) return;
    ConversionLogger::shared().error("No video track present", category);
    throw ConversionError::unsuitableSource("The media file has no video track");
}

}  // namespace calvoro::media_converter
