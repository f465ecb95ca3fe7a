/*
 * Builds a PDF from pages of other PDFs with qpdf, and edits those pages: it opens files or bytes,
 * copies pages in at given places, carries named destinations, drops links, crops, scales and
 * backs pages with white, and writes the result. A copied page still reads its data from its
 * source document. keep() therefore holds each source's QPDF, and whatever that source holds, in
 * keepAlive_ until writing. Pages from documents opened from bytes instead have their stream data
 * taken in at once by ownStreamsOf, and owned_ records the objects already taken. Editing methods
 * address pages by their index in the current page list.
 */
#include "platform/pdf/page_assembly.h"

#include <fcntl.h>
#include <unistd.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/file_writing.h"
#include "core/text_util.h"
#include "platform/pdf/pdf_document.h"

namespace calvoro::pdf {
namespace {

// With warnings suppressed, damaged input shows only as the exceptions the callers catch.
std::shared_ptr<QPDF> quietPDF() {
    auto qpdf = QPDF::create();
    qpdf->setSuppressWarnings(true);
    return qpdf;
}

// Copied streams read their data from the document they came from when this one is written. A
// print of thousands of pages and names, read from bytes, held for a handful of its pages costs
// far more than the pages' own data: that is taken at once instead, and the print let go.
void ownStreamsOf(QPDFObjectHandle page, std::set<std::pair<int, int>>& owned) {
    // Each indirect object is walked once; owned lasts across calls, so objects shared with pages
    // taken earlier are not taken again. /Parent is not followed, so the walk never climbs into
    // the page tree and reaches other pages.
    std::vector<QPDFObjectHandle> pending{page};
    while (!pending.empty()) {
        QPDFObjectHandle object = pending.back();
        pending.pop_back();
        if (object.isIndirect() && !owned.insert({object.getObjectID(), object.getGeneration()}).second) continue;
        if (object.isStream()) {
            QPDFObjectHandle dict = object.getDict();
            // The raw bytes go back under the same filter and parameters, so the data stays
            // encoded as it was but no longer depends on the source.
            object.replaceStreamData(object.getRawStreamData(), dict.getKey("/Filter"), dict.getKey("/DecodeParms"));
            pending.push_back(dict);
        } else if (object.isDictionary()) {
            for (auto& [key, value] : object.ditems())
                if (key != "/Parent") pending.push_back(value);
        } else if (object.isArray()) {
            for (auto& item : object.aitems()) pending.push_back(item);
        }
    }
}

}  // namespace

PageAssembly::PageAssembly() = default;
PageAssembly::PageAssembly(PageAssembly&&) noexcept = default;
PageAssembly& PageAssembly::operator=(PageAssembly&&) noexcept = default;
PageAssembly::~PageAssembly() = default;

// Pages of an empty document are kept by reference, since fromBytes_ stays false.
PageAssembly PageAssembly::empty() {
    PageAssembly doc;
    doc.qpdf_ = quietPDF();
    doc.qpdf_->emptyPDF();
    return doc;
}

std::optional<PageAssembly> PageAssembly::open(const std::filesystem::path& path) {
    try {
        PageAssembly doc;
        doc.qpdf_ = quietPDF();
        doc.qpdf_->processFile(path.c_str());
        // Reading the page tree here makes a broken tree fail now, not at a later call.
        doc.pageCount();  // the page tree must be readable too
        return doc;
    } catch (const QPDFExc& error) {
        // A password-protected file is handed to refusePasswordProtected; any other failure gives
        // nothing.
        if (error.getErrorCode() == qpdf_e_password) refusePasswordProtected(path);
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<PageAssembly> PageAssembly::openBytes(std::string bytes) {
    try {
        PageAssembly doc;
        auto buffer = std::make_shared<const std::string>(std::move(bytes));
        doc.qpdf_ = quietPDF();
        doc.qpdf_->processMemoryFile("memory", buffer->data(), buffer->size());
        // qpdf reads from the buffer in place, so the buffer is held for the document's life.
        doc.keepAlive_.push_back(buffer);
        doc.fromBytes_ = true;
        doc.pageCount();
        return doc;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

int PageAssembly::pageCount() const {
    return static_cast<int>(qpdf_->getAllPages().size());
}

void PageAssembly::keep(const PageAssembly& source) {
    // Nothing is kept when the source is this document. Otherwise the source's own kept documents
    // are taken too, so anything its pages read from stays alive.
    if (source.qpdf_ == qpdf_) return;
    keepAlive_.push_back(source.qpdf_);
    keepAlive_.insert(keepAlive_.end(), source.keepAlive_.begin(), source.keepAlive_.end());
}

bool PageAssembly::insertPage(const PageAssembly& source, int fromIndex, int atIndex) {
    const auto& from = source.qpdf_->getAllPages();
    const int count = pageCount();
    // atIndex may equal the page count, which appends.
    if (fromIndex < 0 || fromIndex >= static_cast<int>(from.size()) || atIndex < 0 || atIndex > count) return false;
    // Only a different document opened from bytes has its streams taken in; every other source is
    // kept alive instead.
    const bool own = source.fromBytes_ && source.qpdf_ != qpdf_;
    if (!own) keep(source);
    QPDFPageObjectHelper page(from[static_cast<size_t>(fromIndex)]);
    QPDFPageDocumentHelper helper(*qpdf_);
    // A page copied within one document gets its own page dictionary, sharing contents and
    // resources with the first.
    if (source.qpdf_ == qpdf_) page = QPDFPageObjectHelper(page.getObjectHandle().shallowCopy());
    if (atIndex == count) {
        helper.addPage(page, false);
    } else {
        // The page goes before the one now at atIndex.
        helper.addPageAt(page, true, helper.getAllPages()[static_cast<size_t>(atIndex)]);
    }
    // After insertion the new page sits at atIndex in the document's list.
    if (own) {
        try {
            // The document's own list of pages, not the helper's, which is made anew at each call.
            ownStreamsOf(qpdf_->getAllPages()[static_cast<size_t>(atIndex)], owned_);
        } catch (const std::exception&) {
            keep(source);  // what could not be taken now is read from source when written
        }
    }
    return true;
}

void PageAssembly::appendAllPages(const PageAssembly& source) {
    const int n = source.pageCount();
    // The count is read before the loop, so appending a document to itself still ends; pageCount()
    // is read anew each time, so each page goes last.
    for (int i = 0; i < n; ++i) insertPage(source, i, pageCount());
}

namespace {

// A destination's page and the height it leads to, in PDF space; nothing for any other form.
std::optional<std::pair<QPDFObjGen, double>> destinationPoint(QPDFObjectHandle dest) {
    // A destination may be a dictionary whose /D holds the array.
    if (dest.isDictionary()) dest = dest.getKey("/D");
    if (!dest.isArray() || dest.getArrayNItems() < 1) return std::nullopt;
    QPDFObjectHandle page = dest.getArrayItem(0);
    if (!page.isIndirect()) return std::nullopt;
    const std::string kind = dest.getArrayNItems() > 1 && dest.getArrayItem(1).isName() ? dest.getArrayItem(1).getName() : "";
    // In [page /XYZ left top zoom] the height is item 3; in [page /FitH top] it is item 2.
    const int at = kind == "/XYZ" ? 3 : (kind == "/FitH" || kind == "/FitBH") ? 2 : -1;
    double y = 0;
    // Other forms, or a height that cannot be read, give 1e9, above any page, which
    // namedDestinations turns into the page's top.
    if (at < 0 || at >= dest.getArrayNItems() || !dest.getArrayItem(at).getValueAsNumber(y)) return std::make_pair(page.getObjGen(), 1e9);
    return std::make_pair(page.getObjGen(), y);
}

}  // namespace

// Copies into this document the names of source whose page is among source pages from to from +
// count - 1, leaving out those starting with exceptPrefix.
void PageAssembly::carryNamedDestinations(const PageAssembly& source, int from, int count, const std::string& exceptPrefix) {
    if (source.qpdf_ == qpdf_) return;
    // Only indirect objects can be copied across documents.
    auto copied = [&](QPDFObjectHandle foreign) {
        // A direct object is first made indirect in source.
        if (!foreign.isIndirect()) foreign = source.qpdf_->makeIndirectObject(foreign);
        return qpdf_->copyForeignObject(foreign);
    };
    try {
        QPDFObjectHandle root = qpdf_->getRoot();
        // Both places a PDF keeps them: the catalog's dictionary and the name tree.
        QPDFObjectHandle dests = source.qpdf_->getRoot().getKey("/Dests");
        if (dests.isDictionary()) {
            std::map<QPDFObjGen, int> pages;
            const auto& all = source.qpdf_->getAllPages();
            for (size_t i = 0; i < all.size(); ++i) pages[all[i].getObjGen()] = static_cast<int>(i);
            QPDFObjectHandle ours = root.getKey("/Dests");
            if (!ours.isDictionary()) {
                ours = qpdf_->makeIndirectObject(QPDFObjectHandle::newDictionary());
                root.replaceKey("/Dests", ours);
            }
            // A print of another piece of the same document: its names join those already here.
            for (const std::string& name : dests.getKeys()) {
                // Keys are PDF names with a leading slash, so the prefix is matched from the
                // second character. A name already here is left as it is.
                if (ours.hasKey(name) || (!exceptPrefix.empty() && name.compare(1, exceptPrefix.size(), exceptPrefix) == 0)) continue;
                const auto point = destinationPoint(dests.getKey(name));
                const auto page = point ? pages.find(point->first) : pages.end();
                // A name whose destination is not a page, or lies outside the range, is not
                // copied.
                if (page != pages.end() && page->second >= from && page->second - from < count)
                    ours.replaceKey(name, copied(dests.getKey(name)));
            }
        }
        QPDFObjectHandle names = source.qpdf_->getRoot().getKey("/Names");
        if (names.isDictionary() && names.getKey("/Dests").isDictionary()) {
            QPDFObjectHandle ours = root.getKey("/Names");
            if (!ours.isDictionary()) {
                ours = qpdf_->makeIndirectObject(QPDFObjectHandle::newDictionary());
                root.replaceKey("/Names", ours);
            }
            // The tree may lead to pages not copied, whose data is then read from source.
            if (!ours.hasKey("/Dests")) {
                // The whole name tree is copied, but only when this document has none yet.
                keep(source);
                ours.replaceKey("/Dests", copied(names.getKey("/Dests")));
            }
        }
    } catch (const std::exception&) {
        // A damaged table: the links then lead nowhere, as without it.
    }
}

std::map<std::string, PageAssembly::Destination> PageAssembly::namedDestinations() const {
    std::map<std::string, Destination> out;
    try {
        // Each page's index and the top edge of its media box, keyed by its object.
        std::map<QPDFObjGen, std::pair<int, double>> pages;  // index and top edge
        const auto& all = qpdf_->getAllPages();
        for (size_t i = 0; i < all.size(); ++i)
            pages[all[i].getObjGen()] = {static_cast<int>(i), QPDFPageObjectHelper(all[i]).getMediaBox(true).getArrayAsRectangle().ury};
        auto add = [&](const std::string& name, QPDFObjectHandle dest) {
            const auto point = destinationPoint(dest);
            if (!point) return;
            const auto page = pages.find(point->first);
            if (page == pages.end()) return;
            // The offset is measured down from the page's top: a top of 792 and a y of 700 give
            // 92, and a y above the top gives 0.
            out[name] = {page->second.first, point->second > page->second.second ? 0.0 : page->second.second - point->second};
        };
        QPDFObjectHandle root = qpdf_->getRoot();
        QPDFObjectHandle dests = root.getKey("/Dests");
        if (dests.isDictionary())
            for (const std::string& key : dests.getKeys()) add(key.substr(1), dests.getKey(key));
        QPDFObjectHandle names = root.getKey("/Names");
        if (names.isDictionary() && names.getKey("/Dests").isDictionary())
            for (auto& [name, dest] : QPDFNameTreeObjectHelper(names.getKey("/Dests"), *qpdf_)) add(name, dest);
    } catch (const std::exception&) {
        // A damaged table: what was read stands.
    }
    return out;
}

void PageAssembly::dropLinksTo(const std::string& prefix) {
    auto leadsThere = [&](QPDFObjectHandle annotation) {
        QPDFObjectHandle dest = annotation.getKey("/Dest");
        // A link's destination is its /Dest or, failing that, the /D of its action.
        if (!dest.isString() && !dest.isName()) dest = annotation.getKey("/A").isDictionary() ? annotation.getKey("/A").getKey("/D") : dest;
        const std::string name = dest.isString() ? dest.getUTF8Value() : dest.isName() ? dest.getName().substr(1) : std::string();
        // A link with no readable name is never dropped.
        return !name.empty() && name.compare(0, prefix.size(), prefix) == 0;
    };
    try {
        for (QPDFObjectHandle page : qpdf_->getAllPages()) {
            QPDFObjectHandle annotations = page.getKey("/Annots");
            if (!annotations.isArray()) continue;
            // The annotations are rebuilt into a new array without the matching links; items that
            // are not dictionaries stay.
            auto kept = QPDFObjectHandle::newArray();
            for (QPDFObjectHandle annotation : annotations.aitems())
                if (!annotation.isDictionary() || !leadsThere(annotation)) kept.appendItem(annotation);
            page.replaceKey("/Annots", kept);
        }
    } catch (const std::exception&) {
        // Links that cannot be read stay as they are.
    }
}

// Keeps only a horizontal strip of a page: top is measured down from the page's top edge, and
// height is cut to what remains below it.
bool PageAssembly::cropToStrip(int index, double top, double height) {
    auto pages = qpdf_->getAllPages();
    if (index < 0 || index >= static_cast<int>(pages.size())) return false;
    QPDFPageObjectHelper page(pages[static_cast<size_t>(index)]);
    const QPDFObjectHandle::Rectangle r = page.getMediaBox(true).getArrayAsRectangle();
    const double pageHeight = r.ury - r.lly;
    if (!(height > 0) || top < 0 || top >= pageHeight) return false;
    height = std::min(height, pageHeight - top);
    // On a media box from 0 to 792, a top of 100 and a height of 200 give a strip from 492 to 692.
    const QPDFObjectHandle::Rectangle strip(r.llx, r.ury - top - height, r.urx, r.ury - top);
    QPDFObjectHandle dict = page.getObjectHandle();
    dict.replaceKey("/MediaBox", QPDFObjectHandle::newFromRectangle(strip));
    // The other boxes are removed, so the new media box alone bounds the page.
    for (const char* key : {"/CropBox", "/BleedBox", "/TrimBox", "/ArtBox"})
        if (dict.hasKey(key)) dict.removeKey(key);
    return true;
}

// Puts a page's content at scale on a new page of width by height, with the old top edge lying top
// below the new top and the old left edge at x = 0.
bool PageAssembly::scalePage(int index, double scale, double width, double height, double top) {
    auto pages = qpdf_->getAllPages();
    if (index < 0 || index >= static_cast<int>(pages.size()) || !(scale > 0)) return false;
    QPDFPageObjectHelper page(pages[static_cast<size_t>(index)]);
    const QPDFObjectHandle::Rectangle r = page.getMediaBox(true).getArrayAsRectangle();
    // What lay outside the page stays hidden: clipped to where the page was.
    const std::string before = formatC("q %.6f 0 0 %.6f %.4f %.4f cm %.4f %.4f %.4f %.4f re W n\n", scale, scale, -r.llx * scale,
                                       height - top - r.ury * scale, r.llx, r.lly, r.urx - r.llx, r.ury - r.lly);
    page.addPageContents(QPDFObjectHandle::newStream(qpdf_.get(), before), true);
    // The Q added after the contents closes the q added before them.
    page.addPageContents(QPDFObjectHandle::newStream(qpdf_.get(), std::string("\nQ\n")), false);
    QPDFObjectHandle dict = page.getObjectHandle();
    dict.replaceKey("/MediaBox", QPDFObjectHandle::newFromRectangle(QPDFObjectHandle::Rectangle(0, 0, width, height)));
    for (const char* key : {"/CropBox", "/BleedBox", "/TrimBox", "/ArtBox"})
        if (dict.hasKey(key)) dict.removeKey(key);
    return true;
}

bool PageAssembly::paintWhiteBehind(int index) {
    auto pages = qpdf_->getAllPages();
    if (index < 0 || index >= static_cast<int>(pages.size())) return false;
    QPDFPageObjectHelper page(pages[static_cast<size_t>(index)]);
    const QPDFObjectHandle::Rectangle r = page.getMediaBox(true).getArrayAsRectangle();
    // The white fill goes before the existing contents, so it lies behind them, and q/Q keeps its
    // colour from carrying over.
    const std::string fill = formatC("q 1 1 1 rg %.4f %.4f %.4f %.4f re f Q\n", r.llx, r.lly, r.urx - r.llx, r.ury - r.lly);
    page.addPageContents(QPDFObjectHandle::newStream(qpdf_.get(), fill), true);
    return true;
}

bool PageAssembly::write(const std::filesystem::path& path) const {
    std::error_code ec;
    // symlink_status counts a symbolic link itself as a file already there.
    const bool existed = std::filesystem::exists(std::filesystem::symlink_status(path, ec));
    bool ok = false;
    try {
        QPDFWriter writer(*qpdf_);
        writer.setOutputMemory();
        // qpdf is asked to generate object streams for the output.
        writer.setObjectStreamMode(qpdf_o_generate);
        writer.write();
        std::unique_ptr<Buffer> bytes(writer.getBuffer());
        // qpdf's own file output does not notice a failed final flush; the bytes are written here.
        ok = bytes && files::writeAll(path, bytes->getBuffer(), bytes->getSize(), O_CREAT | O_TRUNC);
    } catch (const std::exception&) {
        ok = false;
    }
    // Never leave a half-written file behind; never remove one that was there before.
    if (!ok && !existed) std::filesystem::remove(path, ec);
    return ok;
}

}  // namespace calvoro::pdf
