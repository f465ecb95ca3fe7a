#pragma once

// POSIX ustar archives, written and read as streams.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "core/byte_pipe.h"
#include "core/cancellation.h"

namespace calvoro::ArchiveConverter {

// The folders and files below `from` as one ustar archive: folders (755, empty ones included)
// first, then files (644), owner and group 0, no links, ending with two zero blocks. A path that
// fits no name/prefix split is carried by a pax path record before its header.
// A cancelled token stops it between entries with CancellationError (as it does extractTAR).
// File contents pass through in pieces.
void writeTAR(const std::filesystem::path& from, ByteSink& to, const CancellationToken& cancellation = {});
std::vector<uint8_t> createTARData(const std::filesystem::path& from, const CancellationToken& cancellation = {});

struct TarLimits {
    // The most all unpacked files may come to, a sparse file at its full size.
    int64_t maxUnpackedBytes = 2147483648LL;
    // Told how many distinct files and folders the tree holds each time a member adds to it,
    // before the member is written: a target that holds fewer throws from it.
    std::function<void(size_t)> entryCountCheck;
};

// Writes the regular files and folders (empty ones kept) of a tar archive under `to` (sanitised
// paths), each file with the modification time its header gives. Names come whole from pax
// records and GNU long-name members; sparse members are written at their real size. A hard
// link to its own name, once that file is written, changes nothing; other links, devices and
// FIFOs are refused after everything else was written; a damaged header, a damaged
// sparse map, or an archive cut short inside a header, a member's data or its padding throws
// corruptFile. The source is read once, front to back.
void extractTAR(ByteSource& source, const std::filesystem::path& to, const CancellationToken& cancellation = {},
                const TarLimits& limits = {});
void extractTAR(std::span<const uint8_t> data, const std::filesystem::path& to, const CancellationToken& cancellation = {},
                const TarLimits& limits = {});

}  // namespace calvoro::ArchiveConverter
