/*
 * Builds the sample inputs for automated conversion runs: a per-process scratch folder, small
 * generated picture, sound, film, animation and archive files, text files written through a
 * temporary name, and a copy of an installed font. makeTempRoot comes first, and its folder is the
 * root that the other makers write into. Each maker returns the path it wrote under that root,
 * usually seed.<ext>. The ZIP maker also stages a folder there. Failures that the generators
 * detect themselves are thrown as SeedError with a numeric code; text writes throw runtime_error
 * and the font copy throws ConversionError or a filesystem error.
 */
#include "engine/heavy/test_fixtures.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "converters/archive/archive_converter.h"
#include "core/conversion_error.h"
#include "platform/imaging/image_destination.h"
#include "platform/media/asset_writer.h"
#include "platform/media/audio_file.h"
#include "platform/media/file_type.h"
#include "platform/media/gif_writer.h"
#include "platform/media/pcm_sample.h"

namespace calvoro::ConversionTester {

namespace fs = std::filesystem;

// Plain-text seed: a title underlined with equals signs, paragraphs, asterisk-bold text and a
// numbered list, with a non-ASCII dash in the first line and no newline after the last line.
const char* const kSeedText =
    "Calvoro \u2014 automated conversion test\n"
    "=======================================\n"
    "\n"
    "This is a multi-paragraph plain-text document.\n"
    "\n"
    "It exists so the document converters have realistic content to\n"
    "chew on. **Bold-looking text** lives here as well as a numbered list:\n"
    "\n"
    "1. First item.\n"
    "2. Second item.\n"
    "3. Third item.\n"
    "\n"
    "End of fixture.";

// CSV seed that holds the awkward cases in turn: a quoted field containing a comma, doubled quotes
// inside quotes, a non-ASCII name, a quoted field spanning two lines and an empty field. Every
// record, header included, has five columns.
const char* const kSeedCSV =
    "id,name,notes,price,in_stock\n"
    "1,Widget,A simple widget,9.99,true\n"
    "2,\"Gadget, deluxe\",\"Comes with \"\"premium\"\" packaging\",24.50,false\n"
    "3,Caf\u00e9 Cup,\"Line one\n"
    "Line two\",7.25,true\n"
    "4,Empty Notes,,0,false";

// Three subtitle cues separated by blank lines. The second cue has two text lines and the third
// starts at one hour, so an hour field that is dropped or misread shows up in the output timings.
const char* const kSeedSRT =
    "1\n"
    "00:00:01,000 --> 00:00:04,500\n"
    "Calvoro converts files entirely on this computer.\n"
    "\n"
    "2\n"
    "00:00:04,600 --> 00:00:08,250\n"
    "Nothing is uploaded.\n"
    "Nothing leaves this machine.\n"
    "\n"
    "3\n"
    "01:00:00,000 --> 01:00:03,750\n"
    "Even an hour in, the timings still line up.";

namespace {

// Maps a 0–1 intensity to a byte: the value is clamped, scaled by 255 and rounded half away from
// zero. For example, 0.5 gives 128, and anything at or below 0 gives 0.
uint8_t channel(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

// Hue, saturation and brightness to red, green and blue.
void hsbToRGB(double h, double s, double v, double& r, double& g, double& b) {
    // Picks one of six hue sectors and mixes v with the p, q and t levels. For h = 1/6 and s = v =
    // 0.8: i = 1, f = 0, p = 0.16, q = 0.8 and t = 0.16, so case 1 gives r = g = 0.8 and b = 0.16,
    // a yellow. h = 1 lands in sector 0, the same as h = 0.
    double i = std::floor(h * 6.0);
    double f = h * 6.0 - i;
    double p = v * (1 - s), q = v * (1 - f * s), t = v * (1 - (1 - f) * s);
    switch (static_cast<int>(i) % 6) {
        case 0: r = v, g = t, b = p; break;
        case 1: r = q, g = v, b = p; break;
        case 2: r = p, g = v, b = t; break;
        case 3: r = p, g = q, b = v; break;
        case 4: r = t, g = p, b = v; break;
        default: r = v, g = p, b = q; break;
    }
}

void waitUntilReady(const media::AssetWriterInput& input) {
    // Polls readiness every 5 ms for at most 2000 tries, about ten seconds, then returns whether
    // or not the input is ready; the callers append either way.
    for (int i = 0; i < 2000 && !input.isReadyForMoreMediaData(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

fs::path makeTempRoot() {
    // Named after the process id, so concurrent test processes get separate roots. Anything left
    // by an earlier process with the same id is removed first. Both calls take an error code, so
    // their failures are ignored and the path is returned regardless.
    fs::path root = "/tmp/kx-test-" + std::to_string(::getpid());
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(root, ec);
    return root;
}

fs::path makeSeedPNG(const fs::path& root) {
    imaging::RgbaImage image(64, 64);
    if (image.pixels.empty()) throw SeedError(1, "PNG context");
    // Drawing coordinates start at the bottom left: row r of the bitmap is y = 63 - r.
    for (int row = 0; row < 64; ++row) {
        int y = 63 - row;
        for (int x = 0; x < 64; ++x) {
            uint8_t* p = image.row(row) + x * 4;
            // A gradient with a diagonal blue ramp. At row 0 and x = 63 (so y = 63), red and green
            // are 255 and blue is (126 % 64) / 63 = 62/63, which is 251. Every pixel is opaque.
            p[0] = channel(x / 63.0);
            p[1] = channel(y / 63.0);
            p[2] = channel(((x + y) % 64) / 63.0);
            p[3] = 255;
        }
    }
    auto path = root / "seed.png";
    // Any exception from the encoder is replaced by SeedError, so callers see a single failure
    // type for the PNG seed.
    try {
        imaging::writeImageFile(path, image, "public.png");
    } catch (const std::exception&) {
        throw SeedError(3, "PNG finalize");
    }
    return path;
}

fs::path makeSeedWAV(const fs::path& root) {
    // Half a second (22050 frames at 44100 Hz) of a mono 16-bit integer sine tone, written as
    // linear PCM.
    media::AudioSettings settings;
    settings.formatID = media::audioFormatLinearPCM;
    settings.sampleRate = 44100;
    settings.channelCount = 1;
    settings.linearPCMBitDepth = 16;
    settings.linearPCMIsFloat = false;
    auto path = root / "seed.wav";
    auto file = media::AudioFile::openForWriting(path, settings, media::CommonFormat::int16, true);
    media::PcmBuffer buffer(media::AudioFormat{44100, 1, media::CommonFormat::int16, true}, 22050);
    buffer.setFrameLength(22050);
    int16_t* samples = buffer.int16Data();
    // The peak amplitude is 32766 * 0.5 = 16383, about half of the 16-bit range.
    for (int i = 0; i < 22050; ++i)
        samples[i] = static_cast<int16_t>(std::sin(i / 44100.0 * 2764.601535159018) * 32766 * 0.5);
    file->write(buffer);
    file->close();
    return path;
}

fs::path makeSeedMP4(const fs::path& root) {
    // Calls run in this order: add both inputs, startWriting, startSession(0), append each track
    // and mark it finished, then finishWriting. The result is six 64 x 64 video frames plus a
    // one-second silent AAC track.
    auto path = root / "seed.mp4";
    auto writer = media::AssetWriter::create(path, media::FileType::mpeg4);
    media::VideoSettings video;
    video.width = 64;
    video.height = 64;
    auto videoInput = media::AssetWriterInput::video(video);
    videoInput->setExpectsMediaDataInRealTime(false);
    if (!writer->canAddInput(*videoInput)) throw SeedError(20, "MP4 video input");
    writer->addInput(videoInput);
    media::AudioSettings audio;
    audio.formatID = media::audioFormatAAC;
    audio.channelCount = 1;
    audio.sampleRate = 44100;
    audio.encoderBitRate = 64000;
    auto audioInput = media::AssetWriterInput::audio(audio);
    audioInput->setExpectsMediaDataInRealTime(false);
    if (!writer->canAddInput(*audioInput)) throw SeedError(21, "MP4 audio input");
    writer->addInput(audioInput);
    writer->startWriting();
    writer->startSession(0);
    for (int i = 0; i < 6; ++i) {
        waitUntilReady(*videoInput);
        media::PixelBuffer frame(64, 64);
        double r, g, b;
        // Frame i is shown at i/6 s with hue i/6, saturation 0.8 and brightness 0.8, so the six
        // frames step around the colour wheel within one second. Frame 1, for example, gets red
        // 204, green 204 and blue 41.
        hsbToRGB(i / 6.0, 0.8, 0.8, r, g, b);
        // The fill takes its channels in blue, green, red, alpha order.
        frame.fill(channel(b), channel(g), channel(r), 255);
        videoInput->appendPixelBuffer(frame, i / 6.0);
    }
    videoInput->markAsFinished();
    // One second of silence on the audio track.
    media::PcmBuffer silence(media::AudioFormat{44100, 1, media::CommonFormat::int16, true}, 44100);
    silence.setFrameLength(44100);
    std::fill_n(silence.int16Data(), 44100, int16_t{0});
    waitUntilReady(*audioInput);
    // One buffer of 44100 zeroed frames at time 0, which spans the video's one second.
    audioInput->append(media::pcmSampleBuffer(silence, 0));
    audioInput->markAsFinished();
    writer->finishWriting();
    // Success is judged from the final status, not from the appends. The message carries the
    // numeric status and the writer's error text, or ? when the writer reports none.
    if (writer->status() != media::AssetWriter::Status::completed)
        throw SeedError(22, "MP4 writer status " + std::to_string(static_cast<int>(writer->status())) + ": " +
                                writer->error().value_or("?"));
    return path;
}

fs::path makeSeedGIF(const fs::path& root) {
    auto path = root / "seed.gif";
    // Six 32 x 32 frames of 0.1 s each. The red channel climbs 0, 51, 102, 153, 204, 255 while
    // green and blue stay fixed. A loop count of 0 is passed to the writer.
    auto writer = media::GifWriter::create(path, 6);
    if (!writer) throw SeedError(4, "GIF dest");
    writer->setLoopCount(0);
    for (int i = 0; i < 6; ++i) {
        imaging::RgbaImage frame(32, 32);
        // Pixels are RGBA at four bytes each, so the index steps by 4.
        for (size_t p = 0; p < frame.pixels.size(); p += 4) {
            frame.pixels[p] = channel(i / 5.0);
            frame.pixels[p + 1] = channel(0.3);
            frame.pixels[p + 2] = channel(0.6);
            frame.pixels[p + 3] = 255;
        }
        if (!writer->addImage(frame, 0.1)) throw SeedError(5, "GIF finalize");
    }
    // A false return from addImage or from finalize becomes a SeedError.
    if (!writer->finalize()) throw SeedError(5, "GIF finalize");
    return path;
}

fs::path writeSeedText(const fs::path& root, const std::string& name, const std::string& text) {
    auto path = root / name;
    // The text goes to a hidden .<name>.tmp file next to the target and is renamed onto the final
    // name only after it is fully written, so the final name never holds a partial file.
    auto temp = root / ("." + name + ".tmp");
    {
        // The inner scope closes the stream before the rename so the bytes are flushed. Binary
        // mode writes the bytes exactly as given, line endings included.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // A failed write throws before the rename and leaves the temporary file behind.
        if (!out) throw std::runtime_error("Could not write " + name);
    }
    fs::rename(temp, path);
    return path;
}

fs::path makeSeedZIP(const fs::path& root) {
    // The archive is built from a staging folder holding one text file. create_directories without
    // an error code throws if the folder cannot be made.
    auto stage = root / "zip-stage";
    fs::create_directories(stage);
    writeSeedText(stage, "hello.txt", "Hello from Calvoro.");
    auto path = root / "seed.zip";
    ArchiveConverter::createZIP(stage, path);
    return path;
}

std::vector<fs::path> systemFontFolders() {
    std::vector<fs::path> folders = {"/usr/share/fonts", "/usr/local/share/fonts"};
    // HOME is used only when it is set and non-empty, so the list has two or three folders.
    if (const char* home = std::getenv("HOME"); home && *home) folders.push_back(fs::path(home) / ".local/share/fonts");
    return folders;
}

fs::path copyFirstSystemFont(const std::vector<std::string>& matching, const std::string& ext, const fs::path& root,
                             const std::vector<fs::path>& givenFolders) {
    // An empty folder list means the system defaults are used; a non-empty list replaces them
    // entirely.
    auto folders = givenFolders.empty() ? systemFontFolders() : givenFolders;
    // Every font file of the folders, each folder's files in name order so that runs repeat.
    std::vector<std::vector<fs::path>> files;
    for (const auto& folder : folders) {
        std::vector<fs::path> list;
        std::error_code ec;
        // A missing or unreadable folder fails the iterator's construction and gives an empty
        // list. An error partway through stops that folder's walk but keeps the files already
        // listed.
        for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code typeError;
            if (it->is_regular_file(typeError)) list.push_back(it->path());
        }
        std::sort(list.begin(), list.end());
        files.push_back(std::move(list));
    }
    std::optional<fs::path> found;
    // Names take priority over folder order. With matching = {A.ttf, B.ttf}, an A.ttf in the
    // second folder beats a B.ttf in the first. Filenames are compared exactly, case included.
    for (const auto& name : matching) {
        for (const auto& list : files) {
            auto it = std::find_if(list.begin(), list.end(), [&](const fs::path& p) { return p.filename() == name; });
            if (it != list.end()) {
                found = *it;
                break;
            }
        }
        if (found) break;
    }
    if (!found) {
        // The fallback takes the first file, by folder and then by sorted path, whose lowercased
        // name ends in .<ext> and is longer than that suffix. Font.TTF matches ext ttf, but a file
        // named just .ttf does not. ext itself is not lowercased, so an uppercase ext never
        // matches.
        std::string suffix = "." + ext;
        for (const auto& list : files) {
            for (const auto& p : list) {
                std::string lower = p.filename().string();
                std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
                if (lower.size() > suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0) {
                    found = p;
                    break;
                }
            }
            if (found) break;
        }
    }
    if (!found) throw ConversionError::conversionFailed();
    auto destination = root / ("seed." + ext);
    std::error_code ec;
    // copy_file without options fails when the destination exists, so an earlier seed is removed
    // first. A failed copy throws a filesystem error.
    fs::remove(destination, ec);
    fs::copy_file(*found, destination);
    return destination;
}

}  // namespace calvoro::ConversionTester
