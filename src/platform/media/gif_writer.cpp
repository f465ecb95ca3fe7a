/*
 * Writes an animated GIF to a file opened in create, passing frames to the imaging layer's
 * GifEncoder, whose output callback pushes every byte through writeAll. The encoder is begun on
 * the first non-empty image, using that image's size and whatever loop count was set by then.
 * finalize finishes the encoder and closes the file, and the destructor closes the file too if
 * finalize never ran.
 */
#include "platform/media/gif_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/imaging/gif_encoder.h"

namespace calvoro::media {

struct GifWriter::Impl {
    int fd = -1;
    imaging::GifEncoder encoder;
    bool started = false;

    explicit Impl(int file) : fd(file), encoder([this](const uint8_t* data, size_t size) { return writeAll(data, size); }) {}
    ~Impl() { closeFile(); }
    bool writeAll(const uint8_t* data, size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size);
            // A write interrupted by a signal is retried, and a short write moves on to the
            // remaining bytes; an error or a zero-byte write gives up with false.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    bool closeFile() {
        if (fd < 0) return true;
        const bool ok = ::close(fd) == 0;
        // Setting fd to -1 makes a second close, such as the destructor's after finalize, a no-op
        // that returns true.
        fd = -1;
        return ok;
    }
};

std::unique_ptr<GifWriter> GifWriter::create(const std::filesystem::path& path, size_t) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::unique_ptr<GifWriter> writer(new GifWriter());
    writer->impl_ = std::make_unique<Impl>(fd);
    return writer;
}

GifWriter::~GifWriter() = default;

bool GifWriter::addImage(const imaging::RgbaImage& image, double delaySeconds) {
    auto& d = *impl_;
    if (image.empty()) return false;
    if (!d.started) {
        d.started = true;
        if (!d.encoder.begin(image.width, image.height, loopCount_)) return false;
    }
    // Hundredths of a second; 0 would mean "as fast as the viewer likes", so the least is 1.
    if (!d.encoder.addFrame(image, std::max(delaySeconds, 0.01))) return false;
    ++written_;
    return true;
}

bool GifWriter::finalize() {
    auto& d = *impl_;
    // finish runs only if a frame was ever started, but closeFile runs either way, so the file is
    // always closed here.
    const bool finished = d.started && d.encoder.finish();
    const bool closed = d.closeFile();
    return written_ > 0 && finished && closed;
}

}  // namespace calvoro::media
