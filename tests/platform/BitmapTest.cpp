#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/PixelBudget.h"

#include <gtest/gtest.h>

TEST(Bitmap, NewAreaIsWhiteAndRowsArePadded)
{
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(3, 2);
    EXPECT_EQ(b.BytesPerScanLine(), 12);
    EXPECT_EQ(b.GetPixel(2, 1), clWhite);
    b.SetPixel(0, 0, clRed);
    b.SetWidth(5);
    EXPECT_EQ(b.GetPixel(0, 0), clRed);
    EXPECT_EQ(b.GetPixel(4, 0), clWhite);
}

TEST(Bitmap, PixelBudgetRefusesBeforeAllocating)
{
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    EXPECT_THROW(b.SetSize(65535, 65535), EOutOfMemory);
    EXPECT_TRUE(b.Empty());
}
