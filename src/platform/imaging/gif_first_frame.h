#pragma once

#include <string>

#include "platform/imaging/image_destination.h"
#include "platform/imaging/image_source.h"

namespace calvoro::imaging {

// A GIF whose first frame covers less than half of its screen, written as PNG, JPEG or TIFF a
// row at a time from the frame alone, or as a GIF of that frame alone on the same screen, so
// that a large screen around a small frame costs the frame rather than the screen. PNG, JPEG and
// TIFF bytes are those encodeImage gives for the whole first picture (on white for JPEG, as a
// JPEG of it is flattened). False, with nothing sent to sink, for any
// other GIF or target or a GIF whose first frame is cut short or damaged: the whole-picture
// path then does and reports as it always has.
bool transcodeGIFFirstFrame(const ImageSource& source, const std::string& typeIdentifier, const EncodeOptions& options,
                            const ByteSink& sink);

}  // namespace calvoro::imaging
