// Driver of bench/document/run: makes large inputs and times one conversion.
//   document_bench make-markdown <file> <megabytes>
//   document_bench make-docx <file> <megabytes of text>
//   document_bench convert <source> <from> <to> <outdir>     prints the seconds taken
#include <QApplication>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "converters/document/document_converter.h"
#include "platform/text/docx.h"
#include "platform/web/web_engine.h"

using namespace calvoro;

namespace {

// The text includes inline markup and the characters &, < and >, so the converter's inline parsing
// and escaping run on every paragraph.
std::string paragraph(size_t i) {
    return "Paragraph " + std::to_string(i) + " has **strong words**, *soft words* and `inline code`, with an ampersand & "
           "and angle <brackets> that need escaping, followed by a plain sentence to give it some length.";
}

int makeMarkdown(const char* path, double megabytes) {
    std::ofstream out(path, std::ios::binary);
    size_t target = static_cast<size_t>(megabytes * 1e6), written = 0;
    for (size_t i = 0; written < target; ++i) {
        // Every 20th block opens with a chapter heading and every other fifth block with a section
        // heading. For example, i=0 gives Chapter 0, i=5 gives Section 5 and i=20 gives Chapter 1.
        // Each block holds paragraphs i and i+1, so neighbouring blocks repeat a number.
        std::string block = (i % 20 == 0 ? "# Chapter " + std::to_string(i / 20) + "\n\n" : i % 5 == 0 ? "## Section " + std::to_string(i) + "\n\n" : "") +
                            paragraph(i) + "\n" + paragraph(i + 1) + "\n\n";
        out << block;
        // The size is counted in bytes actually streamed, headings included.
        written += block.size();
    }
    return 0;
}

int makeDOCX(const char* path, double megabytes) {
    text::AttributedString s;
    text::Attributes body, bold, heading;
    body.font = text::systemFont(12);
    bold.font = text::systemFont(12);
    // Bold is set on copies of the 12-point font, so the body keeps its plain weight.
    bold.font->bold = true;
    heading.font = text::systemFont(24);
    heading.font->bold = true;
    size_t target = static_cast<size_t>(megabytes * 1e6);  // megabytes of text, before the XML and the ZIP
    // Growth is measured in the string's own length units, not in the bytes of the finished DOCX.
    for (size_t i = 0; static_cast<size_t>(s.length()) < target; ++i) {
        if (i % 20 == 0) s.append("Chapter " + std::to_string(i / 20) + "\n", heading);
        s.append("Paragraph " + std::to_string(i) + " has ", body);
        s.append("strong words", bold);
        s.append(" and a plain sentence to give it some length, followed by another one.\n", body);
    }
    // The whole document is built in memory and written in one call.
    auto bytes = text::writeDOCX(s);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return 0;
}

int convert(const char* source, const char* from, const char* to, const char* outDir) {
    auto f = SupportedFormat::fromRawValue(from), t = SupportedFormat::fromRawValue(to);
    // An unknown format name exits with 2, the same status as bad usage.
    if (!f || !t) {
        std::fprintf(stderr, "unknown format\n");
        return 2;
    }
    auto start = std::chrono::steady_clock::now();
    const std::filesystem::path output =
        std::filesystem::path(outDir) / (std::filesystem::path(source).stem().string() + "." + t->fileExtension());
    DocumentConverter::convert(source, *f, *t, output);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.3f\n", took.count());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "make-markdown") return makeMarkdown(argv[2], std::stod(argv[3]));
    if (argc >= 4 && std::string(argv[1]) == "make-docx") return makeDOCX(argv[2], std::stod(argv[3]));
    if (argc < 6 || std::string(argv[1]) != "convert") {
        std::fprintf(stderr, "usage: document_bench make-markdown|make-docx <file> <MB> | convert <source> <from> <to> <outdir>\n");
        return 2;
    }
    // Without an X11 or Wayland display, Qt is pointed at its offscreen platform. Passing 0 keeps
    // any value the caller already set.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The web engine is set up before the application object exists, as in the program.
    web::prepareWebEngine();
    // Conversions run on a worker while the main thread runs the event loop, as in the program.
    QApplication app(argc, argv);
    // Stays 1 when convert throws, because the worker then never assigns it.
    int status = 1;
    std::thread worker([&] {
        try {
            status = convert(argv[2], argv[3], argv[4], argv[5]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "convert failed: %s\n", e.what());
        }
        // The exit is queued onto the application's loop. If the worker finishes before exec
        // starts, the call waits in the queue and still ends the loop once it runs.
        QMetaObject::invokeMethod(&app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });
    app.exec();
    // Joined only after the loop has returned, while app still exists for the worker's last call.
    worker.join();
    return status;
}
