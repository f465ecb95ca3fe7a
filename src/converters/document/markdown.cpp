/*
 * Converts attributed text, HTML and PDF into Markdown. attributedStringToMarkdown walks the text
 * one line at a time. It picks a body font size, turns larger fonts into headings through
 * headingPrefix and list blocks into indented markers, and inlineMarkdown renders each line's runs
 * as emphasis, code spans or links. htmlToMarkdown parses the HTML on the Qt main thread before
 * converting it, while pdfToMarkdown joins the text of each page that has any. Both write the
 * result with files::writeNew.
 */
#include <QString>

#include <unicode/uchar.h>

#include <algorithm>
#include <vector>

#include "converters/document/document_converter.h"
#include "converters/document/pages/document_files.h"
#include "converters/document/pages/html_page.h"
#include "core/conversion_error.h"
#include "core/text_util.h"
#include "platform/pdf/pdf_document.h"
#include "platform/qt/main_thread.h"

namespace calvoro::DocumentConverter {

namespace {

// Tabs and Unicode space separators count as blanks, but line ends do not, so trimming never
// merges lines.
bool isHorizontalSpace(char16_t c) {
    return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR;
}

// White space but not line ends, from both ends.
QString trimmedBlanks(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && isHorizontalSpace(s[b].unicode())) ++b;
    while (e > b && isHorizontalSpace(s[e - 1].unicode())) --e;
    return s.mid(b, e - b);
}

// True for code points that attach to the character before them: combining marks, zero-width
// joiners and spacing marks.
bool extendsCharacter(UChar32 c) {
    int gcb = u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK);
    return gcb == U_GCB_EXTEND || gcb == U_GCB_ZWJ || gcb == U_GCB_SPACING_MARK;
}

}  // namespace

// Adds a backslash before each Markdown-special ASCII byte. For example, "a*b" becomes "a\*b", but
// a "*" followed by U+0301 is left as it is. A malformed or missing next code point leaves next
// negative, so the byte is still escaped.
std::string escapeMarkdown(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool special = c == '\\' || c == '`' || c == '*' || c == '_' || c == '[' || c == ']' || c == '<' || c == '>';
        if (special) {
            // A mark that follows makes a different character, which is left alone.
            UChar32 next = -1;
            if (i + 1 < text.size()) {
                int32_t offset = static_cast<int32_t>(i + 1);
                U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), offset, static_cast<int32_t>(text.size()), next);
            }
            if (next < 0 || !extendsCharacter(next)) out.push_back('\\');
        }
        out.push_back(c);
    }
    return out;
}

// The prefix comes from the first character's font size against the body size. With a body size of
// 12, 22 pt gives "#", 18 pt gives "##", 14 pt bold gives "###", and 14 pt regular gives none.
// Dividing by at least 1 avoids dividing by zero.
std::string headingPrefix(const text::AttributedString& string, int position, double bodySize) {
    const text::Attributes* a = string.attributesAt(position);
    if (!a || !a->font) return {};
    double ratio = a->font->pointSize / std::max(bodySize, 1.0);
    if (ratio >= 1.8) return "#";
    if (ratio >= 1.4) return "##";
    if (ratio >= 1.15 && a->font->bold) return "###";
    return {};
}

std::string inlineMarkdown(const text::AttributedString& string, int location, int length, const std::string& fallback) {
    std::string result;
    for (const text::Run& run : string.runs(location, length)) {
        if (run.attributes.picture) continue;  // Markdown here holds no pictures
        std::string raw = string.characters().mid(run.location, run.length).toStdString();
        std::string escaped = escapeMarkdown(raw);
        std::string piece;
        const auto& font = run.attributes.font;
        // Code spans use the raw text, since backslashes inside backticks would show literally.
        if (font && font->monospace) piece = "`" + raw + "`";
        else if (font && font->bold && font->italic) piece = "***" + escaped + "***";
        else if (font && font->bold) piece = "**" + escaped + "**";
        else if (font && font->italic) piece = "*" + escaped + "*";
        else piece = escaped;
        if (run.attributes.link) result += "[" + piece + "](" + run.attributes.link->value + ")";
        else result += piece;
    }
    // When every run was a picture, or the range held no runs, the caller's plain trimmed text is
    // used.
    return result.empty() ? fallback : result;
}

std::string attributedStringToMarkdown(const text::AttributedString& string) {
    if (string.empty()) return {};
    // The body size is the size most runs carry (runs are counted, not characters).
    std::vector<std::pair<double, int>> counts;
    for (const text::Run& run : string.runs()) {
        if (!run.attributes.font) continue;
        double size = run.attributes.font->pointSize;
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == size; });
        if (it == counts.end()) counts.emplace_back(size, 1);
        else ++it->second;
    }
    // When no run has a font, the body size stays at 12.
    double bodySize = 12;
    int best = 0;
    for (const auto& [size, count] : counts)
        if (count > best) {
            best = count;
            bodySize = size;
        }

    const QString& chars = string.characters();
    std::string result;
    int position = 0;
    qsizetype start = 0;
    const int total = string.length();
    // position counts UTF-16 units plus one per newline, so it stays aligned with the string's
    // attribute offsets, and paragraph indexes string.block.
    for (int paragraph = 0;; ++paragraph) {
        qsizetype nl = chars.indexOf(QChar('\n'), start);
        QString line = chars.mid(start, nl < 0 ? -1 : nl - start);
        QString trimmed = trimmedBlanks(line);
        const text::Block* block = string.block(paragraph);
        // The marker length must fit in the line, or left/mid would cut the line wrongly.
        if (block && block->listLevel >= 0 && block->markerLength <= line.size()) {
            // A list item: its marker indented two blanks a level, so that no level reads as code.
            QString marker = line.left(block->markerLength).trimmed();
            int from = position + block->markerLength, length = static_cast<int>(line.size()) - block->markerLength;
            QString rest = trimmedBlanks(line.mid(block->markerLength));
            result += std::string(static_cast<size_t>(2 * block->listLevel), ' ') + marker.toStdString() + " " +
                      (length < 1 ? rest.toStdString() : inlineMarkdown(string, from, length, rest.toStdString())) + "\n\n";
        } else if (trimmed.isEmpty() || trimmed == QString(QChar(text::attachmentCharacter))) {
            result += "\n";
        } else {
            std::string prefix = headingPrefix(string, position, bodySize);
            // The last line has no newline after it, so its range is clipped to the string's
            // length.
            int rangeLength = std::min(total - position, static_cast<int>(line.size()));
            std::string content = rangeLength < 1 ? trimmed.toStdString() : inlineMarkdown(string, position, rangeLength, trimmed.toStdString());
            result += prefix.empty() ? content : prefix + " " + content;
            result += "\n\n";
        }
        position += static_cast<int>(line.size()) + 1;
        if (nl < 0) break;
        start = nl + 1;
    }
    while (result.find("\n\n\n") != std::string::npos) result = replacingOccurrences(result, "\n\n\n", "\n\n");
    // The output ends with exactly one newline.
    return QString::fromStdString(result).trimmed().toStdString() + "\n";
}

void htmlToMarkdown(const Path& source, const Path& output) {
    std::string markdown;
    // parseHTML and the conversion run on the main thread, while the file is written on the
    // calling thread.
    qtmain::runOnMain([&] { markdown = attributedStringToMarkdown(parseHTML(source)); });
    files::writeNew(output, markdown);
}

void pdfToMarkdown(const Path& source, const Path& output) {
    auto document = pdf::Document::open(source);
    if (!document) throw ConversionError::failedToLoadFile();
    std::string joined;
    bool any = false;
    for (int i = 0; i < document->pageCount(); ++i) {
        QString trimmed = QString::fromStdString(document->pageText(i)).trimmed();
        if (trimmed.isEmpty()) continue;
        // The horizontal rule goes only between pages that were kept, so pages without text leave
        // no empty sections.
        if (any) joined += "\n\n---\n\n";
        joined += trimmed.toStdString();
        any = true;
    }
    // Fails when no page yielded text, rather than writing an empty file.
    if (!any) throw ConversionError::unsuitableSource("PDF contains no extractable text (may be scanned/image-based)");
    files::writeNew(output, joined + "\n");
}

}  // namespace calvoro::DocumentConverter
