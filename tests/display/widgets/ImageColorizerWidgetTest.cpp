/*
 * Exercises the picture widgets and the zoom window through real Qt painting and events. The
 * painting tests give a control a generated picture, set its layout, call Painted to render it
 * over a page of a known colour, and compare pixels with the source or with that page.
 * DisplayRect, ScaledImageSize and ScaleCount tell where the picture lies and how much scaling was
 * done. Behaviour common to both widgets is checked by one template, and the zoom window is driven
 * from inside its modal loop.
 */
#include "display/ImageAdapter.h"
#include "display/ImageColorizer.h"
#include "display/ViewForm.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

namespace {

QApplication& App()
{
    // QApplication keeps a reference to argc and goes on using argv, so both must live as long as
    // it does.
    static int argc = 1;
    static char name[] = "display_widget_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: at exit Qt's own globals may already be gone.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Qt needs an application object before the first widget, so App runs before each test body.
class DisplayWidgets : public ::testing::Test {
protected:
    void SetUp() override { App(); }
};

// Blue is 100 everywhere, so no pixel equals clRed, black or white. Neighbours differ by 20 in red
// across and by 30 in green down, apart from the wrap at 256.
std::unique_ptr<TBitmap> Pattern(int width, int height)
{
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(pf24bit);
    bitmap->SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bitmap->SetPixel(x, y, RGB(x * 20 % 256, y * 30 % 256, 100));
    return bitmap;
}

std::unique_ptr<TBitmap> Checkerboard(int width, int height)
{
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(pf24bit);
    bitmap->SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bitmap->SetPixel(x, y, (x + y) % 2 ? clWhite : clBlack);
    return bitmap;
}

// What the control paints over a page of the given colour.
QImage Painted(QWidget& widget, QColor page = QColor(1, 2, 3))
{
    QImage image(widget.size(), QImage::Format_RGB32);
    image.fill(page);
    // The empty flags turn off the widget background and the child widgets that render draws by
    // default, so the page colour remains wherever the control paints nothing.
    widget.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// TColor keeps red in its low byte and QRgb in its third, so the channels are repacked; qRgb also
// sets the alpha to 255, as a pixel read from an RGB32 image has.
QRgb Rgb(TColor c)
{
    return qRgb(GetRValue(c), GetGValue(c), GetBValue(c));
}

TEST_F(DisplayWidgets, NewColorizerIs105SquareWithTheDefaults)
{
    TImageColorizer control;
    EXPECT_EQ(control.width(), 105);
    EXPECT_EQ(control.height(), 105);
    EXPECT_EQ(control.ClientWidth(), 105);
    EXPECT_EQ(control.ZoomX(), 100);
    EXPECT_FALSE(control.Center() || control.Proportional() || control.Stretch());
}

TEST_F(DisplayWidgets, Zoom900ShowsThePixelsAndPaintsOnlyTheRectangle)
{
    TImageColorizer control;
    control.resize(120, 100);
    const auto source = Pattern(10, 10);
    control.SetPictureOriginal(source.get());
    control.SetZoomX(900);
    ASSERT_EQ(control.DisplayRect(), Rect(0, 0, 90, 90));
    const QImage image = Painted(control);
    // The steps of 7 and 5 share no factor with the zoom of 9, so the samples fall on different
    // places inside the enlarged pixels.
    for (int y = 0; y < 90; y += 7)
        for (int x = 0; x < 90; x += 5)
            ASSERT_EQ(image.pixel(x, y), Rgb(source->GetPixel(x / 9, y / 9))) << x << "," << y;
    EXPECT_EQ(image.pixel(8, 0), Rgb(source->GetPixel(0, 0)));
    EXPECT_EQ(image.pixel(9, 0), Rgb(source->GetPixel(1, 0)));
    EXPECT_EQ(image.pixel(100, 50), qRgb(1, 2, 3)); // the page shows beside the picture
    EXPECT_EQ(image.pixel(50, 95), qRgb(1, 2, 3));
}

TEST_F(DisplayWidgets, OnlyTheVisiblePartOfAHugeZoomIsScaled)
{
    TImageColorizer control;
    control.resize(200, 100);
    control.SetCenter(true);
    const auto source = Pattern(3000, 2000);
    control.SetPictureOriginal(source.get());
    control.SetZoomX(900); // 27000 x 18000 on screen
    const QImage image = Painted(control);
    const TRect r = control.DisplayRect();
    EXPECT_LE(control.ScaledImageSize().width(), 200);
    EXPECT_LE(control.ScaledImageSize().height(), 100);
    // The pixel under the client's top-left corner.
    const int sx = int(int64_t(0 - r.Left) * 3000 / r.Width()), sy = int(int64_t(0 - r.Top) * 2000 / r.Height());
    // Centring puts Left at (200 - 27000) / 2 = -13400 and Top at -8950, so sx is 13400 * 3000 /
    // 27000 = 1488 and sy is 994.
    EXPECT_EQ(image.pixel(0, 0), Rgb(source->GetPixel(sx, sy)));
}

TEST_F(DisplayWidgets, ShrinkingIsSmooth)
{
    TImageColorizer control;
    control.resize(100, 100);
    control.SetCenter(true);
    control.SetProportional(true);
    const auto source = Checkerboard(400, 400);
    control.SetPictureOriginal(source.get());
    ASSERT_EQ(control.DisplayRect(), Rect(0, 0, 100, 100));
    const QImage image = Painted(control);
    // Each screen pixel covers 4 by 4 squares, half black and half white, so averaging gives about
    // 128, while picking a single source pixel would give 0 or 255.
    const int grey = qRed(image.pixel(50, 50));
    EXPECT_GT(grey, 64);
    EXPECT_LT(grey, 192);
}

TEST_F(DisplayWidgets, RepaintsReuseTheScaledPictureUntilTheLayoutOrThePixelsChange)
{
    TImageColorizer control;
    control.resize(200, 150);
    control.SetCenter(true);
    control.SetProportional(true);
    const auto source = Pattern(300, 100);
    control.SetPictureOriginal(source.get());
    Painted(control);
    EXPECT_EQ(control.ScaleCount(), 1);
    Painted(control);
    Painted(control);
    EXPECT_EQ(control.ScaleCount(), 1);

    // Zoom, pixels and control size are changed one at a time, and a single new scaling is
    // expected after each.
    control.SetZoomX(200);
    Painted(control);
    EXPECT_EQ(control.ScaleCount(), 2);
    control.SetPicInvert(true);
    const QImage inverted = Painted(control);
    EXPECT_EQ(control.ScaleCount(), 3);
    control.resize(250, 150);
    Painted(control);
    EXPECT_EQ(control.ScaleCount(), 4);

    // The negative reached the screen, not a stale copy.
    control.SetZoomX(100);
    // At 100 percent a 300 by 100 control shows the picture pixel for pixel, so screen and source
    // coordinates agree: (200, 88, 100) at (10, 20) has to appear as (55, 167, 155).
    control.resize(300, 100);
    const QImage image = Painted(control);
    EXPECT_EQ(image.pixel(10, 20), Rgb(~source->GetPixel(10, 20) & 0xFFFFFF));
}

TEST_F(DisplayWidgets, TransparentPixelsLetThePageShow)
{
    TImageColorizer control;
    control.resize(4, 4);
    auto source = Pattern(4, 4);
    source->SetPixel(0, 3, clRed); // bottom-left: the transparent colour
    source->SetPixel(2, 1, clRed);
    control.SetPictureOriginal(source.get());
    control.SetTransparent(true);
    const QImage image = Painted(control, QColor(9, 9, 9));
    EXPECT_EQ(image.pixel(2, 1), qRgb(9, 9, 9));
    EXPECT_EQ(image.pixel(1, 1), Rgb(source->GetPixel(1, 1)));
    control.SetTransparent(false);
    EXPECT_EQ(Painted(control).pixel(2, 1), Rgb(clRed));
}

TEST_F(DisplayWidgets, ContextPopupReachesItsHandler)
{
    TImageColorizer control;
    TPoint asked{-1, -1};
    control.OnContextPopup = [&](TObject*, TPoint p, bool& handled) {
        asked = p;
        handled = true;
    };
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(7, 9), QPoint(7, 9));
    QApplication::sendEvent(&control, &event);
    EXPECT_EQ(asked, (TPoint{7, 9}));
    EXPECT_TRUE(event.isAccepted());
}

TEST_F(DisplayWidgets, NewAdapterIsCentredAndProportional)
{
    TImageAdapter adapter;
    EXPECT_EQ(adapter.width(), 105);
    EXPECT_TRUE(adapter.Center());
    EXPECT_TRUE(adapter.Proportional());
    EXPECT_FALSE(adapter.Stretch());
    EXPECT_EQ(adapter.ZoomX(), 100);
    EXPECT_TRUE(adapter.ZoomEven());

    adapter.resize(1004, 748);
    const auto source = Pattern(200, 100);
    adapter.SetPicture(source.get());
    adapter.SetProportional(false);
    adapter.SetZoomX(300);
    EXPECT_EQ(adapter.ZoomY(), 300);
    // Three times 200 by 100 is 600 by 300, centred at (1004 - 600) / 2 = 202 and (748 - 300) / 2
    // = 224. Right and bottom are exclusive, so (801, 523) is the last picture pixel.
    EXPECT_EQ(adapter.DisplayRect(), Rect(202, 224, 802, 524));
    const QImage image = Painted(adapter);
    EXPECT_EQ(image.pixel(202, 224), Rgb(source->GetPixel(0, 0)));
    EXPECT_EQ(image.pixel(801, 523), Rgb(source->GetPixel(199, 99)));
    EXPECT_EQ(image.pixel(201, 224), qRgb(1, 2, 3));
}

// What both picture widgets share: automatic size, the pointer leaving, and a new picture written into
// Picture reaching the screen instead of the scaled copy of the old one.
template <class TWidget, class FSetPicture>
void CheckSharedWidgetBehaviour(FSetPicture setPicture)
{
    TWidget widget;
    int exits = 0;
    widget.OnMouseExit = [&](TObject*) { ++exits; };
    // TImageAdapter starts centred and proportional; with both off the picture sits at the
    // top-left corner in both widgets, and the same pixel checks hold.
    widget.SetCenter(false);
    widget.SetProportional(false);
    const auto first = Pattern(30, 20);
    setPicture(widget, first.get());
    EXPECT_EQ(widget.size(), QSize(105, 105));
    widget.SetAutoSize(true);
    EXPECT_EQ(widget.size(), QSize(30, 20));
    EXPECT_EQ(widget.sizeHint(), QSize(30, 20));
    EXPECT_EQ(Painted(widget).pixel(3, 2), Rgb(first->GetPixel(3, 2)));

    // Same size, other pixels: only the change notification can tell the scaled copy is stale.
    const auto second = Checkerboard(30, 20);
    widget.Picture().Assign(second.get());
    const QImage image = Painted(widget);
    EXPECT_EQ(image.pixel(0, 0), Rgb(clBlack));
    EXPECT_EQ(image.pixel(1, 0), Rgb(clWhite));
    EXPECT_EQ(image.pixel(29, 19), Rgb(clBlack));
    widget.SetAutoSize(false);
    const auto larger = Pattern(50, 40);
    setPicture(widget, larger.get());
    EXPECT_EQ(widget.size(), QSize(30, 20)); // automatic size is off again

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&widget, &leave);
    EXPECT_FALSE(widget.MouseInside());
    EXPECT_EQ(exits, 1);
}

TEST_F(DisplayWidgets, BothPictureWidgetsSizeThemselvesAndShowANewPicture)
{
    CheckSharedWidgetBehaviour<TImageColorizer>(
        [](TImageColorizer& w, const TBitmap* picture) { w.SetPictureOriginal(picture); });
    CheckSharedWidgetBehaviour<TImageAdapter>(
        [](TImageAdapter& w, const TBitmap* picture) { w.SetPicture(picture); });
}

TEST_F(DisplayWidgets, ZoomWindowCoversTheScreenAndARightClickClosesIt)
{
    TViewForm form;
    EXPECT_EQ(form.windowTitle(), QString(" Zooms"));
    EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
    QTimer timer1;
    // Running beforehand, so that the later isActive check shows that the form stopped it; the
    // interval of 100 seconds is far longer than the test needs.
    timer1.start(100000);
    form.SetSlideshowTimer(&timer1);
    QSignalSpy closed(&form, &TViewForm::Closed);
    const auto source = Pattern(20, 10);
    form.Image1->SetPicture(source.get());

    QRect seenGeometry, seenImage;
    // ShowModal blocks until the window closes, so the click is queued beforehand and runs inside
    // its event loop. The geometry is recorded there, while the window is still open, and the
    // captured locals outlive the call.
    QTimer::singleShot(0, &form, [&] {
        seenGeometry = form.geometry();
        seenImage = form.Image1->geometry();
        // A right click on the picture closes the window.
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(30, 30), form.Image1->mapToGlobal(QPoint(30, 30)));
        QApplication::sendEvent(form.Image1, &event);
    });
    form.ShowModal();

    const QRect screen = form.screen()->geometry();
    EXPECT_EQ(seenGeometry, screen);
    // On a 1920 by 1080 screen this is 1900 by 1060 at (10, 8), leaving 10 pixels on each side, 8
    // above and 12 below.
    EXPECT_EQ(seenImage, QRect(10, 8, screen.width() - 20, screen.height() - 20));
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(timer1.isActive());
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(form.Image1->Picture().Graphic(), nullptr);
}

} // namespace
