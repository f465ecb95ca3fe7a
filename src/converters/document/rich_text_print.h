#pragma once

#include <cstddef>
#include <filesystem>

#include "core/cancellation.h"

namespace calvoro::DocumentConverter {

// A longer page of rich text is laid out and printed in pieces of about this many bytes, so that
// the renderer holds one piece (printed whole, a 4 MB page takes it 0.7 GB), and few of them:
// each is laid out and printed again.
inline constexpr size_t richTextPieceBytes = 250'000;

// Prints an HTML page of rich text (RTF or DOCX written as HTML, relative references beside it)
// on US Letter pages with the text print's margins, an inch on every side, painted white: the
// page laid out 6.5 inches wide is broken into pages 9 inches high, a line, a table row or a
// picture that does not fit moved whole to the next, and none after the text. A page longer than
// pieceBytes is loaded a piece of its body at a time, each piece set where it lies on its pages,
// so that the renderer holds one piece, not thousands of pages. Nothing is written when it needs
// more than pdfPageLimit pages. A cancelled job stops before the next load.
void printRichTextToPDF(const std::filesystem::path& source, const std::filesystem::path& output,
                        size_t pieceBytes = richTextPieceBytes, const CancellationToken& cancellation = {});

}  // namespace calvoro::DocumentConverter
