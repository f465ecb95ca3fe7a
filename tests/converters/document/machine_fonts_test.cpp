// PDFs the program draws set their text in the families it names, so what this machine's
// fontconfig calls "monospace", "sans-serif" or "serif" changes nothing: the program converts
// under a configuration that maps those names to FreeFont's families, and the PDFs must still
// embed DejaVu and keep the same page count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <QString>

#include "support/test_support.h"

using namespace calvoro::testing;

TEST(MachineFonts, TestsSeeOnlyTheFontsOfThePackagesSetupInstalls) {
    ASSERT_TRUE(peerInstalled("fc-list"));
    const char* conf = std::getenv("FONTCONFIG_FILE");
    ASSERT_TRUE(conf && *conf);
    const auto listed = run("fc-list : file").output;
    const std::vector<std::string> folders{"/usr/share/fonts/truetype/dejavu/", "/usr/share/fonts/opentype/freefont/",
                                           "/usr/share/fonts/opentype/noto/", "/usr/share/fonts/truetype/noto/",
                                           "/usr/share/fonts/opentype/inter/",
                                           "/usr/share/fonts/truetype/material-design-icons-iconfont/"};
    size_t files = 0;
    for (size_t start = 0, end; start < listed.size(); start = end + 1) {
        end = listed.find('\n', start);
        if (end == std::string::npos) end = listed.size();
        const std::string line = listed.substr(start, end - start);
        if (line.empty()) continue;
        ++files;
        EXPECT_TRUE(std::any_of(folders.begin(), folders.end(), [&](const std::string& f) { return line.rfind(f, 0) == 0; }))
            << line;
    }
    EXPECT_GT(files, 0u);
    for (const auto& [generic, family] : {std::pair{"monospace", "DejaVu Sans Mono"}, {"sans-serif", "DejaVu Sans"}, {"serif", "DejaVu Serif"}})
        EXPECT_NE(run(std::string("fc-match ") + generic).output.find(std::string("\"") + family + "\""), std::string::npos) << generic;
}

#ifdef CALVORO_BINARY
namespace {

// The tests' own configuration with every generic name sent to FreeFont first.
std::filesystem::path skewedConfiguration(const TempDir& dir) {
    const char* tests = std::getenv("FONTCONFIG_FILE");
    std::string conf = "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n";
    if (tests && *tests) conf += std::string("<include ignore_missing=\"no\">") + tests + "</include>\n";
    else conf += "<include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n";
    for (const auto& [generic, family] : {std::pair{"monospace", "FreeMono"}, {"sans-serif", "FreeSans"}, {"serif", "FreeSerif"}})
        conf += std::string("<match target=\"pattern\"><test name=\"family\"><string>") + generic +
                "</string></test><edit name=\"family\" mode=\"prepend_first\" binding=\"strong\"><string>" + family +
                "</string></edit></match>\n";
    conf += "</fontconfig>\n";
    writeFile(dir / "skewed.conf", conf);
    return dir / "skewed.conf";
}

struct Converted {
    std::string fonts;  // pdffonts' table
    std::string pages;
    std::string log;    // what the program printed
    std::string text;   // pdftotext's
};

Converted convert(const std::filesystem::path& source, const std::filesystem::path& out, const std::string& environment) {
    std::filesystem::create_directories(out);
    const auto r = run(environment + " QT_QPA_PLATFORM=offscreen " + shellQuote(CALVORO_BINARY) + " --convert " +
                       shellQuote(source.string()) + " pdf " + shellQuote(out.string()));
    EXPECT_EQ(r.status, 0) << r.output;
    const auto pdf = out / (source.stem().string() + ".pdf");
    const auto info = run("pdfinfo " + shellQuote(pdf.string())).output;
    const auto at = info.find("Pages:");
    return {run("pdffonts " + shellQuote(pdf.string())).output,
            at == std::string::npos ? "" : info.substr(at, info.find('\n', at) - at), r.output,
            run("pdftotext " + shellQuote(pdf.string()) + " -").output};
}

// A line of each script the printers carry fallbacks for, and a character of a private-use plane
// that no font has.
const std::vector<std::string> scriptSamples{
    "Hangul \xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4",                 // 한국어
    "Kana \xE3\x81\xB2\xE3\x82\x89 \xE3\x82\xAB\xE3\x82\xBF",  // ひら カタ
    "Han \xE6\xBC\xA2\xE5\xAD\x97\xE9\xA3\x9E",                     // 漢字飞, the last sharing its glyph with a radical
    "ExtB \xF0\xA1\x9A\xB4\xF0\xAA\x8E\x8C",                      // U+216B4 U+2A38C
    "Arabic \xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A",                     // عربي
    "Hebrew \xD7\xA2\xD7\x91\xD7\xA8\xD7\x99\xD7\xAA",            // עברית
    "Devanagari \xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D\xE0\xA4\xA6\xE0\xA5\x80",  // हिन्दी
    "Thai \xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2",   // ภาษา
    "Private \xF3\xB0\x80\x80 end",                                   // U+F0000
};

}  // namespace

TEST(MachineFonts, GenericNamesMappedElsewhereChangeNoPDF) {
    ASSERT_TRUE(peerInstalled("pdffonts"));
    ASSERT_TRUE(peerInstalled("pdfinfo"));
    ASSERT_TRUE(peerInstalled("fc-match"));
    TempDir dir;
    const auto skewed = skewedConfiguration(dir);
    // The configuration does what it says, or the test proves nothing.
    ASSERT_NE(run("FONTCONFIG_FILE=" + shellQuote(skewed.string()) + " fc-match monospace").output.find("FreeMono"),
              std::string::npos);
    const std::string skew = "FONTCONFIG_FILE=" + shellQuote(skewed.string());

    std::string text;
    for (int i = 1; i <= 200; ++i) text += "line " + std::to_string(i) + "\n";
    writeFile(dir / "notes.txt", text);
    const auto plain = convert(dir / "notes.txt", dir / "plain", "");
    const auto moved = convert(dir / "notes.txt", dir / "moved", skew);
    EXPECT_NE(moved.fonts.find("DejaVuSansMono"), std::string::npos) << moved.fonts;
    EXPECT_EQ(moved.fonts.find("Free"), std::string::npos) << moved.fonts;
    EXPECT_EQ(moved.pages, plain.pages);

    writeFile(dir / "page.html", std::string("<!DOCTYPE html><html><body><p style=\"font-family:monospace\">code</p>"
                                             "<p style=\"font-family:sans-serif\">prose</p><p>plain</p></body></html>"));
    const auto web = convert(dir / "page.html", dir / "web", skew);
    EXPECT_NE(web.fonts.find("DejaVuSansMono"), std::string::npos) << web.fonts;
    EXPECT_NE(web.fonts.find("DejaVuSans"), std::string::npos) << web.fonts;
    EXPECT_EQ(web.fonts.find("Free"), std::string::npos) << web.fonts;
}

// Hangul, kana, Han (extension B too), Arabic, Hebrew, Devanagari and Thai print in the families
// the printers name, from the packages setup installs, however this machine maps generic names;
// a character no font has is named in the log, never dropped unsaid.
TEST(MachineFonts, EveryScriptPrintsInTheFamiliesTheProgramNames) {
    ASSERT_TRUE(peerInstalled("pdffonts"));
    ASSERT_TRUE(peerInstalled("pdftotext"));
    TempDir dir;
    const std::string skew = "FONTCONFIG_FILE=" + shellQuote(skewedConfiguration(dir).string());
    std::string text, html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>", csv = "script,sample\n";
    // Rich text with a table goes to the web printer, as a page does.
    std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Times;}}\\f0\\trowd\\cellx4000\\intbl cell\\cell\\row\\pard ";
    for (const auto& line : scriptSamples) {
        text += line + "\n";
        html += "<p>" + line + "</p>";
        csv += line.substr(0, line.find(' ')) + "," + line.substr(line.find(' ') + 1) + "\n";
        const std::u16string units = QString::fromStdString(line).toStdU16String();
        for (char16_t u : units) rtf += u < 0x80 ? std::string(1, static_cast<char>(u)) : "\\u" + std::to_string(static_cast<int16_t>(u)) + "?";
        rtf += "\\par\n";
    }
    writeFile(dir / "scripts.txt", text);
    writeFile(dir / "page.html", html + "</body></html>");
    writeFile(dir / "table.csv", csv);
    writeFile(dir / "rich.rtf", rtf + "}");
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected{
        {"scripts.txt", {"DejaVuSansMono", "NotoSansMonoCJKjp", "NotoSansHebrew", "NotoSansDevanagari", "NotoSansThai"}},
        {"page.html", {"DejaVuSerif", "NotoNaskhArabic", "NotoSerifHebrew", "NotoSerifDevanagari", "NotoSerifThai"}},
        {"table.csv", {"DejaVuSans", "NotoSansDevanagari", "NotoSansThai"}},
        // Its runs name a family this machine lacks: their Latin stays in the program's own.
        {"rich.rtf", {"DejaVuSans", "NotoSansDevanagari", "NotoSansThai"}},
    };
    for (const auto& [name, families] : expected) {
        const auto printed = convert(dir / name, dir / ("out-" + name), skew);
        for (const auto& family : families) EXPECT_NE(printed.fonts.find(family), std::string::npos) << name << "\n" << printed.fonts;
        EXPECT_EQ(printed.fonts.find("Free"), std::string::npos) << name << "\n" << printed.fonts;
        // Each character drawn reads back as itself, extension B, the shared glyph and a conjunct too.
        for (const char* word : {"\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4", "\xE3\x81\xB2\xE3\x82\x89",
                                 "\xE6\xBC\xA2\xE5\xAD\x97\xE9\xA3\x9E", "\xF0\xA1\x9A\xB4\xF0\xAA\x8E\x8C",
                                 "\xD7\xA2\xD7\x91\xD7\xA8\xD7\x99\xD7\xAA", "\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2",
                                 "\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D\xE0\xA4\xA6\xE0\xA5\x80"})
            EXPECT_NE(printed.text.find(word), std::string::npos) << name << ": " << word << "\n" << printed.text;
        EXPECT_NE(printed.log.find("No installed font has U+F0000"), std::string::npos) << name << "\n" << printed.log;
        EXPECT_EQ(printed.log.find("U+216B4"), std::string::npos) << name << "\n" << printed.log;
    }
}
#endif
