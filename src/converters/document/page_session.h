#pragma once

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "converters/document/html_to_pdf.h"
#include "core/cancellation.h"
#include "platform/pdf/page_assembly.h"
#include "platform/qt/main_thread.h"
#include "platform/web/offscreen_page.h"
#include "platform/web/web_engine.h"

// The offscreen page of one rendering, driven from a worker (or the main thread) through the
// main thread's event loop.
namespace calvoro::DocumentConverter::session {

// A renderer that stops answering must not hold the worker for ever.
inline constexpr double scriptWaitLimit = 30;  // seconds
inline constexpr double printWaitLimit = 600;

// Waits for a main-thread callback: blocks a worker, keeps the event loop going on the
// main thread. False when the limit passed first; throws CancellationError as soon as the
// cancellation is asked for.
template <typename Future>
bool await(Future& future, double seconds, const CancellationToken& cancellation = {}) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(seconds));
    auto ready = [&] { return future.wait_for(seconds::zero()) == std::future_status::ready; };
    if (qtmain::isMainThread()) {
        web::processEventsUntil([&] { return ready() || cancellation.isCancelled() || steady_clock::now() >= deadline; });
    } else {
        // A future wakes no one when a stop is asked: the wait looks at the token every tick.
        constexpr auto tick = milliseconds(50);
        while (!ready() && !cancellation.isCancelled() && steady_clock::now() < deadline)
            future.wait_for(std::min<steady_clock::duration>(tick, deadline - steady_clock::now()));
    }
    if (!ready()) cancellation.throwIfCancelled();
    return ready();
}

// A promise that main-thread callbacks may fulfil at most once, even after the waiter gave up.
template <typename T>
struct Reply {
    std::promise<T> promise;
    bool set = false;
    void deliver(T value) {
        if (set) return;
        set = true;
        promise.set_value(std::move(value));
    }
};

// The page and its waiter for one rendering; made and destroyed on the main thread.
struct Session {
    std::unique_ptr<web::OffscreenPage> page;
    std::unique_ptr<PageLoadWaiter> waiter;
    std::exception_ptr startFailure;
};

class SessionGuard {
public:
    SessionGuard() : session_(std::make_unique<Session>()) {}
    ~SessionGuard() {
        qtmain::runOnMain([this] { session_.reset(); });
    }
    SessionGuard(const SessionGuard&) = delete;
    SessionGuard& operator=(const SessionGuard&) = delete;
    Session& operator*() { return *session_; }
    Session* operator->() { return session_.get(); }

private:
    std::unique_ptr<Session> session_;
};

// Starts the session's page of the given viewport on the main thread: at once there, queued
// from elsewhere (a later main-thread call sees its failure in startFailure).
void startPage(Session& session, int width, int height);
// Loads html into the session's page with a new waiter and returns the wait, all in one
// main-thread turn so that the waiter cannot miss the load's end.
std::shared_future<void> load(Session& session, const std::string& html, const std::filesystem::path& base, bool drawn,
                              double timeout);
std::optional<double> evaluateNumber(Session& session, const std::string& script);
// Script that measures the content's height as laid out on screen, in one long page, and answers
// with it; a page higher than collectAbove CSS pixels is collected then, before it prints. Printed,
// the page is broken into pages by the engine, which moves a line, a table row or a picture that
// does not fit whole to the next page, so that its pages hold at least this height.
std::string measureScript(std::optional<int> collectAbove = std::nullopt);
// The page's flow ends at an empty block linked from outside the flow, so that its print tells on
// which page, and how far down, the flow ends; this is that block, to stand last in the body.
std::string flowEnd();
// The html with flowEnd() last in its body.
std::string withFlowEnd(const std::string& html);
// Script that answers how far below the flow's end the page goes on: the body's own margins, and
// whatever the page positions or lets overflow below it.
std::string flowTailScript();
// Marks the flow's end and its link, which hold nothing of the page's own.
inline constexpr const char* flowEndAttribute = "data-flow-end";
// How the names that the printers give to find places in a print start; the print's reader
// leaves them behind.
inline constexpr const char* ownNamePrefix = "calvoro-";
std::optional<std::string> evaluateText(Session& session, const std::string& script, const CancellationToken& cancellation = {});
// The page printed on pages of width x height CSS pixels, with blank bands of margin pixels at
// their top and bottom (only pages first..last, counted from 1, when given); throws
// ConversionError when it cannot be printed, CancellationError once the cancellation is asked for.
std::string print(Session& session, double width, double height, double margin = 0,
                  std::optional<std::pair<int, int>> pages = std::nullopt, const CancellationToken& cancellation = {});

// Pages first..last (counted from 1) of the page, printed as print prints them; throws
// ConversionError when they cannot be printed or some are missing. The engine answers a range
// wholly past its last page with every page: ask only for pages the page's fixed height gives.
pdf::PageAssembly printRange(Session& session, double width, double height, double margin, int first, int last);

// A page printed with flowEnd() in it: its pages, how many of them hold the flow (a last page
// that the flow only reaches at its top edge holds none of it), how far below the top of the
// last of those the flow ends and how far the page goes on below that end (flowTailScript), in
// CSS pixels.
struct Flow {
    pdf::PageAssembly pages;
    std::shared_ptr<const std::string> bytes;  // of the print
    int held = 0;
    double endTop = 0;
    double tail = 0;
};
// Prints the page on pages of width x height CSS pixels; throws as print does. The height the
// page reaches below its flow (tail) is measured only when asked for, by the print that ends it.
Flow printFlow(Session& session, double width, double height, bool withTail = false);

}  // namespace calvoro::DocumentConverter::session
