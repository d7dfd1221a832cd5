/*
 * Compares the picture filters, the resampling, the tiling and the noise layers byte for byte with
 * plain reference formulas, then checks what the control keeps, replaces and drops when its
 * settings change. In the filter tests one input goes two ways: a TImage copy through the
 * reference, and a TBitmap through the pass by way of Filtered. The noise tests run two generators
 * side by side from the same seed, so layers must be built in the same order on both sides.
 */
#include "FilterReference.h"

#include "display/ImageColorizerCore.h"
#include "display/NoiseLayers.h"
#include "display/StructuralFilters.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace filter_reference;

struct TSize {
    int W, H;
};

// Sizes round the borders of every filter: single rows and columns, the three-column shift of emboss,
// padded rows, a split-blur distance larger than the picture, rows long enough for the vector paths.
const TSize kSizes[] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {3, 2}, {4, 3}, {5, 1}, {7, 5}, {17, 9}, {33, 12}, {6, 40}, {120, 41}};

// Runs the filter on a bitmap copy, so the caller can use the same input again for the reference.
// The format is checked with EXPECT because ASSERT returns without a value and does not compile in
// a function that has a result.
TImage Filtered(const TImage& in, const std::function<void(TBitmap&)>& filter)
{
    TBitmap b;
    ToBitmap(in, b);
    filter(b);
    EXPECT_EQ(b.PixelFormat(), pf24bit);
    return FromBitmap(b);
}

std::string Label(const char* name, TSize s, int amount)
{
    return std::string(name) + " " + std::to_string(s.W) + "x" + std::to_string(s.H) + " amount " +
           std::to_string(amount);
}

TEST(StructuralFilters, EachFilterGivesTheBytesOfItsFormula)
{
    struct TCase {
        const char* Name;
        std::vector<int> Amounts;
        std::function<void(TBitmap&, int)> Fast;
        std::function<void(TImage&, int)> Reference;
        TSize Min; // the smallest picture the literal formula stays inside
    };
    // Some amounts go beyond the picture: a mosaic of 40 covers each size but 120 x 41 with a
    // single tile, and a split blur of 255 reaches further than the longest side, 120.
    const TCase cases[] = {
        {"emboss", {1}, [](TBitmap& b, int) { EmbossPass(b); }, [](TImage& p, int) { Emboss(p); }, {1, 2}},
        {"mosaic", {1, 2, 3, 5, 40}, MosaicPass, Mosaic, {1, 1}},
        {"split blur", {0, 1, 2, 3, 6, 17, 255}, SplitBlurPass, SplitBlur, {1, 1}},
        {"anti-alias", {1, 3},
         [](TBitmap& b, int n) {
             // Smoothing takes no amount, so the number stands for repeated passes, the later ones
             // working on the output of the earlier.
             for (int i = 0; i < n; ++i)
                 AntiAliasPass(b);
         },
         [](TImage& p, int n) {
             for (int i = 0; i < n; ++i)
                 AntiAlias(p);
         },
         {1, 1}},
        {"trace", {1, 2, 3, 10}, TracePass, Trace, {2, 2}},
    };
    for (const TCase& tc : cases)
        for (TSize s : kSizes) {
            // This leaves out the single rows for emboss, and single rows and columns for trace;
            // SmallPicturesStayInsideAndGiveADefinedResult covers such sizes with results of their
            // own.
            if (s.W < tc.Min.W || s.H < tc.Min.H)
                continue;
            for (int amount : tc.Amounts) {
                // The seed depends on size and amount, so a failing case can be repeated exactly:
                // 17 x 9 with amount 3 uses 17 * 31 + 9 + 3 = 539.
                const TImage in = Sample(s.W, s.H, uint32_t(s.W * 31 + s.H + amount));
                TImage expected = in;
                tc.Reference(expected, amount);
                EXPECT_EQ(Filtered(in, [&](TBitmap& b) { tc.Fast(b, amount); }), expected) << Label(tc.Name, s, amount);
            }
        }
}

TEST(StructuralFilters, TracingLongRunsWithoutABorder)
{
    for (TSize s : {TSize{90, 20}, TSize{200, 11}, TSize{19, 30}, TSize{18, 4}})
        for (int n : {1, 2}) {
            const TImage in = Blocks(s.W, s.H);
            TImage expected = in;
            Trace(expected, n);
            EXPECT_EQ(Filtered(in, [n](TBitmap& b) { TracePass(b, n); }), expected) << Label("trace", s, n);
        }
    // One flat colour, then the same with a different last column or bottom-right pixel: only the
    // backward sweep meets a border there, and it takes its reference colour from it.
    for (TSize s : {TSize{70, 9}, TSize{140, 3}})
        for (int odd : {0, 1, 2})
            for (int n : {1, 2}) {
                // Blocks just provides an image of the right size here; the loops overwrite every
                // byte.
                TImage in = Blocks(s.W, s.H);
                for (int y = 0; y < s.H; ++y) {
                    for (int x = 0; x < s.W; ++x) {
                        // With odd 0 the picture stays flat, odd 1 changes the last column, and
                        // odd 2 changes the one pixel at (W - 2, H - 1), which is (68, 8) for 70 x
                        // 9. The flat colour is 40, 41, 42 by channel, so mixed-up channels would
                        // show.
                        const bool other = (odd == 1 && x == s.W - 1) || (odd == 2 && x == s.W - 2 && y == s.H - 1);
                        for (int c = 0; c < 3; ++c)
                            in.At(x, y, c) = uint8_t(other ? 200 : 40 + c);
                    }
                }
                TImage expected = in;
                Trace(expected, n);
                EXPECT_EQ(Filtered(in, [n](TBitmap& b) { TracePass(b, n); }), expected)
                    << Label("trace", s, n) << " odd " << odd;
                // In these cases tracing must give back the input, which checks the reference too
                // and not merely that both sides agree.
                if (n == 1 || odd == 0) {
                    EXPECT_EQ(expected, in);
                }
            }
}

TEST(StructuralFilters, SmallPicturesStayInsideAndGiveADefinedResult)
{
    // A single row embosses against itself as it was: the last three columns become 127.
    const TImage row = Sample(5, 1, 7);
    // Column x is set against column x + 3, which a row of five has for x = 0 and 1 alone. From x
    // = 2 on the difference counts as zero, and 255 / 2 gives 127. With values 100 and 50 the
    // result would be (100 + 255 - 50) / 2 = 152.
    const TImage embossed = Filtered(row, EmbossPass);
    for (int x = 0; x < 5; ++x)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(embossed.At(x, 0, c), x < 2 ? (row.At(x, 0, c) + 255 - row.At(x + 3, 0, c)) / 2 : 127) << x;
    // Tracing needs two rows and two columns: smaller pictures have no border and are left alone.
    for (TSize s : {TSize{1, 1}, TSize{7, 1}, TSize{1, 7}}) {
        const TImage in = Sample(s.W, s.H, 3);
        EXPECT_EQ(Filtered(in, [](TBitmap& b) { TracePass(b, 2); }), in) << s.W << "x" << s.H;
    }
    // Empty pictures go through every filter untouched.
    TBitmap empty;
    empty.SetPixelFormat(pf24bit);
    EmbossPass(empty);
    MosaicPass(empty, 3);
    SplitBlurPass(empty, 3);
    AntiAliasPass(empty);
    TracePass(empty, 2);
    EXPECT_TRUE(empty.Empty());
}

TEST(StructuralFilters, TheExamplesOfEachFilter)
{
    const TImage in = Sample(17, 9, 11);
    EXPECT_EQ(Filtered(in, [](TBitmap& b) { MosaicPass(b, 1); }), in) << "mosaic 1 leaves the picture";
    // 17 is the longer side of the 17 x 9 sample, so one tile covers it and takes the colour of
    // pixel (0, 0).
    const TImage one = Filtered(in, [](TBitmap& b) { MosaicPass(b, 17); });
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 17; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(one.At(x, y, c), in.At(0, 0, c)) << "mosaic of the larger side is one colour";
    EXPECT_EQ(Filtered(in, [](TBitmap& b) { SplitBlurPass(b, 0); }), in) << "split blur 0 leaves the picture";
    EXPECT_EQ(Filtered(in, [](TBitmap& b) { BlurPasses(b, 1); }), Filtered(in, [](TBitmap& b) {
                  SplitBlurPass(b, 3);
                  SplitBlurPass(b, 3);
              })) << "blur 1 is two split blurs";
    const TImage smooth = Filtered(in, AntiAliasPass);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 17; ++x)
            if (x == 0 || y == 0 || x == 16 || y == 8) {
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(smooth.At(x, y, c), in.At(x, y, c)) << "smoothing keeps the border " << x << "," << y;
            }
    // Without this, a pass that did nothing would satisfy the border check above.
    EXPECT_NE(smooth, in);
    // Amounts 2 and 10 give the same bytes while 1 and 2 differ, so on this sample going past 2
    // does not make the tracing stronger.
    EXPECT_EQ(Filtered(in, [](TBitmap& b) { TracePass(b, 2); }), Filtered(in, [](TBitmap& b) { TracePass(b, 10); }));
    EXPECT_NE(Filtered(in, [](TBitmap& b) { TracePass(b, 1); }), Filtered(in, [](TBitmap& b) { TracePass(b, 2); }));
}

TEST(StructuralFilters, ResampleMatchesTheFixedPointFormula)
{
    // Source size, then target size. The pairs enlarge, reduce, keep the size, or do both at once
    // as 33 x 12 to 7 x 31; sources one pixel wide or high have no neighbour to blend with on that
    // side.
    const TSize pairs[][2] = {{{1, 1}, {4, 3}}, {{1, 5}, {3, 2}}, {{6, 1}, {13, 4}}, {{17, 9}, {10, 10}},
                              {{33, 12}, {7, 31}}, {{2, 2}, {2, 2}},  {{150, 100}, {10, 10}}, {{61, 23}, {61, 23}}, {{40, 30}, {97, 64}}};
    for (const auto& pr : pairs) {
        const TImage src = Sample(pr[0].W, pr[0].H, 5);
        TBitmap s, d;
        ToBitmap(src, s);
        // ResampleBilinear gets no size argument: the target bitmap must have its size before the
        // call, and that sets the scale.
        d.SetPixelFormat(pf24bit);
        d.SetSize(pr[1].W, pr[1].H);
        ResampleBilinear(s, d);
        EXPECT_EQ(FromBitmap(d), Resample(src, pr[1].W, pr[1].H))
            << pr[0].W << "x" << pr[0].H << " to " << pr[1].W << "x" << pr[1].H;
    }
}

TEST(StructuralFilters, TilingReplacesTheCountAtTheMinimumTileSize)
{
    // 20 tiles would be 150 / 20 = 7 by 100 / 20 = 5 pixels, both under the minimum of 10, so the
    // count becomes the longer side divided by 10: 150 / 10 = 15.
    EXPECT_EQ(TileCount(150, 100, 20), 15);
    EXPECT_EQ(TileCount(800, 600, 4), 4);
    EXPECT_EQ(TileCount(9, 9, 3), 0) << "under 10 pixels: no tiling";
    // Tiles are 120 / 4 = 30 by 40 / 4 = 10 pixels; the width is still above 10, so the count
    // stays.
    EXPECT_EQ(TileCount(120, 40, 4), 4) << "only one side at its minimum";

    struct TCase {
        TSize Size;
        int Given, Stored;
    };
    // Given is what the caller sets and Stored what the control reports back. 23 x 7 with 30 is
    // stored as 23 / 10 = 2, while 64 x 9 with 3 keeps its count because the tiles are still 21
    // pixels wide.
    for (const TCase& tc : {TCase{{150, 100}, 20, 15}, TCase{{37, 23}, 2, 2}, TCase{{33, 12}, 1, 1},
                            TCase{{9, 8}, 5, 0}, TCase{{64, 9}, 3, 3}, TCase{{23, 7}, 30, 2}}) {
        const TImage in = Sample(tc.Size.W, tc.Size.H, 9);
        TBitmap source;
        ToBitmap(in, source);
        TImageColorizerCore control;
        control.SetPictureOriginal(&source);
        control.SetPicTile(tc.Given);
        EXPECT_EQ(control.PicTile(), tc.Stored) << tc.Size.W << "x" << tc.Size.H;
        TImage expected = in;
        // The reference gets the given count, not the stored one, so it has to arrive at the
        // replacement by itself.
        if (tc.Stored > 0)
            Tile(expected, tc.Given);
        // A stored 0 means no tiling: no filter result is kept and the drawn picture equals the
        // source.
        EXPECT_EQ(tc.Stored > 0, control.FilterResult() != nullptr);
        EXPECT_EQ(FromBitmap(*control.Picture().Bitmap()), expected) << tc.Size.W << "x" << tc.Size.H;
    }

    // 150 x 100 with 20: a grid of 10 x 10 tiles, 15 across and 10 down.
    TBitmap source;
    ToBitmap(Sample(150, 100, 4), source);
    TImageColorizerCore control;
    control.SetPictureOriginal(&source);
    control.SetPicTile(20);
    const TImage grid = FromBitmap(*control.Picture().Bitmap());
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 150; ++x)
            ASSERT_EQ(grid.At(x, y, 1), grid.At(x % 10, y % 10, 1)) << x << "," << y;
}

TEST(StructuralFilters, FourTilesOfAnEightHundredPicture)
{
    TBitmap source;
    ToBitmap(Sample(800, 600, 2), source);
    TBitmap result;
    result.Assign(source);
    TilePass(source, result, 4);
    const TImage r = FromBitmap(result);
    // Tiles measure 800 / 4 = 200 by 600 / 4 = 150. The steps thin out the 480,000 pixels; 7 does
    // not divide 150, so the rows looked at shift from one tile to the next.
    for (int y = 0; y < 600; y += 7)
        for (int x = 0; x < 800; x += 5)
            ASSERT_EQ(r.At(x, y, 0), r.At(x % 200, y % 150, 0)) << x << "," << y;
    TBitmap tile;
    tile.SetPixelFormat(pf24bit);
    tile.SetSize(200, 150);
    ResampleBilinear(source, tile);
    // The loop above shows only that the tiles repeat; this compares the first one with a plain
    // reduction of the source, 200 * 3 = 600 bytes a row.
    for (int y = 0; y < 150; ++y)
        ASSERT_EQ(std::memcmp(result.ScanLine(y), tile.ScanLine(y), 600), 0) << y;
}

TEST(NoiseLayers, TheGeneratorAndItsFirstValues)
{
    TRandomGenerator g;
    // State after each draw, starting from 0: the seed times 134775813 plus 1, modulo 2^32. The
    // draw is the new seed times the range, divided by 2^32: 134775814 * 100 / 2^32 = 3.1 gives
    // the 3 in the second place.
    const uint32_t seeds[] = {1, 134775814, 3698175007u, 870078620, 1172187917, 2884733762u};
    const uint32_t hundred[] = {0, 3, 86, 20, 27, 67};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(g.Random(100), hundred[i]) << i;
        EXPECT_EQ(g.Seed(), seeds[i]) << i;
    }
    // Filling in bulk draws the same sequence and leaves the same seed, whatever the count and the range.
    for (size_t count : {size_t(1), size_t(15), size_t(16), size_t(17), size_t(64), size_t(1001)})
        for (uint32_t range : {1u, 300u, 2147483647u}) {
            // Half the range is taken off, so 300 gives values from -150 to 149 and the lower
            // clamp is put to use. Range 1 has offset 0 and yields zeros.
            const int32_t offset = int32_t(range / 2);
            TRandomGenerator bulk(77), one(77);
            std::vector<uint8_t> values(count);
            bulk.FillClamped(values.data(), count, range, offset);
            // The difference is formed in 64 bits and cut to -1..256 before it reaches Clamp255,
            // so a huge draw cannot wrap round into a valid byte; -1 and 256 still tell on which
            // side it lay.
            for (size_t i = 0; i < count; ++i)
                ASSERT_EQ(values[i], Clamp255(std::clamp<int64_t>(int64_t(one.Random(range)) - offset, -1, 256)))
                    << count << " " << range << " " << i;
            // Equal bytes are not enough: a bulk fill that drew a few values too many would shift
            // everything drawn after it.
            EXPECT_EQ(bulk.Seed(), one.Seed()) << count;
        }
}

TEST(NoiseLayers, LayersFollowTheFormulaAndShareTheSequence)
{
    for (int amount : {1, 2, 7, 100, 300, 511, 512, 100000, 2147483647}) {
        // Both generators run on through the four layers below without a new seed. A layer that
        // draws too many or too few values makes the next comparison fail, and the builds cannot
        // be reordered on one side alone.
        TRandomGenerator random(12345);
        TLcg reference{12345};
        TBitmap colour, mono;
        BuildColorNoise(colour, 19, 5, amount, random);
        EXPECT_EQ(FromBitmap(colour), ColorNoise(19, 5, amount, reference)) << amount;
        BuildMonoNoise(mono, 23, 3, amount, random); // continues where the colour layer stopped
        EXPECT_EQ(FromBitmap(mono), MonoNoise(23, 3, amount, reference)) << amount;
        // 53 = 3 * 16 + 5. The bitmap still holds the 19 x 5 layer, so building must also replace
        // its size.
        BuildColorNoise(colour, 53, 4, amount, random); // rows of several sixteen-pixel blocks and a rest
        EXPECT_EQ(FromBitmap(colour), ColorNoise(53, 4, amount, reference)) << amount;
        BuildMonoNoise(mono, 75, 3, amount, random); // two blocks of 32 a row and a rest
        EXPECT_EQ(FromBitmap(mono), MonoNoise(75, 3, amount, reference)) << amount;
        EXPECT_EQ(colour.PixelFormat(), pf24bit);
    }
    TRandomGenerator random;
    TBitmap layer;
    BuildColorNoise(layer, 40, 30, 1, random);
    for (int y = 0; y < 30; ++y)
        for (int i = 0; i < 120; ++i)
            ASSERT_EQ(layer.ScanLine(y)[i], 0) << "colour noise 1 adds nothing";
}

TEST(NoiseLayers, TheControlDrawsFromTheProgramGenerator)
{
    TBitmap source;
    ToBitmap(Sample(13, 6, 1), source);
    TImageColorizerCore control;
    control.SetPictureOriginal(&source);
    // The seed has to be copied before SetPicColorNoise draws from the program generator; taken
    // afterwards, the reference would start behind the layer.
    TLcg reference{ProgramRandom().Seed()};
    control.SetPicColorNoise(40);
    ASSERT_NE(control.NoiseLayer(), nullptr);
    EXPECT_EQ(FromBitmap(*control.NoiseLayer()), ColorNoise(13, 6, 40, reference));
    // A tone setting keeps the pattern; setting the amount again draws the next one.
    const TImage first = FromBitmap(*control.NoiseLayer());
    control.SetPicBrightness(10);
    EXPECT_EQ(FromBitmap(*control.NoiseLayer()), first);
    // The reference carries on from the colour layer, so this also shows that the brightness
    // change drew nothing.
    control.SetPicMonoNoise(9);
    EXPECT_EQ(control.PicColorNoise(), 0);
    EXPECT_EQ(FromBitmap(*control.NoiseLayer()), MonoNoise(13, 6, 9, reference));
    control.SetPicMonoNoise(0);
    EXPECT_EQ(control.NoiseLayer(), nullptr);
}

TEST(StructuralFilters, TheControlKeepsOneResultAndDropsItWithTheSource)
{
    const TImage in = Sample(21, 11, 8);
    TBitmap source;
    ToBitmap(in, source);
    TImageColorizerCore control;
    control.SetPictureOriginal(&source);

    control.SetPicEmboss(true);
    TImage embossed = in;
    Emboss(embossed);
    ASSERT_NE(control.FilterResult(), nullptr);
    EXPECT_EQ(FromBitmap(*control.FilterResult()), embossed);
    // The tone pass reads the filter result: a negative of the relief.
    control.SetPicInvert(true);
    const TImage drawn = FromBitmap(*control.Picture().Bitmap());
    // The relief is negated and not the source, which proves that the tone pass comes after the
    // filter.
    for (size_t i = 0; i < drawn.Bgr.size(); ++i)
        ASSERT_EQ(drawn.Bgr[i], 255 - embossed.Bgr[i]) << i;
    // The address is compared, not the content: a result built anew with equal bytes would pass a
    // byte comparison.
    const TBitmap* kept = control.FilterResult();
    control.SetPicInvert(false);
    EXPECT_EQ(control.FilterResult(), kept) << "a tone setting keeps the result";

    // Another filter clears the first and replaces the result.
    control.SetPicSplitBlur(2);
    EXPECT_FALSE(control.PicEmboss());
    // The expected blur starts from the source and not from the relief, so filters do not add up.
    TImage blurred = in;
    SplitBlur(blurred, 2);
    EXPECT_EQ(FromBitmap(*control.Picture().Bitmap()), blurred);

    // A new source drops it; the next render builds it again for the new picture.
    const TImage other = Sample(21, 11, 99);
    TBitmap otherBitmap;
    ToBitmap(other, otherBitmap);
    // The new source has the same 21 x 11 size, so a stale result could not be told by its
    // dimensions. The split blur of 2 stays set.
    control.SetPictureOriginal(&otherBitmap);
    ASSERT_NE(control.FilterResult(), nullptr);
    TImage otherBlurred = other;
    SplitBlur(otherBlurred, 2);
    EXPECT_EQ(FromBitmap(*control.FilterResult()), otherBlurred);

    // Setting another filter clears the split blur even when the new value is 0, so no filter is
    // left and the source is drawn as it is.
    control.SetPicGaussianBlur(0);
    EXPECT_EQ(control.FilterResult(), nullptr);
    EXPECT_EQ(FromBitmap(*control.Picture().Bitmap()), other);
}

} // namespace
