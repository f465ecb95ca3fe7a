/*
 * Runs the two file-conversion intents through ConversionEngine. ConvertFileIntent converts bytes
 * that arrive with a name and hands back the result's name and bytes; ConvertFileInPlaceIntent
 * converts a file on disk, writing beside it. Both let targetFor pick the target from the detected
 * format, then map each refusal reason onto the error type their callers report. The in-place
 * intent separates plan from perform, so a caller can plan first and pass the plan in.
 */
#include "app/entry/desktop/convert_file_intent.h"

#include <functional>
#include <optional>
#include <stdexcept>

#include "app/entry/desktop/intent_errors.h"
#include "app/entry/termination_signals.h"
#include "core/conversion_error.h"
#include "core/text_util.h"
#include "engine/conversion_engine.h"
#include "engine/conversion_request.h"
#include "engine/in_place_conversion.h"

namespace calvoro {

namespace {

namespace fs = std::filesystem;
using Reason = ConversionRefusal::Reason;

// How the actions match their format choice to the file's detected format.
std::function<std::optional<SupportedFormat>(SupportedFormat)> targetFor(ConvertFormatChoice format) {
    // The choice is captured by value, so the function outlives the intent that built it.
    return [format](SupportedFormat detected) { return ConvertFormatChoice::resolve(format, detected); };
}

}  // namespace

IntentFile ConvertFileIntent::perform() const {
    // Only the last component names the copy: a name never reaches outside the working folder.
    const std::string name = lastPathComponent(fs::path(file.name));
    // A name that reduces to empty, ".", ".." or "/" is refused before any copy is made.
    if (name.empty() || name == "." || name == ".." || name == "/") throw ConvertIntentError::unsupportedInput(file.name);

    // The copy and the output live in one private folder, removed whatever happens; a killed
    // run's is cleared later.
    ConversionAnswer answer = ConversionEngine::convert({.source = name,
                                                         .targetFor = targetFor(format),
                                                         .destination = BytesBack{file.contents, maximumResultSize},
                                                         .missingIsRefused = false,
                                                         .cancellation = termination::token()});
    // On success only the output's last component is returned, with the bytes moved out of the
    // answer.
    if (!answer.refusal) return {lastPathComponent(answer.output), std::move(answer.bytes)};
    const ConversionRefusal& refused = *answer.refusal;
    switch (refused.reason) {
        case Reason::unrecognised: throw ConvertIntentError::unsupportedInput(name);
        case Reason::noTarget:
        case Reason::impossiblePair:
            // When the refusal carries no target, the choice's raw value names it instead.
            throw ConvertIntentError::unsupportedConversion(refused.detected->displayName(),
                                                            refused.target ? refused.target->displayName() : format.rawValue());
        // Reports the result's size against the same limit passed in the request.
        case Reason::tooLarge: throw IntentResultTooLarge(lastPathComponent(refused.path), refused.size, maximumResultSize);
        default: throw std::runtime_error(refused.text);
    }
}

std::optional<ConversionPlan> ConvertFileInPlaceIntent::plan() const {
    // An absent, empty or relative path yields no plan, which perform turns into noFileURL.
    if (!file || file->empty() || !file->is_absolute()) return std::nullopt;
    // A missing file is said so first: otherwise its folder would be asked for permission instead.
    return ConversionEngine::plan({.source = *file,
                                   .targetFor = targetFor(format),
                                   .destination = BesideSource{replaceExisting},
                                   .cancellation = termination::token()});
}

fs::path ConvertFileInPlaceIntent::perform() const { return perform(plan()); }

fs::path ConvertFileInPlaceIntent::perform(std::optional<ConversionPlan> planned) const {
    if (!planned) throw ConversionIntentError::noFileURL();
    // The source is copied before the plan is moved into the engine.
    const fs::path source = planned->request.source;
    std::optional<ConversionAnswer> answer;
    try {
        answer = ConversionEngine::perform(std::move(*planned));
    } catch (const std::exception& e) {
        throw ConversionIntentError::engine(e.what());
    } catch (...) {
        throw ConversionIntentError::engine(ConversionError::conversionFailed().what());
    }
    if (!answer->refusal) return answer->output;
    const ConversionRefusal& refused = *answer->refusal;
    switch (refused.reason) {
        case Reason::missingSource: throw ConversionIntentError::fileNotFound(lastPathComponent(source));
        case Reason::noTarget: throw ConversionIntentError::unsupported(format.rawValue());
        case Reason::needsAuthorization: throw ConversionIntentError::needsFolderAccess(lastPathComponent(refused.path));
        case Reason::collision: throw ConversionIntentError::collision(lastPathComponent(refused.path));
        // Remaining reasons are worded by InPlaceConversion::outcomeOf.
        default: throw ConversionIntentError::engine(InPlaceConversion::outcomeOf(refused).reason());
    }
}

}  // namespace calvoro
