/*
 * Checks pdf::Document against poppler's pdfinfo and pdftotext and against fixed expectations,
 * using PDFs written by hand through pdfFromObjects or the fixture builder rather than by the code
 * under test. The tests cover page counts, sizes with rotation, text extraction including a glyph
 * with no character, rendering onto white or transparency, and refusal of fake files, missing
 * files, looping page trees and page trees that are too deep. Encrypted files are built in memory
 * with qpdf, and PageAssembly::open is checked alongside Document::open for them. The last test
 * opens, reads and renders one file from four threads at once.
 */
#include "platform/pdf/pdf_document.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <thread>

#include "core/conversion_error.h"
#include "platform/pdf/page_assembly.h"
#include "platform/pdf/pdf_fixture.h"

using namespace calvoro;
using namespace calvoro::testing;

TEST(PdfDocument, PagesSizesAndTextAgreeWithPdfinfo) {
    TempDir dir;
    // Three pages: letter size, a 400×300 page rotated 90 degrees, and a 200×100 page with no
    // text.
    auto path = writeFixturePDF(dir / "three.pdf", {{612, 792, 0, "First page", false},
                                                    {400, 300, 90, "Turned page", false},
                                                    {200, 100, 0, "", false}});
    auto doc = pdf::Document::open(path);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->pageCount(), 3);
    EXPECT_DOUBLE_EQ(doc->pageSize(0).width, 612);
    EXPECT_DOUBLE_EQ(doc->pageSize(0).height, 792);
    // The rotation swaps the sides, as a viewer shows it.
    EXPECT_DOUBLE_EQ(doc->pageSize(1).width, 300);
    EXPECT_DOUBLE_EQ(doc->pageSize(1).height, 400);
    EXPECT_NE(doc->pageText(0).find("First page"), std::string::npos);
    EXPECT_NE(doc->pageText(1).find("Turned page"), std::string::npos);
    // A page with no text gives an empty string, and so does index 7, past the last of three
    // pages, instead of throwing.
    EXPECT_EQ(doc->pageText(2), "");
    EXPECT_EQ(doc->pageText(7), "");
    ASSERT_TRUE(peerInstalled("pdfinfo"));
    // -f 2 -l 2 makes pdfinfo print per-page lines for page 2 only, labelled "Page    2 rot" with
    // its padding, which pdfinfoField matches literally.
    auto info = run("pdfinfo -f 2 -l 2 " + shellQuote(path.string()));
    EXPECT_EQ(pdfinfoField(info.output, "Pages"), "3");
    EXPECT_EQ(pdfinfoField(info.output, "Page    2 rot"), "90");
}

TEST(PdfDocument, AGlyphWithoutACharacterGivesNoTextAndTurnsNoneAround) {
    TempDir dir;
    // Fields in order: width, height, rotation, text, red square; both pages also draw the
    // character-less glyph before and after their text.
    FixturePage first{612, 792, 0, "Guitar TAB 0 1 2", false};
    first.glyphWithoutCharacter = true;
    FixturePage second{612, 792, 0, "Second page", false};
    second.glyphWithoutCharacter = true;
    const auto path = writeFixturePDF(dir / "tab.pdf", {first, second});
    auto doc = pdf::Document::open(path);
    ASSERT_TRUE(doc);
    ASSERT_TRUE(peerInstalled("pdftotext"));
    // The words pdftotext reads, ours in the same order, and no mark of a missing character.
    const auto words = [](const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string w; in >> w;) out.push_back(w);
        return out;
    };
    for (int page = 0; page < 2; ++page) {
        const std::string ours = doc->pageText(page);
        // pageText counts pages from zero and pdftotext from one, hence n = page + 1.
        const std::string n = std::to_string(page + 1);
        const auto theirs = run("pdftotext -f " + n + " -l " + n + " " + shellQuote(path.string()) + " -").output;
        EXPECT_EQ(words(ours), words(theirs)) << ours;
        EXPECT_EQ(ours.find("\xEF\xBF\xBE"), std::string::npos) << ours;
    }
    // The extra glyph must add no word at all: page 1 reads exactly as its five words.
    EXPECT_EQ(words(doc->pageText(0)), (std::vector<std::string>{"Guitar", "TAB", "0", "1", "2"}));
}

TEST(PdfDocument, RendersOntoWhiteOrTransparency) {
    TempDir dir;
    // One 100×100 page with the red square drawn from 0,0 to 50,50 in PDF units, whose origin is
    // the bottom left.
    auto path = writeFixturePDF(dir / "square.pdf", {{100, 100, 0, "", true}});
    auto doc = pdf::Document::open(path);
    ASSERT_TRUE(doc);
    for (bool transparent : {false, true}) {
        // Rendering at 200×200 doubles the scale, so the square covers image rows 100 to 199 and
        // columns 0 to 99; pixel (10, 190) lies inside it and pixel (190, 10), top right, is
        // background.
        auto image = doc->render(0, 200, 200, transparent);
        ASSERT_EQ(image.width, 200);
        ASSERT_EQ(image.height, 200);
        // The red square fills the bottom-left quarter; the rest is background.
        const uint8_t* red = image.row(190) + 10 * 4;
        EXPECT_GT(red[0], 240);
        EXPECT_LT(red[1], 15);
        EXPECT_EQ(red[3], 255);
        const uint8_t* empty = image.row(10) + 190 * 4;
        if (transparent) {
            EXPECT_EQ(empty[3], 0);
        } else {
            EXPECT_EQ(empty[0], 255);
            EXPECT_EQ(empty[1], 255);
            EXPECT_EQ(empty[2], 255);
            EXPECT_EQ(empty[3], 255);
        }
    }
    // Page 3 does not exist in this one-page file, and render returns an empty image instead of
    // throwing.
    EXPECT_TRUE(doc->render(3, 10, 10, false).empty());
}

TEST(PdfDocument, RefusesWhatIsNotAPdf) {
    TempDir dir;
    // A PDF header alone is not enough to open; like a missing file, it yields nothing instead of
    // throwing.
    writeFile(dir / "fake.pdf", std::string("%PDF-1.4 this is not really a pdf"));
    EXPECT_FALSE(pdf::Document::open(dir / "fake.pdf"));
    EXPECT_FALSE(pdf::Document::open(dir / "missing.pdf"));

    // A page tree of one page under 900 levels opens; under 1,100, or one whose root is among its
    // own kids, where the engine would stall for good, is refused.
    writeFile(dir / "loop.pdf", pdfFromObjects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [2 0 R 3 0 R] /Count 2 >>",
                                               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"}));
    // Object 2 lists itself among its own kids, so walking the tree would never end.
    EXPECT_FALSE(pdf::Document::open(dir / "loop.pdf"));
    for (const int depth : {900, 1100}) {
        // Object numbers: catalog 1, then page-tree nodes 2 to depth + 1, each naming the next as
        // its only kid, the page at depth + 2, its contents at depth + 3 and the font at depth +
        // 4; for depth 900 the page is object 902.
        std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
        for (int level = 0; level < depth; ++level)
            objects.push_back("<< /Type /Pages /Kids [" + std::to_string(level + 3) + " 0 R] /Count 1 >>");
        const std::string content = "BT /F1 12 Tf 72 700 Td (deep) Tj ET";
        objects.push_back("<< /Type /Page /Parent " + std::to_string(depth + 1) + " 0 R /MediaBox [0 0 612 792] /Contents " +
                          std::to_string(depth + 3) + " 0 R /Resources << /Font << /F1 " + std::to_string(depth + 4) +
                          " 0 R >> >> >>");
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
        objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        const auto path = dir / ("deep" + std::to_string(depth) + ".pdf");
        writeFile(path, pdfFromObjects(objects));
        auto doc = pdf::Document::open(path);
        // The cut lies between the two depths tried: 900 levels must open and read "deep", 1100
        // must be refused.
        if (depth < 1000) {
            ASSERT_TRUE(doc) << depth;
            EXPECT_EQ(doc->pageCount(), 1);
            EXPECT_NE(doc->pageText(0).find("deep"), std::string::npos);
        } else {
            EXPECT_FALSE(doc) << depth;
        }
    }
}

// A one-page PDF saying "sealed", encrypted with the given passwords.
static std::string encryptedPdf(const char* userPassword, const char* ownerPassword) {
    const std::string content = "BT /F1 12 Tf 72 700 Td (sealed) Tj ET";
    const std::string plain = pdfFromObjects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                                              "/Resources << /Font << /F1 5 0 R >> >> >>",
                                              "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
                                              "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
    // qpdf reads the plain file from memory and writes it again with R6 encryption and every
    // permission granted, keeping the output in memory.
    QPDF qpdf;
    qpdf.processMemoryFile("plain.pdf", plain.data(), plain.size());
    QPDFWriter writer(qpdf);
    writer.setOutputMemory();
    writer.setR6EncryptionParameters(userPassword, ownerPassword, true, true, true, true, true, true, qpdf_r3p_full, true);
    writer.write();
    // The unique_ptr takes the buffer from the writer and frees it once its bytes are copied into
    // the returned string.
    const std::unique_ptr<Buffer> bytes(writer.getBuffer());
    return std::string(reinterpret_cast<const char*>(bytes->getBuffer()), bytes->getSize());
}

TEST(PdfDocument, APasswordIsNamedAndAnOwnerPasswordAloneOpens) {
    TempDir dir;
    // Restrictions with no password to open: read as any other.
    writeFile(dir / "owner.pdf", encryptedPdf("", "owner"));
    // An empty user password with only an owner password must open without asking and give its
    // text.
    const auto owned = pdf::Document::open(dir / "owner.pdf");
    ASSERT_TRUE(owned);
    EXPECT_NE(owned->pageText(0).find("sealed"), std::string::npos);
    // A password to open: the file is whole, and the message says why it cannot be read.
    EXPECT_EQ(pdf::PageAssembly::open(dir / "owner.pdf")->pageCount(), 1);
    // A password to open: the file is whole, and the message says why it cannot be read, whether
    // its text and pictures or its pages are wanted.
    writeFile(dir / "locked.pdf", encryptedPdf("peanuts", "owner"));
    // Runs one open and returns the ConversionError message, or "not refused" when nothing was
    // thrown, which then fails the checks below.
    const auto refusal = [](const std::function<void()>& open) {
        try {
            open();
        } catch (const ConversionError& error) {
            return std::string(error.what());
        }
        return std::string("not refused");
    };
    // Both Document::open and PageAssembly::open must name the file and the password, and neither
    // may call the file corrupt.
    for (const std::string& message : {refusal([&] { pdf::Document::open(dir / "locked.pdf"); }),
                                       refusal([&] { pdf::PageAssembly::open(dir / "locked.pdf"); })}) {
        EXPECT_NE(message.find("locked.pdf is protected by a password"), std::string::npos) << message;
        EXPECT_EQ(message.find("corrupt"), std::string::npos) << message;
    }
}

TEST(PdfDocument, UsableFromSeveralThreadsAtOnce) {
    TempDir dir;
    auto path = writeFixturePDF(dir / "a.pdf", {{612, 792, 0, "Shared", true}});
    std::vector<std::thread> threads;
    // good is atomic because four threads increment it at the same time.
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                auto doc = pdf::Document::open(path);
                // Each success needs the open, the text and a render at an odd 61×79 size; 4
                // threads × 5 rounds must give 20.
                if (doc && doc->pageText(0).find("Shared") != std::string::npos && !doc->render(0, 61, 79, false).empty())
                    ++good;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(good, 20);
}
