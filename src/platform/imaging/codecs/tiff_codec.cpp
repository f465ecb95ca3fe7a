/*
 * Decodes TIFF data held in memory into one RGBA frame, reads a cut-down preview of plain RGB
 * files, reports a file's stated size, and writes RGB or RGBA pictures as LZW TIFF. A MemoryFile
 * behind libtiff's client callbacks stands in for a file: in read mode it points at the caller's
 * bytes, and in write mode it grows its own buffer. Decoding first reads the first directory's
 * fields into the properties, which refuses bad sizes and short data before any picture is
 * allocated. It then tries readWideSamples and falls back to libtiff's RGBA reader. Metadata is
 * parsed from the raw bytes only after the TIFF is closed. Encoding sets the tags, writes rows
 * handed over by a callback, closes the TIFF so its bytes are complete, and then injects EXIF, XMP
 * and IPTC.
 */
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/conversion_error.h"
#include "platform/imaging/codecs/codecs.h"
#include "platform/imaging/codecs/tiff_samples.h"

namespace calvoro::imaging::detail {

namespace {

// libtiff reads and writes through these callbacks on a memory buffer.
struct MemoryFile {
    // The output buffer, used only in write mode; every callback picks between it and data/size by
    // writable.
    Bytes bytes;
    // The caller's bytes in read mode, not owned; they must stay alive while the TIFF is open.
    const uint8_t* data = nullptr;
    size_t size = 0;
    // Current offset. A seek may move it past the end: reads there return 0, and a write grows
    // bytes up to it.
    size_t pos = 0;
    bool writable = false;
};

// Copies at most n bytes from pos and fewer at the end. For example, with size 100, pos 90 and n
// 32 it copies 10 and leaves pos at 100; at or past the end it returns 0.
tsize_t readProc(thandle_t h, tdata_t buf, tsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    const size_t size = f->writable ? f->bytes.size() : f->size;
    const uint8_t* data = f->writable ? f->bytes.data() : f->data;
    if (f->pos >= size) return 0;
    size_t count = std::min(static_cast<size_t>(n), size - f->pos);
    std::memcpy(buf, data + f->pos, count);
    f->pos += count;
    return static_cast<tsize_t>(count);
}

// In read mode it returns 0, so libtiff sees the write fail. Otherwise bytes is grown so that pos
// + n fits before copying.
tsize_t writeProc(thandle_t h, tdata_t buf, tsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    if (!f->writable) return 0;
    if (f->pos + static_cast<size_t>(n) > f->bytes.size()) f->bytes.resize(f->pos + static_cast<size_t>(n));
    std::memcpy(f->bytes.data() + f->pos, buf, static_cast<size_t>(n));
    f->pos += static_cast<size_t>(n);
    return n;
}

// Any whence other than SEEK_SET or SEEK_CUR is taken as SEEK_END. A negative target is refused
// with -1 and pos is left as it was; a target past the end is allowed.
toff_t seekProc(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    const size_t size = f->writable ? f->bytes.size() : f->size;
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(f->pos) : static_cast<int64_t>(size);
    int64_t target = base + static_cast<int64_t>(off);
    if (target < 0) return static_cast<toff_t>(-1);
    f->pos = static_cast<size_t>(target);
    return static_cast<toff_t>(target);
}

// Nothing to release: the MemoryFile belongs to the caller.
int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t h) {
    auto* f = static_cast<MemoryFile*>(h);
    return f->writable ? f->bytes.size() : f->size;
}
// Reporting no mapping makes libtiff read through readProc.
int mapProc(thandle_t, tdata_t*, toff_t*) { return 0; }
void unmapProc(thandle_t, tdata_t, toff_t) {}

// Discards libtiff's messages; failures reach this code only through return values.
void silentHandler(const char*, const char*, va_list) {}

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

// The handlers are process-wide, and they are set again before each open.
void quietLibTiff() {
    TIFFSetErrorHandler(silentHandler);
    TIFFSetWarningHandler(silentHandler);
}

// Ends the reader on every way out of readRGBA, including a fail that leaves early.
struct RGBAImageEnder {
    void operator()(TIFFRGBAImage* image) const { TIFFRGBAImageEnd(image); }
};

// Any other layout through libtiff's RGBA reader, at 8 bits, in stored order. A layout it does
// not take is refused as such, named; only a missing tag or data that does not decode is damage.
void readRGBA(TIFF* tif, RgbaImage& image, uint16_t photometric, uint16_t orientation, uint16_t alphaKind, uint16_t samplesWithExtra) {
    // libtiff writes its reason for refusing a layout into this buffer.
    char why[1024] = {0};
    if (!TIFFRGBAImageOK(tif, why)) {
        // A reason starting "Missing" means a required tag is absent, so the data counts as
        // damaged; any other reason is refused under the layout's variant name.
        if (std::strncmp(why, "Missing", 7) == 0) fail("Could not decode TIFF data");
        refuseVariant(tiffVariantName(tif, photometric));
    }
    TIFFRGBAImage reader{};
    if (!TIFFRGBAImageBegin(&reader, tif, 0, why)) refuseVariant(tiffVariantName(tif, photometric));
    // The guard is made only after TIFFRGBAImageBegin succeeds, so TIFFRGBAImageEnd runs only on a
    // reader that was begun.
    const std::unique_ptr<TIFFRGBAImage, RGBAImageEnder> end(&reader);
    // Asking for the file's own orientation keeps the pixels in stored order; the
    // orientation is applied (or kept) by the caller like any other format's.
    reader.req_orientation = orientation;
    // The reader's size must match the picture allocated from the fields, because it writes width
    // × height 32-bit words straight into pixels.
    if (reader.width != static_cast<uint32_t>(image.width) || reader.height != static_cast<uint32_t>(image.height) ||
        !TIFFRGBAImageGet(&reader, reinterpret_cast<uint32_t*>(image.pixels.data()), reader.width, reader.height))
        fail("Could not decode TIFF data");
    // The RGBA interface hands back premultiplied samples whenever it sees alpha: as stored for
    // associated alpha (and unspecified extra samples of RGBA), multiplied out for unassociated
    // colour. Grey it hands back as stored, so unassociated grey is already straight.
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    // For example, RGB with one unspecified extra sample (samplesWithExtra 4) counts as
    // premultiplied. Grey with one unspecified extra sample (2) does not, and neither does
    // anything with no extra samples (0).
    const bool premultiplied = samplesWithExtra > 0 && (alphaKind == EXTRASAMPLE_ASSOCALPHA || (alphaKind == EXTRASAMPLE_UNASSALPHA && !grey) ||
                                                        (alphaKind == EXTRASAMPLE_UNSPECIFIED && samplesWithExtra > 3));
    if (!premultiplied) return;
    // Divides the colour back out of alpha, rounded. With a of 0 there is nothing to divide, and
    // with 255 the pixel is already straight. For example, stored 64 with a 128 gives
    // (64×255+64)/128 = 128.
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        unsigned a = image.pixels[i + 3];
        if (a == 0 || a == 255) continue;
        for (int c = 0; c < 3; ++c) image.pixels[i + c] = static_cast<uint8_t>(std::min(255u, (image.pixels[i + c] * 255u + a / 2) / a));
    }
}

// The most bytes a compression gives for each byte it reads (an LZW code of nine bits or more
// stands for at most 4096); none where no bound is known.
uint64_t mostInflation(uint16_t compression) {
    // Used by checkStoredSamples as the factor that turns stored bytes into the most bytes they
    // can decode to; 0 makes the check skip.
    switch (compression) {
        case COMPRESSION_NONE: return 1;
        case COMPRESSION_PACKBITS: return 64;
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE: return 1032;
        case COMPRESSION_LZW: return 4096;
        default: return 0;
    }
}

// Strips or tiles too short for the declared size fail before the picture is allocated.
// Subsampled YCbCr stores fewer samples than pixels and is not judged.
void checkStoredSamples(TIFF* tif, uint32_t w, uint32_t h, size_t fileSize) {
    // The defaults hold when a tag is absent and libtiff gives no default.
    uint16_t compression = COMPRESSION_NONE, samples = 1, bits = 1, photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    const uint64_t inflation = photometric == PHOTOMETRIC_YCBCR ? 0 : mostInflation(compression);
    uint64_t* counts = nullptr;
    const bool tiled = TIFFIsTiled(tif);
    // Returns without judging when there is no bound for the compression or no byte counts can be
    // read.
    if (!inflation || !TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) || !counts) return;
    const uint32_t pieces = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    uint64_t stored = 0;
    // Each count is clamped to the file size, and the sum stops once it reaches the file size, so
    // a huge count cannot overflow. For example, with a 1000-byte file and counts 600 and 600,
    // stored ends at 1000.
    for (uint32_t i = 0; i < pieces && stored < fileSize; ++i) stored += std::min<uint64_t>(counts[i], fileSize);
    stored = std::min<uint64_t>(stored, fileSize);
    // Compares the bytes the declared size needs, with rows rounded up to whole bytes, against the
    // most the stored bytes can yield. For example, 100 × 50 pixels of 3 samples at 8 bits need
    // 300 × 50 = 15000 bytes.
    checkDataHolds((uint64_t(w) * samples * bits + 7) / 8 * h, stored * inflation);
}

// A TIFF read from memory; file must outlive it.
std::unique_ptr<TIFF, TiffCloser> openInMemory(MemoryFile& file, const uint8_t* data, size_t size) {
    // The handlers are set before opening, so a header that fails to parse stays silent too.
    quietLibTiff();
    file.data = data;
    file.size = size;
    // In "rm", the m turns off libtiff's memory mapping; mapProc declines it anyway.
    return std::unique_ptr<TIFF, TiffCloser>(
        TIFFClientOpen("memory", "rm", &file, readProc, writeProc, seekProc, closeProc, sizeProc, mapProc, unmapProc));
}

}  // namespace

namespace {

// How the first directory lays its pixels out.
struct TiffFields {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    uint16_t bits = 8;
    uint16_t extra = 0;
    uint16_t photometric = 0;
    uint16_t samples = 1;
    uint16_t alphaKind = EXTRASAMPLE_UNSPECIFIED;
};

// The first directory's layout, refused when too large or too short for its size, and what it
// tells of the picture besides its pixels, into props.
TiffFields readFields(TIFF* tif, size_t fileSize, ImageProperties& props) {
    // Width and height stay 0 when their tags are absent, and checkDimensions then judges that.
    TiffFields f;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &f.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &f.height);
    checkDimensions(f.width, f.height);
    // Runs after checkDimensions because it uses the width and height just checked.
    checkStoredSamples(tif, f.width, f.height, fileSize);
    uint16_t* extraTypes = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &f.orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &f.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &f.extra, &extraTypes);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &f.photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &f.samples);
    // An orientation outside 1 to 8 is treated as top-left.
    if (f.orientation < 1 || f.orientation > 8) f.orientation = ORIENTATION_TOPLEFT;
    // Only the first extra sample's type decides the alpha kind.
    f.alphaKind = f.extra > 0 && extraTypes ? extraTypes[0] : EXTRASAMPLE_UNSPECIFIED;
    auto& md = props.metadata;
    uint32_t iccLength = 0;
    void* icc = nullptr;
    // A profile on separated (CMYK) data is dropped, since the decoded pixels are RGB.
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc && f.photometric != PHOTOMETRIC_SEPARATED)
        md.iccProfile.assign(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + iccLength);
    uint32_t xmpLength = 0;
    void* xmp = nullptr;
    if (TIFFGetField(tif, TIFFTAG_XMLPACKET, &xmpLength, &xmp) && xmp) md.xmp.assign(static_cast<char*>(xmp), xmpLength);
    float xres = 0, yres = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    // Resolution is kept only when both values are positive and a unit is given. Centimetres
    // become inches by × 2.54, so 118.11 per cm gives 300 dpi.
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres) && xres > 0 && yres > 0 &&
        unit != RESUNIT_NONE) {
        double factor = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
        md.dpiWidth = xres * factor;
        md.dpiHeight = yres * factor;
    }
    md.orientation = f.orientation;
    props.hasAlpha = f.extra > 0;
    props.bitsPerComponent = f.bits;
    props.pixelWidth = static_cast<int>(f.width);
    props.pixelHeight = static_cast<int>(f.height);
    // Counts every directory, but only the first is decoded; the count is at least 1.
    props.frameCount = std::max<int>(1, TIFFNumberOfDirectories(tif));
    return f;
}

}  // namespace

// Throws through fail or the field checks on any data it cannot decode; it never returns partly
// filled.
void decodeTIFF(const uint8_t* data, size_t size, DecodeResult& out) {
    MemoryFile file;
    auto tif = openInMemory(file, data, size);
    if (!tif) fail("Could not decode TIFF data");
    const TiffFields f = readFields(tif.get(), size, out.props);
    RgbaImage image(static_cast<int>(f.width), static_cast<int>(f.height));
    // readWideSamples returns false with nothing read for the layouts it does not take.
    // samplesWithExtra is passed as 0 when there are no extra samples, which turns off readRGBA's
    // un-premultiplying.
    if (!readWideSamples(tif.get(), image, f.photometric, f.alphaKind))
        readRGBA(tif.get(), image, f.photometric, f.orientation, f.alphaKind, f.extra > 0 ? f.samples : 0);
    // Closed before readMetadata, which parses the raw bytes itself.
    tif.reset();
    readMetadata(data, size, out.props.metadata);
    out.frames.push_back({std::move(image), 0});
}

// Returns false, leaving out untouched, for any file it does not take, so the caller can decode in
// full instead; out is replaced only on success.
bool decodeTIFFReduced(const uint8_t* data, size_t size, DecodeResult& out, int edge) {
    MemoryFile file;
    auto tif = openInMemory(file, data, size);
    if (!tif) return false;
    DecodeResult reduced;
    TiffFields f;
    // The size and data checks in readFields throw ConversionError; here that means "not taken".
    try {
        f = readFields(tif.get(), size, reduced.props);
    } catch (const ConversionError&) {
        return false;
    }
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
    const bool rgb = f.samples == 3 && f.extra == 0, rgba = f.samples == 4 && f.extra == 1 && f.alphaKind == EXTRASAMPLE_UNASSALPHA;
    // Only 8-bit contiguous RGB, or RGBA with unassociated alpha, in strips, with no ICC profile,
    // top-left, and with a longest edge above edge.
    if (f.photometric != PHOTOMETRIC_RGB || f.bits != 8 || !(rgb || rgba) || planar != PLANARCONFIG_CONTIG || TIFFIsTiled(tif.get()) ||
        !reduced.props.metadata.iccProfile.empty() || f.orientation != ORIENTATION_TOPLEFT || std::max(f.width, f.height) <= uint32_t(edge))
        return false;
    // Every step-th pixel of every step-th row, so that the longest edge stays at least edge.
    const uint32_t step = std::max<uint32_t>(1, std::max(f.width, f.height) / static_cast<uint32_t>(edge));
    RgbaImage image(static_cast<int>((f.width + step - 1) / step), static_cast<int>((f.height + step - 1) / step));
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize64(tif.get())));
    // A scanline shorter than width × samples bytes would be read past by the copy below.
    if (line.size() < size_t(f.width) * f.samples) return false;
    // Every row is read, skipped ones included, because libtiff decodes the rows of a compressed
    // strip only in order.
    for (uint32_t y = 0; y < f.height; ++y) {
        if (TIFFReadScanline(tif.get(), line.data(), y, 0) < 0) return false;
        if (y % step) continue;
        uint8_t* d = image.row(static_cast<int>(y / step));
        // Visits ceil(width / step) pixels, matching the picture's width.
        for (uint32_t x = 0; x < f.width; x += step, d += 4) {
            const uint8_t* p = line.data() + size_t(x) * f.samples;
            d[0] = p[0], d[1] = p[1], d[2] = p[2], d[3] = rgba ? p[3] : 255;
        }
    }
    tif.reset();
    readMetadata(data, size, reduced.props.metadata);
    reduced.frames.push_back({std::move(image), 0});
    out = std::move(reduced);
    return true;
}

// Reads only the two tags, with no check on the values; it gives nullopt when the open fails or
// either tag is absent.
std::optional<std::pair<uint32_t, uint32_t>> tiffStatedSize(const uint8_t* data, size_t size) {
    MemoryFile file;
    auto tif = openInMemory(file, data, size);
    uint32_t w = 0, h = 0;
    if (!tif || !TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h)) return std::nullopt;
    return std::pair{w, h};
}

namespace {

// The picture's layout as written: 8- or 16-bit samples, RGB or RGBA.
struct TiffLayout {
    int width = 0;
    int height = 0;
    bool alpha = false;
    bool sixteen = false;
    // Not owned; it may be null or empty, and then no profile is written.
    const std::vector<uint8_t>* iccProfile = nullptr;
};

// A TIFF of the layout in memory, LZW in strips of about 64 KB: scanline(y) gives row y packed
// as written (RGB or RGBA, 8 or 16 bits a sample), asked in order and valid until the next ask.
Bytes writeTIFF(const TiffLayout& layout, const EncodeOptions& options, const std::function<const void*(int)>& scanline) {
    // Throws through fail if libtiff cannot open, take a row, or write the directory.
    quietLibTiff();
    MemoryFile file;
    file.writable = true;
    {
        std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpen("memory", "w", &file, readProc, writeProc, seekProc, closeProc,
                                                             sizeProc, mapProc, unmapProc));
        if (!tif) fail("Could not encode TIFF");
        const int channels = layout.alpha ? 4 : 3;
        const int sampleBytes = layout.sixteen ? 2 : 1;
        TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(layout.width));
        TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(layout.height));
        TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, channels);
        TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, layout.sixteen ? 16 : 8);
        TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        // The horizontal predictor rewrites each row it is handed, in place.
        TIFFSetField(tif.get(), TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        if (layout.alpha) {
            uint16_t type = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tif.get(), TIFFTAG_EXTRASAMPLES, 1, &type);
        }
        const auto& md = options.metadata;
        // An orientation outside 1 to 8 is written as 1.
        TIFFSetField(tif.get(), TIFFTAG_ORIENTATION, static_cast<uint16_t>(md.orientation >= 1 && md.orientation <= 8 ? md.orientation : 1));
        if (md.dpiWidth && md.dpiHeight && *md.dpiWidth > 0 && *md.dpiHeight > 0) {
            TIFFSetField(tif.get(), TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
            TIFFSetField(tif.get(), TIFFTAG_XRESOLUTION, static_cast<float>(*md.dpiWidth));
            TIFFSetField(tif.get(), TIFFTAG_YRESOLUTION, static_cast<float>(*md.dpiHeight));
        }
        if (layout.iccProfile && !layout.iccProfile->empty())
            TIFFSetField(tif.get(), TIFFTAG_ICCPROFILE, static_cast<uint32_t>(layout.iccProfile->size()), layout.iccProfile->data());
        // The + 1 keeps the divisor above zero at width 0. For example, 1000 wide RGB at 8 bits is
        // 3000 bytes a row, and 65536 / 3001 gives 21 rows a strip.
        const uint32_t rowsPerStrip =
            std::max<uint32_t>(1, static_cast<uint32_t>(65536 / (layout.width * channels * sampleBytes + 1)));
        TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        // Rows are asked for in order from 0, as the scanline contract requires.
        for (int y = 0; y < layout.height; ++y)
            if (TIFFWriteScanline(tif.get(), const_cast<void*>(scanline(y)), static_cast<uint32_t>(y), 0) < 0) fail("Could not encode TIFF");
        if (!TIFFWriteDirectory(tif.get())) fail("Could not encode TIFF");
    }
    const auto& md = options.metadata;
    // EXIF is reprepared with the orientation and the GPS choice; XMP is dropped when excludeXMP
    // is set.
    Bytes exif = md.exif.empty() ? Bytes() : preparedExif(md.exif, options.excludeGPS, md.orientation);
    return injectMetadata(file.bytes, exif, options.excludeXMP ? std::string() : md.xmp, md.iptc);
}

// RGBA rows as written, copied, since the predictor works on the row it is handed: as they
// stand with alpha, else their first three samples.
std::function<const void*(int)> packedRows(int width, bool alpha, const std::function<const uint8_t*(int)>& rowAt,
                                           std::vector<uint8_t>& row) {
    // The returned function keeps rowAt and row by reference, so both must outlive it; every
    // caller here uses it within the same call.
    row.resize(static_cast<size_t>(width) * (alpha ? 4 : 3));
    return [width, alpha, &rowAt, &row](int y) -> const void* {
        const uint8_t* s = rowAt(y);
        if (alpha) {
            std::memcpy(row.data(), s, row.size());
            return row.data();
        }
        uint8_t* d = row.data();
        // rowAt gives 4 bytes a pixel; only the first three are kept.
        for (int x = 0; x < width; ++x, s += 4, d += 3) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
        return row.data();
    };
}

}  // namespace

Bytes encodeTIFF(const RgbaImage& image, const EncodeOptions& options) {
    // A picture that came with 16-bit samples keeps them.
    const TiffLayout layout{image.width, image.height, image.hasTransparency(), image.hasDeep(), &image.iccProfile};
    const int channels = layout.alpha ? 4 : 3;
    std::vector<uint16_t> deepRow;
    // deep holds four 16-bit samples a pixel; each row is repacked into deepRow with only the
    // channels written.
    if (layout.sixteen) {
        deepRow.resize(static_cast<size_t>(image.width) * channels);
        return writeTIFF(layout, options, [&](int y) -> const void* {
            const uint16_t* s = image.deep.data() + static_cast<size_t>(y) * static_cast<size_t>(image.width) * 4;
            uint16_t* d = deepRow.data();
            for (int x = 0; x < image.width; ++x, s += 4)
                for (int c = 0; c < channels; ++c) *d++ = s[c];
            return deepRow.data();
        });
    }
    std::vector<uint8_t> row;
    const std::function<const uint8_t*(int)> rowAt = [&image](int y) { return image.row(y); };
    return writeTIFF(layout, options, packedRows(image.width, layout.alpha, rowAt, row));
}

// Each row from rowAt is 8-bit RGBA, 4 bytes a pixel, and the picture is never written with 16-bit
// samples.
Bytes encodeTIFF(int width, int height, bool alpha, const std::vector<uint8_t>& iccProfile, const EncodeOptions& options,
                 const std::function<const uint8_t*(int)>& rowAt) {
    std::vector<uint8_t> row;
    return writeTIFF(TiffLayout{width, height, alpha, false, &iccProfile}, options, packedRows(width, alpha, rowAt, row));
}

}  // namespace calvoro::imaging::detail
