/*
 * Reads and writes WOFF 1.0: a 44-byte header, 20-byte directory records, then each table either
 * stored as it is or zlib-compressed. decodeWOFF checks the signature and caps the decoded total,
 * then copies or inflates each table and insists on its stated original length. encodeWOFF
 * compresses each table in tag order, keeps the compressed form only when it is smaller, and works
 * out both the file length and the sfnt size before writing anything. zlibCompress and
 * zlibDecompress add or strip the 2-byte zlib header and the 4-byte Adler-32 trailer around the
 * codec's raw deflate body.
 */
#include <algorithm>

#include "converters/font/byte_io.h"
#include "converters/font/font_converter.h"
#include "converters/font/font_limits.h"
#include "core/conversion_error.h"
#include "platform/compression/zlib_codec.h"

namespace calvoro {

namespace {
using compression::ZlibCodec;

// libdeflate's level 9: close to its best ratio at a fraction of level 12's time.
constexpr int woffLevel = 9;
}  // namespace

FontConverter::SFNT FontConverter::decodeWOFF(std::span<const uint8_t> data) {
    ByteReader r(data);
    if (r.u32() != tagWOFF) throw ConversionError::corruptFile("Not a WOFF file (bad signature).");
    uint32_t flavor = r.u32();
    // The header's length field is skipped; every record's range is checked against the real data
    // size instead.
    r.skip(4);
    uint16_t numTables = r.u16();
    // The remaining 30 bytes are reserved, totalSfntSize, the version and the metadata and
    // private-block fields, none of which are read.
    r.skip(30);

    // A claim beyond what DEFLATE can reach is refused by its own entry below; count what is reachable.
    font_limits::checkDirectoryTotal(data, 44, 20, numTables, [&](size_t at) {
        // Each record holds tag, offset, compLength, origLength and checksum, so the lengths are
        // at +8 and +12. Equal lengths mark a stored table.
        const uint64_t compLength = font_limits::be32(data, at + 8), origLength = font_limits::be32(data, at + 12);
        return compLength == origLength ? origLength : std::min<uint64_t>(origLength, ZlibCodec::maxInflatedSize(compLength));
    });
    SFNT font;
    font.sfntVersion = flavor;
    font.tables.reserve(numTables);
    for (uint16_t i = 0; i < numTables; ++i) {
        Table t;
        t.tag = r.u32();
        uint64_t offset = r.u32();
        uint64_t compLength = r.u32();
        uint64_t origLength = r.u32();
        t.checksum = r.u32();
        // Summed in 64 bits, so a huge offset cannot wrap past the check.
        if (offset + compLength > data.size()) throw ConversionError::corruptFile("WOFF table extends past end of file.");
        auto stored = data.subspan(offset, compLength);
        // WOFF marks an uncompressed table only by compLength equalling origLength.
        if (compLength == origLength) {
            t.data.assign(stored.begin(), stored.end());
        } else {
            // A size that DEFLATE cannot reach from the stored bytes is refused before any room is made for it.
            if (origLength > ZlibCodec::maxInflatedSize(compLength))
                throw ConversionError::corruptFile("WOFF table decompressed to the wrong size.");
            t.data = zlibDecompress(stored, origLength);
        }
        // This also refuses a stream that inflates to fewer bytes than origLength claims.
        if (t.data.size() != origLength) throw ConversionError::corruptFile("WOFF table decompressed to the wrong size.");
        font.tables.push_back(std::move(t));
    }
    if (font.tables.empty()) throw ConversionError::corruptFile("WOFF contains no tables.");
    keepFirstOfEachTag(font.tables);
    return font;
}

std::vector<uint8_t> FontConverter::encodeWOFF(const SFNT& font) {
    const size_t n = font.tables.size();
    // numTables is a 16-bit field, so 65,535 is the most it holds.
    font_limits::checkTableCount(n, 65536);
    auto sorted = sortedTables(font);

    // The compressed buffers must outlive stored, whose spans point into them or into the font's
    // own tables.
    std::vector<std::vector<uint8_t>> compressed(n);
    std::vector<std::span<const uint8_t>> stored(n);
    uint64_t length = 44 + 20 * uint64_t(n);
    uint64_t sfntSize = 12 + 16 * uint64_t(n);
    for (size_t i = 0; i < n; ++i) {
        const auto& data = sorted[i]->data;
        font_limits::checkFits32(data.size());
        compressed[i] = zlibCompress(data);
        // The strict < matters: a compressed table as long as the original would be read back as
        // stored, because decodeWOFF treats equal lengths that way.
        if (compressed[i].size() < data.size())
            stored[i] = compressed[i];
        else
            stored[i] = data;
        length += font_limits::padded4(stored[i].size());
        sfntSize += font_limits::padded4(data.size());
    }
    font_limits::checkFits32(length);
    font_limits::checkFits32(sfntSize);

    ByteOut out;
    out.bytes.reserve(length);
    out.u32(tagWOFF);
    out.u32(font.sfntVersion);
    out.u32(static_cast<uint32_t>(length));
    out.u16(static_cast<uint16_t>(n));
    out.u16(0);
    out.u32(static_cast<uint32_t>(sfntSize));
    // Major version 1, minor version 0, then five zero words: no metadata block and no private
    // block.
    out.u16(1);
    out.u16(0);
    for (int i = 0; i < 5; ++i) out.u32(0);

    // The data begins right after the directory. Each offset advances by the padded stored size,
    // the same step the data loop below takes.
    uint64_t offset = 44 + 20 * uint64_t(n);
    for (size_t i = 0; i < n; ++i) {
        out.u32(sorted[i]->tag);
        out.u32(static_cast<uint32_t>(offset));
        out.u32(static_cast<uint32_t>(stored[i].size()));
        out.u32(static_cast<uint32_t>(sorted[i]->data.size()));
        out.u32(sorted[i]->checksum);
        offset += font_limits::padded4(stored[i].size());
    }
    for (size_t i = 0; i < n; ++i) {
        out.append(stored[i]);
        out.zeros(font_limits::padded4(stored[i].size()) - stored[i].size());
    }
    return std::move(out.bytes);
}

std::vector<uint8_t> FontConverter::zlibCompress(std::span<const uint8_t> data) {
    // An empty table gives empty output, so its record has compLength 0 equal to origLength 0 and
    // is read back as stored.
    if (data.empty()) return {};
    const size_t capacity = data.size() + data.size() / 8 + 128;
    auto body = ZlibCodec::deflateBody(data, woffLevel, capacity);
    if (!body || body->empty()) throw ConversionError::conversionFailed();
    ByteOut out;
    out.bytes.reserve(body->size() + 6);
    // These two bytes form the standard zlib header for a deflate stream with a 32 KiB window.
    out.u8(0x78);
    out.u8(0x9C);
    out.append(*body);
    // The trailer is the Adler-32 of the uncompressed data.
    out.u32(adler32(data));
    return std::move(out.bytes);
}

std::vector<uint8_t> FontConverter::zlibDecompress(std::span<const uint8_t> data, size_t expected) {
    // A zlib stream needs 2 header bytes, 4 trailer bytes and at least one body byte, so anything
    // under 7 bytes is refused.
    if (data.size() < 7) throw ConversionError::corruptFile("WOFF table too short to be zlib data.");
    // Header and trailer are framing only; the body alone decides the table.
    auto body = data.subspan(2, data.size() - 6);
    auto out = ZlibCodec::inflateBody(body, expected == 0 ? 1 : expected);
    // Empty output is refused, so a zero-length table can only come in stored form, which matches
    // zlibCompress returning nothing for it.
    if (!out || out->empty()) throw ConversionError::corruptFile("WOFF table failed to decompress.");
    return std::move(*out);
}

uint32_t FontConverter::adler32(std::span<const uint8_t> data) { return ZlibCodec::adler32(data); }

}  // namespace calvoro
