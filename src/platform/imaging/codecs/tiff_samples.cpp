/*
 * Reads TIFF layouts beyond libtiff's 8-bit RGBA reader into a 16-bit RGBA buffer, and names a
 * directory's layout for messages. readWideSamples builds a Layout from the tags and returns false
 * for anything it does not take. Otherwise it reads the picture band by band through PieceBuffers,
 * and putPixels turns each row into RGBA16 through a sampler. sampleAt scales any integer depth,
 * or a floating value, to 16 bits; plain 16-bit integers skip it. The 8-bit pixels are then
 * derived from deep.
 */
#include "platform/imaging/codecs/tiff_samples.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/imaging/codecs/codecs.h"

namespace calvoro::imaging::detail {

namespace {

struct Layout {
    int bits = 0;
    bool floating = false;
    int samples = 0;        // a pixel's, extra samples included
    bool separate = false;  // one plane a sample rather than samples side by side
    int colours = 0;        // 1 grey, 3 RGB, 4 CMYK
    bool minIsWhite = false;
    bool alpha = false;
    // Set only for associated alpha; the colour is then divided by alpha.
    bool premultiplied = false;
};

// Decodes an IEEE half: exponent 0 is subnormal, m × 2^-24; exponent 31 is infinity or NaN;
// anything else is (1024 + m) × 2^(e-25). For example, 0x3C00 has e 15 and m 0, giving 1024 ×
// 2^-10 = 1.0.
float halfToFloat(uint16_t h) {
    const int exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
    float v = exponent == 0    ? std::ldexp(static_cast<float>(mantissa), -24)
              : exponent == 31 ? (mantissa ? NAN : INFINITY)
                               : std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
    return h & 0x8000 ? -v : v;
}

// memcpy reads a host-order value from any alignment.
template <typename T>
T load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Sample index of a row as libtiff hands rows over (whole bytes in host order, other depths
// packed from the high bit), scaled to 16 bits.
uint16_t sampleAt(const uint8_t* row, size_t index, const Layout& l) {
    if (l.floating) {
        const double v = l.bits == 16   ? halfToFloat(load<uint16_t>(row + index * 2))
                         : l.bits == 32 ? load<float>(row + index * 4)
                                        : load<double>(row + index * 8);
        // Values are clamped to 0 to 1 and rounded, so 0.5 gives 32768.
        if (!(v > 0)) return 0;  // NaN too
        return v >= 1 ? 0xFFFF : static_cast<uint16_t>(v * 65535 + 0.5);
    }
    uint64_t v = 0;
    if (l.bits == 8) {
        v = row[index];
    } else if (l.bits == 16) {
        v = load<uint16_t>(row + index * 2);
    } else if (l.bits == 32) {
        v = load<uint32_t>(row + index * 4);
    } else if (l.bits == 24) {
        const uint8_t* p = row + index * 3;
        // 24-bit samples come in host order, like the other whole-byte depths.
        v = std::endian::native == std::endian::little ? (p[0] | p[1] << 8 | p[2] << 16) : (p[0] << 16 | p[1] << 8 | p[2]);
    } else {
        // Other depths are taken bit by bit from the high bit. For example, at 12 bits, index 1 is
        // bits 12 to 23 of the row.
        for (size_t bit = index * static_cast<size_t>(l.bits), end = bit + static_cast<size_t>(l.bits); bit < end; ++bit)
            v = v << 1 | ((row[bit >> 3] >> (7 - (bit & 7))) & 1);
    }
    // Rounds v × 65535 / most. At 12 bits, 4095 gives 65535 and 2048 gives 32776; at 32 bits the
    // product still fits in 64 bits.
    const uint64_t most = (uint64_t(1) << l.bits) - 1;
    return static_cast<uint16_t>((v * 0xFFFF + most / 2) / most);
}

// count pixels into d (RGBA, 16 bits) from the rows of each plane (one row when contiguous),
// each sample read by sampleAt(row, index).
template <typename Sampler>
void putPixels(const Layout& l, const uint8_t* const* rows, int count, uint16_t* d, Sampler sampleAt) {
    // At most four colours and one alpha.
    uint16_t s[5] = {};
    const int wanted = l.colours + (l.alpha ? 1 : 0);
    // Sample c of pixel x is at index x * step + c * apart of row[c].
    const uint8_t* row[5];
    for (int c = 0; c < wanted; ++c) row[c] = rows[l.separate ? c : 0];
    // With samples side by side, pixel x sample c is at x × samples + c of one row. With planes,
    // it is at x of plane c's row.
    const size_t step = l.separate ? 1 : static_cast<size_t>(l.samples), apart = l.separate ? 0 : 1;
    for (size_t x = 0, at = 0; x < static_cast<size_t>(count); ++x, at += step, d += 4) {
        for (int c = 0; c < wanted; ++c) s[c] = sampleAt(row[c], at + static_cast<size_t>(c) * apart);
        const uint32_t a = l.alpha ? s[l.colours] : 0xFFFF;
        // No division is needed at alpha 0 or full alpha.
        const bool divide = l.premultiplied && a > 0 && a < 0xFFFF;
        if (divide && l.colours == 4)  // the inks are multiplied, not the colour they make
            for (int c = 0; c < 4; ++c) s[c] = static_cast<uint16_t>(std::min<uint32_t>(0xFFFF, (s[c] * 0xFFFFu + a / 2) / a));
        for (int c = 0; c < 3; ++c) {
            uint32_t v = 0;
            if (l.colours == 4) {
                // Gives (1 − C)(1 − K) in 16 bits. For example, C 0 with K 0x8000 gives about
                // 32767.
                v = ((0xFFFFu - s[c]) * (0xFFFFu - s[3]) + 0x7FFF) / 0xFFFF;
            } else {
                v = s[l.colours == 3 ? c : 0];
                // Inverted before any division, so that grey is divided in min-is-black terms.
                if (l.minIsWhite) v = 0xFFFF - v;
                if (divide) v = std::min<uint32_t>(0xFFFF, (v * 0xFFFF + a / 2) / a);
            }
            d[c] = static_cast<uint16_t>(v);
        }
        // Alpha is kept as read, or opaque without alpha.
        d[3] = static_cast<uint16_t>(a);
    }
}

// Reads the pieces (strips or tiles) of one band of the picture for each plane used, the rest
// of a piece that decodes short left zero.
class PieceBuffers {
public:
    // One buffer of a whole piece for each plane read.
    PieceBuffers(int planes, tmsize_t size) : buffers_(static_cast<size_t>(planes), std::vector<uint8_t>(static_cast<size_t>(size))) {}
    // Reads the piece holding (x, y) from each plane, with plane p as sample plane p. A negative
    // count fails, and a short read is padded with zeros.
    void read(TIFF* tif, bool tiled, uint32_t x, uint32_t y) {
        for (size_t p = 0; p < buffers_.size(); ++p) {
            auto& b = buffers_[p];
            const auto plane = static_cast<uint16_t>(p);
            const tmsize_t got =
                tiled ? TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, plane), b.data(), static_cast<tmsize_t>(b.size()))
                      : TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y, plane), b.data(), static_cast<tmsize_t>(b.size()));
            if (got < 0) fail("Could not decode TIFF data");
            std::fill(b.begin() + std::min<ptrdiff_t>(got, static_cast<ptrdiff_t>(b.size())), b.end(), 0);
        }
    }
    // Row r of the piece, in each plane.
    const uint8_t* const* rows(size_t r, size_t rowBytes) {
        rows_.resize(buffers_.size());
        for (size_t p = 0; p < buffers_.size(); ++p) rows_[p] = buffers_[p].data() + r * rowBytes;
        return rows_.data();
    }

private:
    std::vector<std::vector<uint8_t>> buffers_;
    std::vector<const uint8_t*> rows_;
};

}  // namespace

bool readWideSamples(TIFF* tif, RgbaImage& image, uint16_t photometric, uint16_t alphaKind) {
    // The defaults hold when a tag is absent.
    uint16_t bits = 0, samples = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT, inks = INKSET_CMYK;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inks);
    Layout l;
    l.bits = bits;
    l.samples = samples;
    l.floating = format == SAMPLEFORMAT_IEEEFP;
    // Colours 0 marks a photometric this reader does not take.
    l.colours = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE ? 1
                : photometric == PHOTOMETRIC_RGB                                                 ? 3
                : photometric == PHOTOMETRIC_SEPARATED && inks == INKSET_CMYK                    ? 4
                                                                                                 : 0;
    l.minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
    const bool integer = format == SAMPLEFORMAT_UINT || format == SAMPLEFORMAT_VOID;
    // Eight bits and fewer are the RGBA reader's, but for 8-bit CMYK with alpha, whose alpha that
    // reader drops; 16-bit CMYK is not its at all.
    const bool cmykAlpha = l.colours == 4 && samples > 4 && integer && bits == 8;
    const bool wide = integer ? bits > 8 && bits <= 32 : l.floating && (bits == 16 || bits == 32 || bits == 64);
    // Returns before anything is allocated or read.
    if (l.colours == 0 || samples < l.colours || !(wide || cmykAlpha)) return false;
    // Any sample past the colours makes alpha, taken from the first extra sample.
    l.alpha = samples > l.colours;
    l.premultiplied = l.alpha && alphaKind == EXTRASAMPLE_ASSOCALPHA;
    l.separate = planar == PLANARCONFIG_SEPARATE && samples > 1;
    // With planes, only the colour and alpha planes are read; further extra planes are skipped.
    const int planes = l.separate ? l.colours + (l.alpha ? 1 : 0) : 1;
    // For example, contiguous RGBA at 16 bits is 64 bits a pixel; with planes it is 16.
    const size_t perRow = static_cast<size_t>(l.separate ? 1 : samples) * bits;  // bits a pixel in a plane's row
    const auto w = static_cast<uint32_t>(image.width), h = static_cast<uint32_t>(image.height);
    const bool tiled = TIFFIsTiled(tif);
    uint32_t pieceWidth = w, pieceHeight = 0;
    if (tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &pieceWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &pieceHeight);
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &pieceHeight);
    }
    // Rows a strip may be larger than the height, as libtiff's default is. The clamp keeps the
    // band step and the piece check to real rows.
    pieceHeight = std::min(pieceHeight, h);
    const tmsize_t rowBytes = tiled ? TIFFTileRowSize(tif) : TIFFScanlineSize(tif);
    const tmsize_t pieceBytes = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    // Fails unless each piece holds pieceHeight rows of rowBytes, and each row holds pieceWidth
    // pixels of perRow bits, which is as far as putPixels reads.
    if (pieceWidth == 0 || pieceHeight == 0 || rowBytes <= 0 || pieceBytes < rowBytes * static_cast<tmsize_t>(pieceHeight) ||
        static_cast<uint64_t>(rowBytes) * 8 < uint64_t(pieceWidth) * perRow)
        fail("Could not decode TIFF data");
    PieceBuffers pieces(planes, pieceBytes);
    // deep gets one 16-bit sample for each 8-bit one in pixels.
    allocateLarge(image.deep, image.pixels.size());
    const auto readAll = [&](auto sampler) {
        for (uint32_t y = 0; y < h; y += pieceHeight)
            for (uint32_t x = 0; x < w; x += pieceWidth) {
                pieces.read(tif, tiled, x, y);
                // Tiles on the right edge are cut to the picture's width, and the last band to its
                // height.
                const int count = static_cast<int>(std::min(pieceWidth, w - x));
                for (uint32_t r = 0; r < std::min(pieceHeight, h - y); ++r)
                    putPixels(l, pieces.rows(r, static_cast<size_t>(rowBytes)), count,
                              image.deep.data() + (static_cast<size_t>(y + r) * w + x) * 4, sampler);
            }
    };
    // 16-bit integers, the common case, need no scaling.
    if (!l.floating && bits == 16) readAll([](const uint8_t* row, size_t i) { return load<uint16_t>(row + i * 2); });
    else readAll([&l](const uint8_t* row, size_t i) { return sampleAt(row, i, l); });
    image.pixelsFromDeep();
    // Only the 8-bit CMYK-with-alpha case gets here, and its 8-bit pixels already hold everything.
    if (bits <= 8) image.deep = {};  // nothing past 8 bits to keep
    return true;
}

std::string tiffVariantName(TIFF* tif, uint16_t photometric) {
    uint16_t bits = 0, format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    // For example, "16-bit floating-point greyscale TIFF"; an unsigned format adds no word.
    std::string name = std::to_string(bits) + "-bit ";
    if (format == SAMPLEFORMAT_IEEEFP) name += "floating-point ";
    else if (format == SAMPLEFORMAT_INT) name += "signed ";
    else if (format == SAMPLEFORMAT_COMPLEXINT || format == SAMPLEFORMAT_COMPLEXIEEEFP) name += "complex ";
    switch (photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK: name += "greyscale"; break;
        case PHOTOMETRIC_RGB: name += "RGB"; break;
        case PHOTOMETRIC_PALETTE: name += "colour-mapped"; break;
        case PHOTOMETRIC_MASK: name += "mask"; break;
        case PHOTOMETRIC_SEPARATED: name += "separated (CMYK)"; break;
        case PHOTOMETRIC_YCBCR: name += "YCbCr"; break;
        case PHOTOMETRIC_CIELAB:
        case PHOTOMETRIC_ICCLAB:
        case PHOTOMETRIC_ITULAB: name += "Lab"; break;
        case PHOTOMETRIC_LOGL: name += "LogL"; break;
        case PHOTOMETRIC_LOGLUV: name += "LogLuv"; break;
        case PHOTOMETRIC_CFA: name += "colour filter array"; break;
        // Photometric values not listed here are named by their number.
        default: name += "colour kind " + std::to_string(photometric); break;
    }
    return name + " TIFF";
}

}  // namespace calvoro::imaging::detail
