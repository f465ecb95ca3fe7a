#include <QString>

#include "converters/document/document_converter.h"
#include "converters/document/pages/document_files.h"
#include "core/conversion_error.h"
#include "core/utf8.h"
#include "platform/pdf/pdf_document.h"
#include "platform/qt/main_thread.h"
#include "platform/text/docx.h"
#include "platform/text/unicode/encodings.h"
#include "platform/text/html/html.h"
#include "platform/text/rtf.h"
#include "platform/web/html_nesting.h"

namespace calvoro::DocumentConverter {

std::string extractPDFText(const Path& path) {
    auto document = pdf::Document::open(path);
    if (!document) throw ConversionError::failedToLoadFile();
    std::string text;
    for (int i = 0; i < document->pageCount(); ++i) {
        text += document->pageText(i);
        text += "\n\n";
    }
    if (QString::fromStdString(text).trimmed().isEmpty())
        throw ConversionError::unsuitableSource("PDF contains no extractable text (may be scanned/image-based)");
    return text;
}

namespace {

// The text document's style rules look up every element's ancestors, so a page is read no deeper
// than browsers nest it: a page of a million unclosed tags would take hours. It holds about a
// kilobyte for each block, so a page of more blocks than it may write is refused before it is read.
text::AttributedString readBoundedHTML(std::string html) {
    const std::string bounded = web::html::boundedNesting(std::move(html));
    if (web::html::blockCount(bounded) > static_cast<size_t>(text::maxHTMLParagraphs))
        throw ConversionError::beyondLimit(text::tooManyParagraphsMessage);
    return text::readHTML(bounded);
}

}  // namespace

text::AttributedString parseHTML(const Path& path) {
    std::string html = readHTMLFile(path);
    text::AttributedString result;
    qtmain::runOnMain([&] { result = readBoundedHTML(std::move(html)); });
    return result;
}

text::AttributedString readRichText(const Path& path, DocumentType type) {
    if (type == DocumentType::html) return readBoundedHTML(readHTMLFile(path));
    // The styled text made of a document takes many times its bytes.
    constexpr std::uintmax_t maxRichTextSourceBytes = 250'000'000;
    std::string bytes = files::readBytes(path, maxRichTextSourceBytes);
    if (type == DocumentType::rtf) return text::readRTF(bytes);
    return text::readDOCX(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace calvoro::DocumentConverter
