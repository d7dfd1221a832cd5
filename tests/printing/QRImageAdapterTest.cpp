// The picture element's rules: the fit of large pictures, the on-screen size of small ones, the change
// notification, the palette and the on-screen painting rectangle.
#include "RecordingDevice.h"

#include "platform/graphics/Bitmap.h"
#include "printing/ImpressionImage.h"
#include "printing/ImpressionMosaic.h"
#include "printing/QRImageAdapter.h"

#include <gtest/gtest.h>

namespace {

void SetPicture(TQRImageAdapter& element, int width, int height, TPixelFormat format = pf24bit)
{
    TBitmap b;
    b.SetPixelFormat(format);
    b.SetSize(width, height);
    element.Picture().SetGraphic(&b);
}

struct TPlanCase {
    const char* Name;
    bool Thumbnail; // QRImageNOM in the second column of the second row, else QRImage1
    int Dpi;
    int Width;
    int Height;
    bool Stretch;
    TRect Box;
    bool Clipped;
    TRect Target;
};

// Hand-worked: the box from the band's corner plus the element's place; a fitted picture fills one side
// of the box and is centred on the other with truncated offsets; a picture that fits keeps its screen
// size W x dpi / 96 (halves to even: 937.5 -> 938, 312.5 -> 312, 37.5 -> 38, 12.5 -> 12), centred by
// the element's device size.
const TPlanCase kPlans[] = {
    {"400x300 fits, screen size", false, 300, 400, 300, true, {240, 256, 2240, 3256}, true, {615, 1287, 1865, 2225}},
    {"3000x2000 fitted to width", false, 300, 3000, 2000, true, {240, 256, 2240, 3256}, false, {240, 1089, 2240, 2422}},
    {"2000x3000 fitted to height", false, 300, 2000, 3000, true, {240, 256, 2240, 3256}, false, {240, 256, 2240, 3256}},
    {"3000x2000 without stretch is cut", false, 300, 3000, 2000, false, {240, 256, 2240, 3256}, true,
     {-3447, -1369, 5928, 4881}},
    {"12x4 halves to even", false, 300, 12, 4, true, {240, 256, 2240, 3256}, true, {1221, 1750, 1259, 1762}},
    {"400x300 at 600 dpi", false, 600, 400, 300, true, {480, 511, 4480, 6511}, true, {1230, 2573, 3730, 4448}},
    {"3000x2000 at 600 dpi", false, 600, 3000, 2000, true, {480, 511, 4480, 6511}, false, {480, 2178, 4480, 4844}},
    {"12x4 at 600 dpi", false, 600, 12, 4, true, {480, 511, 4480, 6511}, true, {2442, 3498, 2517, 3523}},
    {"thumbnail 100x100 fits", true, 300, 100, 100, true, {743, 668, 1171, 1096}, true, {801, 726, 1113, 1038}},
    {"thumbnail 200x100 to width", true, 300, 200, 100, true, {743, 668, 1171, 1096}, false, {743, 775, 1171, 989}},
    {"thumbnail 100x200 to height", true, 300, 100, 200, true, {743, 668, 1171, 1096}, false, {850, 668, 1064, 1096}},
    {"thumbnail 100x100 at 600 dpi", true, 600, 100, 100, true, {1486, 1336, 2343, 2193}, true,
     {1601, 1451, 2226, 2076}},
    {"thumbnail 200x100 at 600 dpi", true, 600, 200, 100, true, {1486, 1336, 2343, 2193}, false,
     {1486, 1550, 2343, 1978}},
};

TEST(QRImageAdapter, PrintPlansOfBothTemplates)
{
    for (const TPlanCase& c : kPlans) {
        TQuickReportImageCore image;
        TQuickReportMosaicCore mosaic;
        TQRImageAdapter& element = c.Thumbnail ? mosaic.QRImageNOM : image.QRImage1;
        const double ox = c.Thumbnail ? 100 + 473.6 : 100;
        const double oy = c.Thumbnail ? 100 + 431.3 : 100;
        SetPicture(element, c.Width, c.Height);
        element.SetStretch(c.Stretch);
        TRecordingDevice device(c.Dpi);
        const TImagePrintPlan plan = element.PlanPrint(device.Metrics(), ox, oy);
        EXPECT_EQ(plan.Box, c.Box) << c.Name;
        EXPECT_FALSE(plan.Empty) << c.Name;
        EXPECT_EQ(plan.Clipped, c.Clipped) << c.Name;
        EXPECT_EQ(plan.Target, c.Target) << c.Name;
        // Print draws exactly the plan, cut at the box when the plan says so, and removes the cut after.
        element.Print(device, ox, oy);
        ASSERT_EQ(device.Graphics.size(), 1u) << c.Name;
        EXPECT_EQ(device.Graphics[0].Rect, c.Target) << c.Name;
        EXPECT_EQ(device.Graphics[0].Clip, c.Clipped ? c.Box : TRect{}) << c.Name;
        EXPECT_TRUE(device.Clip.IsEmpty()) << c.Name;
    }
}

TEST(QRImageAdapter, ScreenSizeOnPaperMatchesTheScreen)
{
    // 400 x 300 at 96 pixels per inch is 105.83 x 79.38 mm, whatever the printer's resolution.
    for (int dpi : {150, 300, 600, 1200}) {
        TQuickReportImageCore report;
        SetPicture(report.QRImage1, 400, 300);
        TRecordingDevice device(dpi);
        const TImagePrintPlan plan = report.QRImage1.PlanPrint(device.Metrics(), 100, 100);
        EXPECT_NEAR(plan.Target.Width() * 25.4 / dpi, 105.83, 0.1) << dpi;
        EXPECT_NEAR(plan.Target.Height() * 25.4 / dpi, 79.38, 0.1) << dpi;
        // Centred in the box, within the truncation of the halving.
        EXPECT_LE(std::abs((plan.Target.Left - plan.Box.Left) - (plan.Box.Right - plan.Target.Right)), 1) << dpi;
    }
}

TEST(QRImageAdapter, EmptyPictureFillsTheBoxWithTheElementsColour)
{
    TQRImageAdapter element;
    element.SetBoundsMm(5, 5, 20, 10);
    element.Color = clYellow;
    TRecordingDevice device(254);
    element.Print(device, 0, 0);
    ASSERT_EQ(device.Fills.size(), 1u);
    EXPECT_EQ(device.Fills[0].Rect, Rect(50, 50, 250, 150));
    EXPECT_EQ(device.Fills[0].Color, clYellow);
    EXPECT_TRUE(device.Graphics.empty());
    SetPicture(element, 0, 0);
    device.Fills.clear();
    element.Print(device, 0, 0);
    EXPECT_EQ(device.Fills.size(), 1u) << "a graphic without pixels prints like no picture";
}

TEST(QRImageAdapter, PaletteOfBitmapsIsSelectedForTheDrawingAndPutBack)
{
    TQRImageAdapter element;
    SetPicture(element, 4, 4, pf8bit);
    EXPECT_EQ(element.GetPalette().size(), 256u);
    TRecordingDevice device;
    element.Print(device, 0, 0);
    EXPECT_EQ(device.Palettes, (std::vector<size_t>{256, 0}));
    SetPicture(element, 4, 4, pf24bit);
    EXPECT_TRUE(element.GetPalette().empty());
    device.Palettes.clear();
    element.Print(device, 0, 0);
    EXPECT_TRUE(device.Palettes.empty());
}

TEST(QRImageAdapter, PictureChangedSizesMarksOpaqueAndRepaints)
{
    TQRImageAdapter element;
    EXPECT_EQ(element.Width(), 105);
    EXPECT_EQ(element.Height(), 105);
    EXPECT_TRUE(element.Stretch());
    EXPECT_TRUE(element.Center());
    int repaints = 0;
    element.OnRepaint = [&] { ++repaints; };
    SetPicture(element, 200, 120);
    EXPECT_TRUE(element.Opaque());
    EXPECT_EQ(repaints, 1);
    SetPicture(element, 200, 50);
    EXPECT_FALSE(element.Opaque()) << "not as high as the element";
    // Center and Stretch notify only on a change; AutoSize always.
    const int before = repaints;
    element.SetCenter(true);
    element.SetStretch(true);
    EXPECT_EQ(repaints, before);
    element.SetCenter(false);
    EXPECT_EQ(repaints, before + 1);
    element.SetAutoSize(false);
    EXPECT_EQ(repaints, before + 2);
    element.SetBounds(7, 9, 105, 105);
    element.SetAutoSize(true);
    EXPECT_EQ(element.Left(), 7);
    EXPECT_EQ(element.Top(), 9);
    EXPECT_EQ(element.Width(), 200);
    EXPECT_EQ(element.Height(), 50);
    EXPECT_NEAR(element.Size().Width, 200 * 254.0 / 96, 1e-9);
    EXPECT_TRUE(element.Opaque());
    element.Picture().SetGraphic(nullptr);
    EXPECT_EQ(element.Width(), 200) << "no picture leaves the size as it is";
    EXPECT_FALSE(element.Opaque());
}

TEST(QRImageAdapter, PaintRectangle)
{
    struct TCase {
        bool Stretch;
        bool Center;
        int Width;
        int Height;
        TRect Expected;
    } cases[] = {
        // Element 100 x 80.
        {true, true, 200, 100, {0, 15, 100, 65}},   // shrunk to the width, then fits the height
        {true, true, 100, 200, {30, 0, 70, 80}},    // shrunk to the height
        {true, false, 200, 100, {0, 0, 100, 50}},
        {true, true, 50, 40, {25, 20, 75, 60}},     // small pictures keep their size
        {false, true, 200, 100, {-50, -10, 150, 90}},
        {false, false, 200, 100, {0, 0, 200, 100}},
        {true, true, 200, 25, {0, 34, 100, 46}},    // 100 / 200 x 25 = 12.5 rounds to 12
    };
    for (const TCase& c : cases) {
        TQRImageAdapter element;
        element.SetBounds(0, 0, 100, 80);
        element.SetStretch(c.Stretch);
        element.SetCenter(c.Center);
        SetPicture(element, c.Width, c.Height);
        EXPECT_EQ(element.PaintRect(), c.Expected) << c.Width << "x" << c.Height << " " << c.Stretch << c.Center;
    }
    TQRImageAdapter empty;
    empty.SetBounds(0, 0, 100, 80);
    EXPECT_EQ(empty.PaintRect(), Rect(0, 0, 100, 80)) << "without a graphic, the client area";
}

} // namespace
