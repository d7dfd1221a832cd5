/*
 * Turns a picture into a framed thumbnail in steps the caller chains: work out the target size,
 * average the picture down to it, then centre the result in a square. The averaging treats the two
 * directions separately, with a weight table for each built once per call; every target row is
 * first gathered from source rows into one row of floats, then narrowed. The grid arithmetic at
 * the end is independent of the pixels and only places equal cells.
 */
#include "ThumbnailReduction.h"

#include "platform/graphics/Canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

TThumbnailSize ThumbnailSize(int width, int height, int size)
{
    if (width <= 0 || height <= 0)
        return {0, 0};
    int w, h;
    if (width > height) {
        w = size - 2;
        h = int(std::trunc(double(size) * height / width)) - 2;
    } else {
        h = size - 2;
        w = int(std::trunc(double(size) * width / height)) - 2;
    }
    // Remembered before the raise to 1, because afterwards a raised side can equal the picture's.
    // For 1000 x 1 in 89, h is 0 - 2 = -2, raised to 1; without the flag 1 < 1 would fail and the
    // full 1000 x 1 would come back instead of 87 x 1.
    const bool wRaised = w < 1, hRaised = h < 1;
    w = std::max(w, 1);
    h = std::max(h, 1);
    const bool smallerW = w < width || (wRaised && w == width);
    const bool smallerH = h < height || (hRaised && h == height);
    if (smallerW && smallerH)
        return {w, h};
    return {width, height};
}

namespace {

// The source pixels each target pixel of one direction covers, with their weights (summing to 1).
struct TTaps {
    std::vector<int> First; // per target pixel: index into Weights of its first tap, and the count
    std::vector<int> Count;
    std::vector<int> Source; // per tap: the source pixel
    std::vector<float> Weights;
};

// For 5 source pixels and 2 target pixels the scale is 2.5: target 0 takes pixels 0, 1 and 2 with
// weights 0.4, 0.4 and 0.2, target 1 takes 2, 3 and 4 with 0.2, 0.4 and 0.4. A pixel on a boundary
// is thus listed twice.
TTaps MakeTaps(int source, int target)
{
    TTaps taps;
    taps.First.resize(size_t(target));
    taps.Count.resize(size_t(target));
    const double scale = double(source) / target;
    for (int i = 0; i < target; ++i) {
        const double a = i * scale, b = std::min(double(source), (i + 1) * scale);
        taps.First[size_t(i)] = int(taps.Weights.size());
        for (int j = int(a); j < source && j < b; ++j) {
            const double cover = std::min(b, j + 1.0) - std::max(a, double(j));
            // Rounding in i * scale can leave a sliver of a neighbouring pixel; dropping it saves
            // a tap that adds nothing visible.
            if (cover <= 1e-9)
                continue;
            taps.Source.push_back(j);
            taps.Weights.push_back(float(cover / scale));
        }
        taps.Count[size_t(i)] = int(taps.Weights.size()) - taps.First[size_t(i)];
    }
    return taps;
}

} // namespace

void ReduceByAreaAveraging(const TBitmap& source, int width, int height, TBitmap& dest)
{
    const int sw = source.Width(), sh = source.Height();
    width = std::clamp(width, 0, sw);
    height = std::clamp(height, 0, sh);
    // dest must be a different bitmap from source, since it is reset here before any source row is
    // read.
    dest.SetHandle(0);
    dest.SetPixelFormat(pf24bit);
    dest.SetSize(width, height);
    if (width == 0 || height == 0)
        return;
    const TTaps across = MakeTaps(sw, width);
    const TTaps down = MakeTaps(sh, height);
    const bool direct = source.PixelFormat() == pf24bit;
    std::vector<uint8_t> bgra(direct ? 0 : size_t(sw) * 4);
    std::vector<float> sums(size_t(sw) * 3);
    for (int y = 0; y < height; ++y) {
        // Down first: the weighted sum of the source rows this target row covers.
        std::fill(sums.begin(), sums.end(), 0.0f);
        const int first = down.First[size_t(y)];
        for (int t = first; t < first + down.Count[size_t(y)]; ++t) {
            const float weight = down.Weights[size_t(t)];
            const int row = down.Source[size_t(t)];
            if (direct) {
                const uint8_t* p = source.ScanLine(row);
                for (size_t i = 0; i < sums.size(); ++i)
                    sums[i] += weight * p[i];
            } else {
                source.DecodeRowBGRA(row, bgra.data());
                for (int x = 0; x < sw; ++x)
                    for (int c = 0; c < 3; ++c)
                        sums[size_t(x) * 3 + size_t(c)] += weight * bgra[size_t(x) * 4 + size_t(c)];
            }
        }
        // Then across.
        uint8_t* out = dest.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            float b = 0, g = 0, r = 0;
            const int tap = across.First[size_t(x)];
            for (int t = tap; t < tap + across.Count[size_t(x)]; ++t) {
                const float weight = across.Weights[size_t(t)];
                const float* s = &sums[size_t(across.Source[size_t(t)]) * 3];
                b += weight * s[0];
                g += weight * s[1];
                r += weight * s[2];
            }
            // The cast truncates, so 0.5 is added to round to nearest; the clamp catches a white
            // sum that ends at 255.5.
            out[3 * x] = uint8_t(std::clamp(b + 0.5f, 0.0f, 255.0f));
            out[3 * x + 1] = uint8_t(std::clamp(g + 0.5f, 0.0f, 255.0f));
            out[3 * x + 2] = uint8_t(std::clamp(r + 0.5f, 0.0f, 255.0f));
        }
    }
}

void DrawThumbnailSquare(const TBitmap* reduced, int size, TColor frame, TColor background, TBitmap& square)
{
    square.SetHandle(0);
    square.SetPixelFormat(pf24bit);
    square.SetSize(size, size);
    TCanvas& canvas = square.Canvas();
    canvas.Pen.Color = frame;
    canvas.Pen.Width = 1;
    canvas.Pen.Style = psSolid;
    canvas.Brush.Color = background;
    canvas.Brush.Style = bsSolid;
    // Fills and frames in one call, so it has to precede the copying of the picture.
    canvas.Rectangle(0, 0, size, size);
    if (!reduced || reduced->Empty())
        return;
    TBitmap converted;
    const TBitmap* pixels = reduced;
    if (reduced->PixelFormat() != pf24bit) {
        converted.Assign(*reduced);
        converted.SetPixelFormat(pf24bit);
        pixels = &converted;
    }
    const int left = (size - pixels->Width()) / 2, top = (size - pixels->Height()) / 2;
    // Clipped to the square (a picture is never larger than it, but the arithmetic stays safe).
    const int x0 = std::max(0, -left), y0 = std::max(0, -top);
    // A 100-pixel row in a square of 89 has left = -5, so columns 5 to 93 are copied, exactly 89.
    const int x1 = std::min(pixels->Width(), size - left), y1 = std::min(pixels->Height(), size - top);
    for (int y = y0; y < y1; ++y)
        if (x1 > x0)
            std::memcpy(square.ScanLine(top + y) + 3 * (left + x0), pixels->ScanLine(y) + 3 * x0,
                        size_t(x1 - x0) * 3);
}

TThumbnailGrid::TThumbnailGrid(int clientWidth, int count) : Count(std::max(count, 0))
{
    // Columns stays 0 for an empty grid, and Left and Top divide by it, so they need at least one
    // picture.
    if (Count == 0)
        return;
    // A client width of 300 gives 297 / 92 = 3 columns, and 10 pictures then need 3 + 1 rows.
    Columns = std::max(1, (clientWidth - kGap) / kStep);
    if (Count < Columns)
        Columns = Count;
    Rows = Count / Columns + (Count % Columns > 0 ? 1 : 0);
}
