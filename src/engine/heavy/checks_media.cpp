// Checks of video and audio outputs through the media layer: a positive duration and a
// track of each required kind, read from the container.
#include <cmath>
#include <exception>

#include "core/text_util.h"
#include "engine/validation_checks.h"
#include "platform/media/asset.h"

namespace calvoro::validation {

namespace {

Status validateTracks(const fs::path& url, bool video, bool audio) {
    // The header says all that is asked here; a stream copied packet for packet needs no
    // decode to show that it is there.
    const media::Asset asset(url, {.headerOnly = true});
    double seconds = 0;
    try {
        seconds = asset.loadDuration();
    } catch (const std::exception& e) {
        return Status::failed(std::string("The media file cannot be opened: ") + e.what());
    }
    if (!std::isfinite(seconds) || seconds <= 0) return Status::failed("The media duration is " + formatShortestDouble(seconds));

    try {
        if (video && asset.loadTracks(media::MediaType::video).empty()) return Status::failed("The media file has no video track");
        if (audio && asset.loadTracks(media::MediaType::audio).empty()) return Status::failed("The media file has no audio track");
    } catch (const std::exception& e) {
        return Status::failed(std::string("The media file cannot be opened: ") + e.what());
    }
    return Status::passed();
}

}  // namespace

Status validateMedia(const fs::path& url, MediaType requireMediaType) {
    const bool video = requireMediaType == MediaType::video;
    return validateTracks(url, video, !video);
}

Status validateMediaOf(const fs::path& url, const fs::path& source) {
    bool video = true, audio = false;
    try {
        const media::Asset held(source, {.headerOnly = true});
        audio = !held.loadTracks(media::MediaType::audio).empty();
        video = !held.loadTracks(media::MediaType::video).empty() || !audio;
    } catch (const std::exception&) {
        // A source that cannot be read again is held to a film's picture.
    }
    return validateTracks(url, video, audio);
}

}  // namespace calvoro::validation
