#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "support/pdf_objects.h"
#include "support/test_support.h"

namespace calvoro::testing {

// A hand-written PDF, independent of the code under test: each page has a media box,
// an optional rotation, one line of Helvetica text and optionally a red square.
struct FixturePage {
    double width = 612;
    double height = 792;
    int rotate = 0;
    std::string text;
    bool redSquare = false;
    // A glyph drawn before and after the text whose character map gives it no character (a
    // UTF-16 NUL), as producers write it for glyphs without a name.
    bool glyphWithoutCharacter = false;
};

inline std::string fixturePDF(const std::vector<FixturePage>& pages) {
    std::vector<std::string> objects;  // object n+1 at index n
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (size_t i = 0; i < pages.size(); ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const std::string glyphFont = std::to_string(4 + 2 * pages.size());
    const auto stream = [](const std::string& data) {
        return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
    };
    for (size_t i = 0; i < pages.size(); ++i) {
        const auto& p = pages[i];
        char box[128];
        std::snprintf(box, sizeof box, "[0 0 %g %g]", p.width, p.height);
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox " + std::string(box) + " /Rotate " +
                          std::to_string(p.rotate) + " /Resources << /Font << /F1 3 0 R /F2 " + glyphFont +
                          " 0 R >> >> /Contents " + std::to_string(5 + 2 * i) + " 0 R >>");
        std::string content;
        const std::string y = std::to_string(int(p.height) - 100);
        const std::string glyph = p.glyphWithoutCharacter ? "BT /F2 12 Tf 60 " + y + " Td <01> Tj ET\n" : "";
        if (p.redSquare) content += "1 0 0 rg 0 0 50 50 re f\n";
        if (!p.text.empty()) content += glyph + "0 0 0 rg BT /F1 12 Tf 72 " + y + " Td (" + p.text + ") Tj ET\n" + glyph;
        objects.push_back(stream(content));
    }
    // A one-glyph font, a box, whose character map maps it to U+0000.
    objects.push_back("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 500 700] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /box " +
                      std::to_string(5 + 2 * pages.size()) + " 0 R >> /Encoding << /Type /Encoding /Differences [1 /box] >> " +
                      "/FirstChar 1 /LastChar 1 /Widths [500] /Resources << >> /ToUnicode " + std::to_string(6 + 2 * pages.size()) +
                      " 0 R >>");
    objects.push_back(stream("500 0 0 0 500 700 d1 0 0 500 700 re f"));
    objects.push_back(stream("/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Box def "
                             "1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <01> <0000> endbfchar "
                             "endcmap CMapName currentdict /CMap defineresource pop end end"));
    return pdfFromObjects(objects);
}

inline std::filesystem::path writeFixturePDF(const std::filesystem::path& path, const std::vector<FixturePage>& pages) {
    writeFile(path, fixturePDF(pages));
    return path;
}

// The value of one "Name:   value" line of pdfinfo's report, or "" when absent.
inline std::string pdfinfoField(const std::string& report, const std::string& name) {
    const std::string key = "\n" + name + ":";
    const std::string text = "\n" + report;
    const size_t at = text.find(key);
    if (at == std::string::npos) return "";
    size_t start = text.find_first_not_of(' ', at + key.size());
    const size_t end = text.find('\n', start);
    return text.substr(start, end - start);
}

// How many of a PDF's words (pdftotext's word boxes) stand across a line margin points inside the
// top or bottom edge of their page: lines cut by a page break. pdf is quoted for the shell.
inline int wordsAcrossMargins(const std::string& pdf, double margin);

// The same count from a report pdftotext -bbox already gave, for a test that reads its words too.
inline int wordsAcrossMarginsOf(const std::string& report, double margin) {
    // Read by plain search: a PDF of many pages has tens of thousands of word lines.
    const auto number = [](const std::string& line, const char* key) {
        const size_t at = line.find(key);
        return at == std::string::npos ? std::optional<double>() : std::stod(line.substr(at + std::strlen(key)));
    };
    int across = 0;
    double height = 0;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("<page ") != std::string::npos) height = number(line, "height=\"").value_or(height);
        if (line.find("<word ") == std::string::npos) continue;
        const auto top = number(line, "yMin=\""), bottom = number(line, "yMax=\"");
        if (!top || !bottom) continue;
        for (const double edge : {margin, height - margin})
            if (*top < edge - 0.5 && *bottom > edge + 0.5) ++across;
    }
    return across;
}

inline int wordsAcrossMargins(const std::string& pdf, double margin) {
    return wordsAcrossMarginsOf(run("pdftotext -bbox " + pdf + " -").output, margin);
}

// How two PDFs' named destinations (pdfinfo's) differ: empty when each leads to the same page and
// within a point of the same height (the same place printed apart differs in the last digits).
// Both quoted for the shell.
inline std::string destinationsDiffer(const std::string& pdf, const std::string& other) {
    static const std::regex entry(R"re(^\s*(\d+) \[ XYZ\s+-?\d+\s+(-?\d+) .*"(.*)"$)re");
    auto read = [](const std::string& file) {
        std::vector<std::tuple<std::string, std::string, int>> out;
        std::istringstream lines(run("pdfinfo -dests " + file).output);
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            if (std::regex_search(line, m, entry)) out.emplace_back(m[3].str(), m[1].str(), std::stoi(m[2].str()));
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto ours = read(pdf), theirs = read(other);
    if (ours.size() != theirs.size()) return std::to_string(ours.size()) + " against " + std::to_string(theirs.size()) + " destinations";
    for (size_t i = 0; i < ours.size(); ++i) {
        const auto& [name, page, y] = ours[i];
        const auto& [otherName, otherPage, otherY] = theirs[i];
        if (name != otherName || page != otherPage || std::abs(y - otherY) > 1)
            return name + " on page " + page + " at " + std::to_string(y) + " against " + otherName + " on page " + otherPage + " at " +
                   std::to_string(otherY);
    }
    return "";
}

}  // namespace calvoro::testing
