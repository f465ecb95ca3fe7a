/*
 * Converts a GIF's first frame to PNG, JPEG, TIFF or a one-frame GIF, and decodes a reduced
 * preview of it, working from the frame's own pixels rather than a full-screen canvas. Both entry
 * points decode the first frame and refuse a frame that is cut short or covers more than half the
 * screen, then clip the frame to the screen with onScreen. The transcoder gives the encoders a row
 * callback that rebuilds one screen row at a time in a single reused buffer. The reduced decoder
 * resamples only the clipped frame onto a small canvas.
 */
#include "platform/imaging/gif_first_frame.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/conversion_error.h"
#include "platform/imaging/codecs/codecs.h"
#include "platform/imaging/codecs/png_writer.h"
#include "platform/imaging/gif_encoder.h"
#include "platform/imaging/image_ops.h"
#include "platform/imaging/type_identifiers.h"

namespace calvoro::imaging {

namespace {

// The part of the frame on the screen, in screen columns and rows (x0 to x1, y0 to y1).
struct OnScreen {
    int x0, x1, y0, y1;
};

// Each edge is clamped into the screen, so a frame hanging off a side keeps only its visible part;
// a frame wholly outside gives x1 <= x0 or y1 <= y0. Example: left -10, width 30, screen width 100
// gives x0 0, x1 20.
OnScreen onScreen(const detail::GifFirstFrame& first) {
    return {std::clamp(first.left, 0, first.screenWidth), std::clamp(first.left + first.frame.width, 0, first.screenWidth),
            std::clamp(first.top, 0, first.screenHeight), std::clamp(first.top + first.frame.height, 0, first.screenHeight)};
}

// The frame alone where it lies on a screen of the same size, which every reader shows
// transparent around it, as the whole picture has it.
bool writeGIFOfFrame(const detail::GifFirstFrame& first, const ByteSink& sink) {
    // A frame starting at or past the right or bottom edge shows nothing, so it is left to the
    // whole-picture path.
    if (first.left >= first.screenWidth || first.top >= first.screenHeight) return false;
    detail::Bytes bytes;
    // Bytes are gathered in memory and passed on only after finish succeeds, so a failure sends
    // nothing to sink.
    GifEncoder encoder([&bytes](const uint8_t* data, size_t size) {
        bytes.insert(bytes.end(), data, data + size);
        return true;
    });
    // No loop count and a zero delay: a still GIF of the one frame.
    if (!encoder.begin(first.screenWidth, first.screenHeight, std::nullopt) || !encoder.addFrame(first.frame, 0, first.left, first.top) ||
        !encoder.finish())
        return false;
    sink(bytes.data(), bytes.size());
    return true;
}

}  // namespace

bool transcodeGIFFirstFrame(const ImageSource& source, const std::string& type, const EncodeOptions& options,
                            const ByteSink& sink) {
    if (source.typeIdentifier() != types::gif ||
        (type != types::png && type != types::jpeg && type != types::tiff && type != types::gif))
        return false;
    detail::GifFirstFrame first;
    try {
        first = detail::decodeGIFFirstFrame(source.data().data(), source.data().size());
    } catch (const ConversionError&) {
        return false;
    }
    // Products are taken in 64 bits so that large sides cannot overflow. Example: on a 1000x1000
    // screen an 800x700 frame gives 560,000 * 2 > 1,000,000 and is refused.
    const uint64_t screen = uint64_t(first.screenWidth) * uint64_t(first.screenHeight);
    if (first.cut || uint64_t(first.frame.width) * uint64_t(first.frame.height) * 2 > screen) return false;
    if (type == types::gif) return writeGIFOfFrame(first, sink);
    const OnScreen on = onScreen(first);
    // Zeroed once. Columns outside x0..x1 are never written, so they stay transparent on every
    // call.
    std::vector<uint8_t> row(static_cast<size_t>(first.screenWidth) * 4, 0);
    const auto rowAt = [&, x0 = on.x0, x1 = on.x1, y0 = on.y0, y1 = on.y1](int y) -> const uint8_t* {
        // The frame's span is cleared on each call, so rows above and below the frame are
        // transparent even after an earlier row copied frame pixels there.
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
    if (type == types::tiff) {
        // Transparent around the frame, as the whole picture is.
        const detail::Bytes bytes = detail::encodeTIFF(first.screenWidth, first.screenHeight, true, {}, options, rowAt);
        sink(bytes.data(), bytes.size());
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

namespace detail {

// Gives the screen scaled so that its longer side is edge, with only the clipped frame drawn on
// it. False when decoding fails, when the frame fails the same half-screen rule, or when the
// screen is already no larger than edge.
bool decodeGIFReduced(const uint8_t* data, size_t size, DecodeResult& out, int edge) {
    GifFirstFrame first;
    try {
        first = decodeGIFFirstFrame(data, size);
    } catch (const ConversionError&) {
        return false;
    }
    const int sw = first.screenWidth, sh = first.screenHeight;
    if (first.cut || uint64_t(first.frame.width) * uint64_t(first.frame.height) * 2 > uint64_t(sw) * uint64_t(sh) ||
        std::max(sw, sh) <= edge)
        return false;
    const double scale = static_cast<double>(edge) / std::max(sw, sh);
    // Example: a 1000x500 screen with edge 200 gives scale 0.2 and a 200x100 canvas. The max with
    // 1 keeps a very thin side at one pixel.
    RgbaImage canvas(std::max(1, static_cast<int>(std::lround(sw * scale))), std::max(1, static_cast<int>(std::lround(sh * scale))));
    // The part of the frame on the screen, resampled onto the pixels it covers there.
    const auto [x0, x1, y0, y1] = onScreen(first);
    if (x1 > x0 && y1 > y0) {
        RgbaImage part(x1 - x0, y1 - y0);
        for (int y = y0; y < y1; ++y)
            std::memcpy(part.row(y - y0), first.frame.row(y - first.top) + static_cast<size_t>(x0 - first.left) * 4,
                        static_cast<size_t>(x1 - x0) * 4);
        const int tx0 = std::min(canvas.width - 1, static_cast<int>(x0 * scale));
        const int ty0 = std::min(canvas.height - 1, static_cast<int>(y0 * scale));
        // The start is floored and the end ceiled, so the frame covers every canvas pixel it
        // touches. The clamps keep at least one pixel inside the canvas. Example: x0 13, x1 27 at
        // scale 0.2 give tx0 2 and tx1 6.
        const int tx1 = std::clamp(static_cast<int>(std::ceil(x1 * scale)), tx0 + 1, canvas.width);
        const int ty1 = std::clamp(static_cast<int>(std::ceil(y1 * scale)), ty0 + 1, canvas.height);
        const RgbaImage shown = resample(part, tx1 - tx0, ty1 - ty0);
        for (int y = ty0; y < ty1; ++y)
            std::memcpy(canvas.row(y) + static_cast<size_t>(tx0) * 4, shown.row(y - ty0), static_cast<size_t>(tx1 - tx0) * 4);
    }
    out.frames.push_back({std::move(canvas), 0});
    // The properties give the full screen size, not the reduced canvas size.
    out.props.pixelWidth = sw;
    out.props.pixelHeight = sh;
    out.props.hasAlpha = true;
    return true;
}

}  // namespace detail

}  // namespace calvoro::imaging
