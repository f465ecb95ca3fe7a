#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "app/entry/desktop/desktop_session.h"

class QCoreApplication;
class QTimer;

namespace calvoro {

// The window's side of a session the window module takes on; what it holds lives as long as this.
class SessionWindow {
public:
    virtual ~SessionWindow() = default;
};

// A background start's application object and session. It begins under a plain
// QCoreApplication, so that the work that needs neither Qt Gui nor the window loads neither. The
// first request that needs the documents module or the window changes the application object,
// once: the request waits, the jobs running end (or wait too), what hangs on the old object goes,
// a QApplication takes its place through the documents module, the window module takes the
// session on, and what waited goes ahead. From then on the process is a window start's.
class ApplicationHost {
public:
    ApplicationHost(int& argc, char** argv, StartArguments start);
    ~ApplicationHost();
    ApplicationHost(const ApplicationHost&) = delete;
    ApplicationHost& operator=(const ApplicationHost&) = delete;

    // Serves the start until the program ends; its exit status.
    int run();

private:
    DesktopSession::WindowHooks backgroundHooks();
    // Main thread: what needs the window runs once it is there.
    void afterChange(std::function<void()> action);
    // Any thread but the main one: returns once the documents module may load.
    void awaitDocuments();
    void askForChange();
    void changeWhenSettled();
    void change();
    bool changePending();
    // Any thread: a signal came; the program ends as a quit ends it.
    void quitOnSignal();
    // Main thread, as the event loop ends for good: the jobs are cancelled, their work removed.
    void endBeforeQuitting();
    void end();

    int& argc_;
    char** argv_;
    StartArguments start_;
    const std::thread::id mainThread_;
    std::unique_ptr<QCoreApplication> app_;
    std::unique_ptr<DesktopSession> session_;
    std::unique_ptr<SessionWindow> window_;
    // Main thread only.
    std::unique_ptr<QTimer> settling_;
    std::vector<std::function<void()>> afterChange_;
    bool changing_ = false;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool asked_ = false;
    bool documentsReady_ = false;
    // Jobs waiting in awaitDocuments.
    int waiting_ = 0;
    // The program ends: jobs that wait for the documents module are cancelled instead.
    bool ending_ = false;
    bool quitOnSignal_ = false;
    // While app_ is replaced, nothing is posted to it.
    bool replacing_ = false;
    // Declared last, so that it goes first: no signal reaches a host that is going.
    std::optional<std::stop_callback<std::function<void()>>> onSignal_;
};

}  // namespace calvoro
