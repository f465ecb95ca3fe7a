/*
 * Reads the style and numbering parts of a DOCX package into the Styles and Numbering tables, with
 * small attribute helpers that the DOCX reader shares. readStyles and readNumbering each scan one
 * part's XML from start to end with a QXmlStreamReader. readStyles hands each rPr it meets to
 * readRunProperties, which leaves the reader on that rPr's end tag. An empty byte array yields
 * empty tables rather than an error, and elements not recognised are skipped.
 */
#include "platform/text/docx_styles.h"

#include <optional>

#include "core/conversion_error.h"

namespace calvoro::text::docx {

// Matches on the local name only, so "w:val" answers to "val". The first match wins, and a missing
// attribute gives an empty string; hasAttribute tells that apart from an attribute that is present
// but empty.
QString attribute(const QXmlStreamReader& r, const char* localName) {
    for (const auto& a : r.attributes())
        if (a.name() == QLatin1String(localName)) return a.value().toString();
    return {};
}

bool hasAttribute(const QXmlStreamReader& r, const char* localName) {
    for (const auto& a : r.attributes())
        if (a.name() == QLatin1String(localName)) return true;
    return false;
}

// <w:b/> with no val is on, and <w:b w:val="False"/> is off because the value is lowered before
// the comparison. Any other value, "1" or "true" alike, counts as on.
bool onOff(const QXmlStreamReader& r) {
    if (!hasAttribute(r, "val")) return true;
    QString v = attribute(r, "val").toLower();
    return !(v == "0" || v == "false" || v == "off" || v == "none");
}

void fail() { throw ConversionError::corruptFile("The DOCX document could not be read"); }

// Each child is read at its start tag and then skipped to its end, so the loop stops at rPr's own
// end tag. A field whose element is absent stays unset, so overlay keeps the inherited value. When
// runStyle is given, it receives the rStyle id.
Properties readRunProperties(QXmlStreamReader& r, std::string* runStyle) {
    Properties p;
    while (r.readNextStartElement()) {
        auto n = r.name();
        if (n == QLatin1String("b")) p.bold = onOff(r);
        else if (n == QLatin1String("i")) p.italic = onOff(r);
        else if (n == QLatin1String("sz")) {
            bool ok = false;
            // sz is in half-points, so val 24 gives 12 pt. A zero, negative or unparsable value
            // leaves size unset.
            double half = attribute(r, "val").toDouble(&ok);
            if (ok && half > 0) p.size = half / 2.0;
        } else if (n == QLatin1String("rFonts")) {
            QString f = attribute(r, "ascii");
            if (f.isEmpty()) f = attribute(r, "hAnsi");
            if (!f.isEmpty()) p.family = f.toStdString();
        } else if (n == QLatin1String("color")) {
            QString v = attribute(r, "val");
            bool ok = false;
            uint rgb = v.toUInt(&ok, 16);
            // "auto", a value that is not hex, or one that is not exactly six digits sets color to
            // an engaged but empty optional, meaning the default colour. An absent element leaves
            // color unset instead. "FF8000" gives red 255, green 128, blue 0, fully opaque.
            if (v.compare("auto", Qt::CaseInsensitive) == 0 || !ok || v.size() != 6) p.color = std::optional<Color>{};
            else p.color = std::optional<Color>(Color{uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 255});
        } else if (n == QLatin1String("rStyle") && runStyle) {
            *runStyle = attribute(r, "val").toStdString();
        }
        r.skipCurrentElement();
    }
    return p;
}

Styles readStyles(const QByteArray& xml) {
    Styles styles;
    if (xml.isEmpty()) return styles;
    QXmlStreamReader r(xml);
    while (!r.atEnd()) {
        r.readNext();
        if (!r.isStartElement()) continue;
        if (r.name() == QLatin1String("rPrDefault")) {
            while (r.readNextStartElement()) {
                if (r.name() == QLatin1String("rPr")) styles.defaults = readRunProperties(r);
                else r.skipCurrentElement();
            }
        } else if (r.name() == QLatin1String("style")) {
            std::string id = attribute(r, "styleId").toStdString();
            QString type = attribute(r, "type");
            QString flag = attribute(r, "default").toLower();
            bool isDefault = flag == "1" || flag == "true" || flag == "on";
            Style style;
            while (r.readNextStartElement()) {
                if (r.name() == QLatin1String("basedOn")) {
                    style.basedOn = attribute(r, "val").toStdString();
                    r.skipCurrentElement();
                } else if (r.name() == QLatin1String("name")) {
                    style.name = attribute(r, "val").toStdString();
                    r.skipCurrentElement();
                } else if (r.name() == QLatin1String("pPr")) {
                    while (r.readNextStartElement()) {
                        if (r.name() == QLatin1String("outlineLvl")) style.outlineLevel = attribute(r, "val").toInt();
                        r.skipCurrentElement();
                    }
                } else if (r.name() == QLatin1String("rPr")) {
                    style.properties = readRunProperties(r);
                } else {
                    r.skipCurrentElement();
                }
            }
            if (isDefault && type == "paragraph") styles.defaultParagraph = id;
            if (isDefault && type == "character") styles.defaultCharacter = id;
            // A later style with the same id replaces an earlier one. A style without a styleId is
            // stored under the empty id.
            styles.byId[id] = style;
        }
    }
    return styles;
}

// The part is read flat, with state rather than recursion. abstractId is set inside an abstractNum
// and numId inside a num, and each clears the other, so a numFmt or start is credited to the
// definition around it. level and overrideLevel hold the ilvl of the latest lvl and lvlOverride.
Numbering readNumbering(const QByteArray& xml) {
    Numbering numbering;
    if (xml.isEmpty()) return numbering;
    QXmlStreamReader r(xml);
    std::string abstractId, numId;
    int level = 0, overrideLevel = 0;
    // A count past nine digits is none a document means.
    auto number = [&r]() -> std::optional<int> {
        bool ok = false;
        const int v = attribute(r, "val").toInt(&ok);
        return ok && v >= 0 && v < 1'000'000'000 ? std::optional(v) : std::nullopt;
    };
    while (!r.atEnd()) {
        r.readNext();
        if (!r.isStartElement()) continue;
        auto n = r.name();
        if (n == QLatin1String("abstractNum")) {
            abstractId = attribute(r, "abstractNumId").toStdString();
            numId.clear();
        } else if (n == QLatin1String("lvl")) {
            level = attribute(r, "ilvl").toInt();
        } else if (n == QLatin1String("numFmt") && !abstractId.empty()) {
            QString format = attribute(r, "val");
            numbering.orderedLevels[abstractId][level] = format != QLatin1String("bullet") && format != QLatin1String("none");
        } else if (n == QLatin1String("start") && !abstractId.empty()) {
            // Only a start inside an abstractNum is taken here. Inside a num, abstractId is empty
            // and the later branch takes it as an override.
            if (auto v = number()) numbering.levelStarts[abstractId][level] = *v;
        } else if (n == QLatin1String("num")) {
            numId = attribute(r, "numId").toStdString();
            abstractId.clear();
        } else if (n == QLatin1String("abstractNumId") && !numId.empty()) {
            numbering.abstractOf[numId] = attribute(r, "val").toStdString();
        } else if (n == QLatin1String("lvlOverride")) {
            overrideLevel = attribute(r, "ilvl").toInt();
        } else if ((n == QLatin1String("startOverride") || n == QLatin1String("start")) && !numId.empty()) {
            // An override's own level definition may give its start too; startOverride comes first.
            if (auto v = number()) numbering.startOverrides[numId].try_emplace(overrideLevel, *v);
        }
    }
    return numbering;
}

}  // namespace calvoro::text::docx
