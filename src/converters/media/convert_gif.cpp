/*
 * Converts between video and animated GIF. videoToGIF samples the video at a fixed rate through an
 * image generator and hands each frame to FrameWriterThread. That class passes frames to the GIF
 * writer on its own thread, so decoding and writing overlap, and the GIF is finalised only after
 * the thread has drained and joined. gifToVideo decodes the GIF frame by frame, draws each frame
 * onto a black, even-sized canvas and appends it to a video writer. Each frame's time is the sum
 * of the earlier frame delays, which gifFrameDelay reads per frame.
 */
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <cmath>
#include <thread>

#include "converters/media/converter_support.h"
#include "converters/media/video_audio_converter.h"
#include "core/conversion_error.h"
#include "core/conversion_logger.h"
#include "core/text_util.h"
#include "platform/media/asset.h"
#include "platform/media/asset_writer.h"
#include "platform/media/gif_image_source.h"
#include "platform/media/gif_writer.h"
#include "platform/media/image_generator.h"
#include "platform/media/pixel_drawing.h"

namespace calvoro {

using namespace media_converter;
namespace m = media;

namespace {
const std::string videoCategory = "Video";

// A time in seconds as a media time of timescale 600 would hold it.
double onTimescale600(double seconds) { return std::round(seconds * 600.0) / 600.0; }

// Hands frames to a thread that quantises and writes them while the next ones are decoded.
// Two frames wait at most; close() writes what is queued and joins.
class FrameWriterThread {
public:
    // thread_ is declared last, so the members are initialised in order and the mutex, condition
    // variable and queue exist before run() starts on the new thread.
    explicit FrameWriterThread(m::GifWriter& destination) : destination_(destination), thread_([this] { run(); }) {}
    ~FrameWriterThread() { close(); }

    // Blocks while two frames are queued, so a slow writer holds back decoding and at most two
    // decoded images wait in memory.
    void add(imaging::RgbaImage image, double delay) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return queue_.size() < 2; });
        queue_.push_back({std::move(image), delay});
        changed_.notify_all();
    }
    // Can be called more than once: the destructor calls it again, and join runs only while the
    // thread is joinable.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            changed_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
    }

private:
    // Keeps taking frames after closed_ is set and returns only once the queue is empty, so
    // nothing added before close() is lost. The lock is released before addImage so that add() can
    // queue the next frame during the write. notify_all wakes an add() that is waiting for room.
    void run() {
        for (;;) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !queue_.empty() || closed_; });
            if (queue_.empty()) return;
            auto frame = std::move(queue_.front());
            queue_.pop_front();
            changed_.notify_all();
            lock.unlock();
            destination_.addImage(frame.first, frame.second);
        }
    }

    m::GifWriter& destination_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<imaging::RgbaImage, double>> queue_;
    bool closed_ = false;
    std::thread thread_;
};
}  // namespace

std::filesystem::path VideoAudioConverter::videoToGIF(const std::filesystem::path& source, const std::filesystem::path& output,
                                                      double fps, int maxWidth, ProgressHandler progressHandler,
                                                      CancellationToken cancellation) {
    // A rate that is not finite and positive gives no frame times; refused before any work.
    if (!std::isfinite(fps) || !(fps > 0)) throw ConversionError::conversionFailed();
    auto& log = ConversionLogger::shared();
    log.info("Video \u2192 GIF: " + lastPathComponent(source) + " @ " + formatShortestDouble(fps) + "fps", videoCategory);

    m::Asset asset(source, {.preferPreciseDurationAndTiming = true});
    double seconds = asset.loadDuration();  // a failure to load passes unchanged
    refuseWithoutVideo(asset, videoCategory);
    // A missing or tiny duration counts as 0.001 s, so the count is at least one frame. At 10 fps
    // over 3.25 s, planned is trunc(32.5) = 32 frames.
    double d = std::isnan(seconds) ? 0.001 : std::max(seconds, 0.001);
    double planned = std::trunc(fps * d);
    // An endless asset or an absurd rate would overflow the count.
    if (!std::isfinite(planned) || planned >= 9.0e18) throw ConversionError::conversionFailed();
    int64_t frameCount = std::max<int64_t>(1, static_cast<int64_t>(planned));

    m::ImageGenerator generator(asset);
    generator.setAppliesPreferredTrackTransform(true);
    generator.setMaximumSize(maxWidth, 0);

    auto destination = m::GifWriter::create(output, static_cast<size_t>(frameCount));
    if (!destination) throw ConversionError::failedToCreateOutput();
    // A loop count of 0 makes the GIF repeat without end.
    destination->setLoopCount(0);
    double step = 1.0 / fps;
    try {
        // Scoped inside the try, so its destructor drains the queue and joins before the catch
        // resets destination, which the thread still references. On success it likewise joins
        // before finalize() runs.
        FrameWriterThread writer(*destination);
        for (int64_t i = 0; i < frameCount; ++i) {
            cancellation.throwIfCancelled();
            std::optional<imaging::RgbaImage> image;
            try {
                // Frame i is taken at i / fps, rounded to 1/600 s; at 15 fps, frame 1 asks for
                // 40/600 s.
                image = generator.copyImage(onTimescale600(static_cast<double>(i) * step));
            } catch (const std::exception&) {
                continue;  // a frame that cannot be had is left out
            }
            // Every frame gets the same delay of 1 / fps. A skipped frame adds no delay, so the
            // GIF runs shorter than the video by that amount.
            writer.add(std::move(*image), step);
            report(progressHandler, static_cast<double>(i + 1) / static_cast<double>(frameCount));
        }
    } catch (...) {
        destination.reset();
        removeQuietly(output);
        throw;
    }
    // Runs only after the writer thread has joined, so every queued frame is already in the file.
    bool finished = destination->finalize();
    destination.reset();
    if (!finished) {
        removeQuietly(output);
        throw ConversionError::conversionFailed();
    }
    log.success("Wrote " + std::to_string(frameCount) + " GIF frames", videoCategory, lastPathComponent(output));
    return output;
}

double VideoAudioConverter::gifFrameDelay(const m::GifImageSource& source, size_t index) {
    auto properties = source.properties(index);
    // A frame lasts 0.1 s when it has no properties or no positive delay. The unclamped delay
    // takes precedence over the clamped one when both are set.
    if (!properties) return 0.1;
    if (properties->unclampedDelayTime && *properties->unclampedDelayTime > 0) return *properties->unclampedDelayTime;
    if (properties->delayTime && *properties->delayTime > 0) return *properties->delayTime;
    return 0.1;
}

std::filesystem::path VideoAudioConverter::gifToVideo(const std::filesystem::path& source, SupportedFormat target,
                                                      const std::filesystem::path& output, ProgressHandler progressHandler,
                                                      CancellationToken cancellation) {
    auto& log = ConversionLogger::shared();
    log.info("GIF \u2192 " + target.displayName() + ": " + lastPathComponent(source), videoCategory);

    auto images = m::GifImageSource::open(source);
    if (!images) throw ConversionError::failedToLoadFile();
    refuseTruncated(source, videoCategory, cancellation);
    size_t count = images->count();
    if (count < 1) throw ConversionError::corruptFile("GIF has no frames");
    auto first = images->createImage(0);
    if (!first) throw ConversionError::corruptFile("Cannot decode first GIF frame");
    // Sides are rounded down to even numbers, so 101 by 75 becomes 100 by 74. The first frame
    // alone sets the video size for every frame.
    int width = first->width - first->width % 2;
    int height = first->height - first->height % 2;
    // A side of one pixel rounds to nothing, and no video can be that small.
    if (width < 2 || height < 2) throw ConversionError::beyondLimit("GIF is too small to make a video (under 2 pixels a side).");

    auto fileType = avFileType(target);
    // Only movie containers are accepted; M4A is refused explicitly because it carries no video.
    if (!fileType || !fileType->isMovieFamily() || *fileType == m::FileType::appleM4A)
        throw ConversionError::unsupportedConversion("GIF", target.displayName());

    auto writer = m::AssetWriter::create(output, *fileType);  // the layer's error passes unchanged
    m::VideoSettings settings;
    settings.width = width;
    settings.height = height;
    auto input = m::AssetWriterInput::video(settings);
    input->setExpectsMediaDataInRealTime(false);
    writer->addInput(input);
    writer->startWriting();
    writer->startSession(0);

    // Builds the error from the writer's own message when it has one.
    auto writerFailure = [&] { return ConversionError::exportSessionFailed(writer->error().value_or("The video could not be written")); };
    double t = 0;
    try {
        for (size_t i = 0; i < count; ++i) {
            double delay = gifFrameDelay(*images, i);
            // Frame 0 reuses the image decoded for the size check. A frame that fails to decode is
            // skipped without adding its delay, so later frames move earlier.
            auto image = i == 0 ? std::move(first) : images->createImage(i);
            if (!image) continue;
            // Wait for the input; a writer that stopped never becomes ready again.
            for (;;) {
                cancellation.throwIfCancelled();
                if (input->isReadyForMoreMediaData()) break;
                if (writer->status() != m::AssetWriter::Status::writing) throw writerFailure();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            m::PixelBuffer buffer(width, height);
            buffer.fill(0, 0, 0, 255);  // transparent parts show black, never an earlier frame
            m::drawImage(buffer, *image);
            // Frame times are the sums of the earlier delays: delays of 0.1 and 0.05 put the first
            // three frames at 0, 0.1 and 0.15 s, each rounded to 1/600 s.
            input->appendPixelBuffer(buffer, onTimescale600(t));
            t += delay;
            report(progressHandler, static_cast<double>(i + 1) / static_cast<double>(count));
        }
    } catch (const CancellationError&) {
        // Only a cancellation is caught here, so the writer is told to stop before the error
        // passes on.
        writer->cancelWriting();
        throw;
    }
    input->markAsFinished();
    writer->finishWriting();
    // After finishing, any status other than completed is reported with the writer's own message
    // through writerFailure.
    if (writer->status() != m::AssetWriter::Status::completed) throw writerFailure();
    log.success("Wrote " + std::to_string(count) + " frames", videoCategory);
    return output;
}

}  // namespace calvoro
