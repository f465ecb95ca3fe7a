/*
 * Builds each ConversionError's user-facing message once, in the constructor, from its kind and up
 * to two payload strings. The named factories decide which payloads each kind receives.
 * truncatedSource composes its own sentence and passes it through corruptFile, so it carries that
 * kind.
 */
#include "core/conversion_error.h"

namespace calvoro {

namespace {

// a and b are the first and second payloads; kinds without a payload ignore them, and the three
// message-carrying kinds return a unchanged.
std::string messageFor(ConversionError::Kind kind, const std::string& a, const std::string& b) {
    using K = ConversionError::Kind;
    switch (kind) {
        // For example, ("PNG", "MP3") gives "Converting PNG → MP3 is not supported."
        case K::unsupportedConversion: return "Converting " + a + " \u2192 " + b + " is not supported.";
        case K::converterNotAvailable: return "The converter '" + a + "' is not available on this system.";
        case K::sandboxDenied: return "File access denied: " + a + ". Please grant permission.";
        case K::exportSessionFailed: return "Export failed: " + a;
        case K::fileAccessDenied: return "Cannot access file at " + a + ". Try re-adding the file.";
        case K::corruptFile: return "File appears corrupt: " + a;
        case K::failedToLoadFile: return "Could not read the source file. It may be corrupted or in an unsupported variant.";
        case K::unsupportedFormat: return "This file format is not supported for conversion.";
        case K::failedToCreateOutput: return "Could not create the output file. Check disk space and permissions.";
        case K::conversionFailed: return "Conversion failed unexpectedly.";
        case K::emptyOutput: return "Conversion produced an empty file.";
        case K::cancelled: return "Conversion was cancelled.";
        case K::noTargetSelected: return "No target format selected.";
        case K::sourceIsFolder: return a + " is a folder, not a file. Choose the files inside it to convert them.";
        case K::notRegularFile: return a + " is not a regular file.";
        case K::alreadySmaller: return "The file is already smaller than the " + a + " level would make it. Nothing was written.";
        case K::unrepresentableEntries: return a;
        case K::beyondLimit: return a;
        case K::unsuitableSource: return a;
        case K::emptyOutputFolder: return "Output folder is empty";
    }
    // Reached only by a Kind value outside the enumerators, since the switch covers each one
    // without a default.
    return "Conversion failed unexpectedly.";
}

}  // namespace

// message_ is declared after kind_, a_ and b_, so messageFor reads the members already filled from
// the moved-from parameters.
ConversionError::ConversionError(Kind kind, std::string a, std::string b)
    : kind_(kind), a_(std::move(a)), b_(std::move(b)), message_(messageFor(kind_, a_, b_)) {}

ConversionError ConversionError::unsupportedConversion(std::string from, std::string to) {
    return ConversionError(Kind::unsupportedConversion, std::move(from), std::move(to));
}
ConversionError ConversionError::converterNotAvailable(std::string name) {
    return ConversionError(Kind::converterNotAvailable, std::move(name));
}
ConversionError ConversionError::sandboxDenied(std::string item) { return ConversionError(Kind::sandboxDenied, std::move(item)); }
ConversionError ConversionError::exportSessionFailed(std::string reason) {
    return ConversionError(Kind::exportSessionFailed, std::move(reason));
}
ConversionError ConversionError::fileAccessDenied(std::string path) {
    return ConversionError(Kind::fileAccessDenied, std::move(path));
}
ConversionError ConversionError::corruptFile(std::string what) { return ConversionError(Kind::corruptFile, std::move(what)); }
ConversionError ConversionError::truncatedSource(const std::string& fileName, const std::string& content) {
    // For example, ("song.flac", "sound") gives "File appears corrupt: song.flac is truncated —
    // the file is missing its ending, so only part of the sound is present."
    return corruptFile(fileName + " is truncated \u2014 the file is missing its ending, so only part of the " + content + " is present.");
}
ConversionError ConversionError::sourceIsFolder(std::string name) { return ConversionError(Kind::sourceIsFolder, std::move(name)); }
ConversionError ConversionError::notRegularFile(std::string name) { return ConversionError(Kind::notRegularFile, std::move(name)); }
// Takes the level's label, such as "Balanced", which goes into the sentence as given.
ConversionError ConversionError::alreadySmaller(std::string levelLabel) {
    return ConversionError(Kind::alreadySmaller, std::move(levelLabel));
}
// beyondLimit, unsuitableSource and unrepresentableEntries carry their whole message as the
// payload.
ConversionError ConversionError::beyondLimit(std::string message) { return ConversionError(Kind::beyondLimit, std::move(message)); }
ConversionError ConversionError::unsuitableSource(std::string message) {
    return ConversionError(Kind::unsuitableSource, std::move(message));
}
ConversionError ConversionError::unrepresentableEntries(std::string message) {
    return ConversionError(Kind::unrepresentableEntries, std::move(message));
}

}  // namespace calvoro
