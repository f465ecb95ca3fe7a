#include "converters/document/rich_text_print.h"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "converters/document/document_converter.h"
#include "converters/document/page_pieces.h"
#include "converters/document/page_session.h"
#include "core/conversion_error.h"
#include "core/text_util.h"
#include "platform/pdf/glyph_coverage.h"
#include "platform/pdf/page_assembly.h"

namespace calvoro::DocumentConverter {
namespace {

// CSS pixels, 96 an inch: US Letter with the one-inch margins of the text print.
constexpr int pageWidth = 816;
constexpr double pageHeight = 1056;
constexpr double margin = 96;
constexpr double sliceHeight = pageHeight - 2 * margin;
// The page's own style gives the margins at the sides; each slice is set a margin below the
// top of its page. A picture wider than the text between them is shrunk to it, as a word
// processor prints it, rather than the print shrinking every page it shares.
constexpr const char* marginStyle =
    "<style>body{margin:0 96px !important;padding:0 !important}img{max-width:100% !important;height:auto !important}</style>";
constexpr const char* paragraphTooLongMessage = "This document has a paragraph or table too long to convert to PDF.";

// Sets count of a print's pages, from page from (from 0), on Letter pages after the document's own.
void appendPages(pdf::PageAssembly& document, const pdf::PageAssembly& printed, int from, int count) {
    for (int i = from; i < printed.pageCount() && i < from + count; ++i) {
        const int at = document.pageCount();
        document.insertPage(printed, i, at);
        document.scalePage(at, 1, pageWidth * 0.75, pageHeight * 0.75, margin * 0.75);
        // The margins are no part of the print: they are painted here.
        document.paintWhiteBehind(at);
    }
    document.carryNamedDestinations(printed, from, count, session::ownNamePrefix);
}

void loadPage(session::Session& session, const std::string& html, const std::filesystem::path& source,
              const CancellationToken& cancellation) {
    cancellation.throwIfCancelled();
    auto loaded = session::load(session, html, std::filesystem::absolute(source).parent_path(), false,
                                PageLoadWaiter::defaultTimeout);
    session::await(loaded, PageLoadWaiter::defaultTimeout + 60, cancellation);
}

void printWhole(session::Session& session, const std::string& page, const std::filesystem::path& source,
                pdf::PageAssembly& document, const CancellationToken& cancellation) {
    loadPage(session, session::withFlowEnd(page), source, cancellation);
    // The print holds at least the page's height in pages.
    const double height = session::evaluateNumber(session, session::measureScript()).value_or(sliceHeight);
    if (std::isfinite(height) && height / sliceHeight > pdfPageLimit) throw ConversionError::beyondLimit(documentTooLongMessage);
    const auto flow = session::printFlow(session, pageWidth, sliceHeight);
    if (flow.held > pdfPageLimit) throw ConversionError::beyondLimit(documentTooLongMessage);
    appendPages(document, flow.pages, 0, flow.held);
}

}  // namespace

void printRichTextToPDF(const std::filesystem::path& source, const std::filesystem::path& output, size_t pieceBytes,
                        const CancellationToken& cancellation) {
    // What reading the document took, freed now, goes back to the system before the renderer
    // starts: the heap keeps it otherwise, hundreds of megabytes for the longest documents.
    malloc_trim(0);
    session::SessionGuard session;
    // A view as high as a slice: the page is never measured higher than what it holds needs.
    session::startPage(*session, pageWidth, static_cast<int>(sliceHeight));
    std::string page = detail::forceLightScheme(readTextFile(source));
    pdf::reportCharactersNoFontHas(page, pdf::Face::sans, lastPathComponent(output));
    if (const size_t head = page.find("</head>"); head != std::string::npos) page.insert(head, marginStyle);
    auto document = pdf::PageAssembly::empty();
    const auto body = page.size() > pieceBytes ? pieces::topLevelElements(page) : std::nullopt;
    const pieces::Printing printing{pageWidth, sliceHeight, pieceBytes,
                                    [&](const std::string& html) { loadPage(*session, html, source, cancellation); },
                                    [&](const session::Flow& flow, int from, int count, bool) {
                                        appendPages(document, flow.pages, from, count);
                                    },
                                    {}};
    pieces::VisibleText shown;
    const auto outcome = body ? pieces::print(*session, page, *body, printing, shown) : pieces::Outcome::notInPieces;
    // Laid out whole, the longest paragraph or table would take the renderer gigabytes.
    if (outcome == pieces::Outcome::elementTooLong) throw ConversionError::beyondLimit(paragraphTooLongMessage);
    // A print in pieces whose pages lose or repeat a word of the page is printed again whole.
    if (outcome != pieces::Outcome::printed || !pieces::holdsText(shown)) {
        document = pdf::PageAssembly::empty();
        printWhole(*session, page, source, document, cancellation);
    }
    document.dropLinksTo(session::ownNamePrefix);
    if (document.pageCount() == 0 || !document.write(output)) throw ConversionError::failedToCreateOutput();
}

}  // namespace calvoro::DocumentConverter
