/*
 * Checks quarter turns and mirrors pixel by pixel against coordinates worked out in the test, then
 * tries an empty and an indexed bitmap. The bitmap is changed in place, so the untouched TImage it
 * was made from serves as the reference.
 */
#include "FilterReference.h"

#include "display/PictureTransforms.h"

#include <gtest/gtest.h>

namespace {

using namespace filter_reference;

TEST(PictureTransforms, TurnsAndMirrorsMoveEveryPixelWhereItBelongs)
{
    // Sizes whose rows are and are not padded, with fewer and more than the four rows turned at a time,
    // and larger than the blocks of the turn.
    const int sizes[][2] = {{1, 1}, {3, 2}, {2, 3}, {4, 4}, {5, 7}, {9, 5}, {17, 7}, {1, 9}, {300, 70}, {70, 301}};
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        const TImage in = Sample(w, h, uint32_t(w * h));
        // Kinds 0 and 1 are the clockwise and the anticlockwise turn, 2 swaps left and right, 3
        // swaps top and bottom.
        for (int kind = 0; kind < 4; ++kind) {
            TBitmap b;
            ToBitmap(in, b);
            if (kind < 2)
                QuarterTurn(b, kind == 0);
            else
                MirrorPicture(b, kind == 2);
            const TImage out = FromBitmap(b);
            ASSERT_EQ(b.PixelFormat(), pf24bit);
            // A turn swaps the sides. ASSERT stops here on a wrong size, before At is called with
            // coordinates outside the result.
            ASSERT_EQ(out.W, kind < 2 ? h : w) << w << "x" << h;
            ASSERT_EQ(out.H, kind < 2 ? w : h) << w << "x" << h;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Target of source pixel (x, y), indexed by kind. In a 3 x 2 picture, pixel
                    // (2, 0) goes to (1, 2) with kind 0 and to (0, 0) with kind 1.
                    const int tx[] = {h - 1 - y, y, w - 1 - x, x};
                    const int ty[] = {x, w - 1 - x, y, h - 1 - y};
                    for (int c = 0; c < 3; ++c)
                        ASSERT_EQ(out.At(tx[kind], ty[kind], c), in.At(x, y, c))
                            << "kind " << kind << " " << w << "x" << h << " at " << x << "," << y;
                }
        }
    }
}

TEST(PictureTransforms, ATurnOfANonBitmapFormatOrOfNothing)
{
    TBitmap empty;
    QuarterTurn(empty, true);
    EXPECT_EQ(empty.Width(), 0);
    EXPECT_EQ(empty.PixelFormat(), pf24bit);
    MirrorPicture(empty, true);
    // An 8-bit picture is turned in 24 bits.
    TBitmap indexed;
    indexed.SetPixelFormat(pf24bit);
    indexed.SetSize(3, 2);
    indexed.SetPixel(0, 0, RGB(255, 0, 0));
    indexed.SetPixelFormat(pf8bit);
    QuarterTurn(indexed, true);
    EXPECT_EQ(indexed.PixelFormat(), pf24bit);
    EXPECT_EQ(indexed.Width(), 2);
    EXPECT_EQ(indexed.GetPixel(1, 0), RGB(255, 0, 0)) << "the top-left pixel becomes the top-right one";
}

} // namespace
