/*
 * Turns a plain TrueType or OpenType file into the in-memory SFNT and back, and holds the helpers
 * that the WOFF and WOFF2 code shares. The constructor reads the 12-byte header and the 16-byte
 * directory records, copies each table's bytes, and then drops repeated tags. sfntData writes the
 * header with its binary-search fields, then the directory in tag order, then each table padded to
 * 4 bytes. Both loops in sfntData walk the same sortedTables order, so each record's offset points
 * at its own table's bytes.
 */
#include <algorithm>
#include <unordered_set>

#include "converters/font/byte_io.h"
#include "converters/font/font_converter.h"
#include "converters/font/font_limits.h"
#include "core/conversion_error.h"

namespace calvoro {

FontConverter::SFNT::SFNT(std::span<const uint8_t> data) {
    ByteReader r(data);
    uint32_t version = r.u32();
    if (version == tagTTCF)
        throw ConversionError::corruptFile(
            "This is a TrueType Collection (.ttc) containing multiple fonts — extract a single font first.");
    if (version != tagTrueType && version != tagTrue && version != tagOTTO)
        throw ConversionError::corruptFile("Not a recognised font container.");
    uint16_t numTables = r.u16();
    // This skips searchRange, entrySelector and rangeShift; they follow from numTables, and
    // sfntData works them out again on write.
    r.skip(6);
    if (numTables == 0) throw ConversionError::corruptFile("Font contains no tables.");

    // Records may overlap, so the same bytes could otherwise be copied thousands of times.
    font_limits::checkDirectoryTotal(data, 12, 16, numTables, [&](size_t at) { return font_limits::be32(data, at + 12); });
    sfntVersion = version;
    tables.reserve(numTables);
    for (uint16_t i = 0; i < numTables; ++i) {
        Table t;
        t.tag = r.u32();
        t.checksum = r.u32();
        // Read into 64 bits so that offset + length cannot wrap past the bounds check: offset
        // 0xFFFFFFF0 with length 0x20 is refused, where a 32-bit sum would give 0x10.
        uint64_t offset = r.u32();
        uint64_t length = r.u32();
        if (offset + length > data.size())
            throw ConversionError::corruptFile("Font table extends past end of file — the file is truncated.");
        // Overlapping or shared table regions are copied once per record, which is why the
        // directory total is capped first.
        t.data.assign(data.begin() + offset, data.begin() + offset + length);
        tables.push_back(std::move(t));
    }
    // The first table of a repeated tag wins, in directory order.
    keepFirstOfEachTag(tables);
}

// The kept tables stay in their input order; seen.insert reports false for any later table with a
// tag already kept, so that table is left behind.
void FontConverter::keepFirstOfEachTag(std::vector<Table>& tables) {
    std::unordered_set<uint32_t> seen;
    std::vector<Table> kept;
    kept.reserve(tables.size());
    for (auto& t : tables)
        if (seen.insert(t.tag).second) kept.push_back(std::move(t));
    tables = std::move(kept);
}

// The pointers refer into font.tables and stay valid only while that vector is unchanged.
// stable_sort keeps equal tags in input order, so lookups that take the first match agree with
// keepFirstOfEachTag.
std::vector<const FontConverter::Table*> FontConverter::sortedTables(const SFNT& font) {
    std::vector<const Table*> sorted;
    sorted.reserve(font.tables.size());
    for (const auto& t : font.tables) sorted.push_back(&t);
    std::stable_sort(sorted.begin(), sorted.end(), [](const Table* a, const Table* b) { return a->tag < b->tag; });
    return sorted;
}

std::vector<uint8_t> FontConverter::SFNT::sfntData() const {
    const size_t n = tables.size();
    // searchRange is 16 bits wide: 16 × 4,096 no longer fits.
    font_limits::checkTableCount(n, 4096);
    // For example, tables of 5 and 8 bytes give 12 + 32 + 8 + 8 = 60.
    uint64_t total = 12 + 16 * uint64_t(n);
    for (const auto& t : tables) total += font_limits::padded4(t.data.size());
    font_limits::checkFits32(total);

    // p becomes the largest power of two not above n, and log its exponent. For n = 10, p goes 1,
    // 2, 4, 8, so log = 3, searchRange = 128 and rangeShift = 160 − 128 = 32.
    uint16_t p = 0, log = 0;
    if (n > 0) {
        p = 1;
        while (uint32_t(p) * 2 <= n) {
            p = static_cast<uint16_t>(p * 2);
            ++log;
        }
    }
    const uint16_t searchRange = static_cast<uint16_t>(16 * p);

    ByteOut out;
    out.bytes.reserve(total);
    out.u32(sfntVersion);
    out.u16(static_cast<uint16_t>(n));
    out.u16(searchRange);
    out.u16(log);
    out.u16(static_cast<uint16_t>(16 * n - searchRange));

    auto sorted = sortedTables(*this);
    // The offset cannot wrap, because total, which covers every padded table, was checked to fit
    // 32 bits.
    uint32_t offset = static_cast<uint32_t>(12 + 16 * n);
    for (const Table* t : sorted) {
        out.u32(t->tag);
        out.u32(t->checksum);
        out.u32(offset);
        out.u32(static_cast<uint32_t>(t->data.size()));
        offset += static_cast<uint32_t>(font_limits::padded4(t->data.size()));
    }
    for (const Table* t : sorted) {
        out.append(t->data);
        out.zeros(font_limits::padded4(t->data.size()) - t->data.size());
    }
    return std::move(out.bytes);
}

// Adds the data as 32-bit words, wrapping modulo 2^32. A tail of 1 to 3 bytes is zero-filled on
// the right into one last word, as if the table were padded to 4 bytes.
uint32_t FontConverter::sfntChecksum(std::span<const uint8_t> data) {
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 4 <= data.size(); i += 4) sum += readU32(data, i);
    if (i < data.size()) {
        uint8_t last[4] = {0, 0, 0, 0};
        std::copy(data.begin() + i, data.end(), last);
        sum += readU32(last, 0);
    }
    return sum;
}

// Takes the first four characters, high byte first, and pads shorter text with spaces: "cvt" gives
// the same tag as "cvt ", and empty text gives 0x20202020. Characters past the fourth are ignored.
uint32_t FontConverter::stringToTag(std::string_view text) {
    uint32_t tag = 0;
    for (size_t i = 0; i < 4; ++i) tag = (tag << 8) | (i < text.size() ? uint8_t(text[i]) : 0x20);
    return tag;
}

// Bytes below 0x80 pass through. Higher bytes become two UTF-8 bytes; for example, 0xE9 becomes C3
// A9.
std::string FontConverter::tagToString(uint32_t tag) {
    // ISO Latin-1 to UTF-8: every byte decodes, so "????" is never needed.
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        auto c = static_cast<uint8_t>(tag >> shift);
        if (c < 0x80) {
            s.push_back(static_cast<char>(c));
        } else {
            s.push_back(static_cast<char>(0xC0 | (c >> 6)));
            s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return s;
}

}  // namespace calvoro
