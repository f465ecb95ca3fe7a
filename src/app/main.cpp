// Program entry: one executable, several modes chosen by launch flags. A conversion the plain
// rooms do alone (tables, subtitles, text pages) runs here without Qt or a codec library;
// everything else runs in the program module, which loads them.
#include <clocale>
#include <cstdio>

#include <optional>
#include <string>
#include <vector>

#include "app/entry/convert_mode.h"
#include "app/entry/launch_mode.h"
#include "app/entry/termination_signals.h"
#include "core/conversion_error.h"
#include "core/conversion_logger.h"
#include "core/work_folder.h"
#include "engine/conversion_request.h"
#include "modules/module_loader.h"

namespace {

// An entry point of the program module; a module that cannot be loaded ends the process with its reason.
template <typename Entry>
Entry programEntry(const char* name) {
    try {
        return reinterpret_cast<Entry>(calvoro::modules::entryPoint("libcalvoro_program.so", name, "program"));
    } catch (const calvoro::ConversionError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        calvoro::exitProcessNow(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace calvoro;
    const std::vector<std::string> arguments(argv, argv + argc);

    // Standard output carries MCP frames only, from the first byte: what the sweep logs goes aside.
    const std::optional<LaunchMode> mode = launchModeFor(arguments);
    if (mode == LaunchMode::mcp) ConversionLogger::shared().setOutputStream(stderr);
    // Work folders of runs that were killed go now, not at some later conversion: in the
    // temporary folder and wherever the record says jobs made them.
    WorkFolder::removeAbandonedEverywhere();
    if (mode == LaunchMode::convert) {
        if (std::optional<ConversionPlan> plan = CalvoroApp::planConvert(arguments)) {
            const ConversionLibrary library = ConversionEngine::libraryFor(*plan);
            if (library == ConversionLibrary::plain) {
                // The C library's locale from the environment, as Qt's application object sets it for the
                // other modes: the log writes its numbers alike on either road.
                std::setlocale(LC_ALL, "");
                const int status = CalvoroApp::convertAndExit(std::move(*plan), CalvoroApp::runHere);
                // A conversion stopped by a signal has cleared its work; the process ends as that signal ends it.
                termination::endIfSignalled();
                exitProcessNow(status);
            }
            // The file was looked at and detected here; the module takes the plan as it is.
            using ProgramConvert = int (*)(int, char**, ConversionPlan*, bool);
            exitProcessNow(programEntry<ProgramConvert>("calvoro_program_convert")(
                argc, argv, &*plan, library == ConversionLibrary::documents));
        }
    }
    using ProgramMain = int (*)(int, char**);
    exitProcessNow(programEntry<ProgramMain>("calvoro_program_main")(argc, argv));
}
