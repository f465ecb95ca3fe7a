// The router: runs the one converter operation of a job's route.
#include "converters/data/data_converter.h"
#include "converters/document/pages/text_pages.h"
#include "core/conversion_error.h"
#include "core/output_name_registry.h"
#include "core/text_util.h"
#include "modules/documents_module.h"
#include "modules/module_loader.h"
#include "engine/conversion_engine.h"
#include "engine/heavy_routes.h"
#include "engine/job_routing.h"

namespace calvoro {
namespace {

namespace fs = std::filesystem;
using routing::Operation;

// Where the converter writes in the work folder: the source's name without its last extension,
// with the target's extension, or the page folder or extracted audio named after the source.
// The folder is the job's own and empty, so the name needs no reservation; it is fitted to the
// file system's limit as the published name will be.
fs::path outputPath(const routing::Route& route, const ConversionJob& job, SupportedFormat target, const fs::path& workFolder) {
    std::string suffix;
    std::string extension = target.fileExtension();
    switch (route.operation) {
        case Operation::imagePDFPages: suffix = " (" + target.displayName() + ")"; extension.clear(); break;
        case Operation::splitPDF: suffix = " (pages)"; extension.clear(); break;
        case Operation::extractAudio: suffix = " (audio)"; extension = "m4a"; break;
        case Operation::videoToGIF: extension = "gif"; break;
        // A short name while it is made: the source's own may leave no room for " (compressed)".
        case Operation::compressPicture: case Operation::compressVideo: case Operation::compressSound:
            return workFolder / ("compressed." + extension);
        default: break;
    }
    const std::string base = deletingPathExtension(lastPathComponent(job.sourceURL));
    return workFolder / OutputNameRegistry::fittedName(base, suffix, extension, OutputNameRegistry::nameLimit(workFolder));
}

fs::path run(const routing::Route& route, const ConversionJob& job, SupportedFormat target, const fs::path& output,
             const ConversionEngine::ProgressHandler& progress, const CancellationToken& cancellation) {
    const fs::path& source = job.sourceURL;
    switch (route.operation) {
        case Operation::imagePDFPages:
            return documents::convertPDFPages(source, target, output, route.quality, cancellation);
        case Operation::splitPDF:
            return documents::splitPDF(source, output, cancellation);
        case Operation::document:
            return documents::convert(source, job.detectedFormat, target, output, cancellation);
        case Operation::data:
            return DataConverter::convert(source, job.detectedFormat, target, output, cancellation);
        case Operation::textPage:
            return DocumentConverter::convertTextPage(source, job.detectedFormat, target, output);
        case Operation::font: case Operation::archive: case Operation::image: case Operation::extractAudio:
        case Operation::convertVideo: case Operation::convertAudio: case Operation::videoToGIF: case Operation::gifToVideo:
        case Operation::compressPicture: case Operation::compressVideo: case Operation::compressSound:
            return heavy::module().run(route, job, target, output, progress, cancellation);
    }
    // Every operation has a case above; this keeps an unknown value from falling through.
    throw ConversionError::unsupportedConversion(job.detectedFormat.displayName(), target.displayName());
}

}  // namespace

namespace heavy {

const ModuleTable& module() {
    static modules::LoadedTable<ModuleTable> loaded("libcalvoro_rooms.so", moduleEntryName, "conversion", moduleVersion);
    return loaded.get();
}

}  // namespace heavy

fs::path ConversionEngine::dispatch(const ConversionJob& job, SupportedFormat target, const fs::path& outputDir,
                                    const ProgressHandler& progressHandler, const CancellationToken& cancellation) {
    cancellation.throwIfCancelled();
    return dispatch(routing::routeFor(job, target), job, target, outputDir, progressHandler, cancellation);
}

fs::path ConversionEngine::dispatch(const routing::Route& route, const ConversionJob& job, SupportedFormat target,
                                    const fs::path& outputDir, const ProgressHandler& progressHandler,
                                    const CancellationToken& cancellation) {
    cancellation.throwIfCancelled();
    auto report = [&](double value) {
        if (progressHandler) progressHandler(value);
    };
    if (route.progressBefore) report(*route.progressBefore);
    // The media converters call the handler they get; an empty one stands for "not interested".
    const ProgressHandler passedOn = progressHandler ? progressHandler : ProgressHandler([](double) {});
    fs::path output = run(route, job, target, outputPath(route, job, target, outputDir), passedOn, cancellation);
    if (route.progressBefore) report(1.0);
    return output;
}

}  // namespace calvoro
