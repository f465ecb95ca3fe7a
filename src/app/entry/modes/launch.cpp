/*
 * Prepares the Qt environment, creates the application object each launch mode needs, and runs a
 * mode's work on a worker thread while the event loop turns.
 */
#include "app/entry/modes/launch.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cstdlib>
#include <thread>

#include "app/entry/modes/command_line_modes.h"
#include "modules/documents_module.h"

namespace calvoro {

void prepareQtEnvironment() {
    // With no display, the offscreen platform is chosen; an already-set QT_QPA_PLATFORM is kept,
    // since setenv is told not to overwrite.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
}

std::unique_ptr<QCoreApplication> createApplication(LaunchMode mode, bool conversionDraws, int& argc, char** argv) {
    bool draws = true;
    switch (mode) {
        case LaunchMode::estimate:
        case LaunchMode::compress: draws = false; break;
        case LaunchMode::convert: draws = conversionDraws; break;
        case LaunchMode::test:
        case LaunchMode::mcp:
        case LaunchMode::renderScreenshots: break;
    }
    // If the documents module throws, a plain QCoreApplication is used instead.
    if (draws) {
        try {
            return documents::module().createApplication(argc, argv);
        } catch (const std::exception&) {
            // Without the module only the document routes fail, each with its own message.
        }
    }
    return std::make_unique<QCoreApplication>(argc, argv);
}

int runOnWorkerUnderEventLoop(const std::function<int()>& work) {
    int status = 0;
    std::thread worker([&] {
        status = work();
        // The exit is queued onto the event loop, so exec returns only after the work has
        // finished; status is read after join.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    worker.join();
    return status;
}

}  // namespace calvoro
