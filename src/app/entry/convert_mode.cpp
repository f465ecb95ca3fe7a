/*
 * Turns --convert operands into a conversion request, plans it once through ConversionEngine, and
 * runs the plan through a Runner, printing the output path or an error. planConvert validates the
 * operands and target; convertLibrary reuses that plan to ask which library the conversion needs.
 * convertAndExit first repeats the same checks to print usage messages, then passes the plan to
 * its second overload, which installs the termination handlers and turns refusals and exceptions
 * into status 1.
 */
#include "app/entry/convert_mode.h"

#include <algorithm>
#include <filesystem>

#include "app/entry/mode_operands.h"
#include "app/entry/termination_signals.h"
#include "core/conversion_error.h"
#include "core/supported_format.h"

namespace calvoro::CalvoroApp {

namespace {

// The valid identifiers joined by single spaces, used in the unknown-format message.
std::string everyIdentifier() {
    std::string out;
    for (auto f : SupportedFormat::allCases()) {
        if (!out.empty()) out += ' ';
        out += f.rawValue();
    }
    return out;
}

// The request of well-formed operands with a known target.
std::optional<ConversionRequest> requestOf(const std::vector<std::string>& arguments) {
    // The three operands follow the flag: source, target format and output folder.
    auto p = operandsOf(arguments, "--convert", 3);
    if (!p) return std::nullopt;
    auto target = SupportedFormat::fromRawValue(arguments[*p + 2]);
    if (!target) return std::nullopt;
    // A missing file is missing, whatever its name says; the pair is the converter's to refuse.
    return ConversionRequest{
        .source = arguments[*p + 1],
        .target = *target,
        .destination = IntoFolder{arguments[*p + 3]},
        .checksPair = false,
        .stripMetadata = std::find(arguments.begin(), arguments.end(), "--strip-metadata") != arguments.end(),
    };
}

// Only a missing source and an unrecognised file get wording here. Every other reason uses the
// refusal's own text.
std::string refusalText(const ConversionRefusal& refused) {
    using Reason = ConversionRefusal::Reason;
    switch (refused.reason) {
        case Reason::missingSource: return "No file at " + refused.path.string();
        case Reason::unrecognised: return ConversionError::unsupportedFormat().what();
        default: return refused.text;
    }
}

}  // namespace

std::optional<ConversionPlan> planConvert(const std::vector<std::string>& arguments) {
    auto request = requestOf(arguments);
    if (!request) return std::nullopt;
    return ConversionEngine::plan(std::move(*request));
}

std::optional<ConversionLibrary> convertLibrary(const std::vector<std::string>& arguments) {
    const auto plan = planConvert(arguments);
    if (!plan) return std::nullopt;
    return ConversionEngine::libraryFor(*plan);
}

int convertAndExit(const std::vector<std::string>& arguments, const Runner& run) {
    auto p = operandsOf(arguments, "--convert", 3);
    if (!p) {
        printError("usage: --convert <input> <target-format> <output-dir>");
        return 2;
    }
    const std::string& targetText = arguments[*p + 2];
    if (!SupportedFormat::fromRawValue(targetText)) {
        printError("unknown format '" + targetText + "'. valid: " + everyIdentifier());
        return 2;
    }
    // The two checks above are the ones planConvert makes, so its plan is present here.
    return convertAndExit(std::move(*planConvert(arguments)), run);
}

int convertAndExit(ConversionPlan plan, const Runner& run) {
    termination::install();
    // The request takes the token of the handlers just installed, so a signal reaches the running
    // conversion.
    plan.request.cancellation = termination::token();
    // The work captures plan by reference, which holds because run returns the work's status and
    // so has called it before returning.
    return run([&]() -> int {
        try {
            const ConversionAnswer answer = ConversionEngine::perform(std::move(plan));
            if (answer.refusal) {
                printError("convert failed: " + refusalText(*answer.refusal));
                return 1;
            }
            printOutput(answer.output.string());
            return 0;
        } catch (const std::exception& e) {
            printError("convert failed: " + std::string(e.what()));
            return 1;
        }
    });
}

int runHere(const std::function<int()>& work) { return work(); }

}  // namespace calvoro::CalvoroApp
