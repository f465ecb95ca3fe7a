#pragma once

#include <climits>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QPDF;

namespace calvoro::pdf {

// A PDF being put together page by page (qpdf). Pages copied from an assembly read from a file
// keep that assembly alive until this one is written; those copied from one read from bytes
// take their data along, so that the other can go. One thread at a time per object.
class PageAssembly {
public:
    // A document without pages.
    static PageAssembly empty();
    // Nothing when the file or bytes are not a readable PDF.
    static std::optional<PageAssembly> open(const std::filesystem::path& path);
    static std::optional<PageAssembly> openBytes(std::string bytes);

    int pageCount() const;
    // Copies page fromIndex of source in front of page atIndex (at the end when atIndex is
    // the page count). False when either index is out of range.
    bool insertPage(const PageAssembly& source, int fromIndex, int atIndex);
    void appendAllPages(const PageAssembly& source);
    // Takes over source's named destinations (the targets of its internal links) that this
    // document does not have yet; call it after copying the pages: those not copied lead nowhere.
    // Only those that lead to count pages from page from (from 0) of its catalog's dictionary
    // come, and none whose name starts with exceptPrefix (when not empty).
    void carryNamedDestinations(const PageAssembly& source, int from = 0, int count = INT_MAX,
                                const std::string& exceptPrefix = {});
    // Takes away the links that lead to a name starting with prefix.
    void dropLinksTo(const std::string& prefix);
    // Where a named destination leads: its page (from 0) and how far below that page's top edge,
    // in points.
    struct Destination {
        int page = 0;
        double top = 0;
    };
    // The named destinations that lead to a page of this document, by name.
    std::map<std::string, Destination> namedDestinations() const;
    // Cuts page index down to the strip that starts top points below its top edge and is
    // height points high, or what remains of the page (its media box); false when the
    // index is out of range or the strip starts outside the page.
    bool cropToStrip(int index, double top, double height);
    // Scales page index, content and all, down (or up) to a page of width x height points,
    // its top-left corner kept in place, or moved down by top points, and what lay outside it
    // still hidden; false when the index is out of range.
    bool scalePage(int index, double scale, double width, double height, double top = 0);
    // Paints page index opaque white under its content, margins included; false when the
    // index is out of range.
    bool paintWhiteBehind(int index);

    // Writes the document; false on any failure, and then no file is left at path.
    bool write(const std::filesystem::path& path) const;

    PageAssembly(PageAssembly&&) noexcept;
    PageAssembly& operator=(PageAssembly&&) noexcept;
    ~PageAssembly();

private:
    PageAssembly();
    void keep(const PageAssembly& source);

    std::shared_ptr<QPDF> qpdf_;
    std::vector<std::shared_ptr<const void>> keepAlive_;
    bool fromBytes_ = false;
    // Streams whose data this document holds itself, by object number and generation: qpdf's
    // own types stay out of this header.
    std::set<std::pair<int, int>> owned_;
};

}  // namespace calvoro::pdf
