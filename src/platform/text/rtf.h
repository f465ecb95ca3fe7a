#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/text/attributed_string.h"

namespace calvoro::text {

// Reads an RTF document: text, paragraphs, tabs, font sizes, bold, italic, fixed-pitch fonts,
// colours, field results (HYPERLINK fields as links; a button field without a result shows its
// display text), table rows with their merged cells, list items (Word's list levels, counted from
// their start where no marker is given, or a bullet or number hanging from an indent), PNG and
// JPEG pictures, the text of shapes where they stand, and footnotes, which follow the body each
// after its mark. Throws ConversionError::corruptFile for data that is not RTF.
AttributedString readRTF(std::string_view bytes);

// Writes an RTF document (ASCII, non-ASCII characters as \u escapes) with one group per run,
// ruled table rows with their merged cells, list items hanging from their level's indent, and
// pictures.
std::string writeRTF(const AttributedString& text);

// The document writeRTF makes of a plain text (UTF-8, a paragraph a line) in one set of
// attributes, written to `file` paragraph by paragraph: memory follows the text's bytes, not its
// count of lines. Throws std::filesystem::filesystem_error when the file cannot be written.
void writePlainRTF(std::string_view utf8, const Attributes& attributes, const std::filesystem::path& file);

}  // namespace calvoro::text
