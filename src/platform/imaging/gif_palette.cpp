#include "platform/imaging/gif_palette.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace calvoro::imaging {

namespace {

bool isTransparent(const uint8_t* p) { return p[3] < 128; }

// The picture's own colours when there are at most 256 of them (255 beside transparency), in
// the order they first appear, and each pixel's entry; nothing past that.
std::optional<IndexedPicture> exactColours(const RgbaImage& image, int width, int height) {
    // Open addressing over 1,024 slots, a quarter full at most.
    constexpr uint32_t empty = 0xFFFFFFFF, slots = 1024;
    std::array<uint32_t, slots> keys;
    std::array<uint8_t, slots> entries{};
    keys.fill(empty);
    IndexedPicture out;
    const auto find = [&](uint32_t key) -> size_t {
        size_t at = (key * 2654435761u) >> 22;
        while (keys[at] != empty && keys[at] != key) at = (at + 1) & (slots - 1);
        return at;
    };
    bool transparent = false;
    uint32_t lastKey = empty;
    for (int y = 0; y < height; ++y) {
        const uint8_t* p = image.row(y);
        for (int x = 0; x < width; ++x, p += 4) {
            if (isTransparent(p)) {
                transparent = true;
                continue;
            }
            const uint32_t key = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            if (key == lastKey) continue;
            lastKey = key;
            const size_t at = find(key);
            if (keys[at] == key) continue;
            if (out.palette.size() == 256) return std::nullopt;
            keys[at] = key;
            entries[at] = static_cast<uint8_t>(out.palette.size());
            out.palette.push_back({p[0], p[1], p[2]});
        }
    }
    if (transparent && out.palette.size() == 256) return std::nullopt;
    if (transparent || out.palette.empty()) {
        out.transparentIndex = static_cast<int>(out.palette.size());
        out.palette.push_back({0, 0, 0});
    }
    out.indices.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    uint8_t* index = out.indices.data();
    for (int y = 0; y < height; ++y) {
        const uint8_t* p = image.row(y);
        for (int x = 0; x < width; ++x, p += 4)
            *index++ = isTransparent(p) ? static_cast<uint8_t>(out.transparentIndex)
                                        : entries[find(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2])];
    }
    return out;
}

struct Colour {
    std::array<double, 3> c;
    double weight;
};

// A run of colours that becomes one palette entry, split where it spreads the most.
struct Box {
    size_t begin, end;
    double error;  // weighted squared distance of its colours from their mean
    int axis;      // the channel along which that spread is largest
    std::array<double, 3> mean;
};

Box measure(const std::vector<Colour>& colours, size_t begin, size_t end) {
    double total = 0, sum[3] = {0, 0, 0}, squares[3] = {0, 0, 0};
    for (size_t i = begin; i < end; ++i) {
        const Colour& c = colours[i];
        total += c.weight;
        for (int k = 0; k < 3; ++k) {
            sum[k] += c.c[k] * c.weight;
            squares[k] += c.c[k] * c.c[k] * c.weight;
        }
    }
    Box box{begin, end, 0, 0, {0, 0, 0}};
    double widest = -1;
    for (int k = 0; k < 3; ++k) {
        box.mean[k] = total > 0 ? sum[k] / total : 0;
        const double spread = total > 0 ? squares[k] - sum[k] * sum[k] / total : 0;
        box.error += spread;
        if (spread > widest) widest = spread, box.axis = k;
    }
    if (end - begin < 2) box.error = 0;
    return box;
}

// The visible colours gathered in cells of 6 bits a channel, each the mean of what fell in it:
// fine enough for smooth gradients, coarse enough that noise does not take the palette. Large
// pictures are sampled on a grid.
std::vector<Colour> gatherColours(const RgbaImage& image, int width, int height) {
    struct Cell {
        uint32_t count = 0;
        uint32_t sum[3] = {0, 0, 0};
    };
    std::vector<Cell> cells(1 << 18);
    std::vector<uint32_t> used;
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    const int stride = pixels > 600'000 ? 2 : 1;
    for (int y = 0; y < height; y += stride) {
        const uint8_t* p = image.row(y);
        for (int x = 0; x < width; x += stride) {
            const uint8_t* q = p + static_cast<size_t>(x) * 4;
            if (isTransparent(q)) continue;
            const uint32_t key = uint32_t(q[0] >> 2) << 12 | uint32_t(q[1] >> 2) << 6 | uint32_t(q[2] >> 2);
            Cell& cell = cells[key];
            if (cell.count++ == 0) used.push_back(key);
            for (int k = 0; k < 3; ++k) cell.sum[k] += q[k];
        }
    }
    std::vector<Colour> colours;
    colours.reserve(used.size());
    for (uint32_t key : used) {
        const Cell& cell = cells[key];
        const double n = cell.count;
        colours.push_back({{cell.sum[0] / n, cell.sum[1] / n, cell.sum[2] / n}, n});
    }
    return colours;
}

// Halves a box by weight along its widest channel; returns where the second half starts.
size_t splitBox(std::vector<Colour>& colours, const Box& box) {
    const int axis = box.axis;
    const auto first = colours.begin() + static_cast<std::ptrdiff_t>(box.begin);
    std::sort(first, colours.begin() + static_cast<std::ptrdiff_t>(box.end),
              [axis](const Colour& a, const Colour& b) { return a.c[axis] < b.c[axis]; });
    double total = 0;
    for (size_t i = box.begin; i < box.end; ++i) total += colours[i].weight;
    double running = 0;
    size_t split = box.begin + 1;
    for (size_t i = box.begin; i + 1 < box.end; ++i) {
        running += colours[i].weight;
        split = i + 1;
        if (running * 2 >= total) break;
    }
    return split;
}

// Median cut: the box with the largest error is halved until there are enough entries.
std::vector<std::array<double, 3>> medianCut(std::vector<Colour>& colours, size_t entries) {
    std::vector<Box> boxes{measure(colours, 0, colours.size())};
    while (boxes.size() < entries) {
        auto worst = std::max_element(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.error < b.error; });
        if (worst->error <= 0) break;
        const Box box = *worst;
        const size_t split = splitBox(colours, box);
        *worst = measure(colours, box.begin, split);
        boxes.push_back(measure(colours, split, box.end));
    }
    std::vector<std::array<double, 3>> palette;
    for (const Box& box : boxes) palette.push_back(box.mean);
    return palette;
}

// The nearest entry of a palette, searched outwards from the entries of nearest red, so that
// most searches look at a few entries rather than all.
class PaletteSearch {
public:
    explicit PaletteSearch(const std::vector<std::array<double, 3>>& palette) {
        for (size_t i = 0; i < palette.size(); ++i) order_.push_back({palette[i], static_cast<int>(i)});
        std::sort(order_.begin(), order_.end(), [](const Entry& a, const Entry& b) { return a.c[0] < b.c[0]; });
    }
    int nearest(const std::array<double, 3>& c) const {
        const auto start = std::lower_bound(order_.begin(), order_.end(), c[0], [](const Entry& e, double r) { return e.c[0] < r; });
        double best = std::numeric_limits<double>::max();
        int found = 0;
        const auto consider = [&](const Entry& e) {
            const double dr = e.c[0] - c[0];
            if (dr * dr >= best) return false;
            const double dg = e.c[1] - c[1], db = e.c[2] - c[2], d = dr * dr + dg * dg + db * db;
            if (d < best) best = d, found = e.index;
            return true;
        };
        for (auto it = start; it != order_.end() && consider(*it); ++it) {
        }
        for (auto it = start; it != order_.begin() && consider(*(it - 1)); --it) {
        }
        return found;
    }

private:
    struct Entry {
        std::array<double, 3> c;
        int index;
    };
    std::vector<Entry> order_;
};

// A few rounds of k-means over the gathered colours: each entry moves to the mean of the
// colours nearest it, which median cut's boxes only approximate.
void refine(const std::vector<Colour>& colours, std::vector<std::array<double, 3>>& palette) {
    for (int round = 0; round < 4; ++round) {
        const PaletteSearch search(palette);
        std::vector<std::array<double, 4>> sums(palette.size(), {0, 0, 0, 0});
        for (const Colour& c : colours) {
            auto& s = sums[static_cast<size_t>(search.nearest(c.c))];
            for (int k = 0; k < 3; ++k) s[k] += c.c[k] * c.weight;
            s[3] += c.weight;
        }
        for (size_t i = 0; i < palette.size(); ++i)
            if (sums[i][3] > 0)
                for (int k = 0; k < 3; ++k) palette[i][k] = sums[i][k] / sums[i][3];
    }
}

// The nearest palette entry of a colour, remembered per 7-bit cell: neighbouring colours of a
// picture mostly share their answer.
class NearestEntry {
public:
    // The first entries of palette, those that visible pixels may take.
    NearestEntry(const std::vector<std::array<uint8_t, 3>>& palette, size_t entries)
        : search_(asDoubles(palette, entries)), cache_(1 << 21, -1) {}
    uint8_t operator()(int r, int g, int b) {
        int16_t& known = cache_[static_cast<size_t>((r >> 1) << 14 | (g >> 1) << 7 | (b >> 1))];
        // Searched from the cell's centre, so that the answer holds for the whole cell.
        if (known < 0) known = static_cast<int16_t>(search_.nearest({(r | 1) - 0.5, (g | 1) - 0.5, (b | 1) - 0.5}));
        return static_cast<uint8_t>(known);
    }

private:
    static std::vector<std::array<double, 3>> asDoubles(const std::vector<std::array<uint8_t, 3>>& palette, size_t entries) {
        std::vector<std::array<double, 3>> out;
        for (size_t i = 0; i < entries && i < palette.size(); ++i) out.push_back({double(palette[i][0]), double(palette[i][1]), double(palette[i][2])});
        return out;
    }
    PaletteSearch search_;
    std::vector<int16_t> cache_;
};

std::vector<std::array<uint8_t, 3>> fitPalette(const RgbaImage& image, int width, int height, size_t entries) {
    std::vector<Colour> colours = gatherColours(image, width, height);
    std::vector<std::array<double, 3>> fitted = medianCut(colours, entries);
    refine(colours, fitted);
    std::vector<std::array<uint8_t, 3>> palette;
    for (const auto& c : fitted) {
        std::array<uint8_t, 3> entry{};
        for (int k = 0; k < 3; ++k) entry[k] = static_cast<uint8_t>(std::clamp(c[k] + 0.5, 0.0, 255.0));
        palette.push_back(entry);
    }
    if (palette.empty()) palette.push_back({0, 0, 0});
    return palette;
}

bool anyTransparent(const RgbaImage& image, int width, int height) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* p = image.row(y);
        for (int x = 0; x < width; ++x, p += 4)
            if (isTransparent(p)) return true;
    }
    return false;
}

// Floyd-Steinberg, serpentine, passing on three quarters of the error: the full amount scatters
// visible noise over smooth areas. Errors in sixteenths, one row ahead, with a pixel of margin
// either side; transparent pixels take the transparent entry and pass nothing on.
void diffuse(const RgbaImage& image, int width, int height, IndexedPicture& out) {
    // The transparent entry, the last if any, is never a visible pixel's.
    NearestEntry nearest(out.palette, out.transparentIndex >= 0 ? static_cast<size_t>(out.transparentIndex) : out.palette.size());
    const size_t stride = static_cast<size_t>(width) + 2;
    std::vector<int> currentRow(stride * 3, 0), nextRow(stride * 3, 0);
    int* current = currentRow.data();
    int* next = nextRow.data();
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = image.row(y);
        uint8_t* indices = out.indices.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
        std::fill(next, next + stride * 3, 0);
        const bool forward = y % 2 == 0;
        const int step = forward ? 1 : -1;
        for (int i = 0; i < width; ++i) {
            const int x = forward ? i : width - 1 - i;
            if (isTransparent(row + x * 4)) {
                indices[x] = static_cast<uint8_t>(out.transparentIndex);
                continue;
            }
            const int at = (x + 1) * 3;
            int want[3];
            for (int k = 0; k < 3; ++k) want[k] = std::clamp(row[x * 4 + k] + (current[at + k] + 8) / 16, 0, 255);
            const uint8_t index = nearest(want[0], want[1], want[2]);
            indices[x] = index;
            const auto& got = out.palette[index];
            for (int k = 0; k < 3; ++k) {
                const int e = (want[k] - got[k]) * 3 / 4;
                current[at + step * 3 + k] += e * 7;
                next[at - step * 3 + k] += e * 3;
                next[at + k] += e * 5;
                next[at + step * 3 + k] += e;
            }
        }
        std::swap(current, next);
    }
}

}  // namespace

IndexedPicture indexPicture(const RgbaImage& image, int width, int height) {
    if (auto exact = exactColours(image, width, height)) return std::move(*exact);
    IndexedPicture out;
    const bool transparent = anyTransparent(image, width, height);
    out.palette = fitPalette(image, width, height, transparent ? 255 : 256);
    if (transparent) {
        out.transparentIndex = static_cast<int>(out.palette.size());
        out.palette.push_back({0, 0, 0});
    }
    out.indices.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    diffuse(image, width, height, out);
    return out;
}

}  // namespace calvoro::imaging
