/*
 * Runs the command-line modes for estimating, compressing and self-testing files, each on a worker
 * thread while the main thread runs the Qt event loop. Estimation and compression both plan a
 * conversion with the termination token, then perform it. Each mode then prints its result and
 * returns an exit status. termination::install must run before the work starts, so that a signal
 * cancels the work.
 */
#include "app/entry/modes/command_line_modes.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "app/entry/modes/estimate_text.h"
#include "app/entry/modes/launch.h"
#include "app/entry/mode_operands.h"
#include "app/entry/termination_signals.h"
#include "compressor/compressor.h"
#include "core/text_util.h"
#include "core/supported_format.h"
#include "engine/conversion_engine.h"
#include "engine/conversion_request.h"
#include "engine/heavy/conversion_tester.h"

namespace calvoro::CalvoroApp {

int estimateAndExit(const std::vector<std::string>& arguments) {
    // The returned index is where the flag sits; its operands follow at the next positions.
    auto p = operandsOf(arguments, "--estimate", 1);
    if (!p) {
        printError("usage: --estimate <file>");
        return 2;
    }
    std::filesystem::path file = arguments[*p + 1];
    // The trial encodes write into work folders of their own, which a signal must not leave behind.
    termination::install();
    return runOnWorkerUnderEventLoop([&]() -> int {
        ConversionPlan plan = ConversionEngine::plan({.source = file, .operation = Estimation{}, .cancellation = termination::token()});
        if (const auto& refused = plan.refusal) {
            // A file that is unrecognised, or whose format was not detected, ends the process at
            // once with status 1, without returning through the event loop.
            if (refused->reason == ConversionRefusal::Reason::unrecognised || !refused->detected) {
                printOutput("unrecognised file");
                exitProcessNow(1);
            }
            // A name that only looks right is not enough to estimate anything.
            printError("No readable file at " + file.string());
            return 1;
        }
        const ConversionJob& job = *plan.job;
        const auto& target = job.targetFormat;
        printOutput("source: " + job.detectedFormat.displayName() + "  " + formatByteCount(job.fileSize) +
                    "  -> compresses as " + (target ? target->displayName() : "n/a"));
        auto start = std::chrono::steady_clock::now();
        std::vector<CompressionEstimate> estimates;
        try {
            estimates = ConversionEngine::perform(std::move(plan)).estimates;
        } catch (const std::exception& e) {
            // A failure caused by a termination signal exits with 1 and prints nothing.
            if (termination::received()) return 1;
            printError("estimate failed: " + std::string(e.what()));
            return 1;
        }
        // The time covers only perform, not the planning or the source line printed above.
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Pads to a column width, e.g. padLeft("SIZE", 11) gives seven spaces then SIZE; a longer
        // string is left whole, which shifts the columns after it.
        auto padRight = [](std::string s, size_t w) { return s.size() < w ? s + std::string(w - s.size(), ' ') : s; };
        auto padLeft = [](std::string s, size_t w) { return s.size() < w ? std::string(w - s.size(), ' ') + s : s; };
        printOutput(padRight("LEVEL", 17) + padLeft("SIZE", 11) + padLeft("SAVED", 8) + "  QUALITY");
        for (const auto& e : estimates)
            printOutput(padRight(e.level.label(), 17) + padLeft(formatByteCount(e.byteSize), 11) +
                        padLeft(std::to_string(e.savedPercent()) + "%", 8) + "  " + estimateQualityText(e));
        printOutput(formatC("measured in %.2fs", elapsed));
        return 0;
    });
}

int compressAndExit(const std::vector<std::string>& arguments) {
    auto usage = [] {
        printError("usage: --compress <file> <maximum|high|balanced|small|tiny> <outdir>");
        return 2;
    };
    auto p = operandsOf(arguments, "--compress", 3);
    if (!p) return usage();
    auto level = CompressionLevel::fromRawValue(arguments[*p + 2]);
    if (!level) return usage();
    std::filesystem::path file = arguments[*p + 1];
    std::filesystem::path outputDir = arguments[*p + 3];
    termination::install();
    return runOnWorkerUnderEventLoop([&]() -> int {
        ConversionPlan plan = ConversionEngine::plan({.source = file,
                                                      .destination = IntoFolder{outputDir},
                                                      .operation = Compression{*level},
                                                      .missingIsRefused = false,
                                                      .cancellation = termination::token()});
        // Only unrecognised or undetected files stop here; other refusals go on to perform, which
        // reports them in its answer.
        if (plan.refusal && (plan.refusal->reason == ConversionRefusal::Reason::unrecognised || !plan.refusal->detected)) {
            printError("unrecognised file");
            return 1;
        }
        try {
            const ConversionAnswer answer = ConversionEngine::perform(std::move(plan));
            // An answer's refusal is raised as an error so that it prints under the same "compress
            // failed" prefix as a thrown error.
            if (answer.refusal) throw std::runtime_error(answer.refusal->text);
            printOutput(answer.output.string());
            return 0;
        } catch (const std::exception& e) {
            printError("compress failed: " + std::string(e.what()));
            return 1;
        }
    });
}

int runTestsAndExit(const std::vector<std::string>&) {
    std::optional<ConversionTester::Summary> summary;
    // The worker's returned status is ignored; the outcome comes from the summary instead.
    runOnWorkerUnderEventLoop([&] {
        summary = ConversionTester::runAll();
        return 0;
    });
    // Status 2 means runAll never produced a summary.
    if (!summary) {
        printOutput("Harness ended without summary");
        return 2;
    }
    printOutput(summary->consoleReport());
    // Either failed tests or validation failures make the run fail.
    if (summary->failed() != 0) return 1;
    if (!summary->validationFailed().empty()) return 1;
    return 0;
}

}  // namespace calvoro::CalvoroApp
