#include "platform/pdf/cluster_text.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>

#include <QGlyphRun>
#include <QPainter>
#include <QString>
#include <QTextLine>

#include <algorithm>
#include <map>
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

// A line's clusters as the shaper made them: the glyphs of one character range lead with the
// glyph of the cluster the range is in, and a range ending a cluster brings all its glyphs.
std::vector<Cluster> clustersOf(const QTextLine& line) {
    std::vector<Cluster> clusters;
    for (qsizetype i = line.textStart(); i < line.textStart() + line.textLength(); ++i) {
        std::vector<GlyphKey> keys;
        for (const QGlyphRun& run : line.glyphRuns(static_cast<int>(i), 1))
            for (qsizetype k = 0; k < run.glyphIndexes().size() && k < run.positions().size(); ++k)
                keys.emplace_back(run.glyphIndexes()[k], run.positions()[k].x(), run.positions()[k].y());
        const bool same = !clusters.empty() &&
                          (keys.empty() || std::find(clusters.back().glyphs.begin(), clusters.back().glyphs.end(), keys.front()) !=
                                               clusters.back().glyphs.end());
        if (!same) clusters.push_back(Cluster{i, i, {}});
        Cluster& c = clusters.back();
        c.to = i + 1;
        for (const GlyphKey& key : keys)
            if (std::find(c.glyphs.begin(), c.glyphs.end(), key) == c.glyphs.end()) c.glyphs.push_back(key);
    }
    return clusters;
}

std::string hexUTF16(const std::u16string& text) {
    std::string out = "FEFF";
    for (char16_t c : text) out += formatC("%04X", static_cast<unsigned>(c));
    return out;
}

}  // namespace

void ClusterText::draw(QPainter& painter, const QTextLine& line, const QString& text, const QPointF& origin) {
    std::vector<Cluster> clusters;
    if (holdsMarks(text, line.textStart(), line.textLength())) clusters = clustersOf(line);
    std::map<GlyphKey, size_t> clusterOf;
    for (size_t c = 0; c < clusters.size(); ++c)
        for (const GlyphKey& key : clusters[c].glyphs) clusterOf.emplace(key, c);
    for (const QGlyphRun& run : line.glyphRuns()) {
        const auto& glyphs = run.glyphIndexes();
        if (glyphs.isEmpty()) continue;
        std::vector<Span> found;
        // Right-to-left text keeps the names its glyphs have; readers order it themselves.
        bool whole = !clusters.empty() && !run.isRightToLeft() && run.positions().size() == glyphs.size();
        for (qsizetype k = 0; whole && k < glyphs.size();) {
            const auto it = clusterOf.find(GlyphKey(glyphs[k], run.positions()[k].x(), run.positions()[k].y()));
            qsizetype end = k + 1;
            if (it == clusterOf.end()) {
                k = end;
                continue;
            }
            while (end < glyphs.size()) {
                const auto next = clusterOf.find(GlyphKey(glyphs[end], run.positions()[end].x(), run.positions()[end].y()));
                if (next == clusterOf.end() || next->second != it->second) break;
                ++end;
            }
            const Cluster& cluster = clusters[it->second];
            const QString letters = text.mid(cluster.from, cluster.to - cluster.from);
            // A cluster's glyphs apart from one another cannot be spanned.
            whole = static_cast<size_t>(end - k) == cluster.glyphs.size();
            if (whole && (end - k > 1 || letters.toUcs4().size() > 1))
                found.push_back(Span{objects_, static_cast<size_t>(k), static_cast<size_t>(end - k), letters.toStdU16String()});
            k = end;
        }
        if (whole && !found.empty()) {
            spanned_.push_back(Object{objects_, static_cast<size_t>(glyphs.size())});
            spans_.insert(spans_.end(), found.begin(), found.end());
        }
        painter.drawGlyphRun(origin, run);
        ++objects_;
    }
}

bool markClusterText(QPDF& pdf, const ClusterText& clusters) {
    const auto& spans = clusters.spans();
    const auto& spanned = clusters.spannedObjects();
    if (spans.empty()) return false;
    std::vector<std::pair<QPDFObjectHandle, std::string>> rewritten;
    size_t object = 0, span = 0, next = 0;
    for (QPDFObjectHandle page : pdf.getAllPages()) {
        QPDFObjectHandle contents = page.getKey("/Contents");
        if (!contents.isStream()) return false;
        const auto data = contents.getStreamData(qpdf_dl_generalized);
        const std::string in(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        std::string out;
        out.reserve(in.size() + in.size() / 4);
        bool inObject = false, marked = false;
        size_t glyph = 0;
        for (size_t at = 0; at < in.size();) {
            size_t end = in.find('\n', at);
            end = end == std::string::npos ? in.size() : end + 1;
            const std::string_view line(in.data() + at, end - at);
            at = end;
            if (line.starts_with("BT") && (line.size() == 2 || line[2] == '\n' || line[2] == ' ')) {
                inObject = true;
                marked = next < spanned.size() && spanned[next].index == object;
                glyph = 0;
            } else if (inObject && line.starts_with("ET")) {
                inObject = false;
                if (marked && (glyph != spanned[next].glyphs || (span < spans.size() && spans[span].object == object))) return false;
                if (marked) ++next;
                ++object;
            } else if (inObject && line.find(" Tj") != std::string_view::npos) {
                const bool opens = marked && span < spans.size() && spans[span].object == object && spans[span].firstGlyph == glyph;
                if (opens) out += "/Span <</ActualText <" + hexUTF16(spans[span].text) + ">>> BDC\n";
                out += line;
                if (marked && span < spans.size() && spans[span].object == object &&
                    spans[span].firstGlyph + spans[span].glyphCount == glyph + 1) {
                    out += "EMC\n";
                    ++span;
                }
                ++glyph;
                continue;
            }
            out += line;
        }
        if (inObject) return false;
        rewritten.emplace_back(contents, std::move(out));
    }
    if (object != clusters.objectCount() || span != spans.size()) return false;
    for (auto& [stream, text] : rewritten) stream.replaceStreamData(text, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    return true;
}

}  // namespace calvoro::pdf
