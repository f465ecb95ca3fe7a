/*
 * Decides which converter operation runs a job and fills that operation's arguments from the job's
 * settings, applying defaults where the job leaves them out. routeFor applies its rules in a fixed
 * order, so an earlier rule wins: PDF sources, then video sources, then GIF to video, then text
 * pages, then a switch on the source format. compressionRouteFor picks a compressor from the
 * source format or its category. sameRoute compares the job fields that routeFor reads.
 */
#include "engine/job_routing.h"

#include "converters/document/pages/text_pages.h"

namespace calvoro::routing {
namespace {

bool isVideo(SupportedFormat f) {
    switch (f) {
        case SupportedFormat::mp4: case SupportedFormat::mov: case SupportedFormat::m4v:
        case SupportedFormat::avi: case SupportedFormat::webm:
            return true;
        default:
            return false;
    }
}

// A coarse route reports a fixed progress value before the call: 0.3 unless another value is
// given, as the archive route passes 0.2.
Route coarse(Operation op, double before = 0.3) {
    Route r;
    r.operation = op;
    r.progressBefore = before;
    return r;
}

// A media route leaves progressBefore absent, because those operations report their own progress.
Route media(Operation op) {
    Route r;
    r.operation = op;
    return r;
}

Route imageRoute(const ConversionJob& job) {
    Route r = coarse(Operation::image);
    r.quality = job.imageQuality.value_or(defaultImageQuality);
    r.maxEdge = job.imageMaxEdge;
    r.stripMetadata = job.stripMetadata;
    return r;
}

}  // namespace

Route routeFor(const ConversionJob& job, SupportedFormat target) {
    const SupportedFormat source = job.detectedFormat;

    // This rule comes first, so a PDF source never reaches the image switch, even for an image
    // target. The PDF page targets take the job's image quality or the default.
    if (source == SupportedFormat::pdf) {
        if (target == SupportedFormat::pdfPagePng || target == SupportedFormat::pdfPageJpeg) {
            Route r = coarse(Operation::imagePDFPages);
            r.quality = job.imageQuality.value_or(defaultImageQuality);
            return r;
        }
        if (target == SupportedFormat::pdfSplit) return coarse(Operation::splitPDF);
        // Image targets of a PDF go to the document converter too, which decides.
        return coarse(Operation::document);
    }
    // Every target of a video source is decided here. extractAudio and gif get their own
    // operations, and any other target re-encodes. For example, mp4 to gif uses the job's frame
    // rate and width, or the GIF defaults when they are absent.
    if (isVideo(source) && target == SupportedFormat::extractAudio) return media(Operation::extractAudio);
    if (isVideo(source) && target == SupportedFormat::gif) {
        Route r = media(Operation::videoToGIF);
        r.fps = job.videoGifFPS.value_or(defaultGIFFramesPerSecond);
        r.maxWidth = job.videoGifWidth.value_or(defaultGIFWidth);
        return r;
    }
    if (isVideo(source)) return media(Operation::convertVideo);
    // Every video target: one the GIF's converter cannot write is refused there, named as GIF.
    if (source == SupportedFormat::gif && isVideo(target)) return media(Operation::gifToVideo);

    // Text and Markdown pages are written without the documents module.
    if (DocumentConverter::isTextPage(source, target)) return coarse(Operation::textPage);

    // A GIF source reaches this switch only for a non-video target, where it is treated as an
    // image. pdfPagePng and pdfPageJpeg sources take the image route as well, and extractAudio as
    // a source takes the audio route.
    switch (source) {
        case SupportedFormat::png: case SupportedFormat::jpeg: case SupportedFormat::jpg: case SupportedFormat::tiff:
        case SupportedFormat::bmp: case SupportedFormat::gif: case SupportedFormat::heic: case SupportedFormat::heif:
        case SupportedFormat::webp: case SupportedFormat::ico: case SupportedFormat::pdf_image: case SupportedFormat::avif:
        case SupportedFormat::svg: case SupportedFormat::psd: case SupportedFormat::tga: case SupportedFormat::jp2:
        case SupportedFormat::jxl: case SupportedFormat::icns: case SupportedFormat::raw:
        case SupportedFormat::pdfPagePng: case SupportedFormat::pdfPageJpeg:
            return imageRoute(job);

        case SupportedFormat::mp3: case SupportedFormat::aac: case SupportedFormat::m4a: case SupportedFormat::wav:
        case SupportedFormat::aiff: case SupportedFormat::alac: case SupportedFormat::flac:
        case SupportedFormat::extractAudio: {
            Route r = media(Operation::convertAudio);
            r.bitrate = job.audioBitrate;
            return r;
        }

        case SupportedFormat::zip: case SupportedFormat::tar: case SupportedFormat::gzip:
        case SupportedFormat::xz: case SupportedFormat::bz2:
            return coarse(Operation::archive, 0.2);

        case SupportedFormat::ttf: case SupportedFormat::otf: case SupportedFormat::woff: case SupportedFormat::woff2:
            return coarse(Operation::font);

        // Tables and subtitles need the documents module only to print a PDF, which the data
        // converter asks it for.
        case SupportedFormat::csv: case SupportedFormat::tsv: case SupportedFormat::json:
        case SupportedFormat::srt: case SupportedFormat::vtt:
            return coarse(Operation::data);

        default:
            // rtf, txt, html, markdown, docx, epub, pdfSplit
            return coarse(Operation::document);
    }
}

std::optional<Route> compressionRouteFor(const ConversionJob& job, std::optional<CompressionLevel> level) {
    using F = SupportedFormat;
    // Sound formats, extractAudio included, are matched by format before the category fallback,
    // and pdfSplit gets no route at all. Any other source uses the job's category, and a category
    // other than image, video or audio gets no route.
    std::optional<Operation> operation;
    switch (job.detectedFormat) {
        case F::mp3: case F::aac: case F::m4a: case F::wav: case F::aiff: case F::alac: case F::flac: case F::extractAudio:
            operation = Operation::compressSound; break;
        case F::pdfPagePng: case F::pdfPageJpeg: operation = Operation::compressPicture; break;
        case F::pdfSplit: return std::nullopt;
        default:
            switch (job.category()) {
                case FileCategory::image: operation = Operation::compressPicture; break;
                case FileCategory::video: operation = Operation::compressVideo; break;
                case FileCategory::audio: operation = Operation::compressSound; break;
                default: return std::nullopt;
            }
    }
    Route r = media(*operation);
    r.level = level;
    return r;
}

bool sameRoute(const ConversionJob& a, const ConversionJob& b) {
    // Compares the source, both formats and every setting that routeFor or its helpers read. A
    // difference in any of them counts as a different route, even a setting the chosen route
    // ignores, such as image quality on an audio job.
    return a.sourceURL == b.sourceURL && a.detectedFormat == b.detectedFormat && a.targetFormat == b.targetFormat &&
           a.imageQuality == b.imageQuality && a.imageMaxEdge == b.imageMaxEdge && a.stripMetadata == b.stripMetadata &&
           a.audioBitrate == b.audioBitrate && a.videoGifFPS == b.videoGifFPS && a.videoGifWidth == b.videoGifWidth;
}

}  // namespace calvoro::routing
