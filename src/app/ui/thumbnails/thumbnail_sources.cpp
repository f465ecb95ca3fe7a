/*
 * Makes a thumbnail QImage for a file, no larger than pixelSize on either side. generate first
 * tries the desktop's shared thumbnail cache, accepting a PNG only when its stored URI and
 * modification time match the file. Otherwise it detects the format and decodes the picture, a
 * video's first frame or a PDF's first page, then shrinks the result and copies it into RGBA. An
 * exception or an empty result gives nullopt. fileURI builds the absolute, normalised file URL
 * that keys the cache.
 */
#include "app/ui/thumbnails/thumbnail_sources.h"

#include <QCryptographicHash>
#include <QFile>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/file_detector.h"
#include "core/file_url.h"
#include "platform/imaging/image_ops.h"
#include "platform/imaging/image_source.h"
#include "platform/media/asset.h"
#include "platform/media/image_generator.h"
#include "modules/documents_module.h"

namespace calvoro::thumbnails {
namespace {

std::filesystem::path thumbnailCacheRoot() {
    // XDG_CACHE_HOME counts only when it is an absolute path. Without it, HOME/.cache is used;
    // without HOME the empty path turns cache lookups off.
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') return std::filesystem::path(xdg) / "thumbnails";
    const char* home = std::getenv("HOME");
    if (!home || !*home) return {};
    return std::filesystem::path(home) / ".cache" / "thumbnails";
}

// Only shrinks, never enlarges: 256×128 fitted to 128 becomes 128×64.
QImage fitted(QImage image, int pixelSize) {
    if (image.width() > pixelSize || image.height() > pixelSize)
        image = image.scaled(pixelSize, pixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

// Straight-alpha RGBA from the imaging layers, resampled to fit and copied into a QImage.
QImage toQImage(const imaging::RgbaImage& source, int pixelSize) {
    if (source.empty()) return {};
    const imaging::RgbaImage* picture = &source;
    imaging::RgbaImage scaled;
    if (source.width > pixelSize || source.height > pixelSize) {
        // For 4000×3000 at 256 the scale is 0.064, giving 256×192. The max(1) keeps a 10000×10
        // strip at least one pixel tall.
        const double scale = static_cast<double>(pixelSize) / std::max(source.width, source.height);
        scaled = imaging::resample(source, std::max(1, static_cast<int>(std::lround(source.width * scale))),
                                   std::max(1, static_cast<int>(std::lround(source.height * scale))));
        picture = &scaled;
    }
    QImage image(picture->width, picture->height, QImage::Format_RGBA8888);
    for (int y = 0; y < picture->height; ++y)
        std::memcpy(image.scanLine(y), picture->row(y), static_cast<size_t>(picture->width) * 4);
    return image;
}

// Pictures that cannot be decoded reduced are decoded whole up to this many pixels (128 MB),
// and have no thumbnail past it.
constexpr uint64_t mostPixelsDecodedWhole = 32'000'000;

QImage fromImageFile(const std::filesystem::path& path, int pixelSize) {
    auto source = imaging::ImageSource::open(path);
    if (!source) return {};
    auto decoded = source->decodeFirstFrameForThumbnail(pixelSize, mostPixelsDecodedWhole);
    if (!decoded) return {};
    imaging::RgbaImage pixels = std::move(*decoded);
    // Colour is brought to sRGB before the rotation.
    imaging::convertToSRGB(pixels);
    const int orientation = source->properties().metadata.orientation;
    // Orientations 2–8 are transforms; 1 is the identity, and other values are ignored.
    if (orientation > 1 && orientation <= 8) pixels = imaging::applyOrientation(std::move(pixels), orientation);
    return toQImage(pixels, pixelSize);
}

QImage fromVideoFile(const std::filesystem::path& path, int pixelSize) {
    media::Asset asset(path);
    media::ImageGenerator generator(asset);
    // The frame comes back turned as the track says it should be shown.
    generator.setAppliesPreferredTrackTransform(true);
    generator.setMaximumSize(pixelSize, pixelSize);
    // The frame at time zero, fitted again to pixelSize by toQImage.
    return toQImage(generator.copyImage(0), pixelSize);
}

}  // namespace

std::string fileURI(const std::filesystem::path& path) { return fileURL(std::filesystem::absolute(path).lexically_normal()); }

std::optional<QImage> cachedByDesktop(const std::filesystem::path& path, int pixelSize) {
    const auto root = thumbnailCacheRoot();
    struct stat info {};
    // A missing cache root or a file that cannot be stat'ed skips the cache before any hashing.
    if (root.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
    const std::string uri = fileURI(path);
    // The cache file name is the hex MD5 of the file URI plus ".png".
    const QString name = QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(uri), QCryptographicHash::Md5).toHex() + ".png");
    // Whole seconds as decimal text, to compare with the PNG's Thumb::MTime entry.
    const QString mtime = QString::number(static_cast<qlonglong>(info.st_mtim.tv_sec));
    // The smallest size that is still sharp enough comes first.
    static constexpr std::array<std::pair<const char*, int>, 4> folders{
        {{"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}}};
    std::optional<QImage> fallback;
    for (const auto& [folder, size] : folders) {
        const QString file = QFile::decodeName((root / folder).c_str()) + '/' + name;
        if (!QFile::exists(file)) continue;
        QImage image(file, "PNG");
        // A PNG made for another URI, or for an older state of the file, is skipped.
        if (image.isNull() || image.text("Thumb::URI") != QString::fromStdString(uri) ||
            image.text("Thumb::MTime") != mtime)
            continue;
        // At pixelSize 200, a 128 "normal" entry is kept as the fallback and a 256 "large" one is
        // returned, scaled to 200. At 600 with only those two present, the 128 fallback comes back
        // unenlarged.
        if (size >= pixelSize) return fitted(std::move(image), pixelSize);
        if (!fallback) fallback = fitted(std::move(image), pixelSize);
    }
    return fallback;
}

std::optional<QImage> generate(const std::filesystem::path& path, int pixelSize) {
    // A cache hit skips detection and decoding entirely.
    if (auto cached = cachedByDesktop(path, pixelSize)) return cached;
    const auto format = FileDetector::detect(path);
    if (!format) return std::nullopt;
    QImage image;
    try {
        if (format->category() == FileCategory::image) image = fromImageFile(path, pixelSize);
        else if (format->category() == FileCategory::video) image = fromVideoFile(path, pixelSize);
        else if (*format == SupportedFormat::pdf) image = toQImage(documents::pdfFirstPage(path, pixelSize), pixelSize);
    } catch (const std::exception&) {
        // Decoder exceptions become nullopt.
        return std::nullopt;
    }
    if (image.isNull()) return std::nullopt;
    return image;
}

}  // namespace calvoro::thumbnails
