#pragma once

#include <optional>

#include "core/supported_format.h"

namespace calvoro {

// The format a file of this format is re-encoded to when compressed; nothing when it is not
// compressible. Image targets depend on FormatCapabilities (HEIC, AVIF, JPEG 2000 encoders).
std::optional<SupportedFormat> compressionTarget(SupportedFormat format);

}  // namespace calvoro
