#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/imaging/rgba_image.h"

namespace calvoro::imaging {

// A GIF written frame by frame, pictures and video alike: each frame has its own palette (its
// exact colours where it has 256 or fewer, see indexPicture) and pixels under half alpha are
// transparent.
class GifEncoder {
public:
    // Takes the file's bytes as they are made; returns false when they could not be kept.
    using Sink = std::function<bool(const uint8_t* data, size_t size)>;

    explicit GifEncoder(Sink sink);
    ~GifEncoder();
    GifEncoder(const GifEncoder&) = delete;
    GifEncoder& operator=(const GifEncoder&) = delete;

    // The canvas, and for an animation how often it loops (0 for ever); comes first. False when
    // the size is beyond the format's 65,535 a side or writing failed.
    bool begin(int width, int height, std::optional<int> loopCount);
    // A frame at (left, top) on the canvas, by default its top left, clipped to it, shown for
    // delaySeconds (in hundredths). A frame that leaves part of the canvas uncovered keeps an
    // entry for transparency, and fails when its 256 colours leave no room for one.
    bool addFrame(const RgbaImage& image, double delaySeconds, int left = 0, int top = 0);
    // Writes the trailer; false when no frame was written or writing failed.
    bool finish();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace calvoro::imaging
