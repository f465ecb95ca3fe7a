/*
 * Checks a written output by its target format: choose maps each format to one check, sending the
 * image, audio, film, page, document and font targets to heavy::module() and the rest to the
 * checks in validation_checks.h, while a few formats pass unchecked. checked wraps choose so that
 * any exception becomes a failed status carrying its message. validate and validateCompressed
 * differ only in the source file they forward: validate always forwards an empty path, and only
 * the heavy route receives that path.
 */
#include "engine/validator.h"

#include <exception>

#include "engine/heavy_routes.h"
#include "engine/validation_checks.h"

namespace calvoro {

using validation::PDFBackgroundRequirement;

namespace {

// Picks one check per target; the source format matters only for the PDF background rule, and the
// source file only for the heavy route.
Validator::ValidationStatus choose(SupportedFormat target, const std::filesystem::path& output,
                                   std::optional<SupportedFormat> source, const std::filesystem::path& sourceFile) {
    using namespace validation;
    // There is no default branch, so a target named in no case leaves the switch and passes below.
    switch (target) {
        // This is the only branch given sourceFile; when the call comes from validate(), that path
        // is empty.
        case SupportedFormat::png: case SupportedFormat::jpeg: case SupportedFormat::jpg: case SupportedFormat::tiff:
        case SupportedFormat::bmp: case SupportedFormat::gif: case SupportedFormat::heic: case SupportedFormat::heif:
        case SupportedFormat::webp: case SupportedFormat::ico: case SupportedFormat::avif: case SupportedFormat::psd:
        case SupportedFormat::tga: case SupportedFormat::jp2: case SupportedFormat::icns:
        case SupportedFormat::mp4: case SupportedFormat::mov: case SupportedFormat::m4v:
        case SupportedFormat::mp3: case SupportedFormat::aac: case SupportedFormat::m4a: case SupportedFormat::wav:
        case SupportedFormat::aiff: case SupportedFormat::alac: case SupportedFormat::flac: case SupportedFormat::extractAudio:
        case SupportedFormat::pdfPagePng: case SupportedFormat::pdfPageJpeg: case SupportedFormat::pdfSplit:
        case SupportedFormat::rtf: case SupportedFormat::docx:
        case SupportedFormat::ttf: case SupportedFormat::otf: case SupportedFormat::woff: case SupportedFormat::woff2:
            // Their readers are among the heavy rooms.
            return heavy::module().validate(target, output, sourceFile);
        // The source decides the page rule: html gives paintedPage, while any other source, or
        // none at all, gives whitePage, because an empty optional never equals html.
        case SupportedFormat::pdf:
            // A web page is rendered in the light scheme; a background it paints is its own.
            return validatePDF(output, 1, source == SupportedFormat::html ? PDFBackgroundRequirement::paintedPage
                                                                          : PDFBackgroundRequirement::whitePage);
        // A PDF made from pictures needs only opaque pages, whatever its source.
        case SupportedFormat::pdf_image:
            return validatePDF(output, 1, PDFBackgroundRequirement::opaquePage);
        case SupportedFormat::svg:
            return validateSVG(output);
        case SupportedFormat::txt: case SupportedFormat::markdown:
            return validateText(output);
        case SupportedFormat::html:
            return validateHTML(output);
        case SupportedFormat::epub:
            // EPUB and ZIP pass the same leading-byte test; only the label in the result differs.
            return validateMagicBytes(output, {0x50, 0x4B, 0x03, 0x04}, "EPUB (ZIP magic)");
        case SupportedFormat::zip:
            return validateMagicBytes(output, {0x50, 0x4B, 0x03, 0x04}, "ZIP magic");
        case SupportedFormat::gzip:
            return validateMagicBytes(output, {0x1F, 0x8B}, "GZIP magic");
        case SupportedFormat::xz:
            return validateMagicBytes(output, {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00}, "XZ magic");
        case SupportedFormat::bz2:
            return validateMagicBytes(output, {0x42, 0x5A, 0x68}, "BZIP2 magic");
        case SupportedFormat::tar:
            return validateTAR(output);
        case SupportedFormat::csv:
            return validateDelimited(output, ',');
        case SupportedFormat::tsv:
            return validateDelimited(output, '\t');
        case SupportedFormat::json:
            return validateJSON(output);
        // Both subtitle kinds share one check, which is handed the target to tell them apart.
        case SupportedFormat::srt: case SupportedFormat::vtt:
            return validateSubtitles(output, target);
        case SupportedFormat::jxl: case SupportedFormat::raw: case SupportedFormat::avi: case SupportedFormat::webm:
            // No reader here checks these; the output is taken as written.
            return Validator::ValidationStatus::passed();
    }
    // Reached only by a value named in no case above; it passes, as the unchecked formats do.
    return Validator::ValidationStatus::passed();
}

// Turns any throw from a check into a failed status, so callers of validate and validateCompressed
// never see an exception.
Validator::ValidationStatus checked(SupportedFormat target, const std::filesystem::path& output,
                                    std::optional<SupportedFormat> source, const std::filesystem::path& sourceFile) {
    try {
        return choose(target, output, source, sourceFile);
    } catch (const std::exception& e) {
        return Validator::ValidationStatus::failed(e.what());
    } catch (...) {
        return Validator::ValidationStatus::failed("Output could not be checked");
    }
}

}  // namespace

// No source file is known here, so an empty path goes to the heavy route.
Validator::ValidationStatus Validator::validate(SupportedFormat target, const std::filesystem::path& output,
                                                std::optional<SupportedFormat> source) {
    return checked(target, output, source, {});
}

// The source format is always given for compressed output, and it is wrapped into the optional
// here.
Validator::ValidationStatus Validator::validateCompressed(SupportedFormat target, const std::filesystem::path& output,
                                                          SupportedFormat source, const std::filesystem::path& sourceFile) {
    return checked(target, output, source, sourceFile);
}

}  // namespace calvoro
