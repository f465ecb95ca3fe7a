/*
 * Splits a PDF into one file per page. Each page is copied into a fresh empty document and written
 * to the folder under a one-based, zero-padded name, so index 0 becomes page_001.pdf.
 */
#include "converters/document/pdf_split.h"

#include <cstdio>

#include "core/conversion_error.h"
#include "platform/pdf/page_assembly.h"

namespace calvoro::DocumentConverter {

std::filesystem::path splitPDF(const std::filesystem::path& source, const std::filesystem::path& folder,
                               const CancellationToken& cancellation) {
    auto document = pdf::PageAssembly::open(source);
    if (!document) throw ConversionError::failedToLoadFile();

    std::filesystem::create_directories(folder);

    const int count = document->pageCount();
    for (int i = 0; i < count; ++i) {
        cancellation.throwIfCancelled();
        char name[32];
        std::snprintf(name, sizeof name, "page_%03d.pdf", i + 1);
        auto page = pdf::PageAssembly::empty();
        // A page that cannot be copied is skipped, leaving a gap in the numbering, for example no
        // page_002.pdf between 001 and 003.
        if (!page.insertPage(*document, i, 0)) continue;
        // A page that cannot be written must not pass as a complete split.
        if (!page.write(folder / name)) throw ConversionError::failedToCreateOutput();
    }
    return folder;
}

}  // namespace calvoro::DocumentConverter
