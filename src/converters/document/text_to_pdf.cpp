/*
 * Reads a text file, lays it out on PDF pages up to pdfPageLimit, writes them to the output, then
 * reports the characters the monospace face cannot show.
 */
#include "converters/document/text_to_pdf.h"

#include "converters/document/document_converter.h"
#include "core/conversion_error.h"
#include "core/text_util.h"
#include "platform/pdf/glyph_coverage.h"
#include "platform/pdf/text_pages.h"

namespace calvoro::DocumentConverter {

void textToPDF(const std::filesystem::path& source, const std::filesystem::path& output) {
    const std::string text = readTextFile(source);
    pdf::TextPages::Setup setup;
    setup.pageLimit = pdfPageLimit;
    const auto pages = pdf::TextPages::layOut(text, setup);
    if (!pages) throw ConversionError::beyondLimit(documentTooLongMessage);
    if (!pages->writePDF(output)) throw ConversionError::failedToCreateOutput();
    // This report comes only after the PDF is written, so a failed write reports nothing.
    pdf::reportCharactersNoFontHas(text, pdf::Face::monospace, lastPathComponent(output));
}

}  // namespace calvoro::DocumentConverter
