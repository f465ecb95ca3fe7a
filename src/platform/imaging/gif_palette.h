#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/imaging/rgba_image.h"

namespace calvoro::imaging {

// A picture reduced to at most 256 colours for a GIF frame.
struct IndexedPicture {
    std::vector<std::array<uint8_t, 3>> palette;  // 1 to 256 entries
    std::vector<uint8_t> indices;                 // width * height, rows top to bottom
    int transparentIndex = -1;                    // the entry of pixels under half alpha, if any
};

// The top-left width x height of image. A picture of at most 256 colours (255 when some pixel
// is under half alpha, which takes the last entry) keeps exactly its own colours; any other gets
// a palette fitted to its colours and indices dithered by error diffusion, so that gradients do
// not band.
IndexedPicture indexPicture(const RgbaImage& image, int width, int height);

}  // namespace calvoro::imaging
