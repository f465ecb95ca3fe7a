/*
 * Converts a file to a result placed next to its source by calling the conversion engine, and
 * turns every answer, refusal or thrown exception into an Outcome. outcomeOf keeps the path for
 * the authorization and collision refusals. Every other refusal becomes a failed outcome carrying
 * user-facing text from failureText.
 */
#include "engine/in_place_conversion.h"

#include "core/conversion_error.h"
#include "core/text_util.h"
#include "engine/conversion_request.h"

namespace calvoro {
namespace {

namespace fs = std::filesystem;
using Outcome = InPlaceConversion::Outcome;
using Reason = ConversionRefusal::Reason;

// An absent target or detected format reads as an empty name. A reason without its own case falls
// back to the refusal's own text.
std::string failureText(const ConversionRefusal& refused) {
    const std::string target = refused.target ? refused.target->displayName() : std::string();
    switch (refused.reason) {
        case Reason::folderOfFiles: return target + " creates a folder of files \u2014 open it in Calvoro instead.";
        case Reason::unrecognised: return "Calvoro doesn't recognise " + lastPathComponent(refused.path) + ".";
        case Reason::impossiblePair:
        case Reason::noTarget:
            return "Can't convert " + (refused.detected ? refused.detected->displayName() : std::string()) + " to " + target + ".";
        case Reason::alreadyThatFormat: return lastPathComponent(refused.path) + " is already " + target + ".";
        case Reason::missingSource: return ConversionError::failedToLoadFile().what();
        default: return refused.text;
    }
}

}  // namespace

Outcome InPlaceConversion::outcomeOf(const ConversionRefusal& refused) {
    switch (refused.reason) {
        case Reason::needsAuthorization: return Outcome::needsAuthorization(refused.path);
        case Reason::collision: return Outcome::collision(refused.path);
        default: return Outcome::failed(failureText(refused));
    }
}

Outcome InPlaceConversion::convert(const fs::path& source, SupportedFormat to, bool replaceExisting,
                                   const ConversionEngine::ProgressHandler& progress) {
    return convert(source, to, replaceExisting, progress, ConversionEngine::Collaborators::standard());
}

Outcome InPlaceConversion::convert(const fs::path& source, SupportedFormat to, bool replaceExisting,
                                   const ConversionEngine::ProgressHandler& progress,
                                   const ConversionEngine::Collaborators& engine) {
    // A missing source is the reader's to report, as for any other unreadable file.
    ConversionRequest request{.source = source, .target = to, .destination = BesideSource{replaceExisting},
                              .missingIsRefused = false, .progress = progress, .with = engine};
    // Any exception, standard or not, becomes a failed outcome, so convert never throws. A
    // standard exception contributes its what() text; any other exception gets the generic
    // conversion-failed text.
    try {
        const ConversionAnswer answer = ConversionEngine::convert(std::move(request));
        return answer.refusal ? outcomeOf(*answer.refusal) : Outcome::converted(answer.output);
    } catch (const std::exception& e) {
        return Outcome::failed(e.what());
    } catch (...) {
        return Outcome::failed(ConversionError::conversionFailed().what());
    }
}

}  // namespace calvoro
