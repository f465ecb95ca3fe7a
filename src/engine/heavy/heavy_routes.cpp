// The heavy rooms' end of the table: the operations and checks the plain engine hands over.
#include <algorithm>
#include <limits>
#include <optional>

#include "compressor/compressor.h"
#include "converters/archive/archive_converter.h"
#include "converters/font/font_converter.h"
#include "converters/image/image_converter.h"
#include "converters/media/video_audio_converter.h"
#include "core/conversion_error.h"
#include "engine/heavy_routes.h"
#include "engine/validation_checks.h"

namespace calvoro::heavy {
namespace {

namespace fs = std::filesystem;
using routing::Operation;

// Clamps to the int range, so 3000000000 becomes 2147483647. An absent value stays absent.
std::optional<int> toInt(const std::optional<long>& value) {
    if (!value) return std::nullopt;
    return static_cast<int>(std::clamp<long>(*value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Picks the converter for the route's operation and passes on the route's options. A missing
// compression level becomes balanced, and a missing maximum width for a GIF is passed as 0. Video
// and sound compression share compressMedia, told apart by a flag. The operations left to the
// plain engine reach the throw below.
fs::path run(const routing::Route& route, const ConversionJob& job, SupportedFormat target, const fs::path& output,
             const ConversionEngine::ProgressHandler& progress, const CancellationToken& cancellation) {
    const fs::path& source = job.sourceURL;
    switch (route.operation) {
        case Operation::font:
            return FontConverter::convert(source, job.detectedFormat, target, output);
        case Operation::archive:
            return ArchiveConverter::convert(source, job.detectedFormat, target, output, cancellation);
        case Operation::image:
            return ImageConverter::convert(source, target, output, route.quality, toInt(route.maxEdge), route.stripMetadata);
        case Operation::extractAudio:
            return VideoAudioConverter::extractAudio(source, output, progress, cancellation);
        case Operation::convertVideo:
            return VideoAudioConverter::convertVideo(source, target, output, progress, cancellation);
        case Operation::convertAudio:
            return VideoAudioConverter::convertAudio(source, target, output, toInt(route.bitrate), progress, cancellation);
        case Operation::videoToGIF:
            return VideoAudioConverter::videoToGIF(source, output, route.fps, toInt(route.maxWidth).value_or(0), progress, cancellation);
        case Operation::gifToVideo:
            return VideoAudioConverter::gifToVideo(source, target, output, progress, cancellation);
        case Operation::compressPicture:
            return Compressor::compressPicture(source, job.fileSize, target, route.level.value_or(CompressionLevel::balanced), output,
                                               cancellation);
        case Operation::compressVideo: case Operation::compressSound:
            return Compressor::compressMedia(source, job.fileSize, target, route.level.value_or(CompressionLevel::balanced),
                                             route.operation == Operation::compressVideo, output, progress, cancellation);
        case Operation::imagePDFPages: case Operation::splitPDF: case Operation::document: case Operation::data:
        case Operation::textPage:
            break;
    }
    // The plain engine runs the other operations itself.
    throw ConversionError::unsupportedConversion(job.detectedFormat.displayName(), target.displayName());
}

// A video target with a known source file must hold the track kinds the source holds. With an
// empty source path it must hold a video track. Audio targets must hold an audio track, and
// targets not listed here are reported as not checked.
ValidationStatus validate(SupportedFormat target, const fs::path& output, const fs::path& sourceFile) {
    using namespace validation;
    switch (target) {
        case SupportedFormat::mp4: case SupportedFormat::mov: case SupportedFormat::m4v:
            return sourceFile.empty() ? validateMedia(output, MediaType::video) : validateMediaOf(output, sourceFile);
        case SupportedFormat::mp3: case SupportedFormat::aac: case SupportedFormat::m4a: case SupportedFormat::wav:
        case SupportedFormat::aiff: case SupportedFormat::alac: case SupportedFormat::flac: case SupportedFormat::extractAudio:
            return validateMedia(output, MediaType::audio);
        case SupportedFormat::pdfPagePng: case SupportedFormat::pdfPageJpeg: case SupportedFormat::pdfSplit:
            return validateFolderOutput(target, output);
        case SupportedFormat::rtf:
            return validateRTF(output);
        case SupportedFormat::docx:
            return validateDOCX(output);
        case SupportedFormat::ttf: case SupportedFormat::otf: case SupportedFormat::woff: case SupportedFormat::woff2:
            return validateFont(output, target);
        case SupportedFormat::png: case SupportedFormat::jpeg: case SupportedFormat::jpg: case SupportedFormat::tiff:
        case SupportedFormat::bmp: case SupportedFormat::gif: case SupportedFormat::heic: case SupportedFormat::heif:
        case SupportedFormat::webp: case SupportedFormat::ico: case SupportedFormat::avif: case SupportedFormat::psd:
        case SupportedFormat::tga: case SupportedFormat::jp2: case SupportedFormat::icns:
            return validateImage(output);
        default:
            // The plain validator checks the other targets itself.
            return ValidationStatus::failed("Output could not be checked");
    }
}

// Forwards the job's source, detected format and size to the compressor's estimates.
std::vector<CompressionEstimate> estimate(const ConversionJob& job, const fs::path& workFolder, const CancellationToken& cancellation) {
    return Compressor::estimates(job.sourceURL, job.detectedFormat, job.fileSize, workFolder, cancellation);
}

// The table holds a version and the three entry points. It has static storage, so the pointer
// handed out stays valid for the life of the module.
const ModuleTable table{moduleVersion, &run, &validate, &estimate};

}  // namespace
}  // namespace calvoro::heavy

// Declared extern "C" with default visibility so the table's getter keeps this plain, unmangled
// name and stays visible outside the built library.
extern "C" __attribute__((visibility("default"))) const calvoro::heavy::ModuleTable* calvoro_rooms_module() {
    return &calvoro::heavy::table;
}
