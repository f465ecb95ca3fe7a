#pragma once

#include <filesystem>

#include "core/cancellation.h"

namespace calvoro::DocumentConverter {

// Writes every page of the PDF as a one-page PDF (page_001.pdf, ...) into the new folder `folder`
// and returns it. A cancelled token stops it between pages with CancellationError.
std::filesystem::path splitPDF(const std::filesystem::path& source, const std::filesystem::path& folder,
                               const CancellationToken& cancellation = {});

}  // namespace calvoro::DocumentConverter
