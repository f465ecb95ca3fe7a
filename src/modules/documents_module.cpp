/*
 * Forwards each document operation to a function table from a module that is loaded once, on first
 * use. Before that load, every call first runs the wait that setBeforeLoading stored. A mutex
 * guards only the stored wait. validatePDF alone turns a failure into a failed status instead of
 * letting it escape.
 */
#include "modules/documents_module.h"

#include <mutex>

#include "core/conversion_error.h"
#include "modules/module_loader.h"

namespace calvoro::documents {

namespace {

struct BeforeLoading {
    std::mutex mutex;
    std::function<void()> wait;
};

// A function-local static is built on first use, so the gate exists whatever order static objects
// in other files are initialised in.
BeforeLoading& beforeLoading() {
    static BeforeLoading gate;
    return gate;
}

void waitBeforeLoading() {
    // The wait is copied under the lock and run after the lock is released, so a long wait never
    // holds the mutex and setBeforeLoading can replace it meanwhile.
    std::function<void()> wait;
    {
        std::lock_guard lock(beforeLoading().mutex);
        wait = beforeLoading().wait;
    }
    if (wait) wait();
}

}  // namespace

void setBeforeLoading(std::function<void()> wait) {
    std::lock_guard lock(beforeLoading().mutex);
    beforeLoading().wait = std::move(wait);
}

const ModuleTable& module() {
    // The wait runs on every call, not only the first, and before the static below, so no thread
    // starts loading until the wait lets it through.
    waitBeforeLoading();
    static modules::LoadedTable<ModuleTable> loaded("libcalvoro_documents.so", moduleEntryName, "documents", moduleVersion);
    return loaded.get();
}

Path convert(const Path& source, SupportedFormat sourceFormat, SupportedFormat target, const Path& output,
             const CancellationToken& cancellation) {
    return module().convert(source, sourceFormat, target, output, cancellation);
}

Path splitPDF(const Path& source, const Path& folder, const CancellationToken& cancellation) {
    return module().splitPDF(source, folder, cancellation);
}

Path convertPDFPages(const Path& source, SupportedFormat target, const Path& folder, double quality,
                     const CancellationToken& cancellation) {
    return module().convertPDFPages(source, target, folder, quality, cancellation);
}

void tablePageToPDF(const std::string& html, const Path& output, const CancellationToken& cancellation) {
    module().tablePageToPDF(html, output, cancellation);
}

imaging::RgbaImage pdfFirstPage(const Path& source, int longestEdge) { return module().pdfFirstPage(source, longestEdge); }

void prepareHTMLRendering() { module().prepareHTMLRendering(); }

validation::Status validatePDF(const Path& url, int expectPages, validation::PDFBackgroundRequirement requirement) {
    // Any std::exception, a failed module load included, becomes a failed status carrying its
    // message.
    try {
        return module().validatePDF(url, expectPages, requirement);
    } catch (const std::exception& e) {
        return validation::Status::failed(std::string("PDF could not be checked: ") + e.what());
    }
}

}  // namespace calvoro::documents
