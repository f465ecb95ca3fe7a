/*
 * Picks the routine for one conversion from the source and target formats and hands it, with the
 * paths, to runOperation. route returns an Operation called with a source path and an output path.
 * A pair without a route, including a format to itself other than EPUB, gives an empty Operation.
 * Routines that take cancellation get the token captured by value in their lambda.
 */
#include "converters/document/document_converter.h"

#include <unistd.h>

#include <functional>

#include "converters/document/pages/document_files.h"
#include "core/conversion_error.h"
#include "core/conversion_logger.h"
#include "core/output_name_registry.h"
#include "core/text_util.h"

namespace calvoro::DocumentConverter {

namespace fs = std::filesystem;

namespace {

// Text results go out through files::writeNew, as a new file at the output path.
void writeText(const Path& output, const std::string& text) { files::writeNew(output, text); }

// The route table: one operation per (source, target) pair; nothing for a pair without a route.
Operation route(SupportedFormat source, SupportedFormat target, const CancellationToken& cancellation) {
    using F = SupportedFormat;
    // EPUB is tested before the switch, so any source, EPUB included, goes to anyToEPUB with its
    // own format passed along.
    if (target == F::epub) return [source](const Path& s, const Path& o) { anyToEPUB(s, source, o); };
    switch (target) {
        case F::pdf:
            switch (source) {
                // The token is copied into the lambda, so the operation still holds it after route
                // returns.
                case F::rtf: return [cancellation](const Path& s, const Path& o) { rtfToPDF(s, o, cancellation); };
                case F::txt: return [](const Path& s, const Path& o) { textToPDF(s, o); };
                // Markdown goes to PDF by the same route as plain text, through textToPDF.
                case F::markdown: return [](const Path& s, const Path& o) { textToPDF(s, o); };
                case F::html: return [cancellation](const Path& s, const Path& o) {
                    HTMLRenderOptions options;
                    options.cancellation = cancellation;
                    renderHTMLToPDF(s, o, options);
                };
                case F::docx: return [cancellation](const Path& s, const Path& o) { docxToPDF(s, o, cancellation); };
                default: return {};
            }
        case F::rtf:
            switch (source) {
                case F::pdf: return pdfToRTF;
                case F::txt: return textToRTF;
                case F::html: return htmlToRTF;
                case F::markdown: return markdownToRTF;
                // DOCX reaches RTF through convertDocumentType from Office Open XML; the
                // DOCX-to-HTML route and the RTF-to-DOCX route use the same call with other types.
                case F::docx: return [](const Path& s, const Path& o) { convertDocumentType(s, o, DocumentType::officeOpenXML, DocumentType::rtf); };
                default: return {};
            }
        case F::txt:
            switch (source) {
                // The PDF's text is extracted into one string and then written out in one go.
                case F::pdf: return [](const Path& s, const Path& o) { writeText(o, extractPDFText(s)); };
                case F::rtf: return [](const Path& s, const Path& o) { richTextToText(s, o, DocumentType::rtf); };
                case F::html: return htmlToText;
                case F::markdown: return [](const Path& s, const Path& o) { writeText(o, readTextFile(s)); };
                case F::docx: return [](const Path& s, const Path& o) { richTextToText(s, o, DocumentType::officeOpenXML); };
                default: return {};
            }
        case F::html:
            switch (source) {
                case F::pdf: return pdfToHTML;
                case F::rtf: return rtfToHTML;
                case F::txt: return textToHTML;
                case F::markdown: return markdownToHTML;
                case F::docx: return [](const Path& s, const Path& o) { convertDocumentType(s, o, DocumentType::officeOpenXML, DocumentType::html); };
                default: return {};
            }
        case F::markdown:
            switch (source) {
                case F::pdf: return pdfToMarkdown;
                case F::rtf: return [](const Path& s, const Path& o) { richTextToMarkdown(s, o, DocumentType::rtf); };
                // Read as every other target reads text, so that Latin-1 and UTF-16 files become UTF-8.
                case F::txt: return [](const Path& s, const Path& o) { writeText(o, readTextFile(s)); };
                case F::html: return htmlToMarkdown;
                case F::docx: return [](const Path& s, const Path& o) { richTextToMarkdown(s, o, DocumentType::officeOpenXML); };
                default: return {};
            }
        case F::docx:
            switch (source) {
                case F::pdf: return pdfToDOCX;
                case F::rtf: return [](const Path& s, const Path& o) { convertDocumentType(s, o, DocumentType::rtf, DocumentType::officeOpenXML); };
                case F::txt: return plainTextToDOCX;
                case F::html: return htmlToDOCX;
                // Markdown reaches DOCX the same way plain text does.
                case F::markdown: return plainTextToDOCX;
                default: return {};
            }
        // A target outside these cases has no route.
        default: return {};
    }
}

}  // namespace

Path convert(const Path& source, SupportedFormat sourceFormat, SupportedFormat target, const Path& output,
             const CancellationToken& cancellation) {
    // route runs first and may give an empty Operation, which runOperation receives as it is.
    return runOperation(source, sourceFormat, target, output, route(sourceFormat, target, cancellation));
}

}  // namespace calvoro::DocumentConverter
