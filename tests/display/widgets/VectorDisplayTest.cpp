// Metafiles in the image display: drawn at the size shown, so that zooming keeps them sharp.
#include "display/ImageColorizer.h"
#include "formats/Metafile.h"
#include "platform/qt/MetafilePlayer.h"
#include "support/MetafileBuilder.h"

#include <QApplication>
#include <QImage>
#include <gtest/gtest.h>

using namespace metafile_test;

namespace {

void StartQt()
{
    static int argc = 1;
    static char name[] = "display_widget_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv); // never destroyed: at exit Qt's own globals may already be gone
    InstallMetafilePlayer();
}

QImage Painted(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_RGB32);
    image.fill(QColor(1, 2, 3));
    widget.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// A 40 x 40 metafile: a black disc of diameter 30 centred on white.
std::unique_ptr<TMetafile> Disc()
{
    TWmfBuilder w;
    w.Brush(0, ColorRef(255, 255, 255)).Pen(5, 0, 0).Brush(0, ColorRef(0, 0, 0));
    w.Select(0).Select(1).Rectangle(0, 0, 400, 400).Select(2).Ellipse(50, 50, 350, 350);
    auto m = std::make_unique<TMetafile>();
    TMemoryStream s(w.Placeable(0, 0, 400, 400, 960));
    m->LoadFromStream(s);
    return m;
}

// Pixels neither nearly black nor nearly white along a row.
int Blurred(const QImage& image, int y, int x0, int x1)
{
    int n = 0;
    for (int x = x0; x < x1; ++x) {
        const int v = qGray(image.pixel(x, y));
        n += v > 40 && v < 215;
    }
    return n;
}

} // namespace

TEST(VectorDisplay, Zoom900DrawsTheMetafileAtTheDisplayedSize)
{
    StartQt();
    const auto disc = Disc();
    ASSERT_EQ(disc->Width(), 40);
    TImageColorizer control;
    control.resize(400, 400);
    control.SetPictureOriginal(disc.get());
    control.SetZoomX(900);
    ASSERT_EQ(control.DisplayRect(), Rect(0, 0, 360, 360));
    const QImage image = Painted(control);
    // The drawn picture itself is the metafile's own size...
    EXPECT_EQ(control.Picture().Width(), 40);
    // ...but the screen shows the disc drawn at 360 pixels: its edge is a step of a pixel or two, where
    // enlarged pixels would give runs of nine.
    EXPECT_EQ(control.ScaledImageSize(), QSize(360, 360));
    EXPECT_LE(Blurred(image, 180, 0, 360), 4);
    EXPECT_EQ(qGray(image.pixel(180, 180)), 0);
    EXPECT_EQ(qGray(image.pixel(30, 30)), 255);
    EXPECT_EQ(image.pixel(380, 180), qRgb(1, 2, 3)); // the page beside the picture
    // The negative is applied to what is drawn at that size.
    control.SetPicInvert(true);
    const QImage negative = Painted(control);
    EXPECT_EQ(qGray(negative.pixel(180, 180)), 255);
    EXPECT_EQ(qGray(negative.pixel(30, 30)), 0);
    EXPECT_LE(Blurred(negative, 180, 0, 360), 4);
}

TEST(VectorDisplay, StretchedAndProportionalModesDrawAtTheirRectangle)
{
    StartQt();
    const auto disc = Disc();
    TImageColorizer control;
    control.resize(300, 200);
    control.SetPictureOriginal(disc.get());
    control.SetStretch(true);
    const QImage image = Painted(control);
    EXPECT_EQ(control.ScaledImageSize(), QSize(300, 200));
    EXPECT_LE(Blurred(image, 100, 0, 300), 4);
    EXPECT_EQ(qGray(image.pixel(150, 100)), 0);
}
