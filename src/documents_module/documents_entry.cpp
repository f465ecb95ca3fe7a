// The documents module's entry point: the table the program reaches the document layers by.
#include <QApplication>

#include <algorithm>
#include <cmath>

#include "converters/document/document_converter.h"
#include "converters/document/table_to_pdf.h"
#include "converters/image/image_converter.h"
#include "engine/validation_checks.h"
#include "modules/documents_module.h"
#include "platform/pdf/pdf_document.h"
#include "platform/web/web_engine.h"

namespace calvoro::documents {
namespace {

// argc is taken by reference because QApplication keeps referring to argc and argv, which must
// outlive the returned object.
std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv) {
    // The web engine's switches must be in place before the application object exists.
    web::prepareWebEngine();
    auto app = std::make_unique<QApplication>(argc, argv);
    // Pages render in windows of their own; closing one never ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    return app;
}

Path pdfPages(const Path& source, SupportedFormat target, const Path& folder, double quality,
              const CancellationToken& cancellation) {
    return ImageConverter::convertPDFPages(source, target, folder, quality, cancellation);
}

// Renders page one scaled so its longer side is longestEdge pixels, keeping the aspect ratio; a
// missing document, no pages, a nonpositive edge or a nonpositive page size give an empty image.
imaging::RgbaImage firstPage(const Path& source, int longestEdge) {
    const auto document = pdf::Document::open(source);
    if (!document || document->pageCount() < 1 || longestEdge < 1) return {};
    const pdf::PageSize size = document->pageSize(0);
    if (size.width <= 0 || size.height <= 0) return {};
    // For a 612 by 792 page and longestEdge 256, scale is 256/792 ≈ 0.323, giving 198 by 256; the
    // max with 1 keeps a very thin page at least one pixel across.
    const double scale = longestEdge / std::max(size.width, size.height);
    const int width = std::max(1, static_cast<int>(std::lround(size.width * scale)));
    const int height = std::max(1, static_cast<int>(std::lround(size.height * scale)));
    return document->render(0, width, height, false);
}

void tablePage(const std::string& html, const Path& output, const CancellationToken& cancellation) {
    DocumentConverter::tablePageToPDF(html, output, DocumentConverter::defaultCellsPerLayout, cancellation);
}

// Aggregate-initialised by position, so the entries must stay in the order of ModuleTable's
// members.
const ModuleTable table{
    moduleVersion,
    &makeApplication,
    &DocumentConverter::convert,
    &DocumentConverter::splitPDF,
    &pdfPages,
    &tablePage,
    &validation::validatePDFDocument,
    &firstPage,
    &DocumentConverter::prepareHTMLRendering,
};

}  // namespace
}  // namespace calvoro::documents

// Unmangled and exported so the module can be found by this name when it is loaded; the table it
// points to lives for the whole program.
extern "C" __attribute__((visibility("default"))) const calvoro::documents::ModuleTable* calvoro_documents_module() {
    return &calvoro::documents::table;
}
