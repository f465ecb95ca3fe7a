#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "converters/document/piece_tables.h"
#include "core/text_util.h"

namespace pieces = calvoro::DocumentConverter::pieces;

namespace {

// What a cut table or list promises the pieces: its runs start in order within it, and what
// closes it lies after its last run.
void check(const pieces::TableRows& rows, size_t start, size_t end) {
    size_t last = rows.rowsStart;
    bool ordered = start < rows.rowsStart;
    for (const size_t cut : rows.cuts) {
        ordered = ordered && last < cut;
        last = cut;
    }
    if (!ordered || last >= rows.rowsEnd || rows.rowsEnd > rows.closeEnd || rows.closeEnd > end) std::abort();
}

}  // namespace

// Whatever the markup, every table or list read from it at each of its tags is cut in order.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string html(reinterpret_cast<const char*>(data), size);
    const std::string lower = calvoro::asciiLowercased(html);
    for (size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
        if (pieces::tagAt(html, lower, at)) {
            if (const auto rows = pieces::tableRows(html, lower, at, html.size())) check(*rows, at, html.size());
        }
        if (const auto items = pieces::listItems(html, lower, at, html.size())) {
            check(*items, at, html.size());
            const std::string opening = html.substr(at, items->rowsStart - at);
            if (pieces::listOpening(opening, *items, items->cuts.size()).size() < opening.size()) std::abort();
        }
    }
    return 0;
}
