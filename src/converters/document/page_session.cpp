/*
 * Drives the session's offscreen page from any thread by running each step on the main thread,
 * then waiting on a promise that the page's callback fulfils. A page is started first and then
 * loaded with a fresh waiter. After that, scripts measure the laid-out page, and print calls
 * return PDF bytes or throw ConversionError. printFlow combines a measurement with a print: a
 * flowEnd block in the loaded page gives the print a named destination, which tells how many pages
 * the flow fills and where on the last one it stops.
 */
#include "converters/document/page_session.h"

#include "core/conversion_error.h"
#include "platform/web/html_nesting.h"

namespace calvoro::DocumentConverter::session {

void startPage(Session& session, int width, int height) {
    // The session is captured by pointer and the sizes by value because, when posted, the lambda
    // runs after startPage has returned; an exception there is kept in startFailure instead of
    // escaping the event loop.
    auto start = [started = &session, width, height] {
        try {
            started->page = std::make_unique<web::OffscreenPage>(width, height);
        } catch (...) {
            started->startFailure = std::current_exception();
        }
    };
    if (qtmain::isMainThread()) {
        start();
    } else {
        qtmain::postToMain(start);
    }
}

std::shared_future<void> load(Session& session, const std::string& html, const std::filesystem::path& base, bool drawn,
                              double timeout) {
    std::shared_future<void> loaded;
    qtmain::runOnMain([&] {
        // A failure kept by startPage is rethrown here, before the page is touched.
        if (session.startFailure) std::rethrow_exception(session.startFailure);
        session.waiter = std::make_unique<PageLoadWaiter>();
        session.page->setLoadEndedHandler([waiter = session.waiter.get()](bool finished) {
            // A finished load fulfils the wait; an ended but unfinished one fails it.
            if (finished) {
                waiter->didFinish();
            } else {
                waiter->didFail();
            }
        });
        session.page->loadHtml(html, base, drawn);
        loaded = session.waiter->waitForLoad(timeout);
    });
    return loaded;
}

namespace {

template <typename T, typename Evaluate>
std::optional<T> evaluate(Session& session, const std::string& script, Evaluate evaluateOnPage,
                          const CancellationToken& cancellation = {}) {
    // The reply is shared with the callback, so a value that arrives after the wait gave up still
    // finds a live promise, and deliver drops any second answer.
    auto reply = std::make_shared<Reply<std::optional<T>>>();
    auto future = reply->promise.get_future();
    qtmain::runOnMain([&] {
        (session.page.get()->*evaluateOnPage)(script, [reply](std::optional<T> value) { reply->deliver(std::move(value)); });
    });
    // A script that gives no answer within scriptWaitLimit yields nullopt, just as one whose value
    // the page reports as missing does; cancellation throws instead.
    if (!await(future, scriptWaitLimit, cancellation)) return std::nullopt;
    return future.get();
}

}  // namespace

namespace {

// The flow end's id carries ownNamePrefix, so its destination can be told apart from the page's
// own.
const std::string flowEndName = std::string(ownNamePrefix) + "flow-end";

}  // namespace

// The height is the larger of the body's scrollHeight (0 without a body) and the root's; with
// collectAbove 5000, gc() runs only past 5000 pixels and only where the page exposes a gc
// function.
std::string measureScript(std::optional<int> collectAbove) {
    std::string script = "(function(){var h=Math.max(document.body ? document.body.scrollHeight : 0, "
                         "document.documentElement.scrollHeight);";
    if (collectAbove)
        script += "if(h>" + std::to_string(*collectAbove) + "&&typeof gc==='function'){gc();}";
    return script + "return h;})()";
}

std::string flowEnd() {
    // Empty, it takes no room: its margins collapse with those around it.
    return "<div id=\"" + flowEndName + "\" " + flowEndAttribute +
           " style=\"margin:0;padding:0;border:0;height:0\"></div><div " + flowEndAttribute +
           " style=\"position:absolute;left:0;top:0;width:0;height:0;overflow:hidden\"><a href=\"#" + flowEndName + "\"></a></div>";
}

std::string withFlowEnd(const std::string& html) {
    // Before the last end tag of the body, never those letters in a script after it.
    std::optional<size_t> close;
    // Only the last body end tag found counts; with none, the end is appended after the whole
    // html.
    for (const auto& tag : web::html::tagsStartingWith(html, "body"))
        if (tag.isEnd && tag.name == "body") close = tag.start;
    std::string out = html;
    return close ? out.insert(*close, flowEnd()) : out + flowEnd();
}

// With the root's box ending at 1200, a scrolling height of 1500 in a 1000-pixel viewport and the
// end at 1100, b becomes 1500 and the answer is 400; a page without the marker answers 0.
std::string flowTailScript() {
    // The scrolling height (the body's in quirks mode), in whole pixels, is the viewport's at least:
    // it counts only when it is more, and more than the root's box, holding then what the page
    // positions or lets overflow below its flow.
    return "(function(){var e=document.getElementById('" + flowEndName +
           "');if(!e)return 0;var d=document.documentElement,s=(document.scrollingElement||d).scrollHeight,"
           "b=d.getBoundingClientRect().bottom+scrollY;"
           "if(s>innerHeight&&s>b+1)b=s;return Math.max(b-e.getBoundingClientRect().bottom-scrollY,0);})()";
}

std::optional<double> evaluateNumber(Session& session, const std::string& script) {
    return evaluate<double>(session, script, &web::OffscreenPage::evaluateNumber);
}

std::optional<std::string> evaluateText(Session& session, const std::string& script, const CancellationToken& cancellation) {
    return evaluate<std::string>(session, script, &web::OffscreenPage::evaluateText, cancellation);
}

std::string print(Session& session, double width, double height, double margin, std::optional<std::pair<int, int>> pages,
                  const CancellationToken& cancellation) {
    auto reply = std::make_shared<Reply<std::optional<std::string>>>();
    auto printed = reply->promise.get_future();
    qtmain::runOnMain([&] {
        session.page->printToPdf(width, height, margin,
                                 [reply](std::optional<std::string> bytes) { reply->deliver(std::move(bytes)); }, pages);
    });
    // Cancellation throws CancellationError from await before this check is reached.
    if (!await(printed, printWaitLimit, cancellation))
        throw ConversionError::exportSessionFailed("HTML to PDF: the page did not finish printing");
    std::optional<std::string> bytes = printed.get();
    if (!bytes) throw ConversionError::exportSessionFailed("HTML to PDF: the page could not be printed");
    return std::move(*bytes);
}

pdf::PageAssembly printRange(Session& session, double width, double height, double margin, int first, int last) {
    // With first 3 and last 5 the print must hold exactly 3 pages; any other count throws,
    // including the whole print that the engine sends back for a range past its end.
    auto pages = pdf::PageAssembly::openBytes(print(session, width, height, margin, std::make_pair(first, last)));
    if (!pages || pages->pageCount() != last - first + 1)
        throw ConversionError::exportSessionFailed("HTML to PDF: the page could not be printed");
    return std::move(*pages);
}

Flow printFlow(Session& session, double width, double height, bool withTail) {
    // Measured on screen: once printed, the page reports no more than its viewport.
    const double tail = withTail ? evaluateNumber(session, flowTailScript()).value_or(0) : 0;
    // Flow keeps the print's bytes together with the pages read from them.
    auto bytes = std::make_shared<const std::string>(print(session, width, height));
    auto pages = pdf::PageAssembly::openBytes(*bytes);
    if (!pages) throw ConversionError::exportSessionFailed("HTML to PDF: the page could not be printed");
    Flow flow{std::move(*pages), std::move(bytes)};
    flow.tail = tail;
    // Without the end's destination, the flow is taken to fill every page and to end at the bottom
    // of the last.
    flow.held = flow.pages.pageCount();
    flow.endTop = height;
    const auto destinations = flow.pages.namedDestinations();
    if (const auto end = destinations.find(flowEndName); end != destinations.end()) {
        // Points, three quarters of a CSS pixel.
        flow.held = std::min(end->second.page + 1, flow.held);
        // A destination top of 450 points is 600 CSS pixels, capped at the page height.
        flow.endTop = std::min(end->second.top / 0.75, height);
        // An end 1 pixel or less down a page means the flow stopped at the bottom of the page
        // before: with held 4 and endTop 0.5, held becomes 3 and endTop the full height.
        if (flow.endTop <= 1.0 && flow.held > 1) {
            --flow.held;
            flow.endTop = height;
        }
    }
    return flow;
}

}  // namespace calvoro::DocumentConverter::session
