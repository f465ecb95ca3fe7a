#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "platform/text/attributed_string.h"

namespace calvoro::text {

// Reads a WordprocessingML document (.docx): paragraphs, tabs, breaks, run fonts and sizes with
// the styles they inherit (headings at least the HTML reader's sizes), bold, italic, colours,
// hyperlinks, tables (cells merged across columns or down rows with their spans), numbered
// and bulleted list items with their markers counted from their level's start, and PNG and JPEG
// pictures; the paragraphs of text boxes follow the paragraph that anchors them, and of markup
// alternatives one is read; footnotes and endnotes follow the body, each after its mark. Deleted
// text is left out. Throws ConversionError::corruptFile when the package or its XML is damaged.
// A package that expands past `package` bytes, a part past `part`, or the text of the body and
// its notes together past `part` is refused as soon as that shows, before it is read: its rich
// text would outgrow any memory a conversion may take.
struct DOCXLimits {
    int64_t package = 128'000'000;
    int64_t part = 16'000'000;
};
AttributedString readDOCX(std::span<const uint8_t> bytes, const DOCXLimits& limits = {});

// Writes a .docx package: one paragraph per line, one run per attribute run, ruled tables with
// their merged cells, list items numbered by the package's own list definitions from the numbers
// they show, and pictures in word/media.
std::vector<uint8_t> writeDOCX(const AttributedString& text);

// The package writeDOCX makes of a plain text (UTF-8, a paragraph a line) in one set of
// attributes, written to `file` paragraph by paragraph as it is deflated: memory follows the
// text's bytes, not its count of lines. Throws ConversionError::beyondLimit as soon as the
// document part passes maxDocumentBytes, std::filesystem::filesystem_error when the file cannot
// be written.
void writePlainDOCX(std::string_view utf8, const Attributes& attributes, const std::filesystem::path& file,
                    int64_t maxDocumentBytes);

}  // namespace calvoro::text
