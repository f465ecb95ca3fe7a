// The PDF, ICO, ICNS and SVG writers.

#include <gtest/gtest.h>

#include "converters/image/pdf_image_writer.h"
#include "core/text_util.h"
#include "image_fixtures.h"

using namespace calvoro;
using namespace calvoro::testing;
namespace types = calvoro::imaging::types;

namespace {
// Writes markedPicture at the given size as a PNG whose name carries only the size, so a second
// call with the same size in the same directory writes over the first.
std::filesystem::path source(const TempDir& dir, int w, int h, bool alpha = false) {
    const auto path = dir / ("src" + std::to_string(w) + "x" + std::to_string(h) + ".png");
    imaging::writeImageFile(path, {markedPicture(w, h, alpha)}, types::png);
    return path;
}
// Takes the text pdfinfo prints between "Page size:" (10 characters, hence the offsets) and "
// pts", trimmed, for example "2000 x 1500"; when the label is missing the whole output is returned
// so that a failing comparison shows what pdfinfo said.
std::string pageSize(const std::filesystem::path& pdf) {
    auto out = peer("pdfinfo " + shellQuote(pdf.string()));
    auto at = out.find("Page size:");
    if (at == std::string::npos) return out;
    auto end = out.find(" pts", at);
    return std::string(trimWhitespace(out.substr(at + 10, end - at - 10)));
}
}  // namespace

// The longer edge is capped at 2000 points and the other edge scales by the same factor. 4000×3000
// halves to 2000×1500. 1000×800 is under the cap and keeps one point per pixel. 3000×1000 scales
// by 2000/3000 to 2000×666.667.
TEST(ImageWriters, PdfPageIsThePixelSizeCappedAt2000Points) {
    TempDir dir, out;
    EXPECT_EQ(pageSize(convertInto(source(dir, 4000, 3000), SupportedFormat::pdf_image, out.path(), 0.92, std::nullopt, false)),
              "2000 x 1500");
    EXPECT_EQ(pageSize(convertInto(source(dir, 1000, 800), SupportedFormat::pdf_image, out.path(), 0.92, std::nullopt, false)),
              "1000 x 800");
    const auto wide = convertInto(source(dir, 3000, 1000), SupportedFormat::pdf_image, out.path(), 0.92, std::nullopt, false);
    EXPECT_EQ(pageSize(wide), "2000 x 666.667");
    // The page shows the picture: red left, blue right, drawn over the whole page.
    ASSERT_EQ(run("pdftoppm -r 7.2 -png " + shellQuote(wide.string()) + " " + shellQuote((out / "page").string())).status, 0);
    // At 7.2 dpi and 72 points to the inch, the 2000-point-wide page renders about 200 pixels wide
    // and 67 high, as page-1.png.
    auto page = decode(out / "page-1.png");
    ASSERT_GT(page.width, 100);
    // On the middle row, ten pixels in from each side: the red channel must be high on the left
    // and the blue channel (offset 2) high on the right.
    EXPECT_GT(page.row(page.height / 2)[10 * 4], 200);
    EXPECT_GT(page.row(page.height / 2)[(page.width - 10) * 4 + 2], 200);
}

TEST(ImageWriters, PdfKeepsTransparencyAsASoftMask) {
    TempDir dir, out;
    // The 40×40 source has a transparent top band, so pdfimages must list an smask image beside
    // the colour image.
    const auto pdf = convertInto(source(dir, 40, 40, true), SupportedFormat::pdf_image, out.path(), 0.92, std::nullopt, false);
    EXPECT_NE(peer("pdfimages -list " + shellQuote(pdf.string())).find("smask"), std::string::npos);
}

TEST(ImageWriters, IcoHoldsFourSquareRenditions) {
    TempDir dir, out;
    // identify lists the entries in the order they are stored, so index [3] below is the 256×256
    // rendition.
    const auto ico = convertInto(source(dir, 300, 100, true), SupportedFormat::ico, out.path(), 0.92, std::nullopt, false);
    EXPECT_EQ(ico.filename(), "src300x100.ico");
    EXPECT_EQ(peer("identify -format '%w×%h,' " + shellQuote(ico.string())), "16×16,32×32,48×48,256×256,");
    // The whole picture fitted as a 256×85 band across the middle: red on the left, blue on the
    // right, transparent above and below it.
    auto r = run("convert " + shellQuote(ico.string() + "[3]") + " " + shellQuote((out / "e.png").string()));
    ASSERT_EQ(r.status, 0);
    // Scaling 300×100 by 256/300 gives a band about 85 rows high, centred at roughly rows 85 to
    // 170. Row 150 lies in its opaque part, with column 2 red and column 253 blue.
    auto e = decode(out / "e.png");
    EXPECT_GT(e.row(150)[2 * 4], 200);
    EXPECT_GT(e.row(150)[253 * 4 + 2], 200);
    // The source's top 25 rows are transparent and scale to about the band's first 21 rows, which
    // include row 100.
    EXPECT_LT(e.row(100)[128 * 4 + 3], 30);  // the picture's own transparent top
    // Rows 20 and 235 lie in the padding above and below the band.
    EXPECT_EQ(e.row(20)[128 * 4 + 3], 0);
    EXPECT_EQ(e.row(235)[128 * 4 + 3], 0);
}

namespace {
// A transparent picture with an opaque disc filling its height (or width), in the middle.
std::filesystem::path discPicture(const TempDir& dir, int w, int h) {
    imaging::RgbaImage image(w, h);
    const double radius = std::min(w, h) / 2.0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Distances are measured from pixel centres (the +0.5). A 400×100 picture gets a disc
            // of radius 50 centred at (200, 50), so it is 100 pixels across.
            const double dx = x + 0.5 - w / 2.0, dy = y + 0.5 - h / 2.0;
            if (dx * dx + dy * dy <= radius * radius) image.row(y)[x * 4] = 255, image.row(y)[x * 4 + 3] = 255;
        }
    const auto path = dir / ("disc" + std::to_string(w) + "x" + std::to_string(h) + ".png");
    imaging::writeImageFile(path, image, types::png);
    return path;
}
// The bounding box of the opaque pixels, as ImageMagick finds it: "WxH+X+Y".
std::string opaqueBox(const std::filesystem::path& png) {
    // The alpha channel becomes a grey image and is cut at 50% into black and white. %@ then
    // prints the trim box of what differs from the background.
    return peer("convert " + shellQuote(png.string()) + " -alpha extract -threshold 50% -format '%@' info:");
}
}  // namespace

TEST(ImageWriters, IconsKeepTheShapeOfPicturesThatAreNotSquare) {
    TempDir dir, out;
    // A wide banner: the disc stays round, a quarter of the icon wide, in its middle.
    const auto ico = convertInto(discPicture(dir, 400, 100), SupportedFormat::ico, out.path(), 0.92, std::nullopt, false);
    // For 400×100 the scale is 256/400 = 0.64, so the 100-pixel disc becomes 64 across, centred at
    // 128: offset 96. At 16 pixels the scale is 0.04, which gives 4 across at offset 6.
    ASSERT_EQ(run("convert " + shellQuote(ico.string() + "[3]") + " " + shellQuote((out / "ico256.png").string())).status, 0);
    EXPECT_EQ(opaqueBox(out / "ico256.png"), "64x64+96+96");
    ASSERT_EQ(run("convert " + shellQuote(ico.string() + "[0]") + " " + shellQuote((out / "ico16.png").string())).status, 0);
    EXPECT_EQ(opaqueBox(out / "ico16.png"), "4x4+6+6");

    // A tall picture in an ICNS: the 1024 entry (an embedded PNG) has the disc as wide as high.
    const auto icns = convertInto(discPicture(dir, 100, 400), SupportedFormat::icns, out.path(), 0.92, std::nullopt, false);
    const auto bytes = readFile(icns);
    // After the 8-byte file header, each entry is a 4-byte type and a 4-byte big-endian length
    // that counts those 8 bytes, so adding the length steps to the next entry until the type is
    // "ic10".
    size_t pos = 8;
    while (pos + 8 <= bytes.size() && std::string(bytes.begin() + pos, bytes.begin() + pos + 4) != "ic10")
        pos += size_t(bytes[pos + 4]) << 24 | size_t(bytes[pos + 5]) << 16 | size_t(bytes[pos + 6]) << 8 | bytes[pos + 7];
    // Fails here when the walk reached the end without meeting ic10.
    ASSERT_LT(pos + 8, bytes.size());
    const size_t len = size_t(bytes[pos + 4]) << 24 | size_t(bytes[pos + 5]) << 16 | size_t(bytes[pos + 6]) << 8 | bytes[pos + 7];
    writeFile(out / "ic10.png", std::vector<uint8_t>(bytes.begin() + pos + 8, bytes.begin() + pos + len));
    // The 100×400 picture scales by 1024/400 = 2.56, so the disc is 256 across at offset (1024 −
    // 256) / 2 = 384.
    EXPECT_EQ(opaqueBox(out / "ic10.png"), "256x256+384+384");

    // A square picture still fills every rendition.
    const auto square = convertInto(discPicture(dir, 100, 100), SupportedFormat::ico, out.path(), 0.92, std::nullopt, false);
    ASSERT_EQ(run("convert " + shellQuote(square.string() + "[3]") + " " + shellQuote((out / "sq256.png").string())).status, 0);
    // The 100×100 disc touches all four edges, so at 256 its box is the whole icon.
    EXPECT_EQ(opaqueBox(out / "sq256.png"), "256x256+0+0");
}

TEST(ImageWriters, IcnsHoldsSevenRenditionsUpTo1024) {
    TempDir dir, out;
    const auto icns = convertInto(source(dir, 20, 20), SupportedFormat::icns, out.path(), 0.92, std::nullopt, false);
    const auto bytes = readFile(icns);
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "icns");
    // The header's big-endian length must equal the size of the whole file.
    EXPECT_EQ((size_t(bytes[4]) << 24 | size_t(bytes[5]) << 16 | size_t(bytes[6]) << 8 | bytes[7]), bytes.size());
    // Walk the entries and let ImageMagick read each embedded PNG.
    std::vector<std::string> seen;
    size_t pos = 8;
    int index = 0;
    while (pos + 8 <= bytes.size()) {
        const size_t len = size_t(bytes[pos + 4]) << 24 | size_t(bytes[pos + 5]) << 16 | size_t(bytes[pos + 6]) << 8 | bytes[pos + 7];
        // An entry shorter than its own 8-byte header would stop pos from moving on, so the walk
        // ends there.
        ASSERT_GE(len, 8u);
        const auto entry = out / ("entry" + std::to_string(index++) + ".png");
        writeFile(entry, std::vector<uint8_t>(bytes.begin() + pos + 8, bytes.begin() + pos + len));
        seen.push_back(std::string(bytes.begin() + pos, bytes.begin() + pos + 4) + ":" +
                       peer("identify -format '%w' " + shellQuote(entry.string())));
        pos += len;
    }
    // The types in stored order, each with the width ImageMagick reads from its payload, doubling
    // from 16 to 1024.
    EXPECT_EQ(seen, (std::vector<std::string>{"icp4:16", "icp5:32", "icp6:64", "ic07:128", "ic08:256", "ic09:512", "ic10:1024"}));
    EXPECT_EQ(decode(icns).width, 1024);
}

TEST(ImageWriters, SvgTextIsExact) {
    TempDir dir, out;
    // With a 2×1 picture everything but the Base64 data can be checked character by character.
    const auto svg = convertInto(source(dir, 2, 1), SupportedFormat::svg, out.path(), 0.92, std::nullopt, false);
    const std::string text = readText(svg);
    const std::string start = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 2 1\" width=\"2\" height=\"1\">\n"
                              "<image href=\"data:image/png;base64,";
    ASSERT_EQ(text.substr(0, start.size()), start);
    const std::string end = "\" x=\"0\" y=\"0\" width=\"2\" height=\"1\" preserveAspectRatio=\"none\"/>\n</svg>";
    // Guards the substr below: the Base64 part between start and end must not be empty.
    ASSERT_GT(text.size(), start.size() + end.size());
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
    // The embedded PNG decodes (via the Base64 tool) to the 2×1 picture.
    const std::string b64 = text.substr(start.size(), text.size() - start.size() - end.size());
    writeFile(out / "b64.txt", b64);
    ASSERT_EQ(run("base64 -d " + shellQuote((out / "b64.txt").string()) + " > " + shellQuote((out / "inner.png").string())).status, 0);
    EXPECT_EQ(peer("identify -format '%w×%h' " + shellQuote((out / "inner.png").string())), "2×1");
    // libvips must also read the SVG itself and report a width of 2.
    ASSERT_TRUE(peerInstalled("vipsheader"));
    EXPECT_EQ(peer("vipsheader -f width " + shellQuote(svg.string())), "2\n");
}
