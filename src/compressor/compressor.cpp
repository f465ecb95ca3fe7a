/*
 * Writes a smaller re-encoded copy of a picture or a media file, or refuses with
 * ConversionError::alreadySmaller when the result is not smaller. A picture is decoded and encoded
 * in memory through abandonable::run, so a stop returns at once. Its bytes are then checked
 * against the source size and written only afterwards. Media is written straight to output by the
 * transcoder. The output is removed when the transcoder throws or when the result is not smaller.
 */
#include "compressor/compressor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include "compressor/abandonable.h"
#include "compressor/compressor_image.h"
#include "compressor/media_transcoder.h"
#include "core/conversion_error.h"
#include "core/text_util.h"

namespace calvoro {

namespace {

// A size that cannot be read counts as 0.
int64_t sizeOf(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<int64_t>(size);
}

// Errors are ignored, so a file that is already gone is no failure.
void removeQuietly(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

// Refuses a result that is not smaller than a readable, non-empty source.
bool notSmaller(int64_t sourceSize, int64_t outputSize) { return sourceSize >= 1 && outputSize >= sourceSize; }

void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    // O_TRUNC empties any file already at output.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    auto failure = [&](int err) {
        return std::system_error(err, std::generic_category(), "Cannot write " + lastPathComponent(path));
    };
    if (fd < 0) throw failure(errno);
    size_t done = 0;
    // write may take fewer bytes than asked, so the loop resumes from done. For example, 10 bytes
    // written 6 then 4 ends with done == 10.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            // An interrupted write wrote nothing and is tried again.
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            // A partly written file is removed before the error goes up.
            removeQuietly(path);
            throw failure(err);
        }
        done += static_cast<size_t>(n);
    }
    // close can report a write error held back until then, and that fails the result too.
    if (::close(fd) != 0) {
        const int err = errno;
        removeQuietly(path);
        throw failure(err);
    }
}

}  // namespace

std::filesystem::path Compressor::compressPicture(const std::filesystem::path& source, int64_t sourceSize, SupportedFormat target,
                                                  CompressionLevel level, const std::filesystem::path& output,
                                                  const CancellationToken& cancellation) {
    std::vector<uint8_t> bytes;
    try {
        // A stop does not wait for the decoder or the encoder.
        bytes = abandonable::run<std::vector<uint8_t>>(cancellation, [source, target, level, cancellation] {
            auto image = compressor_image::loadImage(source, target);
            // As the estimates say it: the source is what could not be read.
            if (!image) throw ConversionError::failedToLoadFile();
            // A stop that comes while decoding skips the encode.
            cancellation.throwIfCancelled();
            if (!compressor_image::roomToEncode(image->pixels, target)) throw compressor_image::notEnoughMemory();
            auto encoded = compressor_image::encodeImage(*image, target, level.imageQuality());
            if (!encoded) throw ConversionError::conversionFailed();
            return std::move(*encoded);
        });
    } catch (const std::bad_alloc&) {
        throw compressor_image::notEnoughMemory();
    }
    // Compressing never hands back a bigger file, whatever kind it is.
    if (notSmaller(sourceSize, static_cast<int64_t>(bytes.size()))) throw ConversionError::alreadySmaller(level.label());
    // The check comes after the size check and before writing, so a stop leaves no file behind.
    cancellation.throwIfCancelled();
    writeBytes(output, bytes);
    return output;
}

std::filesystem::path Compressor::compressMedia(const std::filesystem::path& source, int64_t sourceSize, SupportedFormat target,
                                                CompressionLevel level, bool video, const std::filesystem::path& output,
                                                const ProgressHandler& progressHandler, const CancellationToken& cancellation) {
    try {
        media_transcoder::transcodeMedia(source, output, target, level, video, progressHandler, cancellation);
    } catch (...) {
        // A half-written file must not be mistaken for a result.
        removeQuietly(output);
        throw;
    }
    // With a 1000-byte source, a 1000-byte output is refused and removed, while a 999-byte one is
    // kept.
    if (notSmaller(sourceSize, sizeOf(output))) {
        removeQuietly(output);
        throw ConversionError::alreadySmaller(level.label());
    }
    return output;
}

}  // namespace calvoro
