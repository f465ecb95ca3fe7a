#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "core/compression_estimate.h"
#include "core/compression_level.h"
#include "core/cancellation.h"
#include "core/compression_target.h"
#include "core/supported_format.h"

namespace calvoro {

// Re-encodes images, video and audio at a CompressionLevel into a smaller copy, and tells
// beforehand what each level would give. Stateless.
class Compressor {
public:
    Compressor() = delete;

    using ProgressHandler = std::function<void(double)>;

    // The engine reaches the compressor by its route: the source is checked, detected and
    // routed there, the work folder and the publishing are its own.

    // At most one estimate per level, in CompressionLevel::allCases() order, keeping only levels
    // that come out below 98 % of the source's size (sourceSize). Images are really encoded (in
    // memory, one level after another) and scored; video and sound are encoded as compress would (the
    // whole, or an opening the rest is projected from) in workFolder, the opening decoded once
    // for all levels. An empty list means the file cannot be made meaningfully smaller. A file
    // that cannot be read or re-encoded throws the reason (ConversionError, or the media layer's
    // or file system's own error), and a cancelled token throws CancellationError.
    static std::vector<CompressionEstimate> estimates(const std::filesystem::path& source, SupportedFormat format,
                                                      int64_t sourceSize, const std::filesystem::path& workFolder,
                                                      const CancellationToken& cancellation = {});

    // Writes the picture at source re-encoded as target at level to output. A result that is not
    // smaller than a source of sourceSize bytes is refused (ConversionError::alreadySmaller) and
    // nothing is written; a cancelled token stops it before writing.
    static std::filesystem::path compressPicture(const std::filesystem::path& source, int64_t sourceSize, SupportedFormat target,
                                                 CompressionLevel level, const std::filesystem::path& output,
                                                 const CancellationToken& cancellation = {});
    // The same for video (or sound alone) through the media transcoder. progressHandler is called
    // from the media pumps' threads (possibly two at once) with values below 1, then once with 1.0
    // after the file is complete; a half-written file is removed.
    static std::filesystem::path compressMedia(const std::filesystem::path& source, int64_t sourceSize, SupportedFormat target,
                                               CompressionLevel level, bool video, const std::filesystem::path& output,
                                               const ProgressHandler& progressHandler = {},
                                               const CancellationToken& cancellation = {});
};

}  // namespace calvoro
