#include "platform/pdf/text_layer.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <QGlyphRun>
#include <QRawFont>
#include <QString>
#include <QTextLine>

#include <algorithm>
#include <map>
#include <unordered_map>
#include <vector>

#include "core/text_util.h"
#include "platform/pdf/cluster_text.h"

namespace calvoro::pdf {
namespace {

// Arabic presentation forms, and the CJK radicals that share their glyph with an ideograph: a
// font's character map files that glyph under the radical, whose code comes first.
bool isPresentationForm(char32_t c) {
    return (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0x2E80 && c <= 0x2FDF);
}

std::u16string fromHex(const std::string& hex) {
    std::u16string out;
    for (size_t i = 0; i + 4 <= hex.size(); i += 4) out.push_back(static_cast<char16_t>(std::stoul(hex.substr(i, 4), nullptr, 16)));
    return out;
}

// The letters a text of presentation forms stands for (their compatibility decomposition: the
// initial, medial, final or isolated form of a letter is that letter; a ligature is its letters;
// a radical is its ideograph).
std::u16string letters(const std::u16string& text) {
    const QString in(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
    QString out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        char32_t c = in.at(i).unicode();
        if (in.at(i).isHighSurrogate() && i + 1 < in.size()) c = QChar::surrogateToUcs4(in.at(i), in.at(i + 1));
        const QString one = c > 0xFFFF ? in.mid(i++, 2) : in.mid(i, 1);
        out += isPresentationForm(c) ? one.normalized(QString::NormalizationForm_KC) : one;
    }
    return std::u16string(reinterpret_cast<const char16_t*>(out.utf16()), static_cast<size_t>(out.size()));
}

// The glyph-to-text entries of a ToUnicode character map (bfchar and bfrange sections).
std::map<unsigned, std::u16string> readCMap(const std::string& cmap) {
    std::map<unsigned, std::u16string> out;
    auto tokens = [&](size_t from, size_t to) {
        std::vector<std::string> list;  // hex strings, and "[" / "]"
        for (size_t i = from; i < to; ++i) {
            if (cmap[i] == '[' || cmap[i] == ']') list.emplace_back(1, cmap[i]);
            if (cmap[i] != '<') continue;
            const size_t end = cmap.find('>', i);
            if (end == std::string::npos || end > to) break;
            list.push_back(cmap.substr(i + 1, end - i - 1));
            i = end;
        }
        return list;
    };
    for (const char* kind : {"bfchar", "bfrange"}) {
        const std::string begin = std::string("begin") + kind, end = std::string("end") + kind;
        for (size_t at = cmap.find(begin); at != std::string::npos; at = cmap.find(begin, at + 1)) {
            const size_t stop = cmap.find(end, at);
            if (stop == std::string::npos) break;
            const auto list = tokens(at + begin.size(), stop);
            for (size_t i = 0; i < list.size();) {
                if (kind[2] == 'c') {
                    if (i + 1 >= list.size()) break;
                    out[std::stoul(list[i], nullptr, 16)] = fromHex(list[i + 1]);
                    i += 2;
                    continue;
                }
                if (i + 2 >= list.size()) break;
                const unsigned lo = std::stoul(list[i], nullptr, 16), hi = std::stoul(list[i + 1], nullptr, 16);
                if (list[i + 2] == "[") {
                    size_t j = i + 3;
                    for (unsigned g = lo; j < list.size() && list[j] != "]"; ++j, ++g) out[g] = fromHex(list[j]);
                    i = j + 1;
                } else {
                    std::u16string text = fromHex(list[i + 2]);
                    for (unsigned g = lo; g <= hi && g - lo < 65536 && !text.empty(); ++g, ++text.back()) out[g] = text;
                    i += 3;
                }
            }
        }
    }
    return out;
}

std::string writeCMap(const std::map<unsigned, std::u16string>& entries) {
    std::string out =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    auto it = entries.begin();
    while (it != entries.end()) {
        std::string section;
        size_t n = 0;
        for (; it != entries.end() && n < 100; ++it, ++n) section += formatC("<%04X> <", it->first) + utf16Hex(it->second) + ">\n";
        out += std::to_string(n) + " beginbfchar\n" + section + "endbfchar\n";
    }
    return out + "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
}

// The PostScript name of a font, from its naming table (name 6), which Qt gives as the PDF's
// base font.
std::string postscriptName(const QRawFont& font) {
    const QByteArray table = font.fontTable("name");
    const auto u16 = [&](qsizetype at) {
        return at + 2 <= table.size() ? static_cast<unsigned>(static_cast<uint8_t>(table[at]) << 8 | static_cast<uint8_t>(table[at + 1])) : 0u;
    };
    const unsigned count = u16(2), strings = u16(4);
    for (unsigned i = 0; i < count; ++i) {
        const qsizetype record = 6 + 12 * static_cast<qsizetype>(i);
        if (u16(record + 6) != 6) continue;
        const unsigned platform = u16(record), length = u16(record + 8), offset = u16(record + 10);
        const qsizetype at = static_cast<qsizetype>(strings) + offset;
        if (at + length > table.size()) continue;
        std::string name;
        // Windows names are UTF-16 big-endian; Macintosh ones single bytes. Both are ASCII here.
        for (unsigned k = platform == 3 ? 1 : 0; k < length; k += platform == 3 ? 2 : 1) name += table[at + k];
        if (!name.empty()) return name;
    }
    return {};
}

std::u16string utf16(char32_t c) {
    const QString s = QString::fromUcs4(&c, 1);
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
}

// The base font a font dictionary names, without a subset's tag ("ABCDEF+").
std::string baseFontName(QPDFObjectHandle font) {
    QPDFObjectHandle name = font.getKey("/BaseFont");
    if (!name.isName()) return {};
    std::string text = name.getName().substr(1);
    if (text.size() > 7 && text[6] == '+') text.erase(0, 7);
    return text;
}

// Gives glyphs their names, when every name the map has agrees with the numbering.
bool addNames(std::map<unsigned, std::u16string>& entries, const GlyphNames& names) {
    for (const auto& [glyph, text] : names.known) {
        const auto it = entries.find(glyph);
        if (it != entries.end() && it->second != text) return false;
    }
    for (const auto& [glyph, text] : names.added) entries[glyph] = text;
    return !names.added.empty();
}

}  // namespace

struct DrawnGlyphs::Faces {
    struct Face {
        QRawFont font;
        std::vector<quint32> order{0};  // the empty glyph comes first
        std::unordered_map<quint32, unsigned> number{{0, 0}};
    };
    std::vector<Face> list;
};

DrawnGlyphs::DrawnGlyphs() : faces_(std::make_unique<Faces>()) {}
DrawnGlyphs::~DrawnGlyphs() = default;

void DrawnGlyphs::add(const QTextLine& line) {
    for (const QGlyphRun& run : line.glyphRuns()) {
        const QRawFont font = run.rawFont();
        auto face = std::find_if(faces_->list.begin(), faces_->list.end(), [&](const Faces::Face& f) { return f.font == font; });
        if (face == faces_->list.end()) face = faces_->list.insert(faces_->list.end(), Faces::Face{font, {0}, {{0, 0}}});
        for (quint32 glyph : run.glyphIndexes())
            if (face->number.try_emplace(glyph, static_cast<unsigned>(face->order.size())).second) face->order.push_back(glyph);
    }
}

// Qt's names of the glyphs a face drew: for each, the lowest code below U+10000 that gives it.
std::map<unsigned, std::u16string> qtNames(const QRawFont& font, const std::unordered_map<quint32, unsigned>& number) {
    QString codes;
    for (char32_t c = 1; c < 0x10000; ++c)
        if (c < 0xD800 || c > 0xDFFF) codes += QChar(static_cast<char16_t>(c));
    std::map<unsigned, std::u16string> names;
    const auto glyphs = font.glyphIndexesForString(codes);
    for (qsizetype i = 0; i < glyphs.size() && i < codes.size(); ++i) {
        const auto it = number.find(glyphs[i]);
        if (it != number.end() && it->second != 0) names.try_emplace(it->second, std::u16string(1, codes[i].unicode()));
    }
    return names;
}

std::vector<GlyphNames> DrawnGlyphs::names(const std::set<char32_t>& characters) const {
    std::vector<GlyphNames> out;
    for (const Faces::Face& face : faces_->list) {
        std::map<unsigned, char32_t> drawn;  // glyph number: the character drawn with it
        for (char32_t c : characters) {
            const auto glyphs = face.font.glyphIndexesForString(QString::fromUcs4(&c, 1));
            const auto it = glyphs.size() == 1 ? face.number.find(glyphs[0]) : face.number.end();
            if (it != face.number.end() && it->second != 0) drawn.emplace(it->second, c);
        }
        if (drawn.empty()) continue;
        GlyphNames names{postscriptName(face.font), qtNames(face.font, face.number), {}};
        for (const auto& [glyph, c] : drawn) {
            const auto qt = names.known.find(glyph);
            // A name that is one of the source's own characters is as good as this one.
            if (qt == names.known.end() || (qt->second != utf16(c) && !characters.count(qt->second[0])))
                names.added.emplace(glyph, utf16(c));
        }
        if (!names.added.empty() && !names.postscriptName.empty()) out.push_back(std::move(names));
    }
    return out;
}

std::optional<std::string> withSourceCharacters(const std::string& pdf, const std::vector<GlyphNames>& names,
                                                const ClusterText* clusters) {
    try {
        QPDF qpdf;
        qpdf.setSuppressWarnings(true);
        qpdf.processMemoryFile("text", pdf.data(), pdf.size());
        bool changed = false;
        for (QPDFObjectHandle object : qpdf.getAllObjects()) {
            if (!object.isDictionary() || !object.getKey("/Type").isNameAndEquals("/Font")) continue;
            QPDFObjectHandle map = object.getKey("/ToUnicode");
            if (!map.isStream()) continue;
            const auto data = map.getStreamData(qpdf_dl_generalized);
            const std::string text(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
            auto entries = readCMap(text);
            bool any = false;
            const std::string base = baseFontName(object);
            for (const GlyphNames& font : names)
                if (font.postscriptName == base) any = addNames(entries, font) || any;
            for (auto& [glyph, chars] : entries) {
                const std::u16string fixed = letters(chars);
                any = any || fixed != chars;
                chars = fixed;
            }
            if (!any) continue;
            map.replaceStreamData(writeCMap(entries), QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
            changed = true;
        }
        if (clusters && markClusterText(qpdf, *clusters)) changed = true;
        if (!changed) return pdf;
        QPDFWriter writer(qpdf);
        writer.setOutputMemory();
        writer.write();
        std::unique_ptr<Buffer> bytes(writer.getBuffer());
        return std::string(reinterpret_cast<const char*>(bytes->getBuffer()), bytes->getSize());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace calvoro::pdf
