/*
 * Streams a GIF through giflib into the caller's sink. begin opens the stream and writes the
 * screen descriptor, plus a loop block when a loop count is given. Each addFrame reduces a picture
 * to a palette and writes it at an offset, clipped to the canvas. finish closes the stream. Impl
 * holds the giflib handle and a failed flag, which the write callback sets when the sink refuses
 * bytes; once it is set, addFrame and finish return false.
 */
#include "platform/imaging/gif_encoder.h"

#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/imaging/gif_palette.h"

namespace calvoro::imaging {

struct GifEncoder::Impl {
    Sink sink;
    GifFileType* gif = nullptr;
    int width = 0;
    int height = 0;
    bool animated = false;
    // Once set it stays set: later writes are refused, and finish reports failure.
    bool failed = false;
    size_t frames = 0;

    ~Impl() { close(); }
    // Returns false when nothing is open. It clears gif so the destructor does not close a second
    // time.
    bool close() {
        if (!gif) return false;
        int error = 0;
        const bool ok = EGifCloseFile(gif, &error) == GIF_OK;
        gif = nullptr;
        return ok;
    }
    // giflib's output callback. Returning 0 when the sink refuses makes giflib report the write as
    // failed.
    static int write(GifFileType* gif, const GifByteType* data, int size) {
        auto* self = static_cast<Impl*>(gif->UserData);
        if (size > 0 && !self->sink(data, static_cast<size_t>(size))) {
            self->failed = true;
            return 0;
        }
        return size;
    }
};

GifEncoder::GifEncoder(Sink sink) : impl_(std::make_unique<Impl>()) { impl_->sink = std::move(sink); }

GifEncoder::~GifEncoder() = default;

bool GifEncoder::begin(int width, int height, std::optional<int> loopCount) {
    auto& d = *impl_;
    // Refuses a second begin, and sizes that do not fit GIF's 16-bit fields.
    if (d.gif || width <= 0 || height <= 0 || width > 65535 || height > 65535) return false;
    int error = 0;
    d.gif = EGifOpen(&d, &Impl::write, &error);
    if (!d.gif) return false;
    d.width = width;
    d.height = height;
    d.animated = loopCount.has_value();
    // Asks for GIF89, which the extension blocks need.
    EGifSetGifVersion(d.gif, true);
    // A colour resolution of 8 and no global colour table; each frame carries its own.
    bool ok = EGifPutScreenDesc(d.gif, width, height, 8, 0, nullptr) == GIF_OK;
    if (ok && loopCount) {
        // The NETSCAPE2.0 block carries the loop count.
        const int count = std::clamp(*loopCount, 0, 65535);
        // Sub-block 1, then the count little-endian: 1000 gives 0xE8, 0x03.
        const unsigned char loop[3] = {1, static_cast<unsigned char>(count & 0xFF), static_cast<unsigned char>(count >> 8)};
        ok = EGifPutExtensionLeader(d.gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
             EGifPutExtensionBlock(d.gif, 11, "NETSCAPE2.0") == GIF_OK && EGifPutExtensionBlock(d.gif, 3, loop) == GIF_OK &&
             EGifPutExtensionTrailer(d.gif) == GIF_OK;
    }
    d.failed = d.failed || !ok;
    return !d.failed;
}

bool GifEncoder::addFrame(const RgbaImage& image, double delaySeconds, int left, int top) {
    auto& d = *impl_;
    if (!d.gif || d.failed || image.empty() || left < 0 || top < 0 || left >= d.width || top >= d.height) return false;
    // For example, a canvas 100 wide, left 80 and a picture 50 wide give w 20.
    const int w = std::min(image.width, d.width - left), h = std::min(image.height, d.height - top);
    IndexedPicture picture = indexPicture(image, w, h);
    // Readers show the canvas a frame leaves uncovered through its transparent entry alone.
    if ((left > 0 || top > 0 || w < d.width || h < d.height) && picture.transparentIndex < 0) {
        // There is no free entry for transparency; this refuses the frame without setting failed.
        if (picture.palette.size() >= 256) return false;
        picture.transparentIndex = static_cast<int>(picture.palette.size());
        picture.palette.push_back({0, 0, 0});
    }
    // The smallest power of two that holds the palette, as the format sizes colour tables.
    const int bits = std::max(1, GifBitSize(static_cast<int>(picture.palette.size())));
    std::vector<GifColorType> colours(size_t(1) << bits, GifColorType{0, 0, 0});
    for (size_t i = 0; i < picture.palette.size(); ++i) colours[i] = {picture.palette[i][0], picture.palette[i][1], picture.palette[i][2]};
    const std::unique_ptr<ColorMapObject, void (*)(ColorMapObject*)> map(
        GifMakeMapObject(static_cast<int>(colours.size()), colours.data()), GifFreeMapObject);
    if (!map) return false;
    bool ok = true;
    if (d.animated || picture.transparentIndex >= 0) {
        // Each frame is cleared before the next, so that none shows through another's
        // transparent pixels.
        GraphicsControlBlock gcb{DISPOSE_BACKGROUND, false, 0,
                                 picture.transparentIndex >= 0 ? picture.transparentIndex : NO_TRANSPARENT_COLOR};
        // The delay is in hundredths of a second: 0.04 s gives 4.
        gcb.DelayTime = static_cast<int>(std::clamp(std::lround(delaySeconds * 100.0), 0L, 65535L));
        GifByteType extension[4];
        const size_t length = EGifGCBToExtension(&gcb, extension);
        ok = EGifPutExtension(d.gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) == GIF_OK;
    }
    ok = ok && EGifPutImageDesc(d.gif, left, top, w, h, false, map.get()) == GIF_OK;
    auto* indices = const_cast<GifByteType*>(picture.indices.data());
    // The indices are row-major with a stride of w.
    for (int y = 0; ok && y < h; ++y) ok = EGifPutLine(d.gif, indices + static_cast<size_t>(y) * static_cast<size_t>(w), w) == GIF_OK;
    d.failed = d.failed || !ok;
    if (!d.failed) ++d.frames;
    return !d.failed;
}

bool GifEncoder::finish() {
    auto& d = *impl_;
    // Succeeds only when at least one frame was written and nothing failed.
    const bool wrote = d.frames > 0 && !d.failed;
    const bool closed = d.close();
    return wrote && closed && !d.failed;
}

}  // namespace calvoro::imaging
