#include "app/entry/desktop/application_host.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "app/entry/termination_signals.h"
#include "core/cancellation.h"
#include "core/conversion_error.h"
#include "modules/documents_module.h"
#include "modules/module_loader.h"

namespace calvoro {

namespace {

// How often a pending change looks whether the jobs running have ended or wait.
constexpr int settleCheckMs = 10;

// The window module's entries for a session it takes on: what its application object needs
// before it exists, and the window's side built around the session once it does.
using PrepareWindow = void (*)();
using AdoptSession = void (*)(DesktopSession&, std::unique_ptr<SessionWindow>&);

template <typename Entry>
Entry windowEntry(const char* name) {
    return reinterpret_cast<Entry>(modules::entryPoint("libcalvoro_window.so", name, "window"));
}

}  // namespace

ApplicationHost::ApplicationHost(int& argc, char** argv, StartArguments start)
    : argc_(argc), argv_(argv), start_(std::move(start)), mainThread_(std::this_thread::get_id()) {}

ApplicationHost::~ApplicationHost() {
    onSignal_.reset();
    // The window's side goes before the session it hangs on, and both before the application.
    window_.reset();
    session_.reset();
    documents::setBeforeLoading({});
    settling_.reset();
    app_.reset();
}

int ApplicationHost::run() {
    app_ = std::make_unique<QCoreApplication>(argc_, argv_);
    QCoreApplication::setApplicationName("Calvoro");
    endBeforeQuitting();
    session_ = std::make_unique<DesktopSession>(std::move(start_));
    if (const auto status = session_->handOverToRunningInstance()) return *status;
    // A signal ends the program as a quit does, the jobs cancelled and their work removed.
    termination::install();
    onSignal_.emplace(termination::token().stopToken(), [this] { quitOnSignal(); });
    documents::setBeforeLoading([this] { awaitDocuments(); });
    session_->serve(backgroundHooks());
    for (;;) {
        const int status = QCoreApplication::exec();
        if (!changing_) return status;
        change();
    }
}

void ApplicationHost::quitOnSignal() {
    std::lock_guard lock(mutex_);
    quitOnSignal_ = true;
    // The application object being replaced is told once its successor is there.
    if (!replacing_) QMetaObject::invokeMethod(app_.get(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

void ApplicationHost::endBeforeQuitting() {
    // Connected before the web engine's own end, which comes at the same signal, so that the
    // jobs printing with it end first.
    QObject::connect(app_.get(), &QCoreApplication::aboutToQuit, app_.get(), [this] {
        if (!changing_) end();
    });
}

void ApplicationHost::end() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    // No change begins now.
    settling_.reset();
    session_->end();
}

DesktopSession::WindowHooks ApplicationHost::backgroundHooks() {
    DesktopSession::WindowHooks hooks;
    hooks.show = [this] {
        afterChange([this] {
            if (const auto& show = session_->windowHooks().show) show();
        });
    };
    hooks.openCompressPicker = [this](const std::filesystem::path& file) {
        afterChange([this, file] {
            if (const auto& open = session_->windowHooks().openCompressPicker) open(file);
        });
    };
    // Nothing ends the program while a change waits for its jobs.
    hooks.busy = [this] { return changePending(); };
    return hooks;
}

void ApplicationHost::afterChange(std::function<void()> action) {
    afterChange_.push_back(std::move(action));
    askForChange();
}

void ApplicationHost::awaitDocuments() {
    // The main thread never waits for itself; it reaches the module only once the window is there.
    if (std::this_thread::get_id() == mainThread_) return;
    std::unique_lock lock(mutex_);
    if (documentsReady_) return;
    ++waiting_;
    if (!asked_) {
        asked_ = true;
        // Posted while asked_ was unset: no change has begun, so the application object is there.
        QMetaObject::invokeMethod(app_.get(), [this] { changeWhenSettled(); }, Qt::QueuedConnection);
    }
    changed_.wait(lock, [this] { return documentsReady_ || ending_; });
    --waiting_;
    if (!documentsReady_) throw CancellationError();
}

void ApplicationHost::askForChange() {
    {
        std::lock_guard lock(mutex_);
        if (documentsReady_ || asked_) return;
        asked_ = true;
    }
    changeWhenSettled();
}

void ApplicationHost::changeWhenSettled() {
    if (settling_) return;
    // New calls wait from now on; the jobs running end, or come to wait for the documents module.
    session_->holdCalls();
    settling_ = std::make_unique<QTimer>();
    QObject::connect(settling_.get(), &QTimer::timeout, [this] {
        {
            std::lock_guard lock(mutex_);
            if (session_->runningJobs() != waiting_) return;
        }
        if (!session_->suspend()) return;  // a later start is handing over: its message comes first
        settling_.reset();
        changing_ = true;
        QCoreApplication::exit(0);
    });
    settling_->start(settleCheckMs);
}

void ApplicationHost::change() {
    changing_ = false;
    {
        std::lock_guard lock(mutex_);
        replacing_ = true;
    }
    // Whatever was still queued for the old object goes with it; nothing that was is waited for.
    app_.reset();
    PrepareWindow prepare = nullptr;
    AdoptSession adopt = nullptr;
    try {
        prepare = windowEntry<PrepareWindow>("calvoro_window_prepare");
        adopt = windowEntry<AdoptSession>("calvoro_window_adopt");
    } catch (const ConversionError&) {
        // Logged by the loader; the session goes on without a window.
    }
    if (prepare) prepare();
    try {
        app_ = documents::module().createApplication(argc_, argv_);
    } catch (const std::exception&) {
        // Without the module only the document routes fail, each with its own message.
        app_ = std::make_unique<QCoreApplication>(argc_, argv_);
    }
    QCoreApplication::setApplicationName("Calvoro");
    endBeforeQuitting();
    {
        std::lock_guard lock(mutex_);
        replacing_ = false;
        if (quitOnSignal_) QMetaObject::invokeMethod(app_.get(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    }
    // The window needs the QApplication; without the documents module the session goes on without one.
    if (adopt && app_->inherits("QApplication")) adopt(*session_, window_);
    session_->resume();
    {
        std::lock_guard lock(mutex_);
        documentsReady_ = true;
    }
    changed_.notify_all();
    for (auto& action : std::exchange(afterChange_, {})) action();
}

bool ApplicationHost::changePending() {
    std::lock_guard lock(mutex_);
    return asked_ && !documentsReady_;
}

}  // namespace calvoro

// A start without a launch flag that needs no window to begin runs here; false for any other,
// which the window module runs.
extern "C" __attribute__((visibility("default"))) bool calvoro_background_start(int argc, char** argv, int* status) {
    using namespace calvoro;
    std::error_code ec;
    StartArguments start = StartArguments::read({argv, argv + argc}, std::filesystem::current_path(ec));
    if (!start.startsInBackground()) return false;
    *status = ApplicationHost(argc, argv, std::move(start)).run();
    return true;
}
