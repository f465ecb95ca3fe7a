#include "converters/document/table_to_pdf.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>

#include "converters/document/pages/document_files.h"
#include "converters/document/html_to_pdf.h"
#include "converters/document/page_session.h"
#include "core/conversion_error.h"
#include "core/font_families.h"
#include "core/text_util.h"
#include "core/work_folder.h"
#include "platform/pdf/glyph_coverage.h"
#include "platform/pdf/page_assembly.h"

namespace calvoro::DocumentConverter {
namespace {

constexpr int viewWidth = 816;  // CSS pixels: US Letter at 96 per inch
constexpr double pageHeight = 1056;
constexpr double pageMargin = 32;  // above and below the rows of every page
// Printed text can run a little taller than the same text shown (the engine measures glyphs for
// print apart from the screen), so rows measured on screen fill only this share of a page.
constexpr double pageFill = 0.94;
// One layout holds no more text than this: the renderer's memory grows with what it lays out.
constexpr size_t sliceBytes = 1 << 20;
// The engine paints each page over the whole layout it prints: a print takes no more pages
// than this, and a few prints run side by side, each in a renderer of its own.
constexpr int printPages = 5;
constexpr size_t mostRenderers = 4;
// Layouts after the first, which measures the columns, only measure rows: they hold this share
// of its cells, so that more of them run side by side.
constexpr size_t measureShare = 4;
// Readers of the PDF's text (poppler's, which viewers search with) keep no more than 50,000
// characters narrower than 3 points on a page, and a wide table printed scaled down is made of
// them: a page holds no more text than this. A renderer printing a page takes memory for each
// of its cells, some 100 KB for a cell of a row of thousands: a page holds no more cells than
// this. A row that alone holds more is refused, since it could be printed only in part or past
// the memory a print may take.
constexpr size_t mostPageCharacters = 40000;
constexpr size_t mostPageCells = 5000;
constexpr const char* tooWideMessage = "This table is too wide to print to PDF: ";
// Printing holds every page of a layout at once: a row fills no more pages than this.
constexpr double tallestRow = 40;
// A row is printed whole, so one taller than a layout's pages, or longer than its text, is refused.
constexpr const char* rowTooLongMessage = "This table has a row too long to convert to PDF.";
// A word longer than this may be broken anywhere rather than widen its column.
constexpr size_t longWordLength = 20;

// Only in the printed table: the side margins of the page, no band above the first row (the
// print margins give every page one), and cells that break long words.
// The table's own family list, then the printers' fallbacks for the scripts it lacks.
const std::string printStyle = "body{margin:0 2rem;font-family:" + fonts::cssSans() + "}\n"
                               "td.w,th.w,table.c td,table.c th{overflow-wrap:anywhere}\n";

// Lays the table out by itself (with the rows that stand for the whole table's widest texts,
// which it then takes away) and answers with the scale it is printed at, its width and each
// column's width. A column is never narrower than its longest word plus a little, since printed
// text runs a little wider than shown and a word that just fits must not be broken; the room for
// that is taken from columns that have more. A table whose words alone are wider than the page
// is laid out on a page as much wider (and longer) as they need, and a quarter more where its
// longer texts can use it, which is then printed scaled down to Letter: type scaled in the PDF
// stays exact, where small type laid out would not.
const char* measureScript = R"((function(){
var t=document.querySelector('table'),b=document.body;if(!t||!t.rows.length)return '';
var a=b.clientWidth,c=t.rows[0].cells,n=c.length;
function widths(){var o=[];for(var i=0;i<n;i++)o.push(c[i].getBoundingClientRect().width);return o;}
function sum(o){var s=0;for(var i=0;i<o.length;i++)s+=o[i];return s;}
function least(){t.style.width='1px';var o=widths().map(function(x){return x*1.03+2;});t.style.width='';return o;}
var m=least(),k=sum(m)/a;
if(k>1){t.style.width='max-content';k=Math.min(k*1.25,Math.max(k,sum(widths())/a));t.style.width='';}else k=1;
if(k>1){b.style.margin='0 '+32*k+'px';b.style.width=a*k+'px';a=b.clientWidth;}
var w=widths(),room=0,over=0;
for(var i=0;i<n;i++){if(w[i]<m[i]){over+=m[i]-w[i];w[i]=m[i];}else room+=w[i]-m[i];}
var take=room>0?Math.min(1,over/room):0;
for(var i=0;i<n;i++)if(w[i]>m[i])w[i]-=(w[i]-m[i])*take;
var z=t.querySelectorAll('tr.z');for(var i=0;i<z.length;i++)z[i].remove();
return k.toFixed(6)+';'+sum(w).toFixed(3)+';'+w.map(function(x){return x.toFixed(3);}).join(',');})())";

// The columns as measured: the scale, the table's width and each column's width, as the
// measure script gives them.
struct Columns {
    double scale = 1;
    std::string width;
    std::vector<std::string> widths;
};

Columns parseColumns(const std::string& layout) {
    Columns columns;
    const size_t first = layout.find(';');
    double k = 1;
    std::from_chars(layout.data(), layout.data() + std::min(first, layout.size()), k);
    columns.scale = std::isfinite(k) && k >= 1 && k < 1e4 ? k : 1;
    if (first == std::string::npos) return columns;
    const size_t second = layout.find(';', first + 1);
    columns.width = layout.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (second == std::string::npos) return columns;
    for (size_t at = second + 1; at <= layout.size();) {
        const size_t comma = std::min(layout.find(',', at), layout.size());
        if (comma > at) columns.widths.push_back(layout.substr(at, comma - at));
        at = comma + 1;
    }
    return columns;
}

// Answers with the top and bottom of each row of a layout.
constexpr const char* rowsScript =
    "(function(){if(typeof gc==='function')gc();var t=document.querySelector('table');if(!t)return '';"
    "var rows=t.rows,o=[];for(var i=0;i<rows.length;i++){var r=rows[i].getBoundingClientRect();o.push(r.top+','+r.bottom);}"
    "return o.join(';');})()";

// Fixes the table of the first layout at the measured scale and widths, as tableStart() and
// scaledBody() fix every later one.
std::string fixScript(const std::string& layout) {
    return "(function(s){var t=document.querySelector('table'),b=document.body;if(!t)return;"
           "var p=s.split(';'),k=+p[0]||1,ws=p[2]?p[2].split(','):[],g=document.createElement('colgroup');"
           "if(k>1){b.style.margin='0 '+32*k+'px';b.style.width=(document.documentElement.clientWidth-64)*k+'px';}"
           "for(var i=0;i<ws.length;i++){var c=document.createElement('col');c.style.width=ws[i]+'px';g.appendChild(c);}"
           "t.insertBefore(g,t.firstChild);t.classList.add('c');t.style.tableLayout='fixed';t.style.width=p[1]+'px';})('" +
           layout + "')";
}

// The body of a fixed layout at the measured scale: a table wider than the page is laid out on
// a page as much wider, with margins to match.
std::string scaledBody(std::string head, const Columns& columns) {
    const size_t body = head.rfind("<body>");
    if (columns.scale <= 1 || body == std::string::npos) return head;
    const double k = columns.scale;
    return head.replace(body, 6, "<body style=\"margin:0 " + formatC("%.6f", 32 * k) + "px;width:" +
                                     formatC("%.6f", (viewWidth - 64) * k) + "px\">");
}

// The start of a table fixed at the measured widths; the engine breaks a page only before a
// table, not before a row, so each page's rows are a table of their own.
std::string tableStart(const Columns& columns, bool pageBreak) {
    std::string out = "<table class=\"c\" style=\"table-layout:fixed;";
    if (!columns.width.empty()) out += "width:" + columns.width + "px;";
    if (pageBreak) out += "break-before:page;";
    out += "\"><colgroup>";
    for (const auto& width : columns.widths) out += "<col style=\"width:" + width + "px\">";
    return out + "</colgroup><tbody>\n";
}

// Calls visit(column, text) for each cell of a row line, its text as markup.
template <class Visit>
void forEachCell(std::string_view row, const Visit& visit) {
    size_t column = 0;
    for (size_t at = row.find("<t"); at != std::string_view::npos; at = row.find("<t", at + 2)) {
        if (row.compare(at, 4, "<td>") != 0 && row.compare(at, 4, "<th>") != 0) continue;
        const size_t end = std::min(row.find('<', at + 4), row.size());
        visit(column++, row.substr(at + 4, end - at - 4));
    }
}

// The number of characters of a text, and of its longest word.
std::pair<size_t, size_t> textLengths(std::string_view text) {
    size_t all = 0, longest = 0, run = 0;
    for (unsigned char c : text) {
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            run = 0;
            ++all;
        } else if ((c & 0xC0) != 0x80) {
            ++all;
            longest = std::max(longest, ++run);
        }
    }
    return {all, longest};
}

// Two rows that stand for the whole table in the first layout, which measures its columns:
// each column's longest text and its longest word, wherever in the table they are.
std::string sizingRows(const std::vector<std::string_view>& rows) {
    std::vector<std::pair<size_t, std::string_view>> longestText, longestWord;
    for (std::string_view row : rows) {
        forEachCell(row, [&](size_t column, std::string_view text) {
            if (column >= longestText.size()) {
                longestText.resize(column + 1);
                longestWord.resize(column + 1);
            }
            const auto [all, word] = textLengths(text);
            if (all > longestText[column].first) longestText[column] = {all, text};
            if (word > longestWord[column].first) longestWord[column] = {word, text};
        });
    }
    std::string out;
    for (const auto* longest : {&longestText, &longestWord}) {
        std::string row = "<tr class=\"z\">";
        for (const auto& cell : *longest) row += "<td>" + std::string(cell.second) + "</td>";
        out += detail::markLongWords(row + "</tr>\n");
    }
    return out;
}

size_t cellCount(std::string_view row) {
    size_t cells = 0;
    forEachCell(row, [&](size_t, std::string_view) { ++cells; });
    return cells;
}

// The whole table's parts, ready to be laid out a slice at a time.
struct TableText {
    std::vector<std::string_view> rows;
    std::vector<size_t> rowCells;  // of each row, counted once
    std::string head;  // up to the table
    std::string tail;  // after the table
    std::string folder;
    CancellationToken cancellation;  // looked at between the steps of a print and in every wait
};

// The rows [from, to) of one layout: at least one, then as many as keep it within cells cells and
// most bytes of text.
size_t layoutEnd(const TableText& table, size_t from, size_t cells, size_t most = sliceBytes) {
    size_t used = 0, bytes = 0, to = from;
    for (; to < table.rows.size(); ++to) {
        const size_t rowCells = table.rowCells[to];
        if (to > from && (used + rowCells > cells || bytes + table.rows[to].size() > most)) break;
        used += rowCells;
        bytes += table.rows[to].size();
    }
    return to;
}

// Where each row of the whole table lies, top and bottom, as if laid out in one piece.
struct RowSpans {
    std::vector<double> top, bottom;
};

// The rows script's answer: the spans of count rows.
std::vector<std::pair<double, double>> parseSpans(const std::string& answer, size_t count) {
    std::vector<std::pair<double, double>> spans;
    spans.reserve(count);
    for (size_t at = 0; at < answer.size();) {
        const size_t end = std::min(answer.find(';', at), answer.size());
        double top = 0, bottom = 0;
        const auto first = std::from_chars(answer.data() + at, answer.data() + end, top);
        if (first.ec != std::errc() || first.ptr == answer.data() + end || *first.ptr != ',' ||
            std::from_chars(first.ptr + 1, answer.data() + end, bottom).ec != std::errc())
            break;
        spans.emplace_back(top, bottom);
        at = end + 1;
    }
    if (spans.size() != count) throw ConversionError::exportSessionFailed("HTML to PDF: the table could not be laid out");
    return spans;
}

// Joins the layouts' spans into the whole table's: each layout but the last also measured the
// row that begins the next, which places the next one's rows below its own.
RowSpans joinSpans(const std::vector<std::vector<std::pair<double, double>>>& layouts) {
    RowSpans spans;
    double offset = 0;
    for (size_t c = 0; c < layouts.size(); ++c) {
        const auto& layout = layouts[c];
        const bool last = c + 1 == layouts.size();
        const size_t own = last ? layout.size() : layout.size() - 1;
        for (size_t i = 0; i < own; ++i) {
            spans.top.push_back(offset + layout[i].first);
            spans.bottom.push_back(offset + layout[i].second);
        }
        if (!last) offset += layout[own].first - layouts[c + 1].front().first;
    }
    return spans;
}

// The table's pages: the first row of each and how many sheets it fills (more than one only for
// a row taller than a page, which begins a page of its own). A row is moved to the next page when
// it would end more than limit below the top of the first row of its page, or bring its page's
// text past mostPageCharacters or its cells past mostPageCells.
struct Pages {
    std::vector<size_t> first;
    std::vector<int> sheets;
};

Pages paginate(const RowSpans& spans, const TableText& table, double limit) {
    Pages pages{{0}, {}};
    std::vector<size_t> pageCharacters{0};
    double start = spans.top.empty() ? 0 : spans.top[0];
    size_t cells = 0;
    for (size_t i = 0; i < spans.top.size(); ++i) {
        size_t rowCharacters = 0;
        forEachCell(table.rows[i], [&](size_t, std::string_view text) { rowCharacters += textLengths(text).first; });
        const bool fits = spans.bottom[i] - start <= limit && pageCharacters.back() + rowCharacters <= mostPageCharacters &&
                          cells + table.rowCells[i] <= mostPageCells;
        if (i > 0 && !fits) {
            pages.first.push_back(i);
            pageCharacters.push_back(0);
            start = spans.top[i];
            cells = 0;
        }
        pageCharacters.back() += rowCharacters;
        cells += table.rowCells[i];
    }
    for (size_t j = 0; j < pages.first.size(); ++j) {
        const size_t last = (j + 1 < pages.first.size() ? pages.first[j + 1] : spans.top.size()) - 1;
        const double height = spans.bottom[last] - spans.top[pages.first[j]];
        const double sheets = std::max(1.0, std::ceil(height / limit));
        if (sheets > tallestRow) throw ConversionError::beyondLimit(rowTooLongMessage);
        // Only a row alone on its page holds more.
        if (static_cast<double>(pageCharacters[j]) > mostPageCharacters * sheets)
            throw ConversionError::beyondLimit(std::string(tooWideMessage) + "a row of it holds " + std::to_string(pageCharacters[j]) +
                                               " characters, more than a page can show at the size its columns are printed.");
        pages.sheets.push_back(static_cast<int>(sheets));
    }
    return pages;
}

// The pages [from, to) that one print takes: at least one, then as many as keep it within
// printPages sheets, cells cells and sliceBytes of text.
size_t printEnd(const Pages& pages, const TableText& table, size_t from, size_t cells) {
    size_t used = 0, bytes = 0, to = from;
    int sheets = 0;
    for (; to < pages.first.size(); ++to) {
        const size_t end = to + 1 < pages.first.size() ? pages.first[to + 1] : table.rows.size();
        size_t pageCells = 0, pageBytes = 0;
        for (size_t r = pages.first[to]; r < end; ++r) {
            pageCells += table.rowCells[r];
            pageBytes += table.rows[r].size();
        }
        const bool full = sheets + pages.sheets[to] > printPages || used + pageCells > cells || bytes + pageBytes > sliceBytes;
        if (to > from && full) break;
        sheets += pages.sheets[to];
        used += pageCells;
        bytes += pageBytes;
    }
    return to;
}

using Sessions = std::vector<std::unique_ptr<session::SessionGuard>>;

// Runs task(session, i) for each i in [from, to) on up to width of the sessions side by side, each
// session taking the next i when done with one. The first failure, or the cancellation, stops the
// others and is thrown.
void onSessions(Sessions& sessions, size_t from, size_t to, const std::function<void(session::Session&, size_t)>& task,
                const CancellationToken& cancellation, size_t width = SIZE_MAX) {
    std::atomic<size_t> next{from};
    std::atomic<bool> failed{false};
    std::vector<std::future<void>> runs;
    for (size_t s = 0; s < std::min(width, sessions.size()); ++s) {
        runs.push_back(std::async(std::launch::async, [&, page = &**sessions[s]] {
            try {
                for (size_t i = next++; i < to && !failed; i = next++) {
                    cancellation.throwIfCancelled();
                    task(*page, i);
                }
            } catch (...) {
                failed = true;
                throw;
            }
        }));
    }
    if (qtmain::isMainThread())
        web::processEventsUntil([&] {
            return std::all_of(runs.begin(), runs.end(),
                               [](auto& run) { return run.wait_for(std::chrono::seconds::zero()) == std::future_status::ready; });
        });
    std::exception_ptr failure;
    for (auto& run : runs) {
        try {
            run.get();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

namespace detail {

TablePageParts splitTablePage(std::string_view html) {
    TablePageParts parts{html, {}, {}};
    const size_t table = html.find("<table>\n");
    if (table == std::string_view::npos) return parts;
    size_t at = table + 8;
    while (html.compare(at, 4, "<tr>") == 0) {
        const size_t end = html.find("</tr>\n", at);
        if (end == std::string_view::npos) break;
        parts.rows.push_back(html.substr(at, end + 6 - at));
        at = end + 6;
    }
    parts.head = html.substr(0, table + 8);
    parts.tail = html.substr(at);
    return parts;
}

std::string markLongWords(std::string_view row) {
    std::string out;
    out.reserve(row.size() + 16);
    size_t from = 0;
    for (size_t at = row.find("<t"); at != std::string_view::npos; at = row.find("<t", from)) {
        const bool cell = row.compare(at, 4, "<td>") == 0 || row.compare(at, 4, "<th>") == 0;
        if (!cell) {
            out.append(row, from, at + 2 - from);
            from = at + 2;
            continue;
        }
        // The cell's text runs to the next tag: its own text never holds "<" unescaped.
        const size_t end = std::min(row.find('<', at + 4), row.size());
        out.append(row, from, at + 3 - from);
        if (textLengths(row.substr(at + 4, end - at - 4)).second > longWordLength) out += " class=\"w\"";
        from = at + 3;
    }
    out.append(row, from, std::string_view::npos);
    return out;
}

}  // namespace detail

namespace {

// The text of a fixed layout of rows [from, to), in one table, to be measured.
std::string measuredPage(const TableText& table, const Columns& columns, size_t from, size_t to) {
    std::string page = scaledBody(table.head, columns) + tableStart(columns, false);
    for (size_t r = from; r < to; ++r) page += detail::markLongWords(table.rows[r]);
    return page + "</tbody></table>\n" + table.tail;
}

// The text of pages [from, to), each page's rows a table of their own. Rows keep the stripes
// they have in the whole table (the header is its first row): a hidden row goes first where a
// page begins with an odd one.
std::string printedPage(const TableText& table, const Columns& columns, const Pages& pages, size_t from, size_t to) {
    std::string page = scaledBody(table.head, columns);
    for (size_t p = from; p < to; ++p) {
        page += tableStart(columns, p > from);
        if (pages.first[p] % 2 == 1) page += "<tr style=\"display:none\"></tr>\n";
        const size_t end = p + 1 < pages.first.size() ? pages.first[p + 1] : table.rows.size();
        for (size_t r = pages.first[p]; r < end; ++r) page += detail::markLongWords(table.rows[r]);
        page += "</tbody></table>\n";
    }
    return page + table.tail;
}

std::string loadAndEvaluate(session::Session& page, const std::string& html, const TableText& table,
                            const std::string& script) {
    auto loaded = session::load(page, html, table.folder, false, PageLoadWaiter::defaultTimeout);
    session::await(loaded, PageLoadWaiter::defaultTimeout + 60, table.cancellation);
    return script.empty() ? std::string() : session::evaluateText(page, script, table.cancellation).value_or("");
}

struct Measured {
    Columns columns;
    RowSpans spans;
    bool inFirstLayout = false;  // the first session's page holds the whole table, fixed
};

// Lays the table out at its columns in slices, on the sessions side by side, and answers with
// where each row lies. The columns are those the first layout of the table's rows, with the rows
// that stand for the whole table's widest texts, measures; a table that this layout holds whole
// is then measured in it.
Measured measureRows(Sessions& sessions, const TableText& table, size_t firstCells, size_t cells) {
    const size_t firstEnd = layoutEnd(table, 0, firstCells);
    std::string page = table.head + "<table>\n";
    for (size_t r = 0; r < firstEnd; ++r) page += detail::markLongWords(table.rows[r]);
    page += sizingRows(table.rows) + "</table>\n" + table.tail;
    session::Session& first = **sessions.front();
    const std::string layout = loadAndEvaluate(first, page, table, measureScript);
    const Columns columns = parseColumns(layout);
    if (firstEnd == table.rows.size()) {
        session::evaluateText(first, fixScript(layout), table.cancellation);
        const std::string rows = session::evaluateText(first, rowsScript, table.cancellation).value_or("");
        return {columns, joinSpans({parseSpans(rows, firstEnd)}), true};
    }
    std::vector<size_t> starts{0};
    while (starts.back() < table.rows.size())
        starts.push_back(layoutEnd(table, starts.back(), cells, sliceBytes / measureShare));
    std::vector<std::vector<std::pair<double, double>>> spans(starts.size() - 1);
    onSessions(sessions, 0, spans.size(), [&](session::Session& session, size_t slice) {
        // Each slice but the last also measures the row that begins the next.
        const size_t through = std::min(starts[slice + 1] + 1, table.rows.size());
        const std::string html = measuredPage(table, columns, starts[slice], through);
        spans[slice] = parseSpans(loadAndEvaluate(session, html, table, rowsScript), through - starts[slice]);
    }, table.cancellation);
    return {columns, joinSpans(spans), false};
}

// The session's page printed on Letter pages, scaled down from the scale it was laid out at.
pdf::PageAssembly printLoaded(session::Session& session, double k, const CancellationToken& cancellation) {
    auto pages = pdf::PageAssembly::openBytes(
        session::print(session, viewWidth * k, pageHeight * k, pageMargin * k, std::nullopt, cancellation));
    if (!pages) throw ConversionError::failedToCreateOutput();
    for (int i = 0; i < pages->pageCount(); ++i) {
        if (k > 1) pages->scalePage(i, 1 / k, viewWidth * 0.75, pageHeight * 0.75);
        // The print leaves its margins unpainted.
        pages->paintWhiteBehind(i);
    }
    return std::move(*pages);
}

// How many of the runs of pages that start at starts print side by side: together they hold no
// more than one layout may, since a renderer printing a page of many cells takes hundreds of
// megabytes.
size_t printWidth(const Pages& pages, const TableText& table, const std::vector<size_t>& starts, size_t cells) {
    size_t cellsOfRun = 1, bytesOfRun = 1;
    for (size_t run = 0; run + 1 < starts.size(); ++run) {
        const size_t end = starts[run + 1] < pages.first.size() ? pages.first[starts[run + 1]] : table.rows.size();
        size_t cellsHere = 0, bytesHere = 0;
        for (size_t r = pages.first[starts[run]]; r < end; ++r) {
            cellsHere += table.rowCells[r];
            bytesHere += table.rows[r].size();
        }
        cellsOfRun = std::max(cellsOfRun, cellsHere);
        bytesOfRun = std::max(bytesOfRun, bytesHere);
    }
    return std::max<size_t>(1, std::min(cells / cellsOfRun, sliceBytes / bytesOfRun));
}

// Prints the pages in runs of a few, on the sessions side by side, and joins them in order. A
// table of one page that the first layout holds whole is printed as it lies.
pdf::PageAssembly printPagesOf(Sessions& sessions, const TableText& table, const Measured& measured, const Pages& pages,
                               size_t cells) {
    const Columns& columns = measured.columns;
    if (measured.inFirstLayout && pages.first.size() == 1) return printLoaded(**sessions.front(), columns.scale, table.cancellation);
    std::vector<size_t> starts{0};
    while (starts.back() < pages.first.size()) starts.push_back(printEnd(pages, table, starts.back(), cells));
    std::vector<std::optional<pdf::PageAssembly>> printed(starts.size() - 1);
    const size_t width = printWidth(pages, table, starts, cells);
    onSessions(sessions, 0, printed.size(), [&](session::Session& session, size_t run) {
        loadAndEvaluate(session, printedPage(table, columns, pages, starts[run], starts[run + 1]), table, "");
        printed[run] = printLoaded(session, columns.scale, table.cancellation);
    }, table.cancellation, width);
    auto document = pdf::PageAssembly::empty();
    for (auto& run : printed) {
        table.cancellation.throwIfCancelled();
        document.appendAllPages(*run);
        if (document.pageCount() > pdfPageLimit) throw ConversionError::beyondLimit(documentTooLongMessage);
    }
    return document;
}

// A page for each renderer that prints side by side: one for each layout that measures rows, up
// to half the processors and mostRenderers, since a renderer takes longer to start than a small
// table to print, and no more than the runs of pages that fit one layout's cells together, since
// each renderer adds its own memory (rows of one line, the shortest, make the densest pages).
// All but the first start their renderers at once, while the first lays the table out.
Sessions startSessions(const TableText& table, size_t firstCells, size_t measuredCells) {
    const size_t cells = std::accumulate(table.rowCells.begin(), table.rowCells.end(), size_t{0});
    constexpr double oneLineRow = 33;  // CSS pixels: a line of text, the cell's padding and border
    const double rowsOfRun = printPages * (pageHeight - 2 * pageMargin) * pageFill / oneLineRow;
    const double cellsOfRun = std::max(1.0, rowsOfRun * static_cast<double>(cells) / static_cast<double>(table.rows.size()));
    const size_t wanted = std::min({(cells + measuredCells - 1) / measuredCells,
                                    static_cast<size_t>(static_cast<double>(firstCells) / cellsOfRun),
                                    static_cast<size_t>(std::thread::hardware_concurrency() / 2)});
    const size_t count = std::clamp<size_t>(wanted, 1, mostRenderers);
    Sessions sessions;
    for (size_t i = 0; i < count; ++i) {
        sessions.push_back(std::make_unique<session::SessionGuard>());
        session::startPage(**sessions.back(), viewWidth, static_cast<int>(pageHeight));
        if (i > 0)
            session::load(**sessions.back(), "<!doctype html><html></html>", table.folder, false, PageLoadWaiter::defaultTimeout);
    }
    return sessions;
}

}  // namespace

void tablePageToPDF(const std::string& html, const std::filesystem::path& output, size_t cellsPerLayout,
                    const CancellationToken& cancellation) {
    const detail::TablePageParts parts = detail::splitTablePage(html);
    if (parts.rows.empty()) return htmlStringToPDF(html, output);
    pdf::reportCharactersNoFontHas(html, pdf::Face::sans, lastPathComponent(output));
    // A row is laid out and printed whole: one longer than a layout may hold, or wider than a
    // page may be, is refused unread.
    std::vector<size_t> rowCells;
    rowCells.reserve(parts.rows.size());
    for (std::string_view row : parts.rows) {
        if (row.size() > sliceBytes) throw ConversionError::beyondLimit(rowTooLongMessage);
        rowCells.push_back(cellCount(row));
        if (rowCells.back() > mostPageCells)
            throw ConversionError::beyondLimit(std::string(tooWideMessage) + "it has " + std::to_string(rowCells.back()) +
                                               " columns, and a page holds no more than " + std::to_string(mostPageCells) + ".");
    }
    TableText table{parts.rows, std::move(rowCells), std::string(parts.head.substr(0, parts.head.size() - 8)),
                    std::string(parts.tail), {}, cancellation};
    if (const size_t style = table.head.find("</style>"); style != std::string::npos) table.head.insert(style, printStyle);
    table.head = detail::forceLightScheme(table.head);
    if (table.tail.rfind("</table>\n", 0) == 0) table.tail.erase(0, 9);

    // One table prints at a time: each holds a few renderers' worth of memory, and conversions
    // that run side by side (over D-Bus, say) would multiply it. The main thread waits handling
    // events, since a table printing on a worker needs it.
    static std::timed_mutex printing;
    std::unique_lock turn(printing, std::defer_lock);
    if (qtmain::isMainThread()) {
        web::processEventsUntil([&] { return turn.try_lock() || cancellation.isCancelled(); });
    } else {
        while (!turn.try_lock_for(std::chrono::milliseconds(50)) && !cancellation.isCancelled()) {
        }
    }
    cancellation.throwIfCancelled();
    std::optional<WorkFolder> folder;
    try {
        folder.emplace(WorkFolder::temporaryDirectory());
    } catch (const std::filesystem::filesystem_error&) {
        throw ConversionError::failedToCreateOutput();
    }
    table.folder = folder->path().string();
    const size_t measuredCells = std::max<size_t>(1, cellsPerLayout / measureShare);
    Sessions sessions = startSessions(table, cellsPerLayout, measuredCells);
    const Measured measured = measureRows(sessions, table, cellsPerLayout, measuredCells);
    const Pages pages = paginate(measured.spans, table, (pageHeight - 2 * pageMargin) * pageFill * measured.columns.scale);
    int sheets = 0;
    for (int count : pages.sheets) sheets += count;
    if (sheets > pdfPageLimit) throw ConversionError::beyondLimit(documentTooLongMessage);
    auto document = printPagesOf(sessions, table, measured, pages, cellsPerLayout);
    cancellation.throwIfCancelled();
    if (document.pageCount() == 0 || !document.write(output)) throw ConversionError::failedToCreateOutput();
}

}  // namespace calvoro::DocumentConverter
