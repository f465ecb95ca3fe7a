// ImageConverter::convert end to end, read back by peers.

#include <dlfcn.h>

#include <algorithm>
#include <gtest/gtest.h>

#include "core/conversion_error.h"
#include "core/conversion_logger.h"
#include "core/picture_ending.h"
#include "image_fixtures.h"

using namespace calvoro;
using namespace calvoro::testing;
namespace types = calvoro::imaging::types;

namespace {

// Builds a little-endian TIFF block for EXIF: "II", 42, and the first IFD at offset 8, holding an
// Orientation entry (0x0112, SHORT, count 1) and, when gps is set, a GPS IFD pointer (0x8825,
// LONG).
std::vector<uint8_t> exifWithOrientation(int orientation, bool gps) {
    std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto le16 = [&](uint32_t v) { b.push_back(v & 0xFF), b.push_back((v >> 8) & 0xFF); };
    auto le32 = [&](uint32_t v) { le16(v & 0xFFFF), le16(v >> 16); };
    le16(gps ? 2 : 1);
    // A SHORT value sits in the low two bytes of the 4-byte value field, which little-endian order
    // places first.
    le16(0x0112), le16(3), le32(1), le32(static_cast<uint32_t>(orientation));
    // The GPS IFD follows the first one: 8 header bytes, 2 for the count, 12 per entry and 4 for
    // the next-IFD offset, so with two entries it starts at 8 + 2 + 24 + 4 = 38.
    const uint32_t gpsAt = 8 + 2 + (gps ? 2 : 1) * 12 + 4;
    if (gps) le16(0x8825), le16(4), le32(1), le32(gpsAt);
    // A next-IFD offset of 0 ends the chain.
    le32(0);
    if (gps) {
        le16(1);
        // One GPSLatitudeRef entry (tag 1, ASCII, count 2) whose "N" and terminator fit inline,
        // padded to four bytes.
        le16(0x0001), le16(2), le32(2), b.push_back('N'), b.push_back(0), b.push_back(0), b.push_back(0);
        le32(0);
    }
    return b;
}

// A phone-style JPEG: stored landscape 40×20 with orientation 6 (shown portrait), GPS tagged.
std::filesystem::path phonePhoto(const TempDir& dir, const std::string& name = "phone.jpg") {
    imaging::EncodeOptions options;
    options.metadata.exif = exifWithOrientation(6, true);
    // The tag goes both into the raw EXIF and into the orientation field the writer receives.
    options.metadata.orientation = 6;
    options.metadata.xmp = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/><?xpacket end=\"w\"?>";
    const auto path = dir / name;
    imaging::writeImageFile(path, {markedPicture(40, 20)}, types::jpeg, options);
    return path;
}

// The loose thresholds allow for lossy encoding drift around pure red and blue.
bool isRed(const uint8_t* p) { return p[0] > 200 && p[2] < 60; }
bool isBlue(const uint8_t* p) { return p[2] > 200 && p[0] < 60; }

}  // namespace

TEST(ImageConvert, TransparencyIsWhiteInJpegAndKeptInAlphaTargets) {
    TempDir dir, out;
    imaging::writeImageFile(dir / "alpha.png", {markedPicture(32, 32, true)}, types::png);
    const auto jpg = convertInto(dir / "alpha.png", SupportedFormat::jpeg, out.path(), 0.92, std::nullopt, false);
    EXPECT_EQ(jpg.filename(), "alpha.jpg");
    // The pixel at (20, 2) lies in a transparent area; JPEG has no alpha, so it must come out pure
    // white.
    EXPECT_EQ(peer("convert " + shellQuote(jpg.string()) + " -format '%[pixel:p{20,2}]' info:"), "srgb(255,255,255)");
    for (SupportedFormat f : {SupportedFormat::tiff, SupportedFormat::png, SupportedFormat::webp, SupportedFormat::tga,
                              SupportedFormat::psd, SupportedFormat::bmp, SupportedFormat::gif, SupportedFormat::jp2}) {
        SCOPED_TRACE(f.displayName());
        const auto file = convertInto(dir / "alpha.png", f, out.path(), 0.92, std::nullopt, false);
        auto image = decode(file);
        ASSERT_EQ(image.width, 32);
        // The alpha byte of pixel (20, 2), four bytes per pixel, must stay near zero in every
        // target that keeps alpha.
        EXPECT_LT(image.row(2)[20 * 4 + 3], 30);
        // The [0] suffix makes the peer read only the first frame.
        EXPECT_EQ(peer("identify -format '%w×%h' " + shellQuote(file.string() + "[0]")), "32×32");
    }
}

TEST(ImageConvert, QualityIsAppliedAndHeicIsCappedAt085) {
    TempDir dir, out;
    imaging::writeImageFile(dir / "p.png", {markedPicture(64, 48)}, types::png);
    const auto q92 = convertInto(dir / "p.png", SupportedFormat::jpg, out.path(), 0.92, std::nullopt, false);
    const auto q50 = convertInto(dir / "p.png", SupportedFormat::jpg, out.path(), 0.5, std::nullopt, false);
    EXPECT_EQ(q92.filename(), "p.jpg");
    // A second conversion to the same name gets " (1)" and does not overwrite the first.
    EXPECT_EQ(q50.filename(), "p (1).jpg");
    // The peer's %Q reports the JPEG quality, so 0.92 must come out as 92.
    EXPECT_EQ(peer("identify -format %Q " + shellQuote(q92.string())), "92");
    EXPECT_EQ(peer("identify -format %Q " + shellQuote(q50.string())), "50");
    if (!imaging::canEncode(types::heic)) {
        // Debian's libheif carries its HEVC encoder: only a system without libheif excuses this.
        void* heif = ::dlopen("libheif.so.1", RTLD_LAZY);
        // Missing HEIC encoding is excused only when the library cannot be loaded at all; if it
        // loads, the test fails.
        if (!heif) GTEST_SKIP() << "libheif is not installed";
        ::dlclose(heif);
        FAIL() << "libheif is installed, yet HEIC does not encode";
    }
    // 0.92 and 0.85 give the same file; 0.5 another.
    const auto h92 = convertInto(dir / "p.png", SupportedFormat::heic, out.path(), 0.92, std::nullopt, false);
    const auto h85 = convertInto(dir / "p.png", SupportedFormat::heic, out.path(), 0.85, std::nullopt, false);
    const auto h50 = convertInto(dir / "p.png", SupportedFormat::heic, out.path(), 0.5, std::nullopt, false);
    // Identical bytes show that 0.92 was lowered to 0.85 before encoding.
    EXPECT_EQ(readFile(h92), readFile(h85));
    EXPECT_NE(readFile(h92), readFile(h50));
    EXPECT_EQ(peer("identify -format '%w×%h' " + shellQuote(h92.string())), "64×48");
}

TEST(ImageConvert, PhonePhotoComesOutUprightEverywhere) {
    TempDir dir, out;
    const auto photo = phonePhoto(dir);
    // JPEG to JPEG keeps the orientation tag and the stored pixels: peers show it upright.
    const auto kept = convertInto(photo, SupportedFormat::jpeg, out.path(), 0.92, std::nullopt, false);
    // RightTop is how the peer names orientation 6.
    EXPECT_EQ(peer("identify -format '%[orientation]' " + shellQuote(kept.string())), "RightTop");
    // Every way that loses the tag turns the pixels: BMP, a resize, stripping, PNG.
    struct Way {
        SupportedFormat target;
        std::optional<int> maxEdge;
        bool strip;
    };
    for (Way way : {Way{SupportedFormat::bmp, std::nullopt, false}, Way{SupportedFormat::jpeg, 30, false},
                    Way{SupportedFormat::jpeg, std::nullopt, true}, Way{SupportedFormat::png, std::nullopt, false},
                    Way{SupportedFormat::ico, std::nullopt, false}}) {
        SCOPED_TRACE(way.target.displayName());
        const auto file = convertInto(photo, way.target, out.path(), 0.92, way.maxEdge, way.strip);
        auto image = decode(file);
        const std::string orientation = peer("identify -format '%[orientation]' " + shellQuote(file.string() + "[0]"));
        // Undefined is accepted for targets that carry no orientation tag at all.
        EXPECT_TRUE(orientation == "TopLeft" || orientation == "Undefined") << orientation;
        if (way.target == SupportedFormat::ico) continue;  // squeezed square
        // Stored 40×20 red|blue, turned clockwise: 20×40 (or 15×30), red on top.
        EXPECT_LT(image.width, image.height);
        // Row 2 and row height − 3 are sampled at the middle column, four bytes per pixel.
        EXPECT_TRUE(isRed(image.row(2) + (image.width / 2) * 4));
        EXPECT_TRUE(isBlue(image.row(image.height - 3) + (image.width / 2) * 4));
    }
}

TEST(ImageConvert, MetadataIsCopiedOrStripped) {
    TempDir dir, out;
    const auto photo = phonePhoto(dir);
    // Searches the peer's verbose dump for the GPSLatitudeRef entry that exifWithOrientation
    // wrote.
    auto gpsOf = [](const std::filesystem::path& f) { return peer("identify -verbose " + shellQuote(f.string())).find("GPSLatitudeRef") != std::string::npos; };
    EXPECT_TRUE(gpsOf(photo));
    const auto kept = convertInto(photo, SupportedFormat::tiff, out.path(), 0.92, std::nullopt, false);
    auto keptSource = imaging::ImageSource::open(kept);
    // The TIFF is read back through this program's own image source, which must still find GPS and
    // XMP.
    EXPECT_TRUE(keptSource->properties().hasGPS);
    EXPECT_FALSE(keptSource->properties().metadata.xmp.empty());
    const auto resized = convertInto(photo, SupportedFormat::jpeg, out.path(), 0.92, 10, false);
    EXPECT_TRUE(gpsOf(resized));  // descriptive metadata survives a resize
    const auto stripped = convertInto(photo, SupportedFormat::jpeg, out.path(), 0.92, std::nullopt, true);
    EXPECT_FALSE(gpsOf(stripped));
    auto strippedSource = imaging::ImageSource::open(stripped);
    EXPECT_TRUE(strippedSource->properties().metadata.xmp.empty());
    // Stripping clears both the EXIF and the XMP, not only the GPS entry.
    EXPECT_TRUE(strippedSource->properties().metadata.exif.empty());
}

TEST(ImageConvert, MaxEdgeShrinksButNeverEnlarges) {
    TempDir dir, out;
    imaging::writeImageFile(dir / "w.png", {markedPicture(300, 200)}, types::png);
    auto size = [&](std::optional<int> edge) {
        const auto f = convertInto(dir / "w.png", SupportedFormat::png, out.path(), 0.92, edge, false);
        return peer("identify -format '%w×%h' " + shellQuote(f.string()));
    };
    // The longest edge is 300: edges of 300 or more leave it alone, and 100 gives a height of 200
    // × 100 / 300 = 66.67, rounded to 67.
    EXPECT_EQ(size(400), "300×200");
    EXPECT_EQ(size(300), "300×200");
    EXPECT_EQ(size(150), "150×100");
    EXPECT_EQ(size(100), "100×67");
    // Zero and negative edges mean no resize.
    EXPECT_EQ(size(0), "300×200");
    EXPECT_EQ(size(-5), "300×200");
}

TEST(ImageConvert, ResizeRoundsHalvesAwayFromZero) {
    // 2000 × 1000 / 3000 = 666.67 rounds to 667.
    EXPECT_EQ(ImageConverter::resizeImage(imaging::RgbaImage(3000, 2000), 1000)->height, 667);
    // A 3 × 2 picture to edge 1 gives a height of 2 / 3 = 0.67, rounded to 1.
    auto tiny = ImageConverter::resizeImage(imaging::RgbaImage(3, 2), 1);
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->width, 1);
    EXPECT_EQ(tiny->height, 1);
    // A 5 × 1 picture to edge 2 gives a height of 0.4, rounded to 0, so no image is returned; an
    // empty picture gives none either.
    EXPECT_FALSE(ImageConverter::resizeImage(imaging::RgbaImage(5, 1), 2));
    EXPECT_FALSE(ImageConverter::resizeImage(imaging::RgbaImage(), 2));
}

TEST(ImageConvert, FailuresSayWhatHappenedAndReserveNothingEarly) {
    TempDir dir, out;
    // Truncated JPEG: refused before a name is reserved.
    auto bytes = imaging::encodeImage(markedPicture(64, 64), types::jpeg);
    // Dropping the last byte removes the D9 of the closing FF D9 marker.
    bytes.pop_back();
    writeFile(dir / "photo.jpg", bytes);
    try {
        convertInto(dir / "photo.jpg", SupportedFormat::png, out.path(), 0.92, std::nullopt, false);
        FAIL();
    } catch (const ConversionError& e) {
        EXPECT_EQ(e.kind(), ConversionError::Kind::corruptFile);
        EXPECT_STREQ(e.what(), "File appears corrupt: photo.jpg is truncated — the file is missing its ending, so only part of the image is present.");
    }
    bytes.push_back(0xD9);
    writeFile(dir / "photo.jpg", bytes);
    // Restoring D9 completes the file, and the output is photo.png, so the failed attempt held no
    // name.
    EXPECT_EQ(convertInto(dir / "photo.jpg", SupportedFormat::png, out.path(), 0.92, std::nullopt, false).filename(),
              "photo.png");

    // Not an image at all, or nothing: the log says what failed in this program's words.
    writeFile(dir / "notes.png", std::string("plain words, no pixels"));
    writeFile(dir / "empty.png", std::string());
    for (const std::string name : {"notes.png", "empty.png"}) {
        try {
            convertInto(dir / name, SupportedFormat::jpeg, out.path(), 0.92, std::nullopt, false);
            FAIL();
        } catch (const ConversionError& e) {
            EXPECT_EQ(e.kind(), ConversionError::Kind::failedToLoadFile);
        }
        // Each failure leaves a log entry whose detail is the source file name.
        const auto last = ConversionLogger::shared().entries().back();
        EXPECT_EQ(last.message, "Could not read the image");
        EXPECT_EQ(last.detail, name);
    }
    // A damaged body behind a good signature.
    std::vector<uint8_t> damaged = imaging::encodeImage(markedPicture(16, 16), types::png);
    // Bytes from 40 up to the last 12 are overwritten, so the signature, the header chunk and the
    // final 12-byte chunk survive while the image data is destroyed.
    for (size_t i = 40; i < damaged.size() - 12; ++i) damaged[i] = 0x55;
    writeFile(dir / "damaged.png", damaged);
    try {
        convertInto(dir / "damaged.png", SupportedFormat::jpeg, out.path(), 0.92, std::nullopt, false);
        FAIL();
    } catch (const ConversionError& e) {
        EXPECT_STREQ(e.what(), "File appears corrupt: Could not decode image data");
    }
    // Damaged inside whole chunks: 4,000 bytes changed a third of the way in, or only the check of
    // the pixel data failing. The decoder's error refuses them as Pillow and ImageMagick do, where
    // blank rows used to pass for the picture; a failed check of an ancillary chunk still reads.
    ASSERT_TRUE(peerInstalled("convert"));
    ASSERT_TRUE(pythonModuleInstalled("PIL"));
    // A fixed seed makes the plasma picture the same on every run.
    ASSERT_EQ(run("convert -seed 7 -size 640x480 plasma:fractal " + shellQuote((dir / "plasma.png").string())).status, 0);
    // The script walks the chunk list (length, type, data, CRC) and writes three damaged copies:
    // 4,000 seeded random bytes a third of the way in, and one bit flipped in the first byte of
    // the IDAT or tEXt CRC. It prints whether Pillow and the peer's convert read each copy.
    const std::string verdicts = pythonOutput(
        "import random, struct, subprocess, sys, zlib\n"
        "from PIL import Image\n"
        "folder = sys.argv[1]\n"
        "png = open(folder + '/plasma.png', 'rb').read()\n"
        "chunks, at = [], 8\n"
        "while at < len(png):\n"
        "    length = struct.unpack('>I', png[at:at + 4])[0]\n"
        "    chunks.append((png[at + 4:at + 8], at + 8 + length))\n"
        "    at += 12 + length\n"
        "def failedCheck(kind):\n"
        "    end = next(end for name, end in chunks if name == kind)\n"
        "    return png[:end] + bytes([png[end] ^ 1]) + png[end + 1:]\n"
        "random.seed(3)\n"
        "third = len(png) // 3\n"
        "files = {'middle.png': png[:third] + bytes(random.randrange(256) for _ in range(4000)) + png[third + 4000:],\n"
        "         'pixelcheck.png': failedCheck(b'IDAT'), 'textcheck.png': failedCheck(b'tEXt')}\n"
        "for name, data in files.items():\n"
        "    open(folder + '/' + name, 'wb').write(data)\n"
        "    try:\n"
        "        Image.open(folder + '/' + name).load()\n"
        "        pillow = 'read'\n"
        "    except Exception:\n"
        "        pillow = 'refused'\n"
        "    magick = subprocess.run(['convert', folder + '/' + name, 'ppm:-'], capture_output=True).returncode\n"
        "    print(name, pillow, 'read' if magick == 0 else 'refused')\n",
        dir.path());
    // Pillow leaves the check of pixel data alone; libpng, ImageMagick's reader, does not.
    EXPECT_EQ(verdicts, "middle.png refused refused\npixelcheck.png read refused\ntextcheck.png read read\n");
    // Whatever both peers refuse must be refused here too, with the decode message, for a lossy
    // and a lossless target.
    for (const char* name : {"middle.png", "pixelcheck.png"})
        for (SupportedFormat target : {SupportedFormat::jpeg, SupportedFormat::tiff}) {
            SCOPED_TRACE(std::string(name) + " " + target.displayName());
            // A fresh folder for each case lets the emptiness check see only this attempt.
            TempDir refused;
            try {
                convertInto(dir / name, target, refused.path(), 0.92, std::nullopt, false);
                ADD_FAILURE() << "converted";
            } catch (const ConversionError& e) {
                EXPECT_STREQ(e.what(), "File appears corrupt: Could not decode image data");
            }
            EXPECT_TRUE(std::filesystem::is_empty(refused.path()));
        }
    // A failed CRC on the text chunk does not stop the full 640-pixel picture from converting.
    EXPECT_EQ(decode(convertInto(dir / "textcheck.png", SupportedFormat::png, out.path(), 0.92, std::nullopt, false)).width, 640);
    // Missing file.
    EXPECT_THROW(convertInto(dir / "absent.png", SupportedFormat::jpeg, out.path(), 0.92, std::nullopt, false),
                 ConversionError);
    // JPEG XL cannot be written.
    try {
        // Reuses photo.jpg, repaired earlier, so only the target can cause the refusal.
        convertInto(dir / "photo.jpg", SupportedFormat::jxl, out.path(), 0.92, std::nullopt, false);
        FAIL();
    } catch (const ConversionError& e) {
        EXPECT_EQ(e.kind(), ConversionError::Kind::unsupportedConversion);
        EXPECT_STREQ(e.what(), "Converting Image → JPEG XL is not supported.");
    }
    // AVIF is written by a real AVIF encoder, or refused.
    if (imaging::canEncode(types::avif)) {
        const auto avif = convertInto(dir / "photo.jpg", SupportedFormat::avif, out.path(), 0.8, std::nullopt, false);
        // The reopened file must be recognised as AVIF, not as some other format under an .avif
        // name.
        EXPECT_EQ(imaging::ImageSource::open(avif)->typeIdentifier(), types::avif);
    }
    // SVG and RAW map to no image type to write.
    EXPECT_FALSE(ImageConverter::utTypeForFormat(SupportedFormat::svg));
    EXPECT_FALSE(ImageConverter::utTypeForFormat(SupportedFormat::raw));
    // WebP's own limit on a side is named, whether the picture is decoded whole or streamed,
    // and nothing is written; a reduction that brings it within the limit passes.
    for (const char* type : {types::png, types::jpeg}) {
        // Both source types are tried because the message must be the same whether the picture is
        // decoded whole or streamed.
        SCOPED_TRACE(type);
        const auto wide = dir / (std::string("wide.") + (type == types::png ? "png" : "jpg"));
        imaging::writeImageFile(wide, markedPicture(16384, 2), type);
        TempDir webp;
        try {
            convertInto(wide, SupportedFormat::webp, webp.path(), 0.8, std::nullopt, false);
            ADD_FAILURE() << "a WebP of 16,384 pixels a side was written";
        } catch (const ConversionError& e) {
            // 16,384 is one past WebP's limit of 16,383 pixels a side.
            EXPECT_STREQ(e.what(), "This picture is 16,384 \u00d7 2 pixels; WebP holds at most 16,383 pixels a side.");
        }
        EXPECT_TRUE(std::filesystem::is_empty(webp.path()));
        // A maximum edge of 4,096 shrinks the picture before encoding, so it is written.
        EXPECT_EQ(decode(convertInto(wide, SupportedFormat::webp, webp.path(), 0.8, 4096, false)).width, 4096);
    }
}

TEST(ImageConvert, AnOutputFolderThatTakesNoFilesIsAnOutputFailure) {
    TempDir dir;
    writeFile(dir / "pic.png", imaging::encodeImage(markedPicture(16, 16), types::png));
    // A plain file where the folder should be refuses new files to root as well.
    writeFile(dir / "not-a-folder", std::string("x"));
    for (SupportedFormat target : {SupportedFormat::jpeg, SupportedFormat::png, SupportedFormat::ico}) {
        SCOPED_TRACE(target.displayName());
        try {
            convertInto(dir / "pic.png", target, dir / "not-a-folder", 0.92, std::nullopt, false);
            FAIL();
        } catch (const ConversionError& e) {
            // Each target must report the output failure kind, not a read or decode error.
            EXPECT_EQ(e.kind(), ConversionError::Kind::failedToCreateOutput) << e.what();
        }
    }
}

TEST(ImageConvert, TruncationCheckReadsTheEndsAndAGifsBlocks) {
    TempDir dir;
    auto check = [&](const std::string& name, const std::vector<uint8_t>& data) {
        writeFile(dir / name, data);
        // pictureTruncation gives a message when the file is judged cut short, and nothing when it
        // is complete, too small to judge or not there at all.
        return pictureTruncation(dir / name);
    };
    std::vector<uint8_t> jpeg(15, 0);
    jpeg[0] = 0xFF, jpeg[1] = 0xD8, jpeg[2] = 0xFF, jpeg[3] = 0xE0;
    // A JPEG opening FF D8 FF E0 and ending FF D9, 17 bytes in all.
    jpeg.push_back(0xFF), jpeg.push_back(0xD9);
    EXPECT_FALSE(check("photo.jpg", jpeg));  // 17 bytes, complete
    jpeg.pop_back();
    EXPECT_EQ(check("photo.jpg", jpeg), std::nullopt);  // 16 bytes: not judged
    // This is back to 17 bytes, but it ends FF 00, not the end marker.
    jpeg.push_back(0x00);
    EXPECT_EQ(*check("photo.jpg", jpeg), "photo.jpg is truncated — the file is missing its ending, so only part of the image is present.");

    auto png = imaging::encodeImage(markedPicture(4, 4), types::png);
    png[png.size() - 1] ^= 0xFF;  // CRC damage is not looked at
    EXPECT_FALSE(check("a.png", png));
    png.resize(png.size() - 6);  // cut inside IEND
    EXPECT_TRUE(check("a.png", png));

    // A GIF is judged by its blocks: bytes after the trailer are no loss, a trailer alone is no whole.
    const auto gif = imaging::encodeImage(markedPicture(40, 30), types::gif);
    ASSERT_EQ(gif.back(), 0x3B);
    EXPECT_FALSE(check("a.gif", gif));
    auto padded = gif;
    padded.push_back('\n');
    EXPECT_FALSE(check("a.gif", padded));
    padded.insert(padded.end(), 64, 0);
    EXPECT_FALSE(check("a.gif", padded));
    // Without its 0x3B trailer the GIF is reported as cut.
    EXPECT_TRUE(check("a.gif", std::vector<uint8_t>(gif.begin(), gif.end() - 1)));
    auto cut = std::vector<uint8_t>(gif.begin(), gif.begin() + static_cast<std::ptrdiff_t>(gif.size() / 2));
    // Half the blocks and then a trailer byte: the blocks do not reach the trailer, so the file is
    // still cut.
    cut.push_back(0x3B);
    EXPECT_TRUE(check("a.gif", cut));
    auto other = gif;
    // Changing byte 3 gives a signature this check does not treat as GIF, so the missing trailer
    // is not reported.
    other[3] = '9';
    other.pop_back();
    EXPECT_FALSE(check("a.gif", other));
    // A missing file gives no verdict, not an error.
    EXPECT_FALSE(pictureTruncation(dir / "missing.jpg"));
}

TEST(ImageConvert, JpegShrinkOnLoadKeepsTheResizeRule) {
    TempDir dir, out;
    // Odd sizes, where the reduced decode (sides rounded up) and the rule (halves away from
    // zero) differ: the result must have the rule's size, as figured from the stored size.
    struct Case {
        int w, h, edge;
        const char* expected;
    };
    // For 1001 × 667 to 250, 667 × 250 / 1001 = 166.58 gives 167; for 667 × 1001 to 333, 221.89
    // gives 222; for 1600 × 1066 to 200, 133.25 gives 133.
    for (Case c : {Case{1001, 667, 250, "250×167"}, Case{667, 1001, 333, "222×333"}, Case{1200, 800, 1199, "1199×799"},
                   Case{1600, 1066, 200, "200×133"}, Case{999, 999, 125, "125×125"}}) {
        SCOPED_TRACE(c.expected);
        const auto source = dir / ("p" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".jpg");
        imaging::writeImageFile(source, markedPicture(c.w, c.h), types::jpeg);
        const auto file = convertInto(source, SupportedFormat::jpeg, out.path(), 0.92, c.edge, false);
        EXPECT_EQ(peer("identify -format '%w×%h' " + shellQuote(file.string())), c.expected);
        // Matches what a full decode resized by the same rule gives.
        const auto reduced = decode(file);
        const auto whole = ImageConverter::resizeImage(decode(source), c.edge);
        ASSERT_TRUE(whole);
        ASSERT_EQ(reduced.pixels.size(), whole->pixels.size());
        double total = 0;
        for (size_t i = 0; i < reduced.pixels.size(); ++i) total += std::abs(reduced.pixels[i] - whole->pixels[i]);
        // A mean absolute difference under 3 per channel value allows for filtering differences
        // between the reduced decode and the full resize.
        EXPECT_LT(total / reduced.pixels.size(), 3.0);
        // Columns 4 and width − 5 of the middle row check that the picture is not mirrored.
        EXPECT_TRUE(isRed(reduced.row(reduced.height / 2) + 4 * 4));
        EXPECT_TRUE(isBlue(reduced.row(reduced.height / 2) + (reduced.width - 5) * 4));
    }
    // A size the rule refuses keeps the whole picture, not the reduced decode.
    imaging::writeImageFile(dir / "strip.jpg", markedPicture(1000, 8), types::jpeg);
    // Edge 1 would make the height 8 / 1000, rounded to 0, which the rule refuses, so the full
    // picture is written.
    const auto kept = convertInto(dir / "strip.jpg", SupportedFormat::jpeg, out.path(), 0.92, 1, false);
    EXPECT_EQ(peer("identify -format '%w×%h' " + shellQuote(kept.string())), "1000×8");
}

TEST(ImageConvert, JpegDecodesAtTheSmallestScaleThatIsLargeEnough) {
    auto source = imaging::ImageSource::fromData(
        imaging::encodeImage(markedPicture(3000, 2000), types::jpeg), "jpg");
    ASSERT_TRUE(source);
    // 1024 of 3000 needs 3/8 (1125 × 750); 2/8 would be 750 wide.
    const auto image = source->decodeFirstFrameForResize(1024);
    EXPECT_EQ(image.width, 1125);
    EXPECT_EQ(image.height, 750);
    // Properties keep the stored size after a reduced decode.
    EXPECT_EQ(source->properties().pixelWidth, 3000);
    EXPECT_EQ(source->properties().pixelHeight, 2000);
    // A later whole decode is whole again; no reduction where none is asked.
    EXPECT_EQ(source->decodeFirstFrame().width, 3000);
    // 3500 is larger than either side, so the picture is decoded at full scale.
    EXPECT_EQ(source->decodeFirstFrameForResize(3500).width, 3000);
    // For 350, 1/8 gives 3000 / 8 = 375 wide, the smallest eighth not below 350.
    EXPECT_EQ(source->decodeFirstFrameForResize(350).width, 375);
}
