#include "platform/imaging/gif_first_frame.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/conversion_error.h"
#include "platform/imaging/codecs/codecs.h"
#include "platform/imaging/codecs/png_writer.h"
#include "platform/imaging/type_identifiers.h"

namespace calvoro::imaging {

bool transcodeGIFFirstFrame(const ImageSource& source, const std::string& type, const EncodeOptions& options,
                            const ByteSink& sink) {
    if (source.typeIdentifier() != types::gif || (type != types::png && type != types::jpeg)) return false;
    detail::GifFirstFrame first;
    try {
        first = detail::decodeGIFFirstFrame(source.data().data(), source.data().size());
    } catch (const ConversionError&) {
        return false;
    }
    const uint64_t screen = uint64_t(first.screenWidth) * uint64_t(first.screenHeight);
    if (first.cut || uint64_t(first.frame.width) * uint64_t(first.frame.height) * 2 > screen) return false;
    // The part of the frame on the screen, in screen columns and rows.
    const int x0 = std::clamp(first.left, 0, first.screenWidth), x1 = std::clamp(first.left + first.frame.width, 0, first.screenWidth);
    const int y0 = std::clamp(first.top, 0, first.screenHeight), y1 = std::clamp(first.top + first.frame.height, 0, first.screenHeight);
    std::vector<uint8_t> row(static_cast<size_t>(first.screenWidth) * 4, 0);
    const auto rowAt = [&](int y) -> const uint8_t* {
        std::fill(row.begin() + x0 * 4, row.begin() + x1 * 4, 0);
        if (y >= y0 && y < y1 && x1 > x0)
            std::memcpy(row.data() + static_cast<size_t>(x0) * 4, first.frame.row(y - first.top) + static_cast<size_t>(x0 - first.left) * 4,
                        static_cast<size_t>(x1 - x0) * 4);
        return row.data();
    };
    if (type == types::jpeg) {
        // The encoder puts transparent pixels on white as the whole picture is flattened.
        detail::encodeJPEG(first.screenWidth, first.screenHeight, {}, options, sink, rowAt);
        return true;
    }
    detail::PngRows rows;
    rows.width = first.screenWidth;
    rows.height = first.screenHeight;
    rows.alpha = true;  // the screen around the frame is transparent
    rows.rowAt = rowAt;
    detail::writePNG(rows, {}, options, sink);
    return true;
}

}  // namespace calvoro::imaging
