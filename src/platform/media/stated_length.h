#pragma once

// Files that say in their header how long they are, checked against what they hold.

#include <filesystem>
#include <optional>
#include <string>

#include "core/cancellation.h"

namespace calvoro::media {

// What a file that ends before its header's stated length holds only in part ("sound" or
// "image"); nothing when it is whole, states no length, or is not one of these: a WAV or AIFF
// chunk up to the sound's own running past the end, a FLAC stream with fewer samples than its STREAMINFO counts, an
// MP3 with fewer frames than its Xing or Info header counts, a GIF whose blocks end before its trailer.
// Nothing is decoded: only headers and the last frames are read. A size that a writer which
// could not go back left in place (just under 2^31 or 2^32) is read to the end of the file.
// Throws CancellationError once the token is cancelled.
std::optional<std::string> partlyPresentContent(const std::filesystem::path& path, const CancellationToken& cancellation = {});

// Where the zeros that pad a WAV or AIFF file after its chunks begin, when the file ends so:
// nothing of the sound is there, only empty chunks of eight bytes each for a reader to walk.
// Throws CancellationError once the token is cancelled.
std::optional<uint64_t> paddingStart(const std::filesystem::path& path, const CancellationToken& cancellation = {});

// Where a WAV or AIFF file's sound chunk ends, when the file holds it whole and more follows it:
// what a reader needs of the file, should a chunk after the sound be one it cannot take.
// Throws CancellationError once the token is cancelled.
std::optional<uint64_t> wholeSoundEnd(const std::filesystem::path& path, const CancellationToken& cancellation = {});

}  // namespace calvoro::media
