#include "converters/document/html_to_pdf.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "converters/document/document_converter.h"
#include "converters/document/document_fixtures.h"
#include "converters/document/page_pieces.h"
#include "core/conversion_error.h"
#include "core/font_families.h"
#include "platform/pdf/pdf_document.h"
#include "platform/pdf/page_cover.h"
#include "platform/pdf/pdf_fixture.h"
#include "platform/qt/main_thread.h"
#include "platform/web/offscreen_page.h"
#include "support/test_support.h"

using namespace calvoro;
using namespace calvoro::testing;
using namespace std::chrono_literals;
namespace DC = calvoro::DocumentConverter;

namespace {

const std::string style = "<style>html{font-family:" + calvoro::fonts::cssSerif() +
                          "}html,body{background:#ffffff !important;color-scheme:only light;color:#1a1a1a;}</style>";

std::string pageSizes(const std::filesystem::path& pdf) {
    std::string sizes;
    const auto info = run("pdfinfo -f 1 -l 99 " + shellQuote(pdf.string())).output;
    for (int i = 1; i < 99; ++i) {
        const auto size = pdfinfoField(info, "Page" + std::string(i < 10 ? "    " : "   ") + std::to_string(i) + " size");
        if (size.empty()) break;
        sizes += (sizes.empty() ? "" : "; ") + size;
    }
    return sizes;
}

std::string tallPage(const std::string& height, const std::string& top, const std::string& bottom) {
    return "<html><head></head><body style='margin:0'><div style='height:" + height + "px;position:relative'>" + top +
           "<div style='position:absolute;bottom:0'>" + bottom + "</div></div></body></html>";
}

// A process's memory figure ("VmRSS", "VmHWM") from its status, in kB; 0 when it cannot be read.
long long processMemory(long long pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
    return 0;
}

}  // namespace

TEST(HTMLToPDF, LightSchemeStyleGoesAfterEveryHeadTagNeverIntoAScriptOrWrapsThePage) {
    EXPECT_EQ(DC::detail::forceLightScheme("<HTML><HEAD lang=x><TITLE>t</TITLE></HEAD><body>b</body></HTML>"),
              "<HTML><HEAD lang=x>" + style + "<TITLE>t</TITLE></HEAD><body>b</body></HTML>");
    EXPECT_EQ(DC::detail::forceLightScheme("<p>plain</p>"),
              "<!doctype html><html><head>" + style + "</head><body><p>plain</p></body></html>");
    // A page without a head gets one, and stays one page whose body is its own, to print in pieces
    // as the same page with a head does.
    const std::string headless = DC::detail::forceLightScheme("<!doctype html><HTML lang=en><BODY class=b><p>a</p><p>b</p></BODY></HTML>");
    EXPECT_EQ(headless, "<!doctype html><HTML lang=en><head>" + style + "</head><BODY class=b><p>a</p><p>b</p></BODY></HTML>");
    const auto body = DC::pieces::topLevelElements(headless);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->elements.size(), 2u);
    EXPECT_EQ(DC::detail::forceLightScheme("<html><p>a</p></html>"), "<html><head>" + style + "</head><p>a</p></html>");
    // The pattern also meets header tags, as it does in the page's own text.
    EXPECT_EQ(DC::detail::forceLightScheme("<head></head><header>h</header>"),
              "<head>" + style + "</head><header>" + style + "h</header>");
    // A tag that never closes is left alone.
    EXPECT_EQ(DC::detail::forceLightScheme("<p>x</p><head"), "<p>x</p><head");
    // Only tags: the letters in a script, a comment or an attribute are none.
    const std::string mentions = "<script>var h = \"<head>\", r = /><head>/;</script><!-- <head> -->";
    const std::string namedBody = "<body title='<head>'>b</body>";
    EXPECT_EQ(DC::detail::forceLightScheme("<html><head>" + mentions + namedBody + "</html>"),
              "<html><head>" + style + mentions + namedBody + "</html>");
    EXPECT_EQ(DC::detail::forceLightScheme(mentions + namedBody), mentions + "<head>" + style + "</head>" + namedBody);

    // A page whose scripts write it, from a file beside it and from text that names its head and
    // body, prints what they write.
    TempDir dir;
    writeFile(dir / "writer.js", "function write(text){var p=document.createElement('p');p.textContent=text;"
                                 "document.getElementById('display').appendChild(p);}");
    writeFile(dir / "written.html",
              "<!doctype html><html><!-- the <head> comes first --><head><script src='writer.js'></script>"
              "<script>var markup = {preHead: \"inserted at the top of the <head> section\", start: /><head>/};"
              "function main(){write('Written by its script');}</script>"
              "</head><body onload='main()'><div id='display'></div></body></html>"
              "<script>var end = \"</body>\"; document.getElementById('display').insertAdjacentHTML('beforeend', '<p>up to its end</p>');"
              "</script>");
    DC::renderHTMLToPDF(dir / "written.html", dir / "written.pdf");
    const std::string written = run("pdftotext " + shellQuote((dir / "written.pdf").string()) + " -").output;
    EXPECT_NE(written.find("up to its end"), std::string::npos) << written;
    EXPECT_NE(written.find("Written by its script"), std::string::npos) << written;
}

TEST(HTMLToPDF, OnlyAPageThatDoesNothingByItselfIsPrintedWithoutBeingDrawn) {
    EXPECT_TRUE(DC::detail::pageIsStill("<html><head><style>p{color:red}</style></head><body><p>Still</p>"
                                        "<img src='a.png' alt='one'><table><tr><td>x</td></tr></table></body></html>"));
    EXPECT_TRUE(DC::detail::pageIsStill("<p>Turn on = off, and only once</p>"));
    for (const std::string lively :
         {"<SCRIPT>x()</SCRIPT>", "<a href='JavaScript:go()'>a</a>", "<iframe src='a.html'></iframe>",
          "<object data='a.swf'></object>", "<video src='a.mp4'></video>", "<canvas></canvas>",
          "<img src='a.png' loading=lazy>", "<style>@keyframes spin{}</style>", "<p style='animation: a 1s'>x</p>",
          "<meta http-equiv='refresh' content='1'>", "<body onload=\"go()\">", "<img src=a.png\nonError = 'x()'>",
          "<svg><animate attributeName='x'/></svg>", "<marquee>m</marquee>"})
        EXPECT_FALSE(DC::detail::pageIsStill("<html><body>" + lively + "</body></html>")) << lively;

    // Handlers are attributes wherever the tokenizer starts one: after a slash or a closing quote too.
    for (const std::string lively : {"<body/onload=\"go()\">", "<img src=\"a.png\"onload=\"go()\">", "<img src='a.png'/onerror=go()>",
                                     "<a href=' JAVASCRIPT:go()'>a</a>", "<svg><animateMotion dur='1s'/></svg>"})
        EXPECT_FALSE(DC::detail::pageIsStill("<html>" + lively + "<p>x</p></html>")) << lively;
    // Words in the text are not marks: only what the page does counts.
    for (const std::string still :
         {"<p>Use &lt;script&gt; and onload=x() with javascript: links; see <code>&lt;iframe&gt;</code>.</p>",
          "<p>The animation module, @keyframes and loading=lazy</p>", "<meta http-equiv='Content-Type' content='text/html; charset=utf-8'>",
          "<p>settings <settle>x</settle> <select><option>o</option></select></p>", "<img src='a.png' loading='eager'>"})
        EXPECT_TRUE(DC::detail::pageIsStill("<html><head><title>t</title></head><body>" + still + "</body></html>")) << still;

    // A page with a script sees itself shown, as before; a still page prints the same text.
    TempDir dir;
    writeFile(dir / "script.html", "<p>State <script>document.write(document.visibilityState)</script></p>");
    DC::renderHTMLToPDF(dir / "script.html", dir / "script.pdf");
    EXPECT_NE(run("pdftotext " + shellQuote((dir / "script.pdf").string()) + " -").output.find("State visible"),
              std::string::npos);
}

TEST(HTMLToPDF, AStillPagePrintsTheSameDrawnOrNot) {
    TempDir dir;
    std::string page = "<!doctype html><html><head><style>td{padding:4px}</style></head><body><h1>Manual</h1>";
    for (int i = 0; i < 60; ++i)
        page += "<p>Section " + std::to_string(i) + " tells the reader what the option does.</p><table border=1><tr><td>cell " +
                std::to_string(i) + "</td><td>value</td></tr></table>";
    writeFile(dir / "still.html", page + "</body></html>");
    ASSERT_TRUE(DC::detail::pageIsStill(page));
    DC::HTMLRenderOptions drawn, notDrawn;
    drawn.drawn = true;
    notDrawn.drawn = false;
    // Though hidden, the page is the program's own work: its renderer keeps the priority of a
    // drawn page's instead of being lowered as a background tab's.
    std::optional<int> drawnPriority, stillPriority;
    auto priorityOf = [](std::optional<int>& priority) {
        return [&priority](web::OffscreenPage& page) {
            const long long pid = qtmain::callOnMain<long long>([&] { return page.rendererProcessId(); });
            ASSERT_GT(pid, 0);
            errno = 0;
            priority = getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
            ASSERT_EQ(errno, 0);
        };
    };
    drawn.beforePrint = priorityOf(drawnPriority);
    notDrawn.beforePrint = priorityOf(stillPriority);
    DC::renderHTMLToPDF(dir / "still.html", dir / "drawn.pdf", drawn);
    DC::renderHTMLToPDF(dir / "still.html", dir / "plain.pdf", notDrawn);
    ASSERT_TRUE(drawnPriority && stillPriority);
    EXPECT_EQ(*stillPriority, *drawnPriority);
    const std::string pages = pdfinfoField(run("pdfinfo " + shellQuote((dir / "drawn.pdf").string())).output, "Pages");
    EXPECT_GT(std::stoi(pages), 1);
    EXPECT_EQ(pdfinfoField(run("pdfinfo " + shellQuote((dir / "plain.pdf").string())).output, "Pages"), pages);
    EXPECT_EQ(pageSizes(dir / "plain.pdf"), pageSizes(dir / "drawn.pdf"));
    const std::string text = run("pdftotext -layout " + shellQuote((dir / "drawn.pdf").string()) + " -").output;
    EXPECT_NE(text.find("Section 59"), std::string::npos);
    EXPECT_EQ(run("pdftotext -layout " + shellQuote((dir / "plain.pdf").string()) + " -").output, text);
}

TEST(HTMLToPDF, CutsThePageIntoLetterSlices) {
    TempDir dir;
    writeFile(dir / "two.html", tallPage("2000", "<p>Opening words</p>", "Closing words"));
    DC::renderHTMLToPDF(dir / "two.html", dir / "two.pdf");
    // 1056 and 944 CSS pixels: 792 and 708 points.
    EXPECT_EQ(pageSizes(dir / "two.pdf"), "612 x 792 pts (letter); 612 x 708 pts");
    EXPECT_NE(run("pdftotext -f 1 -l 1 " + shellQuote((dir / "two.pdf").string()) + " -").output.find("Opening words"),
              std::string::npos);
    EXPECT_NE(run("pdftotext -f 2 -l 2 " + shellQuote((dir / "two.pdf").string()) + " -").output.find("Closing words"),
              std::string::npos);

    // Paragraphs all placed absolutely, none in the flow, each keep their page: the print goes
    // on as far as they do.
    std::string placed;
    for (int i = 0; i < 300; ++i) placed += "<p style='position:absolute;top:" + std::to_string(i * 20) + "px'>Placed" + std::to_string(i) + "</p>";
    writeFile(dir / "placed.html", "<html><body>" + placed + "</body></html>");
    DC::renderHTMLToPDF(dir / "placed.html", dir / "placed.pdf");
    const std::string placedPdf = shellQuote((dir / "placed.pdf").string());
    EXPECT_EQ(pdfinfoField(run("pdfinfo " + placedPdf).output, "Pages"), "6");
    const std::string placedText = run("pdftotext " + placedPdf + " -").output;
    std::string missing;
    for (int i = 0; i < 300; ++i)
        if (placedText.find("Placed" + std::to_string(i) + "\n") == std::string::npos) missing += " " + std::to_string(i);
    EXPECT_EQ(missing, "");
    EXPECT_NE(run("pdftotext -f 6 -l 6 " + placedPdf + " -").output.find("Placed299\n"), std::string::npos);

    // Half a pixel past one page is not worth a slice.
    writeFile(dir / "one.html", tallPage("1056.5", "<p>Only</p>", ""));
    DC::renderHTMLToPDF(dir / "one.html", dir / "one.pdf");
    EXPECT_EQ(pageSizes(dir / "one.pdf"), "612 x 792 pts (letter)");

    // A table cut by the break has its header again at the top of the next sheet, above its
    // rows, never over them; each row is printed once.
    std::string rows;
    for (int i = 1; i <= 12; ++i) rows += "<tr><td>row " + std::to_string(i) + "</td></tr>";
    writeFile(dir / "table.html", "<html><head></head><body style='margin:0'><div style='height:900px'></div>"
                                  "<table style='border-collapse:collapse'><thead><tr><th>Heading</th></tr></thead><tbody>" +
                                      rows + "</tbody></table></body></html>");
    DC::renderHTMLToPDF(dir / "table.html", dir / "table.pdf");
    EXPECT_NE(pageSizes(dir / "table.pdf").find("; "), std::string::npos);
    const std::string text = run("pdftotext " + shellQuote((dir / "table.pdf").string()) + " -").output;
    const size_t sheetBreak = text.find('\f');
    ASSERT_NE(sheetBreak, std::string::npos) << text;
    const std::string first = text.substr(0, sheetBreak), second = text.substr(sheetBreak + 1);
    EXPECT_EQ(first.find("Heading"), first.rfind("Heading")) << text;
    EXPECT_EQ(second.find("Heading"), second.find_first_not_of(" \n")) << text;
    EXPECT_EQ(second.find("Heading"), second.rfind("Heading")) << text;
    for (int i = 1; i <= 12; ++i) {
        const std::string row = "row " + std::to_string(i) + "\n";
        EXPECT_NE(text.find(row), std::string::npos) << row << text;
        EXPECT_EQ(text.find(row), text.rfind(row)) << row << text;
    }
}

TEST(HTMLToPDF, ALongStillPagePrintedInPiecesGivesTheSamePagesAsInOnePiece) {
    TempDir dir;
    // Headings, tables and paragraphs with margins of their own or of their first child, lines cut
    // by page breaks, one block longer than a page, links to anchors far down, some inside the
    // blocks; about ten pages.
    std::string body = "<p><a href='#last'>To the end</a> <a href='#t20'>To a table</a> <a href=\"#deep\">In a paragraph</a> "
                       "<a href='#named'>To a name</a></p>";
    for (int i = 1; i <= 40; ++i) {
        if (i % 10 == 1) body += "<h1" + std::string(i == 31 ? " id='last'" : "") + ">Chapter " + std::to_string(i / 10 + 1) + "</h1>";
        std::string words;
        for (int w = 0; w < (i == 17 ? 600 : 60); ++w) words += " word" + std::to_string(i) + "x" + std::to_string(w);
        std::string paragraph = "<p style='margin-top:" + std::to_string(i % 3 * 9) + "px'>Paragraph " + std::to_string(i) + words + "</p>";
        if (i == 25) paragraph.insert(paragraph.size() - 4, " <span ID = deep>deep</span>");
        if (i == 35) paragraph.insert(paragraph.size() - 4, " <a name=\"named\">named</a>");
        body += i % 10 == 0 ? "<table id='t" + std::to_string(i) + "' border='1'><tr><td>Cell " + std::to_string(i) + "</td><td>" + words +
                                  "</td></tr></table>"
                            : (i % 2 == 0 ? "<div>" + paragraph + "</div>" : paragraph);
    }
    const std::string page = "<html><head><style>body{font-size:15px}</style></head><body>\n" + body + "\n</body></html>";
    ASSERT_TRUE(DC::detail::layoutIsLocal(page));
    writeFile(dir / "long.html", page);
    DC::renderHTMLToPDF(dir / "long.html", dir / "whole.pdf");
    DC::HTMLRenderOptions options;
    options.pieceBytes = 3000;
    DC::renderHTMLToPDF(dir / "long.html", dir / "pieces.pdf", options);
    const std::string pieces = shellQuote((dir / "pieces.pdf").string()), whole = shellQuote((dir / "whole.pdf").string());
    const std::string pages = pdfinfoField(run("pdfinfo " + whole).output, "Pages");
    EXPECT_GE(std::stoi(pages), 8);
    EXPECT_EQ(pdfinfoField(run("pdfinfo " + pieces).output, "Pages"), pages);
    EXPECT_EQ(pageSizes(dir / "pieces.pdf"), pageSizes(dir / "whole.pdf"));
    EXPECT_EQ(run("pdftotext " + pieces + " -").output, run("pdftotext " + whole + " -").output);
    EXPECT_EQ(destinationsDiffer(pieces, whole), "");
    const std::string dests = run("pdfinfo -dests " + whole).output;
    EXPECT_NE(dests.find("\"deep\""), std::string::npos) << dests;
    EXPECT_NE(dests.find("\"named\""), std::string::npos) << dests;
    // No line stands across a page's edge, whether the page is printed whole or in pieces.
    EXPECT_EQ(wordsAcrossMargins(whole, 0), 0);
    EXPECT_EQ(wordsAcrossMargins(pieces, 0), 0);
    // (Each piece embeds its own subset of the fonts, whose glyphs may be drawn a shade apart.)
    for (int p = 1; p <= std::stoi(pages); ++p) {
        const std::string range = " -f " + std::to_string(p) + " -l " + std::to_string(p) + " ";
        const std::string ours = run("pdftoppm -r 20 -gray" + range + pieces).output, theirs = run("pdftoppm -r 20 -gray" + range + whole).output;
        ASSERT_EQ(ours.size(), theirs.size());
        double difference = 0;
        for (size_t i = 0; i < ours.size(); ++i) difference += std::abs(static_cast<uint8_t>(ours[i]) - static_cast<uint8_t>(theirs[i]));
        EXPECT_LT(difference / ours.size(), 2.0) << "page " << p;
    }

    // Pieces of many short paragraphs, where only those that end a piece are asked where they
    // start, one piece ending in a run of hidden ones; then a list cut between its items, which
    // counts on in each piece.
    std::string lines = "<html><body>";
    for (int i = 0; i < 900; ++i) lines += (i >= 300 && i < 420 ? "<p hidden>" : "<p>") + std::string("Line ") + std::to_string(i) + "</p>";
    lines += "<ol start='3' type='i'>";
    for (int i = 0; i < 700; ++i) lines += "<li>Item " + std::to_string(i) + "</li>";
    // An item shown as no list item counts none: such a list is not cut.
    std::string hiddenItem = lines + "</ol><ol>";
    for (int i = 0; i < 700; ++i) hiddenItem += std::string(i == 5 ? "<li style='display:block'>" : "<li>") + "Item " + std::to_string(i) + "</li>";
    writeFile(dir / "lines.html", lines + "</ol></body></html>");
    writeFile(dir / "hidden-item.html", hiddenItem + "</ol></body></html>");
    DC::renderHTMLToPDF(dir / "hidden-item.html", dir / "hidden-item-whole.pdf");
    DC::renderHTMLToPDF(dir / "hidden-item.html", dir / "hidden-item-pieces.pdf", options);
    EXPECT_EQ(run("pdftotext -layout " + shellQuote((dir / "hidden-item-pieces.pdf").string()) + " -").output,
              run("pdftotext -layout " + shellQuote((dir / "hidden-item-whole.pdf").string()) + " -").output);
    DC::renderHTMLToPDF(dir / "lines.html", dir / "lines-whole.pdf");
    DC::renderHTMLToPDF(dir / "lines.html", dir / "lines-pieces.pdf", options);
    const std::string linesWhole = run("pdftotext -layout " + shellQuote((dir / "lines-whole.pdf").string()) + " -").output;
    EXPECT_EQ(run("pdftotext -layout " + shellQuote((dir / "lines-pieces.pdf").string()) + " -").output, linesWhole);
    EXPECT_NE(linesWhole.find("dccii. Item 699"), std::string::npos) << linesWhole.substr(linesWhole.size() - 200);

    // What a piece cannot lay out as the whole page does keeps the page whole.
    for (const char* unsafe : {"<style>p:first-child{color:red}</style>", "<style>h1 + p{margin:0}</style>",
                               "<style>img{float:left}</style>", "<div style='position:absolute'>", "<link rel=stylesheet href=a.css>",
                               "<style>body{display:flex}</style>", "<style>li::before{content:counter(x)}</style>"})
        EXPECT_FALSE(DC::detail::layoutIsLocal(std::string("<html><head></head><body>") + unsafe + "<p>x</p></body></html>")) << unsafe;
}

TEST(HTMLToPDF, AWideTableCutBetweenItsRowsPrintsEachRowOnceAndAPieceThatLosesAWordPrintsWhole) {
    TempDir dir;
    // A table wider than the sheet, which the print shrinks to fit, cut between its rows: each piece
    // is shrunk as the whole, and starts where the last ended. Then a piece made to drop a word,
    // whose loss the check of the print against the page finds: the page is printed whole.
    std::string wide = "<html><body><table>";
    for (int r = 0; r < 900; ++r) {
        wide += "<tr>";
        for (int c = 0; c < 12; ++c) wide += "<td>r" + std::to_string(r) + "c" + std::to_string(c) + "x ab</td>";
        wide += "</tr>";
    }
    writeFile(dir / "wide.html", wide + "</table></body></html>");
    DC::HTMLRenderOptions larger;
    larger.pieceBytes = 30000;
    const auto everyRowOnce = [&](const std::filesystem::path& pdf) {
        const std::string text = run("pdftotext " + shellQuote(pdf.string()) + " -").output;
        std::string wrong;
        for (int r = 0; r < 900; ++r) {
            const std::string row = "r" + std::to_string(r) + "c0x";
            if (text.find(row) == std::string::npos || text.find(row) != text.rfind(row)) wrong += " " + std::to_string(r);
        }
        return wrong;
    };
    DC::renderHTMLToPDF(dir / "wide.html", dir / "wide-pieces.pdf", larger);
    EXPECT_EQ(everyRowOnce(dir / "wide-pieces.pdf"), "");
    int pieceCount = 0;
    larger.pieceScript = [&](int piece) {
        pieceCount = std::max(pieceCount, piece + 1);
        return std::string(piece != 1 ? "0" : "(function(){var r=document.querySelectorAll('tr');r[r.length>>1].cells[0].textContent='';return 1;})()");
    };
    DC::renderHTMLToPDF(dir / "wide.html", dir / "dropped.pdf", larger);
    EXPECT_GE(pieceCount, 3);
    EXPECT_EQ(everyRowOnce(dir / "dropped.pdf"), "");
}

TEST(HTMLToPDF, APrintedPageShowsItsOpaqueBackgroundInItsContentSoTheCheckNeedNotRenderIt) {
    TempDir dir;
    // Light, dark, a page that asks for no background at all, and a short page cut to its content.
    const std::vector<std::pair<std::string, std::string>> pages = {
        {"light", tallPage("2000", "<p>Light</p>", "")},
        {"dark", "<html><head><style>html{background:#102030 !important}</style></head><body><p>Dark</p></body></html>"},
        {"clear", "<html><head><style>html,body{background:transparent !important}</style></head><body>x</body></html>"},
        {"short", tallPage("300", "<p>Short</p>", "")},
    };
    for (const auto& [name, html] : pages) {
        writeFile(dir / (name + ".html"), html);
        DC::renderHTMLToPDF(dir / (name + ".html"), dir / (name + ".pdf"));
        EXPECT_TRUE(pdf::pageIsOpaquelyCovered(dir / (name + ".pdf"), 0)) << name;
    }
}

TEST(HTMLToPDF, InternalLinksKeepTheirTargets) {
    TempDir dir;
    writeFile(dir / "linked.html", "<html><head></head><body style='margin:0'><a href='#far'>Jump</a>"
                                   "<div style='height:2500px'></div><h2 id='far'>Far away</h2></body></html>");
    DC::renderHTMLToPDF(dir / "linked.html", dir / "linked.pdf");
    // The anchor lies 2500 CSS pixels down: on the third page.
    const std::string dests = run("pdfinfo -dests " + shellQuote((dir / "linked.pdf").string())).output;
    const size_t at = dests.find("\"far\"");
    ASSERT_NE(at, std::string::npos) << dests;
    const size_t line = dests.rfind('\n', at) + 1;
    EXPECT_EQ(std::stoi(dests.substr(line, at - line)), 3) << dests;
}

TEST(HTMLToPDF, RelativeReferencesResolveBesideTheSourceAndColoursStayLight) {
    TempDir dir;
    writeFile(dir / "box.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='200'>"
                               "<rect width='200' height='200' fill='#00ff00'/></svg>");
    // Another file's text never reaches the print, through a frame, an object, a script or the
    // page going to it, whether it lies beside the page or anywhere else.
    writeFile(dir / "secret.txt", "secret words");
    const std::string secret = "file://" + (dir / "secret.txt").string();
    writeFile(dir / "page.html",
              "<html><head><style>@media (prefers-color-scheme: dark){body{background:#000;color:#fff}}"
              "body{background:#000}</style></head><body style='margin:0'><img src='box.svg'>"
              "<iframe src='" + secret + "'></iframe><object data='secret.txt' type='text/plain'></object>"
              "<script>var r=new XMLHttpRequest();try{r.open('GET','" + secret + "',false);r.send();"
              "document.write('<p>'+r.responseText+'</p>')}catch(e){}</script></body></html>");
    writeFile(dir / "moving.html", "<html><head><meta http-equiv='refresh' content='0;url=secret.txt'></head>"
                                   "<body><p>stays</p><script>location.href='" + secret + "'</script></body></html>");
    // The page printed is the one given, never a blank page or the engine's error page: a
    // refresh (to another page beside it, or to itself) or a script's move is not followed.
    writeFile(dir / "other.html", "<p>other page</p>");
    writeFile(dir / "refreshing.html", "<html><head><meta http-equiv='refresh' content='0;url=other.html'></head>"
                                       "<body><p>stays</p></body></html>");
    writeFile(dir / "reloading.html", "<html><head><meta http-equiv='refresh' content='0'></head><body><p>stays</p></body></html>");
    writeFile(dir / "scripted.html", "<html><body><p>stays</p><script>location.href='other.html'</script></body></html>");
    writeFile(dir / "reloaded.html", "<html><body><p>stays</p><script>location.reload()</script></body></html>");
    // Nor a move to a blank page, which the engine makes without asking.
    writeFile(dir / "blanking.html", "<html><head><meta http-equiv='refresh' content='0; url=about:blank'></head><body><p>stays</p></body></html>");
    writeFile(dir / "blanked.html", "<html><body><p>stays</p><script>location.href='about:blank'</script></body></html>");
    writeFile(dir / "replaced.html", "<html><body><p>stays</p><a id=a href='about:blank'>stays too</a>"
                                     "<script>document.getElementById('a').click();location.replace('about:blank')</script></body></html>");
    for (const char* name : {"moving", "refreshing", "reloading", "scripted", "reloaded", "blanking", "blanked", "replaced"}) {
        DC::renderHTMLToPDF(dir / (std::string(name) + ".html"), dir / (std::string(name) + ".pdf"));
        auto moving = pdf::Document::open(dir / (std::string(name) + ".pdf"));
        ASSERT_TRUE(moving) << name;
        EXPECT_EQ(moving->pageCount(), 1) << name;
        const std::string text = moving->pageText(0);
        EXPECT_NE(text.find("stays"), std::string::npos) << name << ": " << text;
        EXPECT_EQ(text.find("secret"), std::string::npos) << name << ": " << text;
        EXPECT_EQ(text.find("other page"), std::string::npos) << name << ": " << text;
    }
    DC::renderHTMLToPDF(dir / "page.html", dir / "page.pdf");
    auto doc = pdf::Document::open(dir / "page.pdf");
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->pageCount(), 1);
    EXPECT_EQ(doc->pageText(0).find("secret"), std::string::npos);
    auto image = doc->render(0, 816, 1056, true);
    const uint8_t* box = image.row(100) + 100 * 4;
    EXPECT_LT(box[0], 30);
    EXPECT_GT(box[1], 220);
    const uint8_t* background = image.row(800) + 600 * 4;
    EXPECT_EQ(background[0], 255);
    EXPECT_EQ(background[1], 255);
    EXPECT_EQ(background[2], 255);
    EXPECT_EQ(background[3], 255);
}

TEST(HTMLToPDF, EachSheetOfALongPagePrintsWithoutDrawingTheRestAndEveryBoxStaysWhereItWas) {
    TempDir dir;
    // About a hundred sheets of paragraphs, with a block whose offsets apply only once it is
    // positioned, and one placed absolutely at the page's top from within the last block.
    std::string page = "<html><head></head><body style='margin:0;font-size:16px'><div style='top:500px;z-index:2'>Stays first</div>";
    for (int i = 0; i < 1000; ++i) {
        page += "<p>Paragraph " + std::to_string(i);
        for (int w = 0; w < 60; ++w) page += " word" + std::to_string(w);
        page += "</p>";
    }
    writeFile(dir / "long.html", page + "<div><span style='position:absolute;top:0;left:400px'>Pinned</span></div></body></html>");
    // The renderer's peak while it prints, from the moment printing starts.
    long long renderer = 0, before = 0;
    DC::HTMLRenderOptions options;
    options.beforePrint = [&](web::OffscreenPage& page) {
        renderer = qtmain::callOnMain<long long>([&] { return page.rendererProcessId(); });
        ASSERT_GT(renderer, 0);
        std::ofstream("/proc/" + std::to_string(renderer) + "/clear_refs") << "5";
        before = processMemory(renderer, "VmRSS");
    };
    DC::renderHTMLToPDF(dir / "long.html", dir / "long.pdf", options);
    const long long peak = processMemory(renderer, "VmHWM");
    ASSERT_GT(before, 0);
    ASSERT_GE(peak, before);
    // Drawing the whole page on every sheet took over a gigabyte more here.
    EXPECT_LT(peak - before, 250 * 1024) << "kB while printing";
    const std::string pdf = shellQuote((dir / "long.pdf").string());
    EXPECT_GE(std::stoi(pdfinfoField(run("pdfinfo " + pdf).output, "Pages")), 90);
    const std::string first = run("pdftotext -layout -f 1 -l 1 " + pdf + " -").output;
    EXPECT_EQ(first.find("Stays first"), first.find_first_not_of(" \n")) << first;
    EXPECT_NE(first.find("Pinned"), std::string::npos) << first;
    EXPECT_EQ(wordsAcrossMargins(pdf, 0), 0);
}

TEST(HTMLToPDF, StopsBeyondTenThousandPagesOrFloatsInOneBlockWithoutWriting) {
    TempDir dir;
    writeFile(dir / "endless.html", tallPage(std::to_string(1056 * 10000 + 50), "<p>start</p>", "end"));
    std::string floats, floatsApart;
    for (int i = 0; i < 10001; ++i) {
        const std::string box = "<div style=\"float:left;width:60px\">f" + std::to_string(i) + "</div>";
        floats += box;
        floatsApart += (i % 10 == 0 ? "<div style=\"overflow:hidden\">" : "") + box + (i % 10 == 9 || i == 10000 ? "</div>" : "");
    }
    writeFile(dir / "floats.html", "<!doctype html><html><body>" + floats + "</body></html>");
    writeFile(dir / "apart.html", "<!doctype html><html><body>" + floatsApart + "</body></html>");
    const std::pair<std::string, std::string> refused[] = {
        {"endless", "This document is too long to convert to PDF (over 10,000 pages)."},
        {"floats", "This page floats 10,001 boxes side by side in one block, more than the 10,000 that can be printed to PDF."}};
    for (const auto& [name, message] : refused) {
        try {
            DC::renderHTMLToPDF(dir / (name + ".html"), dir / (name + ".pdf"));
            ADD_FAILURE() << name << ": no error";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error.kind(), ConversionError::Kind::beyondLimit);
            EXPECT_EQ(error.what(), message);
        }
        EXPECT_FALSE(std::filesystem::exists(dir / (name + ".pdf"))) << name;
    }
    // As many floats, each block holding ten of them, print whole.
    DC::renderHTMLToPDF(dir / "apart.html", dir / "apart.pdf");
    const std::string text = run("pdftotext " + shellQuote((dir / "apart.pdf").string()) + " -").output;
    EXPECT_NE(text.find("f0\n"), std::string::npos);
    EXPECT_NE(text.find("f10000\n"), std::string::npos);
}

TEST(HTMLToPDF, ALoadThatNeverEndsStillGivesAPdfAfterTheTimeOut) {
    TempDir dir;
    // Reading a pipe that nobody writes to blocks: the page's navigation never ends.
    ASSERT_EQ(mkfifo((dir / "stuck.css").c_str(), 0600), 0);
    writeFile(dir / "stuck.html", "<html><head><link rel='stylesheet' href='stuck.css'></head>"
                                  "<body><p>Shown anyway</p></body></html>");
    DC::HTMLRenderOptions options;
    options.loadTimeout = 0.5;
    DC::renderHTMLToPDF(dir / "stuck.html", dir / "stuck.pdf", options);
    EXPECT_NE(run("pdftotext " + shellQuote((dir / "stuck.pdf").string()) + " -").output.find("Shown anyway"),
              std::string::npos);
    // Let the engine's reader go.
    const int fd = open((dir / "stuck.css").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
}

TEST(HTMLToPDF, LoadWaiterEndsOnceOnFirstOfLoadOrTimeOut) {
    std::shared_future<void> timedOut, loaded, again;
    std::unique_ptr<DC::PageLoadWaiter> idle, busy;
    qtmain::runOnMain([&] {
        idle = std::make_unique<DC::PageLoadWaiter>();
        timedOut = idle->waitForLoad(0.05);
        busy = std::make_unique<DC::PageLoadWaiter>();
        loaded = busy->waitForLoad(1000);
        busy->didFailProvisionalNavigation();
        busy->didFinish();  // a finished waiter ignores later callbacks
        again = busy->waitForLoad(1000);
    });
    EXPECT_EQ(loaded.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(again.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(timedOut.wait_for(30s), std::future_status::ready);
    qtmain::runOnMain([&] {
        EXPECT_TRUE(idle->isFinished());
        idle->didFail();
        idle.reset();
        busy.reset();
    });
}

TEST(HTMLToPDF, HtmlStringToPdfLeavesNoTemporaryFile) {
    ScopedTemporaryFolder temp;
    TempDir dir;
    DC::htmlStringToPDF("<table><tr><td>Cell text</td></tr></table>", dir / "table.pdf");
    EXPECT_NE(run("pdftotext " + shellQuote((dir / "table.pdf").string()) + " -").output.find("Cell text"),
              std::string::npos);
    EXPECT_EQ(countTemporaryItems("Calvoro_"), 0);
    EXPECT_THROW(DC::htmlStringToPDF("<p>x</p>", dir / "missing" / "x.pdf"), ConversionError);
    EXPECT_EQ(countTemporaryItems("Calvoro_"), 0);
}

TEST(HTMLToPDF, ARelativeTemporaryFolderStillGivesThePageNotAnErrorPage) {
    ScopedTemporaryFolder restored;
    TempDir dir;
    // A file URL cannot be relative: the page would be the engine's "file couldn't be accessed".
    setenv("TMPDIR", "relative-temporary-folder", 1);
    writeFile(dir / "page.html", "<p>The page itself</p>");
    DC::renderHTMLToPDF(dir / "page.html", dir / "page.pdf");
    EXPECT_NE(run("pdftotext " + shellQuote((dir / "page.pdf").string()) + " -").output.find("The page itself"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists("relative-temporary-folder"));
}

TEST(HTMLToPDF, AnUnreadableSourceFailsAsItsReaderDoesAndTheNextPageStillRenders) {
    ScopedTemporaryFolder temp;
    TempDir dir;
    // Latin-1 and the other fallbacks take almost anything: only a missing file fails to read.
    std::string expected;
    try {
        DC::readTextFile(dir / "missing.html");
    } catch (const ConversionError& error) {
        expected = error.what();
    }
    ASSERT_FALSE(expected.empty());
    try {
        DC::renderHTMLToPDF(dir / "missing.html", dir / "missing.pdf");
        FAIL() << "no error";
    } catch (const ConversionError& error) {
        EXPECT_EQ(error.what(), expected);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.pdf"));
    EXPECT_EQ(countTemporaryItems("Calvoro_"), 0);
    // The page started while the file was being read went back to the engine in order.
    writeFile(dir / "after.html", "<p>Rendered after a failure</p>");
    DC::renderHTMLToPDF(dir / "after.html", dir / "after.pdf");
    EXPECT_NE(run("pdftotext " + shellQuote((dir / "after.pdf").string()) + " -").output.find("Rendered after a failure"),
              std::string::npos);
}

TEST(HTMLToPDF, APageWhoseRendererHasGoneOrWhoseScriptsLeftItBlankFailsToPrintAndLeavesNoOutput) {
    TempDir dir;
    writeFile(dir / "long.html", tallPage("5000", "<p>First</p>", "Last"));
    DC::HTMLRenderOptions options;
    options.beforePrint = [](web::OffscreenPage& page) {
        const long long pid = qtmain::callOnMain<long long>([&] { return page.rendererProcessId(); });
        ASSERT_GT(pid, 0);
        kill(static_cast<pid_t>(pid), SIGKILL);
        // Printing starts once the engine has seen it go.
        for (int i = 0; i < 3000 && qtmain::callOnMain<bool>([&] { return page.rendererRunning(); }); ++i)
            std::this_thread::sleep_for(10ms);
    };
    try {
        DC::renderHTMLToPDF(dir / "long.html", dir / "long.pdf", options);
        FAIL() << "no error";
    } catch (const ConversionError& error) {
        EXPECT_EQ(error.kind(), ConversionError::Kind::exportSessionFailed);
        EXPECT_STREQ(error.what(), "Export failed: HTML to PDF: the page could not be printed");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "long.pdf"));
    // The page goes back to the pool and serves the next rendering with a new renderer.
    DC::renderHTMLToPDF(dir / "long.html", dir / "again.pdf");
    EXPECT_EQ(pdfinfoField(run("pdfinfo " + shellQuote((dir / "again.pdf").string())).output, "Pages"), "5");
    EXPECT_NE(run("pdftotext -f 5 -l 5 " + shellQuote((dir / "again.pdf").string()) + " -").output.find("Last"),
              std::string::npos);

    // Nor is a page whose scripts stopped before they wrote anything passed off as printed; a page
    // blank on purpose, or one that shows something whatever its scripts did, prints.
    writeFile(dir / "failed.html", "<html><body><div id='display'></div><noscript>Needs scripts</noscript>"
                                   "<script>document.getElementById('display').append(store.render())</script></body></html>");
    try {
        DC::renderHTMLToPDF(dir / "failed.html", dir / "failed.pdf");
        FAIL() << "no error";
    } catch (const ConversionError& error) {
        EXPECT_EQ(error.kind(), ConversionError::Kind::exportSessionFailed);
        EXPECT_STREQ(error.what(), "Export failed: HTML to PDF: the page's scripts stopped with an error and left nothing to print");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "failed.pdf"));
    writeFile(dir / "empty.html", "<html><body><script>var shown = 0;</script></body></html>");
    writeFile(dir / "shown.html", "<html><body><p>Shown</p><script>store.render()</script></body></html>");
    DC::renderHTMLToPDF(dir / "empty.html", dir / "empty.pdf");
    EXPECT_EQ(pdfinfoField(run("pdfinfo " + shellQuote((dir / "empty.pdf").string())).output, "Pages"), "1");
    DC::renderHTMLToPDF(dir / "shown.html", dir / "shown.pdf");
    EXPECT_NE(run("pdftotext " + shellQuote((dir / "shown.pdf").string()) + " -").output.find("Shown"), std::string::npos);
}

TEST(HTMLToPDF, APrintInPiecesIsReadBackWordForWordAgainstThePage) {
    namespace P = DC::pieces;
    const P::VisibleText shown{"Name\tSize\nr1 alpha\tone example\nr2 beta\ttwo\n", "Name Size\n", 2, "", false};
    // The reader takes cells side by side line by line, breaks words at hyphens, and the print
    // repeats the table's head and draws a list's numbers.
    EXPECT_EQ(P::firstDifference("Name Size r1 one alpha exam- ple\n3. Name Size r2 two beta", shown), std::nullopt);
    EXPECT_EQ(P::firstDifference("NAME SIZE\nr1 alpha one example r2 beta two\n", shown), std::nullopt);
    // Words the print breaks or joins where the page does not, with the same word further on.
    const P::VisibleText joined{"form name=(value1 valuen) where the name\n[n]<&digit- moves it\n", "", 2, "", false};
    EXPECT_EQ(P::firstDifference("form name=\n(value1 valuen) where the name [n]<&digit-moves it", joined), std::nullopt);
    // A word missing, anywhere, or a row shown twice.
    EXPECT_NE(P::firstDifference("Name Size r1 alpha one example r2 two", shown), std::nullopt);
    EXPECT_NE(P::firstDifference("Name Size r1 alpha one example r2 beta", shown), std::nullopt);
    EXPECT_NE(P::firstDifference("Name Size r1 alpha one example r1 alpha one example r2 beta two", shown), std::nullopt);
    EXPECT_NE(P::firstDifference("Name Size r1 alpha one example r2 beta two two", shown), std::nullopt);
    // A print in one piece is not read back.
    EXPECT_TRUE(P::holdsText({"text", "", 1, "", false}));
    EXPECT_FALSE(P::holdsText({"text", "", 2, "", true}));
    EXPECT_TRUE(P::holdsText({"text", "", 2, "text\n", false}));
}
