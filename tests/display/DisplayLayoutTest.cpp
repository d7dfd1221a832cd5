/*
 * Checks how a layout object turns picture size, client size, mode switches and zoom into the
 * rectangle to draw. A table of cases runs through one parameterised test, while two plain tests
 * cover the link between the zoom factors and an extreme zoom. Expected values are whole pixels,
 * so the direction of rounding is checked too.
 */
#include "display/DisplayLayout.h"

#include <gtest/gtest.h>

namespace {

struct TLayoutCase {
    const char* Name;
    bool Center, Proportional, Stretch;
    int ZoomX, ZoomY;
    int W, H, CW, CH;
    // Zoom adds a share of the picture's own size to the fitted rectangle: at 200, a 1000 x 500
    // picture fitted to 744 x 372 grows by 1000 x 500 to 1744 x 872, half on each side when
    // centred.
    TRect Expected;
};

class DisplayRectTest : public ::testing::TestWithParam<TLayoutCase> {};

TEST_P(DisplayRectTest, GivesTheRectangleOfTheMode)
{
    const TLayoutCase& c = GetParam();
    TDisplayLayout layout;
    layout.SetCenter(c.Center);
    layout.SetProportional(c.Proportional);
    layout.SetStretch(c.Stretch);
    // Must come before the zoom setters: with linked factors the second would overwrite the first
    // and the uneven cases would fail.
    layout.SetZoomEven(false);
    layout.SetZoomX(c.ZoomX);
    layout.SetZoomY(c.ZoomY);
    // Halves truncate toward zero: centring 1001 in 744 gives -257 / 2 = -128, and a growth of 1
    // pixel halves to 0.
    EXPECT_EQ(layout.DisplayRect(c.W, c.H, c.CW, c.CH), c.Expected) << c.Name;
}

// Rect(left, top, right, bottom).
const TLayoutCase kCases[] = {
    {"fitted wide picture, centred", true, true, false, 100, 100, 1000, 500, 744, 625, Rect(0, 126, 744, 498)},
    {"fitted then zoomed 200", true, true, false, 200, 200, 1000, 500, 744, 625, Rect(-500, -124, 1244, 748)},
    {"small picture is not enlarged", true, true, false, 100, 100, 300, 200, 744, 625, Rect(222, 212, 522, 412)},
    {"proportional without centre or stretch keeps own size", false, true, false, 100, 100, 1000, 500, 744, 625,
     Rect(0, 0, 1000, 500)},
    {"zoom 50 centred", true, false, false, 50, 50, 1000, 800, 744, 625, Rect(122, 113, 622, 513)},
    {"adapter zoom 300 centred", true, false, false, 300, 300, 200, 100, 1004, 748, Rect(202, 224, 802, 524)},
    {"tall picture fitted", true, true, false, 100, 100, 500, 1000, 744, 625, Rect(216, 0, 528, 625)},
    {"wide fit overflows height, refit", true, true, false, 100, 100, 800, 790, 744, 625, Rect(56, 0, 688, 625)},
    {"tall fit overflows width, refit", true, true, false, 100, 100, 700, 710, 600, 700, Rect(0, 46, 600, 654)},
    {"stretched fills the client", false, false, true, 100, 100, 10, 10, 744, 625, Rect(0, 0, 744, 625)},
    {"stretched and zoomed adds own size", false, false, true, 200, 150, 100, 40, 744, 625, Rect(0, 0, 844, 645)},
    {"stretch wins over centre", true, false, true, 100, 100, 10, 10, 744, 625, Rect(0, 0, 744, 625)},
    {"top-left zoom grows right and down", false, false, false, 300, 300, 20, 10, 744, 625, Rect(0, 0, 60, 30)},
    {"odd growth halves truncate", true, false, false, 150, 150, 3, 3, 10, 10, Rect(3, 3, 6, 6)},
    {"uneven zoom factors", true, false, false, 200, 100, 100, 100, 300, 300, Rect(50, 100, 250, 200)},
    {"picture larger than client, centred", true, false, false, 100, 100, 1001, 801, 744, 625,
     Rect(-128, -88, 873, 713)},
    {"empty picture", true, true, false, 100, 100, 0, 0, 744, 625, Rect(372, 312, 372, 312)},
};

INSTANTIATE_TEST_SUITE_P(Cases, DisplayRectTest, ::testing::ValuesIn(kCases));

TEST(DisplayLayout, ZoomFactorsMoveTogetherWhenEven)
{
    TDisplayLayout layout;
    EXPECT_TRUE(layout.ZoomEven());
    EXPECT_EQ(layout.ZoomX(), 100);
    EXPECT_TRUE(layout.SetZoomX(300));
    EXPECT_EQ(layout.ZoomY(), 300);
    EXPECT_TRUE(layout.SetZoomY(50));
    EXPECT_EQ(layout.ZoomX(), 50);
    // The setter reports whether anything changed; both factors are already 50.
    EXPECT_FALSE(layout.SetZoomY(50));

    EXPECT_TRUE(layout.SetZoomEven(false));
    layout.SetZoomX(200);
    EXPECT_EQ(layout.ZoomY(), 50);
    // Linking again copies X over Y, so the 50 is lost.
    EXPECT_TRUE(layout.SetZoomEven(true));
    EXPECT_EQ(layout.ZoomY(), 200);
}

TEST(DisplayLayout, AbsurdZoomDoesNotWrapAround)
{
    TDisplayLayout layout;
    // Sets both factors, as they are linked. 60000 pixels at this percentage come to 1.2e12, far
    // past a 32-bit int.
    layout.SetZoomX(2000000000);
    const TRect r = layout.DisplayRect(60000, 60000, 744, 625);
    EXPECT_GT(r.Right, 0);
    EXPECT_GT(r.Bottom, 0);
}

} // namespace
