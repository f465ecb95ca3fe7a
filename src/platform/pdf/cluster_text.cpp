#include "platform/pdf/cluster_text.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>

#include <QGlyphRun>
#include <QPainter>
#include <QString>
#include <QTextLine>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>

#include "core/text_util.h"

namespace calvoro::pdf {
namespace {

// A glyph of a line: its number in its font and where it is drawn.
using GlyphKey = std::tuple<quint32, qreal, qreal>;

struct Cluster {
    qsizetype from = 0;
    qsizetype to = 0;
    std::vector<GlyphKey> glyphs;
};

bool holdsMarks(const QString& text, qsizetype from, qsizetype length) {
    for (qsizetype i = from; i < from + length && i < text.size(); ++i)
        if (text.at(i).isMark() || text.at(i).unicode() == 0x200C || text.at(i).unicode() == 0x200D) return true;
    return false;
}

// An Arabic ligature written as one character (U+FEFB, lam and alef), whose glyph the text layer
// names by its letters.
bool isWrittenLigature(QChar c) {
    const char16_t u = c.unicode();
    return ((u >= 0xFB50 && u <= 0xFDFF) || (u >= 0xFE70 && u <= 0xFEFF)) && c.decomposition().size() > 1;
}

// The letters a text stands for, a ligature written as one character being its letters.
QString lettersOf(const QString& text) {
    QString out;
    for (QChar c : text) out += isWrittenLigature(c) ? c.decomposition() : QString(c);
    return out;
}

// Whether characters from..to of a line hold a ligature: a character written as one, or in a joining
// right-to-left script (Arabic) fewer glyphs than characters, as lam and alef drawn as one.
bool holdsLigatures(const QString& text, qsizetype from, qsizetype to, qsizetype glyphs) {
    bool joining = false;
    for (qsizetype i = from; i < to && i < text.size(); ++i) {
        if (isWrittenLigature(text.at(i))) return true;
        joining = joining || text.at(i).direction() == QChar::DirAL;
    }
    return joining && glyphs < to - from;
}

// The clusters of a line's characters from..to, as the shaper made them: the glyphs of one
// character range lead with the glyph of the cluster the range is in, and a range ending a cluster
// brings all its glyphs.
void addClusters(const QTextLine& line, qsizetype from, qsizetype to, std::vector<Cluster>& clusters) {
    const size_t before = clusters.size();
    for (qsizetype i = from; i < to; ++i) {
        std::vector<GlyphKey> keys;
        for (const QGlyphRun& run : line.glyphRuns(static_cast<int>(i), 1)) {
            // Each call makes the list anew.
            const QList<quint32> glyphs = run.glyphIndexes();
            const QList<QPointF> positions = run.positions();
            for (qsizetype k = 0; k < glyphs.size() && k < positions.size(); ++k)
                keys.emplace_back(glyphs[k], positions[k].x(), positions[k].y());
        }
        const bool same = clusters.size() > before &&
                          (keys.empty() || std::find(clusters.back().glyphs.begin(), clusters.back().glyphs.end(), keys.front()) !=
                                               clusters.back().glyphs.end());
        if (!same) clusters.push_back(Cluster{i, i, {}});
        Cluster& c = clusters.back();
        c.to = i + 1;
        for (const GlyphKey& key : keys)
            if (std::find(c.glyphs.begin(), c.glyphs.end(), key) == c.glyphs.end()) c.glyphs.push_back(key);
    }
}

qsizetype glyphsOf(const QList<QGlyphRun>& runs) {
    qsizetype glyphs = 0;
    for (const QGlyphRun& run : runs) glyphs += run.glyphIndexes().size();
    return glyphs;
}

// The clusters of the words of a line that hold a ligature. Asking word by word costs far less than
// character by character.
std::vector<Cluster> ligatureClustersOf(const QTextLine& line, const QString& text) {
    std::vector<Cluster> clusters;
    const qsizetype end = std::min<qsizetype>(line.textStart() + line.textLength(), text.size());
    for (qsizetype from = line.textStart(); from < end;) {
        qsizetype to = from;
        while (to < end && !text.at(to).isSpace()) ++to;
        const qsizetype glyphs = to > from ? glyphsOf(line.glyphRuns(static_cast<int>(from), static_cast<int>(to - from))) : 0;
        if (holdsLigatures(text, from, to, glyphs)) addClusters(line, from, to, clusters);
        from = to + 1;
    }
    return clusters;
}

// Glyphs of a run up to end, drawing one cluster's letters (none when no cluster is known).
struct Piece {
    qsizetype end = 0;
    QString letters;
};

// A run's glyphs in the clusters they draw, in order; nothing when a cluster's glyphs lie apart.
std::optional<std::vector<Piece>> piecesOf(const QGlyphRun& run, const std::map<GlyphKey, size_t>& clusterOf,
                                           const std::vector<Cluster>& clusters, const QString& text) {
    const QList<quint32> glyphs = run.glyphIndexes();
    const QList<QPointF> positions = run.positions();
    if (positions.size() != glyphs.size()) return std::nullopt;
    const auto clusterAt = [&](qsizetype k) {
        const auto it = clusterOf.find(GlyphKey(glyphs[k], positions[k].x(), positions[k].y()));
        return it == clusterOf.end() ? SIZE_MAX : it->second;
    };
    std::vector<Piece> pieces;
    for (qsizetype k = 0; k < glyphs.size();) {
        const size_t cluster = clusterAt(k);
        qsizetype end = k + 1;
        while (cluster != SIZE_MAX && end < glyphs.size() && clusterAt(end) == cluster) ++end;
        if (cluster == SIZE_MAX) {
            pieces.push_back(Piece{end, {}});
        } else {
            const Cluster& c = clusters[cluster];
            if (static_cast<size_t>(end - k) != c.glyphs.size()) return std::nullopt;
            pieces.push_back(Piece{end, text.mid(c.from, c.to - c.from)});
        }
        k = end;
    }
    return pieces;
}

struct WordSpan {
    uint32_t first = 0;
    uint32_t count = 0;
    QString text;
};

// The words of a run, between blanks and glyphs of no known cluster, that hold a cluster its
// glyphs cannot spell one by one: each is spanned whole, so that readers keep its letters together.
std::vector<WordSpan> wordSpans(const std::vector<Piece>& pieces) {
    std::vector<WordSpan> out;
    WordSpan word;
    bool needed = false;
    const auto flush = [&] {
        if (needed) out.push_back(word);
        word = WordSpan{};
        needed = false;
    };
    uint32_t from = 0;
    for (const Piece& piece : pieces) {
        const auto to = static_cast<uint32_t>(piece.end);
        if (piece.letters.trimmed().isEmpty()) {
            flush();
        } else {
            if (word.text.isEmpty()) word.first = from;
            word.count = to - word.first;
            word.text += piece.letters;
            needed = needed || to - from > 1 || piece.letters.toUcs4().size() > 1;
        }
        from = to;
    }
    flush();
    return out;
}

// The glyphs of a right-to-left run that each stand for several characters (a ligature). Readers
// take a right-to-left line's characters as drawn from left to right and reverse them, those of
// one glyph too, so each is spanned with its characters last to first. Only those: a span's text
// is placed from its first glyph to the end of its last, which right to left is not its box.
std::vector<WordSpan> ligatureSpans(const std::vector<Piece>& pieces) {
    std::vector<WordSpan> out;
    uint32_t from = 0;
    for (const Piece& piece : pieces) {
        const auto to = static_cast<uint32_t>(piece.end);
        // A space the line ends with, drawn with no glyph, falls in the cluster before it.
        QList<uint> characters = lettersOf(piece.letters.trimmed()).toUcs4();
        if (characters.size() > to - from) {
            std::reverse(characters.begin(), characters.end());
            out.push_back(WordSpan{from, to - from, QString::fromUcs4(reinterpret_cast<const char32_t*>(characters.constData()), characters.size())});
        }
        from = to;
    }
    return out;
}

}  // namespace

void ClusterText::draw(QPainter& painter, const QTextLine& line, const QString& text, const QPointF& origin) {
    const QList<QGlyphRun> runs = line.glyphRuns();
    const bool marks = holdsMarks(text, line.textStart(), line.textLength());
    std::vector<Cluster> clusters;
    if (marks)
        addClusters(line, line.textStart(), line.textStart() + line.textLength(), clusters);
    else if (holdsLigatures(text, line.textStart(), line.textStart() + line.textLength(), glyphsOf(runs)))
        clusters = ligatureClustersOf(line, text);
    std::map<GlyphKey, size_t> clusterOf;
    for (size_t c = 0; c < clusters.size(); ++c)
        for (const GlyphKey& key : clusters[c].glyphs) clusterOf.emplace(key, c);
    for (const QGlyphRun& run : runs) {
        const qsizetype glyphs = run.glyphIndexes().size();
        if (glyphs == 0) continue;
        const bool rightToLeft = run.isRightToLeft();
        const auto pieces = clusters.empty() || (!rightToLeft && !marks) ? std::nullopt : piecesOf(run, clusterOf, clusters, text);
        const auto words = !pieces ? std::vector<WordSpan>() : rightToLeft ? ligatureSpans(*pieces) : wordSpans(*pieces);
        for (const WordSpan& word : words) {
            spans_.push_back(Span{static_cast<uint32_t>(objects_), word.first, word.count, static_cast<uint32_t>(word.text.size())});
            texts_.append(reinterpret_cast<const char16_t*>(word.text.utf16()), static_cast<size_t>(word.text.size()));
        }
        if (!words.empty()) spanned_.push_back(Object{static_cast<uint32_t>(objects_), static_cast<uint32_t>(glyphs)});
        painter.drawGlyphRun(origin, run);
        ++objects_;
    }
}

namespace {

// Where marking stands in the document's text objects and spans.
struct Cursor {
    size_t object = 0;
    size_t span = 0;
    size_t spanned = 0;
    size_t text = 0;
};

// Marks one page's contents from cursor on, into out when given; false when its text objects
// are not those drawn.
bool markPage(std::string_view in, Cursor& at, const ClusterText& clusters, std::string* out) {
    const auto& spans = clusters.spans();
    const auto& spanned = clusters.spannedObjects();
    bool inObject = false, marked = false;
    size_t glyph = 0;
    const auto spanHere = [&] { return marked && at.span < spans.size() && spans[at.span].object == at.object; };
    for (size_t from = 0; from < in.size();) {
        size_t end = in.find('\n', from);
        end = end == std::string_view::npos ? in.size() : end + 1;
        const std::string_view line = in.substr(from, end - from);
        from = end;
        if (line.starts_with("BT") && (line.size() == 2 || line[2] == '\n' || line[2] == ' ')) {
            inObject = true;
            marked = at.spanned < spanned.size() && spanned[at.spanned].index == at.object;
            glyph = 0;
        } else if (inObject && line.starts_with("ET")) {
            inObject = false;
            if (marked && (glyph != spanned[at.spanned].glyphs || spanHere())) return false;
            if (marked) ++at.spanned;
            ++at.object;
        } else if (inObject && line.find(" Tj") != std::string_view::npos) {
            const bool opens = spanHere() && spans[at.span].firstGlyph == glyph;
            if (opens && out)
                *out += "/Span <</ActualText <FEFF" + utf16Hex(std::u16string_view(clusters.texts()).substr(at.text, spans[at.span].textLength)) +
                        ">>> BDC\n";
            if (out) *out += line;
            if (spanHere() && spans[at.span].firstGlyph + spans[at.span].glyphCount == glyph + 1) {
                if (out) *out += "EMC\n";
                at.text += spans[at.span].textLength;
                ++at.span;
            }
            ++glyph;
            continue;
        }
        if (out) *out += line;
    }
    return !inObject;
}

std::string decoded(QPDFObjectHandle stream) {
    const auto data = stream.getStreamData(qpdf_dl_generalized);
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

}  // namespace

bool markClusterText(QPDF& pdf, const ClusterText& clusters) {
    if (clusters.spans().empty()) return false;
    // Checked whole first; each page is then marked as it is written, so that the contents of
    // every page are never held at once.
    std::vector<std::pair<QPDFObjectHandle, Cursor>> pages;
    Cursor at;
    for (QPDFObjectHandle page : pdf.getAllPages()) {
        QPDFObjectHandle contents = page.getKey("/Contents");
        if (!contents.isStream()) return false;
        pages.emplace_back(contents, at);
        if (!markPage(decoded(contents), at, clusters, nullptr)) return false;
    }
    if (at.object != clusters.objectCount() || at.span != clusters.spans().size()) return false;
    for (auto& [contents, start] : pages) {
        QPDFObjectHandle original = contents.copyStream();
        contents.replaceStreamData(
            [original, start = start, &clusters](Pipeline* pipeline) {
                Cursor cursor = start;
                std::string out;
                markPage(decoded(original), cursor, clusters, &out);
                pipeline->write(reinterpret_cast<const unsigned char*>(out.data()), out.size());
                pipeline->finish();
            },
            QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    }
    return true;
}

std::string utf16Hex(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) out += formatC("%04X", static_cast<unsigned>(c));
    return out;
}

}  // namespace calvoro::pdf
