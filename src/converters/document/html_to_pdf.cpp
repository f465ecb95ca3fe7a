#include "converters/document/html_to_pdf.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "converters/document/document_converter.h"
#include "converters/document/pages/document_files.h"
#include "converters/document/page_pieces.h"
#include "converters/document/page_session.h"
#include "core/conversion_error.h"
#include "core/font_families.h"
#include "core/text_util.h"
#include "core/work_folder.h"
#include "platform/pdf/glyph_coverage.h"
#include "platform/pdf/page_assembly.h"
#include "platform/pdf/pdf_document.h"
#include "platform/qt/main_thread.h"
#include "platform/web/html_nesting.h"
#include "platform/web/html_tree.h"
#include "platform/web/offscreen_page.h"
#include "platform/web/single_shot_timer.h"
#include "platform/web/web_engine.h"

namespace calvoro::DocumentConverter {
namespace {

// The engine breaks every open block at every page break: a page nested hundreds deep with a
// long text takes minutes. No page a person reads nests deeper than this.
constexpr size_t printedNesting = 100;

constexpr int viewWidth = 816;    // CSS pixels: US Letter at 96 per inch
constexpr double sliceHeight = 1056;
// The most a page that does not yet report itself loaded is given before it is measured anyway.
constexpr auto settleLimit = std::chrono::milliseconds(80);
constexpr auto settlePoll = std::chrono::milliseconds(5);
// A page that names no family is set in the engine's standard one with the printers' fallbacks,
// before any family this machine would pick for a script it lacks.
const std::string lightModeStyle = "<style>html{font-family:" + fonts::cssSerif() +
                                   "}html,body{background:#ffffff !important;color-scheme:only light;color:#1a1a1a;}</style>";
// A page longer than this many slices is collected once laid out: printing lays the whole page
// out again, and then reuses what loading left behind instead of growing by it (10 MB pages print
// in a sixth to a quarter less memory). A shorter page gains too little for the collection's
// milliseconds.
constexpr int collectedFromSlices = 100;
// Measures the content's height, collecting a long page.
const std::string measureScript = session::measureScript(collectedFromSlices * static_cast<int>(sliceHeight));
// Whether the document is complete and its fonts are in.
constexpr const char* settledCondition =
    "(document.readyState === 'complete' && (!document.fonts || document.fonts.status === 'loaded'))";
// The measure once the page has settled; -1, changing nothing, while not.
const std::string settledMeasureScript = std::string("(") + settledCondition + " ? " + measureScript + " : -1)";
// 1 once the page has settled, -1 while not.
const std::string settledScript = std::string("(") + settledCondition + " ? 1 : -1)";
// What in a page can change it by itself after it loads, or load it late: scripts, frames,
// plug-ins, media, animations. A page with none of them (nor handlers, lazy images, script
// links or refreshes) prints the same whether or not it is drawn while it loads.
const std::set<std::string> livelyElements{"script", "iframe", "frame", "frameset", "object", "embed", "applet", "video", "audio",
                                           "canvas", "marquee", "animate", "animatemotion", "animatetransform", "animatecolor", "set"};
using session::Session;
using session::SessionGuard;
using session::evaluateNumber;

// The engine's layout for paged media places each float of a block against all placed before it,
// and again at every page break: 10,000 floats side by side print in 5 s, 15,000 in 13 s, 20,000
// in a minute (on screen all take under a second). Pages with more are refused before printing.
constexpr int mostFloatsInABlock = 10'000;
// The most floats laid out in one block formatting context of the page, as it lies on screen.
constexpr const char* mostFloatsScript = R"((function(){
if(!document.body)return 0;
var root=document.documentElement,inner=new Map(),counts=new Map(),most=0,all=document.body.getElementsByTagName('*');
var own={'inline-block':1,'table-cell':1,'table-caption':1,'flow-root':1,'flex':1,'inline-flex':1,'grid':1,'inline-grid':1,'table':1,'inline-table':1};
function apart(e){var s=getComputedStyle(e),p=e.parentElement,d=p?getComputedStyle(p).display:'';
return s.float!=='none'||s.position==='absolute'||s.position==='fixed'||own[s.display]||
(s.overflowX!=='visible'&&s.overflowX!=='clip')||(s.overflowY!=='visible'&&s.overflowY!=='clip')||
/layout|paint|content|strict/.test(s.contain)||s.columnCount!=='auto'||s.columnWidth!=='auto'||/flex|grid/.test(d);}
function blockOf(e){var path=[],b=root;for(;e;e=e.parentElement){if(inner.has(e)){b=inner.get(e);break;}path.push(e);
if(e===root||apart(e)){b=e;break;}}for(var i=0;i<path.length;i++)inner.set(path[i],b);return b;}
for(var i=0;i<all.length;i++){var e=all[i];if(getComputedStyle(e).float==='none'||!e.getClientRects().length)continue;
var b=blockOf(e.parentElement),n=(counts.get(b)||0)+1;counts.set(b,n);if(n>most)most=n;}
return most;})())";

// Whether a print of a page that high would hold more pages than the limit.
bool beyondPageLimit(double height) {
    return std::isfinite(height) && height / sliceHeight > pdfPageLimit;
}

// Waits for a load to end. One that fails or times out is no error: what the page shows by then
// is printed.
void awaitLoad(const std::shared_future<void>& loaded, const HTMLRenderOptions& options) {
    session::await(loaded, (std::isfinite(options.loadTimeout) ? std::clamp(options.loadTimeout, 0.0, 86400.0) : 86400.0) + 60,
                   options.cancellation);
}

// The script's answer (-1 while the document is not complete with its fonts in) once the page
// has settled; a page still busy gets a little longer, then the last answer is taken.
std::optional<double> onceSettled(Session& session, const std::string& script) {
    std::optional<double> answer;
    for (const auto until = std::chrono::steady_clock::now() + settleLimit;;) {
        answer = evaluateNumber(session, script);
        if (!answer || *answer >= 0 || std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(settlePoll);
    }
    return answer;
}

// Takes count of a print's pages from page from (from 0); the last, when its height is given and
// it is not the first page, cut to it.
void takePages(pdf::PageAssembly& document, const pdf::PageAssembly& pages, int from, int count, std::optional<double> lastHeight) {
    for (int i = from; i < from + count && i < pages.pageCount(); ++i) {
        document.insertPage(pages, i, document.pageCount());
        if (lastHeight && i == from + count - 1 && *lastHeight < sliceHeight && document.pageCount() > 1)
            document.cropToStrip(document.pageCount() - 1, 0, *lastHeight * 0.75);
    }
    // The page's own links to its anchors keep their targets.
    document.carryNamedDestinations(pages, from, count, session::ownNamePrefix);
}

void write(pdf::PageAssembly& document, const std::filesystem::path& output) {
    document.dropLinksTo(session::ownNamePrefix);
    if (document.pageCount() == 0 || !document.write(output)) throw ConversionError::failedToCreateOutput();
}

// Whether no page of the PDF holds text or shows anything but white.
bool showsNothing(const std::filesystem::path& pdf) {
    const auto printed = pdf::Document::open(pdf);
    if (!printed) return false;
    for (int i = 0; i < printed->pageCount(); ++i) {
        if (!trimWhitespace(printed->pageText(i)).empty()) return false;
        // A pixel a point: a hairline still shows.
        const pdf::PageSize size = printed->pageSize(i);
        const auto image = printed->render(i, static_cast<int>(size.width), static_cast<int>(size.height), false);
        for (size_t p = 0; p + 2 < image.pixels.size(); p += 4)
            if (std::min({image.pixels[p], image.pixels[p + 1], image.pixels[p + 2]}) < 250) return false;
    }
    return true;
}

// A page whose scripts failed and that then shows nothing is no print of the page: blank pages
// are not passed off as one, and nothing is left.
void refuseBlankAfterScriptFailures(Session& session, const std::filesystem::path& output) {
    int failures = 0;
    qtmain::runOnMain([&] { failures = session.page->scriptFailures(); });
    if (failures == 0 || !showsNothing(output)) return;
    std::error_code ec;
    std::filesystem::remove(output, ec);
    throw ConversionError::exportSessionFailed("HTML to PDF: the page's scripts stopped with an error and left nothing to print");
}

// Takes a print's last pages, count of them from page from up to the flow's end, the last cut to
// as far as the page goes on below that end. A page that positions or lets overflow something
// past that page has every page of the print after from, uncut: nothing it shows is dropped.
void takeLastPages(pdf::PageAssembly& document, const session::Flow& flow, int from, int count) {
    const double extent = flow.endTop + flow.tail;
    // A pixel past the page is not worth another (see printFlow).
    if (extent <= sliceHeight + 1) return takePages(document, flow.pages, from, count, std::min(extent, sliceHeight));
    const int all = flow.pages.pageCount();
    if (document.pageCount() + all - from > pdfPageLimit) throw ConversionError::beyondLimit(documentTooLongMessage);
    takePages(document, flow.pages, from, all - from, std::nullopt);
}

// Loads a piece of a page that does nothing by itself and waits, a little at most, for its fonts.
void loadPiece(Session& session, const std::string& html, const std::filesystem::path& base, const HTMLRenderOptions& options) {
    options.cancellation.throwIfCancelled();
    awaitLoad(session::load(session, html, base, false, options.loadTimeout), options);
    onceSettled(session, settledScript);
}

// The page printed a piece at a time into output; false, with nothing written, when it cannot
// be printed in pieces or its print does not hold what the page shows.
bool printInPieces(Session& session, const std::string& html, const pieces::Body& body, const std::filesystem::path& base,
                   const HTMLRenderOptions& options, const std::filesystem::path& output) {
    auto document = pdf::PageAssembly::empty();
    pieces::Printing printing{
        viewWidth, sliceHeight, options.pieceBytes,
        [&](const std::string& piece) { loadPiece(session, piece, base, options); },
        [&](const session::Flow& flow, int from, int count, bool last) {
            if (last) return takeLastPages(document, flow, from, count);
            takePages(document, flow.pages, from, count, std::nullopt);
        },
        {}};
    if (options.pieceScript) printing.beforePrint = [&](int piece) { session::evaluateText(session, options.pieceScript(piece)); };
    pieces::VisibleText shown;
    if (pieces::print(session, html, body, printing, shown) != pieces::Outcome::printed) return false;
    // A print whose pages lose or repeat a word of the page is printed again whole.
    if (!pieces::holdsText(shown)) return false;
    options.cancellation.throwIfCancelled();
    write(document, output);
    return true;
}

}  // namespace

namespace detail {

bool layoutIsLocal(const std::string& html) {
    const std::string lower = asciiLowercased(html);
    static const char* const unsafe[] = {"-child", "-of-type", "nth-", ":has", "float", "position", "counter", "column",
                                         "flex", "grid", "first-l", "writing-mode", "@import", "<link", "<svg", "<use",
                                         "url(#", "usemap", "<iframe", "<frame", "<object"};
    for (const char* token : unsafe)
        if (lower.find(token) != std::string::npos) return false;
    // Sibling combinators, in the style sheets.
    for (size_t at = lower.find("<style"); at != std::string::npos; at = lower.find("<style", at + 1)) {
        const size_t end = lower.find("</style", at);
        if (lower.find_first_of("+~", at) < end) return false;
        if (end == std::string::npos) break;
    }
    return true;
}

bool pageIsStill(const std::string& html) {
    auto lower = [](std::string_view v) { return asciiLowercased(std::string(v)); };
    auto animates = [&](std::string_view css) {
        const std::string l = lower(css);
        return l.find("animation") != std::string::npos || l.find("@keyframes") != std::string::npos;
    };
    // The tree as the engine will build it: attributes are what its tokenizer reads, whether
    // blank space, a slash or a quote stands before them.
    const web::html::Document document(html);
    std::vector<const GumboNode*> stack{&document.root()};
    while (!stack.empty()) {
        const GumboNode& node = *stack.back();
        stack.pop_back();
        if (!web::html::isElement(node)) continue;
        const std::string name = web::html::tagName(node);
        if (livelyElements.count(name)) return false;
        for (const GumboAttribute* a : web::html::attributes(node)) {
            const std::string attribute = lower(a->name);
            const std::string value = lower(a->value);
            if (attribute.size() > 2 && attribute.rfind("on", 0) == 0) return false;
            if (attribute == "loading" && value.find("lazy") != std::string::npos) return false;
            if (attribute == "http-equiv" && value.find("refresh") != std::string::npos) return false;
            if (attribute == "style" && animates(value)) return false;
            if (value.find("javascript:") != std::string::npos) return false;
        }
        for (const GumboNode* child : web::html::children(node)) {
            if (name == "style" && child->type == GUMBO_NODE_TEXT && animates(web::html::text(*child))) return false;
            stack.push_back(child);
        }
    }
    return true;
}

}  // namespace detail

PageLoadWaiter::PageLoadWaiter() = default;
PageLoadWaiter::~PageLoadWaiter() = default;

std::shared_future<void> PageLoadWaiter::waitForLoad(double timeoutSeconds) {
    if (finished_ || continuation_) {
        if (!future_.valid()) {
            std::promise<void> done;
            done.set_value();
            future_ = done.get_future().share();
        }
        return future_;
    }
    continuation_.emplace();
    future_ = continuation_->get_future().share();
    timeoutTask_ = std::make_unique<web::SingleShotTimer>(timeoutSeconds, [this] { resume(); });
    return future_;
}

void PageLoadWaiter::resume() {
    if (finished_) return;
    finished_ = true;
    if (timeoutTask_) {
        timeoutTask_->cancel();
        // Not destroyed here: resume may be running inside the timer's own callback.
        qtmain::postToMain([task = std::shared_ptr<web::SingleShotTimer>(std::move(timeoutTask_))] {});
    }
    if (continuation_) continuation_->set_value();
    continuation_.reset();
}

namespace detail {

std::string forceLightScheme(const std::string& html) {
    // Only tags count: the same letters in a script's strings, a comment or an attribute stay as
    // they are, or the page's scripts would no longer run.
    const auto heads = web::html::tagsStartingWith(html, "head");
    auto firstStartTag = [&](std::string_view name) -> std::optional<web::html::TagPlace> {
        for (const auto& tag : web::html::tagsStartingWith(html, name))
            if (!tag.isEnd && tag.closed && tag.name == name) return tag;
        return std::nullopt;
    };
    if (std::none_of(heads.begin(), heads.end(), [](const auto& tag) { return !tag.isEnd; })) {
        // A page of its own without a head gets one, before its body or after its html tag, so
        // that it stays one page whose body is its own.
        const std::string head = std::string("<head>") + lightModeStyle + "</head>";
        if (const auto body = firstStartTag("body")) return std::string(html).insert(body->start, head);
        if (const auto root = firstStartTag("html")) return std::string(html).insert(root->end, head);
        return std::string("<!doctype html><html>") + head + "<body>" + html + "</body></html>";
    }
    // Every head start tag, and every other whose name begins so (header), gets the style right after it.
    std::string out;
    out.reserve(html.size() + 256);
    size_t from = 0;
    for (const auto& tag : heads) {
        if (tag.isEnd || !tag.closed) continue;
        out.append(html, from, tag.end - from);
        out += lightModeStyle;
        from = tag.end;
    }
    out.append(html, from, std::string::npos);
    return out;
}

}  // namespace detail

void renderHTMLToPDF(const std::filesystem::path& source, const std::filesystem::path& output,
                     const HTMLRenderOptions& options) {
    SessionGuard session;
    // The engine starts its page on the main thread while this thread reads the file; the
    // load below is queued behind it, and so is the session's end if reading fails.
    session::startPage(*session, viewWidth, static_cast<int>(sliceHeight));
    const std::string html = web::html::boundedNesting(detail::forceLightScheme(readHTMLFile(source)), printedNesting);
    pdf::reportCharactersNoFontHas(html, pdf::Face::serif, lastPathComponent(output));
    const std::filesystem::path base = std::filesystem::absolute(source).parent_path();
    // A page that does nothing by itself is laid out and printed without being drawn; telling
    // so takes a parse, which this thread does while the engine starts.
    const bool drawn = options.drawn.value_or(!detail::pageIsStill(html));
    // A long page that does nothing by itself and lays out the same in pieces is printed in
    // pieces, so that the renderer never holds more than one.
    if (!drawn && !options.beforePrint && html.size() > options.pieceBytes && detail::layoutIsLocal(html))
        if (const auto body = pieces::topLevelElements(html); body && printInPieces(*session, html, *body, base, options, output))
            return;

    awaitLoad(session::load(*session, session::withFlowEnd(html), base, drawn, options.loadTimeout), options);
    // A page that says it is complete, fonts included, is measured at once.
    std::optional<double> measured = onceSettled(*session, settledMeasureScript);
    if (measured && *measured < 0) measured = evaluateNumber(*session, measureScript);
    // The print holds at least the page's height in pages.
    if (measured && beyondPageLimit(*measured)) throw ConversionError::beyondLimit(documentTooLongMessage);
    if (const auto floats = evaluateNumber(*session, mostFloatsScript); floats && *floats > mostFloatsInABlock)
        throw ConversionError::beyondLimit("This page floats " + formatGrouped(static_cast<uint64_t>(*floats)) +
                                           " boxes side by side in one block, more than the " + formatGrouped(mostFloatsInABlock) +
                                           " that can be printed to PDF.");
    options.cancellation.throwIfCancelled();

    if (options.beforePrint) options.beforePrint(*session->page);
    auto document = pdf::PageAssembly::empty();
    if (measured) {
        const session::Flow flow = session::printFlow(*session, viewWidth, sliceHeight, true);
        if (flow.held > pdfPageLimit) throw ConversionError::beyondLimit(documentTooLongMessage);
        takeLastPages(document, flow, 0, flow.held);
    } else {
        // A page that could not be measured is printed one page long.
        takePages(document, session::printRange(*session, viewWidth, sliceHeight, 0, 1, 1), 0, 1, std::nullopt);
    }
    options.cancellation.throwIfCancelled();
    write(document, output);
    refuseBlankAfterScriptFailures(*session, output);
}

void prepareHTMLRendering() { web::warmUp(viewWidth, static_cast<int>(sliceHeight)); }

void htmlStringToPDF(const std::string& html, const std::filesystem::path& output) {
    // In a work folder, so that a killed run leaves nothing the next run does not sweep away.
    std::optional<WorkFolder> folder;
    try {
        folder.emplace(WorkFolder::temporaryDirectory());
    } catch (const std::filesystem::filesystem_error&) {
        throw ConversionError::failedToCreateOutput();
    }
    const std::filesystem::path temp = folder->path() / "page.html";
    files::writeNew(temp, html);
    renderHTMLToPDF(temp, output);
}

}  // namespace calvoro::DocumentConverter
