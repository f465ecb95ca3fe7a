// The program but its plain conversions: every mode, chosen by launch flags, under Qt. A module
// the executable (main.cpp) loads when the run needs more than the plain rooms.
#include <QCoreApplication>

#include <cstdio>

#include <optional>
#include <string>
#include <vector>

#include "app/entry/modes/command_line_modes.h"
#include "app/entry/modes/launch.h"
#include "app/entry/modes/mcp_server.h"
#include "app/entry/termination_signals.h"
#include "core/conversion_error.h"
#include "platform/imaging/type_identifiers.h"
#include "platform/media/capabilities.h"
#include "modules/module_loader.h"

namespace {

// Standard output and error belong to the modes' results and the log; Qt's chatter
// (missing runtime folders on headless machines and the like) stays out of them.
void quietQtMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

// Without a mode flag the program is the window, which lives in a module of its own so that the
// command-line modes never load Qt Widgets; the screenshot mode draws the window through it too.
int openWindow(int argc, char** argv, const char* entryName) {
    try {
        using WindowMain = int (*)(int, char**);
        auto entry = reinterpret_cast<WindowMain>(
            calvoro::modules::entryPoint("libcalvoro_window.so", entryName, "window"));
        return entry(argc, argv);
    } catch (const calvoro::ConversionError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

// A start without a mode flag that needs no window to begin (the bus's, a hand-off link's)
// serves in the background without Qt Widgets, until a request needs them; else nothing.
std::optional<int> startInBackground(int argc, char** argv) {
    try {
        using BackgroundStart = bool (*)(int, char**, int*);
        auto entry = reinterpret_cast<BackgroundStart>(
            calvoro::modules::entryPoint("libcalvoro_desktop_session.so", "calvoro_background_start", "window"));
        int status = 0;
        if (entry(argc, argv, &status)) return status;
        return std::nullopt;
    } catch (const calvoro::ConversionError&) {
        // Logged by the loader; the window module serves the start as it would any other.
        return std::nullopt;
    }
}

// A mode stopped by a signal has cleared its work; the process ends as that signal ends it.
[[noreturn]] void end(int status) {
    calvoro::termination::endIfSignalled();
    calvoro::exitProcessNow(status);
}

// What every mode of the module sets up first; the window modes do not return.
void prepare(std::optional<calvoro::LaunchMode> mode, int argc, char** argv) {
    using namespace calvoro;
    qInstallMessageHandler(quietQtMessages);
    prepareQtEnvironment();
    imaging::registerCapabilities();
    media::registerCapabilities();
    if (!mode) {
        if (const auto status = startInBackground(argc, argv)) end(*status);
        end(openWindow(argc, argv, "calvoro_window_main"));
    }
    if (mode == LaunchMode::renderScreenshots) exitProcessNow(openWindow(argc, argv, "calvoro_screenshots_main"));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int calvoro_program_main(int argc, char** argv) {
    using namespace calvoro;
    std::vector<std::string> arguments(argv, argv + argc);
    auto mode = launchModeFor(arguments);
    prepare(mode, argc, argv);
    // A conversion comes here only when its operands are not well formed (the executable plans
    // the others): it draws nothing.
    const auto app = createApplication(*mode, false, argc, argv);
    QCoreApplication::setApplicationName("Calvoro");

    int status = 2;
    switch (*mode) {
        case LaunchMode::convert: status = CalvoroApp::convertAndExit(arguments, runOnWorkerUnderEventLoop); break;
        case LaunchMode::estimate: status = CalvoroApp::estimateAndExit(arguments); break;
        case LaunchMode::compress: status = CalvoroApp::compressAndExit(arguments); break;
        case LaunchMode::mcp: status = MCPServer::run(); break;
        case LaunchMode::test: status = CalvoroApp::runTestsAndExit(arguments); break;
        case LaunchMode::renderScreenshots: break;
    }
    end(status);
}

// The --convert mode with the executable's plan of the file (looked at and detected there
// once), and whether its route reaches the document layers.
extern "C" __attribute__((visibility("default"))) int calvoro_program_convert(int argc, char** argv, calvoro::ConversionPlan* plan,
                                                                            bool documents) {
    using namespace calvoro;
    prepare(LaunchMode::convert, argc, argv);
    const auto app = createApplication(LaunchMode::convert, documents, argc, argv);
    QCoreApplication::setApplicationName("Calvoro");
    end(CalvoroApp::convertAndExit(std::move(*plan), runOnWorkerUnderEventLoop));
}
