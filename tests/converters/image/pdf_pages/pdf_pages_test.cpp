// PDF pages rendered to image files.

#include <gtest/gtest.h>

#include <cstdio>

#include "converters/image/pdf_image_writer.h"
#include "core/conversion_error.h"
#include "core/conversion_logger.h"
#include "converters/image/image_fixtures.h"
#include "support/pdf_objects.h"

using namespace calvoro;
using namespace calvoro::testing;

namespace {

// A one-page PDF of the given size showing a half-transparent picture.
std::filesystem::path pagePDF(const TempDir& dir, const std::string& name, double w, double h) {
    // The file is written into the given directory; a failed write is reported as a test failure,
    // but the path is still returned so later steps fail visibly on it.
    const auto path = dir / name;
    EXPECT_TRUE(writeImagePDF(markedPicture(8, 8, true), w, h, path));
    return path;
}

// Asks ImageMagick's identify for the pixel size of a file, giving text such as "1224×1584". The
// path is shell-quoted so names with spaces work.
std::string size(const std::filesystem::path& file) { return peer("identify -format '%w×%h' " + shellQuote(file.string())); }

// A PDF of empty 20 × 10 point pages, written out by hand.
std::filesystem::path emptyPages(const TempDir& dir, int count) {
    // The catalog and page tree are the first two objects, so the pages are referenced from 3
    // onwards. For a count of 10, the kids are "3 0 R" through "12 0 R".
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
    std::string kids;
    for (int i = 0; i < count; ++i) kids += std::to_string(3 + i) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>");
    // Each page is 20 × 10 points; the numbering test expects 40×20 pixels, the same two pixels
    // per point as the letter page.
    for (int i = 0; i < count; ++i) objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 20 10] >>");
    const std::string pdf = pdfFromObjects(objects);
    const auto path = dir / "pages.pdf";
    writeFile(path, pdf);
    return path;
}

// Looks for an exact match among everything the shared logger holds. Entries from earlier
// conversions in the same process also count unless the logger was cleared first.
bool logged(const std::string& message) {
    for (const auto& e : ConversionLogger::shared().entries())
        if (e.message == message) return true;
    return false;
}

}  // namespace

// A letter page of 612 × 792 points becomes 1224×1584 pixels at two pixels per point. The output
// folder is named from the source's stem and the format's display name.
TEST(PdfPages, LetterPageRendersAtTwiceItsPointsOnWhite) {
    TempDir dir, out;
    const auto pdf = pagePDF(dir, "report.pdf", 612, 792);
    const auto folder = pdfPagesInto(pdf, SupportedFormat::pdfPagePng, out.path(), 0.92);
    EXPECT_EQ(folder.filename(), "report (PNG (per page))");
    EXPECT_EQ(size(folder / "page_001.png"), "1224×1584");
    // The transparent top quarter of the picture shows the white page.
    auto image = decode(folder / "page_001.png");
    ASSERT_EQ(image.width, 1224);
    // Row 20 lies well inside the top quarter (1584 / 4 = 396 rows), and x = 600 is near the
    // middle. Each pixel is 4 bytes, so channel 3 is alpha and must be fully opaque.
    const uint8_t* p = image.row(20) + 600 * 4;
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], 255);
    EXPECT_EQ(p[2], 255);
    EXPECT_EQ(p[3], 255);
    EXPECT_TRUE(logged("Wrote 1 page(s)"));

    // The quality fraction shows up as a percentage: 0.5 is read back by identify as quality 50.
    const auto again = pdfPagesInto(pdf, SupportedFormat::pdfPageJpeg, out.path(), 0.5);
    EXPECT_EQ(again.filename(), "report (JPEG (per page))");
    EXPECT_EQ(peer("identify -format '%m %Q' " + shellQuote((again / "page_001.jpg").string())), "JPEG 50");
    // The first PNG run already took "report (PNG (per page))", so a repeat into the same place
    // gets a " (1)" suffix instead of overwriting it.
    const auto third = pdfPagesInto(pdf, SupportedFormat::pdfPagePng, out.path(), 0.92);
    EXPECT_EQ(third.filename(), "report (PNG (per page)) (1)");
}

TEST(PdfPages, LargePagesAreCappedAt8192PixelsWithAWarning) {
    TempDir dir, out;
    // The log is cleared so the warning check sees only this conversion.
    ConversionLogger::shared().clear();
    const auto big = pdfPagesInto(pagePDF(dir, "big.pdf", 5000, 500), SupportedFormat::pdfPageJpeg, out.path(), 0.8);
    // At two pixels per point, 5000 points would be 10000 pixels, so the scale drops to 8192 /
    // 5000 = 1.6384, logged as "1.64×". The height is 500 × 1.6384 = 819.2, giving 819.
    EXPECT_EQ(size(big / "page_001.jpg"), "8192×819");
    EXPECT_TRUE(logged("Page 1 is very large — rendering at 1.64× to stay within memory limits"));

    ConversionLogger::shared().clear();
    // At 4096 × 2 the width is exactly 8192, which reaches the cap without exceeding it, so the
    // page keeps its full scale and no warning may appear.
    const auto edge = pdfPagesInto(pagePDF(dir, "edge.pdf", 4096, 10), SupportedFormat::pdfPageJpeg, out.path(), 0.8);
    EXPECT_EQ(size(edge / "page_001.jpg"), "8192×20");
    for (const auto& e : ConversionLogger::shared().entries()) EXPECT_EQ(e.message.find("very large"), std::string::npos);

    // A 0.3-point page would be 0.6 pixels across; it still yields a 1×1 image rather than an
    // empty one.
    const auto dot = pdfPagesInto(pagePDF(dir, "dot.pdf", 0.3, 0.3), SupportedFormat::pdfPagePng, out.path(), 0.8);
    EXPECT_EQ(size(dot / "page_001.png"), "1×1");
}

TEST(PdfPages, PagesAreNumberedWithThreeDigits) {
    TempDir dir, out;
    // Ten pages show the zero-padding: the tenth page is page_010, not page_10.
    const auto folder = pdfPagesInto(emptyPages(dir, 10), SupportedFormat::pdfPagePng, out.path(), 0.92);
    EXPECT_EQ(folder.filename(), "pages (PNG (per page))");
    EXPECT_TRUE(std::filesystem::exists(folder / "page_001.png"));
    EXPECT_TRUE(std::filesystem::exists(folder / "page_010.png"));
    EXPECT_EQ(size(folder / "page_010.png"), "40×20");
    EXPECT_TRUE(logged("Wrote 10 page(s)"));
}

TEST(PdfPages, UnreadableSourceCreatesNothing) {
    TempDir dir, out;
    writeFile(dir / "fake.pdf", std::string("not a pdf"));
    try {
        pdfPagesInto(dir / "fake.pdf", SupportedFormat::pdfPagePng, out.path(), 0.92);
        // Reached only if loading the non-PDF did not throw.
        FAIL();
    } catch (const ConversionError& e) {
        EXPECT_EQ(e.kind(), ConversionError::Kind::failedToLoadFile);
    }
    // A failed load must not leave an output folder behind.
    EXPECT_TRUE(std::filesystem::is_empty(out.path()));
}
