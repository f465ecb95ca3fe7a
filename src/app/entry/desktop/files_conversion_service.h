#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "core/cancellation.h"

class QThreadPool;
class QTimer;

namespace calvoro {

// Serves the requests that the file manager's menu hands over as "calvoro:" URLs: converts or
// compresses the named file beside its source, and in background mode ends the program once its
// last job is done. Lives on the main thread; the conversions run on worker threads.
class FilesConversionService {
public:
    static FilesConversionService& shared();

    // What the service asks of the rest of the program. Every hook is optional.
    struct Hooks {
        // Background mode began: order every window out.
        std::function<void()> hideWindows;
        // The compress picker: show the window in front.
        std::function<void()> bringForward;
        // "CalvoroOpenCompressPicker": open the compress sheet for this file.
        std::function<void(const std::filesystem::path&)> openCompressPicker;
        // Anything else that must keep the program alive (an intent call, a visible window, a
        // conversion in the window).
        std::function<bool()> otherWorkRunning;
        // Ends the program; the default quits the Qt event loop.
        std::function<void()> terminate;
    };
    void setHooks(Hooks hooks);

    bool isBackgroundWorker() const { return isBackgroundWorker_; }
    int activeJobs() const { return activeJobs_; }

    // Once per process; a second call does nothing.
    void enterBackgroundMode();
    // Reads a hand-off URL and starts its job; a link that does nothing logs one line saying why.
    void handle(const std::string& url);
    // A hand-off job ended.
    void jobFinished();
    // The program ends: cancels the jobs running and returns once each has ended, its work
    // removed and its end logged. The main thread's events are served meanwhile, since a job may
    // wait for it. Jobs started later run as before.
    void stopJobs();
    // In background mode with nothing running: ends the program after the idle delay unless new
    // work comes first. Also for the other work of the program when it ends.
    void startIdleCountdown();
    bool idleCountdownPending() const;
    // The countdown's timer belongs to the application object: it goes before that object does,
    // and the next countdown makes a new one.
    void dropIdleCountdown();

    // Tests: a shorter wait than the 4 seconds.
    void setIdleQuitDelay(std::chrono::milliseconds delay) { idleQuitDelay_ = delay; }

    FilesConversionService(const FilesConversionService&) = delete;
    FilesConversionService& operator=(const FilesConversionService&) = delete;

private:
    FilesConversionService();
    ~FilesConversionService();
    void startJob(std::function<void(const CancellationToken&)> work);
    void cancelIdleCountdown();
    void idleCountdownEnded();
    QTimer& idleQuitTimer();

    bool isBackgroundWorker_ = false;
    int activeJobs_ = 0;
    // Stops the jobs running; replaced once they have ended.
    std::stop_source stop_;
    // The jobs' own threads: the application object waits for its global pool's when it goes.
    std::unique_ptr<QThreadPool> jobs_;
    std::unique_ptr<QTimer> idleQuitTimer_;
    std::chrono::milliseconds idleQuitDelay_{4000};
    Hooks hooks_;
};

}  // namespace calvoro
