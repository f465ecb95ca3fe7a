#include <QString>

#include "converters/document/document_converter.h"
#include "converters/document/pages/document_files.h"
#include "converters/document/pages/html_page.h"
#include "converters/document/rich_text_print.h"
#include "core/conversion_error.h"
#include "core/text_util.h"
#include "core/utf8.h"
#include "platform/pdf/pdf_document.h"
#include "platform/qt/main_thread.h"
#include "platform/text/docx.h"
#include "platform/text/unicode/encodings.h"
#include "platform/text/html/html.h"
#include "platform/text/unicode/regex.h"
#include "platform/text/rtf.h"

namespace calvoro::DocumentConverter {

namespace {

std::string writeDocument(const text::AttributedString& string, DocumentType type) {
    switch (type) {
        case DocumentType::rtf: return text::writeRTF(string);
        case DocumentType::officeOpenXML: {
            auto bytes = text::writeDOCX(string);
            return std::string(bytes.begin(), bytes.end());
        }
        case DocumentType::html: return text::writeHTML(string);
    }
    return {};
}

text::Attributes fontOnly(double size) {
    text::Attributes a;
    a.font = text::systemFont(size);
    return a;
}

// A DOCX's document part is read back whole when the output is checked, at about twice its
// size: it is held to what a file read whole may be. Only millions of short lines reach it.
constexpr int64_t maxDOCXDocumentBytes = 1'000'000'000;

// A line of plain text ends at any line end, as every other target reads it; the rich text
// writers break paragraphs at line feeds only. The document is written as its paragraphs are
// made, so that a text of many short lines takes no more memory than its bytes.
void writePlainText(std::string textValue, const Path& output, const text::Attributes& attributes, DocumentType type,
                    const std::string& sourceName) {
    const std::string plain = withLineFeeds(std::move(textValue));
    try {
        if (type == DocumentType::rtf) {
            text::writePlainRTF(plain, attributes, output);
            return;
        }
        try {
            text::writePlainDOCX(plain, attributes, output, maxDOCXDocumentBytes);
        } catch (const ConversionError& e) {
            if (e.kind() != ConversionError::Kind::beyondLimit) throw;
            throw ConversionError::beyondLimit(sourceName + " has too many lines to become a DOCX document: their paragraphs take more than " +
                                               formatByteCount(maxDOCXDocumentBytes) + ".");
        }
    } catch (const std::filesystem::filesystem_error&) {
        throw ConversionError::failedToCreateOutput();
    }
}

// A text made into a styled document is held as its bytes and its decoded copy; beyond this it
// is refused, before it is read.
struct TextDocumentBounds {
    const char* document;
    std::uintmax_t bytes;
};
constexpr TextDocumentBounds rtfBounds{"an RTF document", 100'000'000};
constexpr TextDocumentBounds docxBounds{"a DOCX document", 100'000'000};

std::string readTextForDocument(const Path& source, const TextDocumentBounds& bounds) {
    const std::string name = lastPathComponent(source);
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(source, ec);
    if (!ec && size > bounds.bytes)
        throw ConversionError::beyondLimit(name + " is too large to become " + bounds.document + " (" +
                                           formatByteCount(static_cast<int64_t>(size)) + "): a text of at most " +
                                           formatByteCount(static_cast<int64_t>(bounds.bytes)) + " is made into one.");
    return withLineFeeds(readTextFile(source));
}

bool trimmedIsEmpty(const std::string& s) { return QString::fromStdString(s).trimmed().isEmpty(); }

}  // namespace

void pdfToHTML(const Path& source, const Path& output) {
    auto document = pdf::Document::open(source);
    if (!document) throw ConversionError::failedToLoadFile();
    std::string body;
    bool anyText = false;
    for (int i = 0; i < document->pageCount(); ++i) {
        std::string pageText = document->pageText(i);
        // The test for text looks at what the pages say, not at the markup around it.
        anyText = anyText || !trimmedIsEmpty(pageText);
        body += "<div class=\"page\"><p>" + replacingOccurrences(htmlEscape(pageText), "\n", "<br>") + "</p></div>\n";
    }
    if (!anyText) throw ConversionError::unsuitableSource("PDF contains no extractable text (may be scanned/image-based)");
    files::writeNew(output, page::head + pageTitle(source) + page::pdfTail + body + page::end);
}

void htmlToText(const Path& source, const Path& output) {
    std::string plain;
    qtmain::runOnMain([&] { plain = parseHTML(source).plainText(); });
    files::writeNew(output, plain);
}

void htmlToRTF(const Path& source, const Path& output) {
    std::string bytes;
    qtmain::runOnMain([&] { bytes = text::writeRTF(parseHTML(source)); });
    files::writeBytes(output, bytes);
}

void htmlToDOCX(const Path& source, const Path& output) {
    std::vector<uint8_t> bytes;
    qtmain::runOnMain([&] { bytes = text::writeDOCX(parseHTML(source)); });
    files::writeBytes(output, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void convertDocumentType(const Path& source, const Path& output, DocumentType from, DocumentType to) {
    auto string = readRichText(source, from);
    files::writeBytes(output, writeDocument(string, to));
}

void rtfToHTML(const Path& source, const Path& output) { convertDocumentType(source, output, DocumentType::rtf, DocumentType::html); }

void textToRTF(const Path& source, const Path& output) {
    auto attributes = fontOnly(14);
    attributes.foreground = text::Color{0, 0, 0, 255};
    writePlainText(readTextForDocument(source, rtfBounds), output, attributes, DocumentType::rtf, lastPathComponent(source));
}

void markdownToRTF(const Path& source, const Path& output) {
    writePlainText(readTextForDocument(source, rtfBounds), output, fontOnly(14), DocumentType::rtf, lastPathComponent(source));
}

void pdfToRTF(const Path& source, const Path& output) {
    writePlainText(extractPDFText(source), output, fontOnly(14), DocumentType::rtf, lastPathComponent(source));
}

void plainTextToDOCX(const Path& source, const Path& output) {
    writePlainText(readTextForDocument(source, docxBounds), output, fontOnly(12), DocumentType::officeOpenXML,
                   lastPathComponent(source));
}

void pdfToDOCX(const Path& source, const Path& output) {
    writePlainText(extractPDFText(source), output, fontOnly(12), DocumentType::officeOpenXML, lastPathComponent(source));
}

void richTextToText(const Path& source, const Path& output, DocumentType type) {
    files::writeNew(output, readRichText(source, type).plainText());
}

void richTextToMarkdown(const Path& source, const Path& output, DocumentType type) {
    files::writeNew(output, attributedStringToMarkdown(readRichText(source, type)));
}

namespace {

bool holdsPicturesOrTables(const text::AttributedString& string) {
    for (const text::Run& run : string.runs())
        if (run.attributes.picture) return true;
    return !text::tableSizes(string).empty();
}

// Rich text laid out by the web printer, which draws pictures and ruled tables.
void renderRichTextToPDF(const text::AttributedString& string, const Path& output, const CancellationToken& cancellation) {
    Path temp = files::temporaryFile(output, ".html");
    files::RemoveOnExit cleanup(temp);
    files::writeBytes(temp, text::writeHTML(string));
    printRichTextToPDF(temp, output, richTextPieceBytes, cancellation);
}

}  // namespace

void rtfToPDF(const Path& source, const Path& output, const CancellationToken& cancellation) {
    const auto string = readRichText(source, DocumentType::rtf);
    // A text print cannot hold pictures or tables: such documents are laid out as DOCX's are.
    if (holdsPicturesOrTables(string)) return renderRichTextToPDF(string, output, cancellation);
    std::string plain = string.plainText();
    Path temp = files::temporaryFile(output, ".txt");
    files::writeNew(temp, plain);
    files::RemoveOnExit cleanup(temp);
    textToPDF(temp, output);
}

void docxToPDF(const Path& source, const Path& output, const CancellationToken& cancellation) {
    Path temp = files::temporaryFile(output, ".html");
    files::RemoveOnExit cleanup(temp);
    convertDocumentType(source, temp, DocumentType::officeOpenXML, DocumentType::html);
    std::string html;
    try {
        html = files::readBytes(temp);
    } catch (const ConversionError&) {
    }
    if (!isValidUTF8(html)) html.clear();
    // Only the body counts: the writer's style sheet in the head is not the document's text.
    static const text::Regex head("(?s)<head[^>]*>.*?</head>", true);
    static const text::Regex tag("<[^>]+>");
    if (trimmedIsEmpty(tag.replaceAll(head.replaceAll(html, ""), "")))
        throw ConversionError::unsuitableSource("Document produced no readable text — it may be empty or unsupported");
    printRichTextToPDF(temp, output, richTextPieceBytes, cancellation);
}

}  // namespace calvoro::DocumentConverter
