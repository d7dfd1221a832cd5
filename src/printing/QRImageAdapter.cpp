/*
 * Places a picture inside a report element, both on the printed page and on screen. PlanPrint
 * works out the target rectangle in device units without drawing; Print then follows that plan,
 * and PaintRect does the matching work in screen pixels. Changes to the picture and to the layout
 * switches pass through PictureChanged, which updates the size and the opaque flag before asking
 * for a repaint.
 */
#include "QRImageAdapter.h"

#include "platform/graphics/Bitmap.h"

#include <algorithm>
#include <cmath>

namespace {

// Pictures at the pixel budget reach device sizes past int; nothing drawn needs more than this.
constexpr double kDeviceLimit = 1 << 30;

// Clamps before converting, because casting a double outside the range of int is undefined. The
// fraction is dropped.
int ToDevice(double value)
{
    return int(std::clamp(value, -kDeviceLimit, kDeviceLimit));
}

// Rounds halves to the even neighbour, as the size at screen resolution is rounded.
int RoundEven(double value)
{
    return ToDevice(std::nearbyint(value));
}

} // namespace

TQRImageAdapter::TQRImageAdapter()
{
    SetBounds(0, 0, 105, 105);
    // The callback holds this object's address, so the destructor has to take it off again.
    FPicture.OnChange = [this](TObject*) { PictureChanged(); };
}

TQRImageAdapter::~TQRImageAdapter()
{
    // Unhooked before the members are destroyed, so that no change notice from the picture reaches
    // a half-destroyed element.
    FPicture.OnChange = nullptr;
}

void TQRImageAdapter::SetAutoSize(bool value)
{
    // Unlike the other two setters this one has no early return: setting true again fits the
    // element to the picture anew.
    FAutoSize = value;
    PictureChanged();
}

void TQRImageAdapter::SetStretch(bool value)
{
    if (value == FStretch)
        return;
    FStretch = value;
    PictureChanged();
}

void TQRImageAdapter::SetCenter(bool value)
{
    if (value == FCenter)
        return;
    FCenter = value;
    PictureChanged();
}

void TQRImageAdapter::PictureChanged()
{
    if (FAutoSize && FPicture.Width() > 0 && FPicture.Height() > 0)
        SetBounds(Left(), Top(), FPicture.Width(), FPicture.Height());
    const auto* bitmap = dynamic_cast<const TBitmap*>(FPicture.Graphic());
    // Only a bitmap at least as large as the element counts as covering it. This is tested after
    // the resize above, which can change the result.
    FOpaque = bitmap && bitmap->Width() >= Width() && bitmap->Height() >= Height();
    if (OnRepaint)
        OnRepaint();
}

std::vector<TPaletteEntry> TQRImageAdapter::GetPalette() const
{
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(FPicture.Graphic()))
        return bitmap->PaletteEntries();
    return {};
}

TImagePrintPlan TQRImageAdapter::PlanPrint(const TDeviceMetrics& m, double ox, double oy, int screenPixelsPerInch) const
{
    TImagePrintPlan plan;
    plan.Box = DeviceRect(m, ox, oy);
    const TRect& r = plan.Box;
    const TGraphic* graphic = FPicture.Graphic();
    if (!graphic || graphic->Empty()) {
        plan.Empty = true;
        return plan;
    }
    const int w = FPicture.Width();
    const int h = FPicture.Height();
    // Stretching only ever shrinks: a picture that fits the element's screen size goes on to the
    // screen-size branch below.
    if (FStretch && (h > Height() || w > Width())) {
        // Shrunk to the box, proportions kept, always centred.
        const double dx = r.Width();
        const double dy = r.Height();
        if (w <= 0 || h <= 0 || dx <= 0 || dy <= 0) {
            plan.Target = r;
        } else if (double(w) / dx > double(h) / dy) {
            // The width is the tighter side here. A 400 x 300 picture in a 200 x 200 box becomes
            // 200 x 150, with 25 left above and below.
            const int fitted = ToDevice(std::trunc(dx * h / w));
            const int offset = ToDevice(std::trunc((dy - fitted) / 2));
            plan.Target = Rect(r.Left, r.Top + offset, r.Right, r.Top + offset + fitted);
        } else {
            const int fitted = ToDevice(std::trunc(dy * w / h));
            const int offset = ToDevice(std::trunc((dx - fitted) / 2));
            plan.Target = Rect(r.Left + offset, r.Top, r.Left + offset + fitted, r.Bottom);
        }
        return plan;
    }
    // The size the picture has on screen, cut at the box.
    plan.Clipped = true;
    // W / P x 254 x fx, taken as W x dpi / P so that exact halves stay exact for the rounding.
    const int sx = RoundEven(double(w) * m.DpiX / screenPixelsPerInch);
    const int sy = RoundEven(double(h) * m.DpiY / screenPixelsPerInch);
    plan.Target = Rect(r.Left, r.Top, ToDevice(double(r.Left) + sx), ToDevice(double(r.Top) + sy));
    if (FCenter) {
        // Negative when the picture is larger than the box: it then sticks out on both sides, and
        // the clip keeps its middle.
        const int moveX = (m.Width(Size().Width) - sx) / 2;
        const int moveY = (m.Height(Size().Height) - sy) / 2;
        plan.Target = Rect(plan.Target.Left + moveX, plan.Target.Top + moveY, plan.Target.Right + moveX,
                           plan.Target.Bottom + moveY);
    }
    return plan;
}

void TQRImageAdapter::Print(TReportDevice& device, double ox, double oy)
{
    const TImagePrintPlan plan = PlanPrint(device.Metrics(), ox, oy);
    if (plan.Empty) {
        device.FillRect(plan.Box, Color);
    } else {
        const std::vector<TPaletteEntry> palette = GetPalette();
        std::vector<TPaletteEntry> previous;
        if (!palette.empty())
            previous = device.SelectPalette(palette);
        // Puts the clip and the palette back even if drawing throws. It is created before the clip
        // is set and after previous, which it refers to and which must outlive it.
        struct TRestore {
            TReportDevice& Device;
            bool Clipped;
            bool Palette;
            std::vector<TPaletteEntry>& Previous;
            ~TRestore()
            {
                if (Clipped)
                    Device.ClearClipRect();
                if (Palette)
                    Device.SelectPalette(Previous);
            }
        } restore{device, plan.Clipped, !palette.empty(), previous};
        if (plan.Clipped)
            device.SetClipRect(plan.Box);
        device.DrawGraphic(*FPicture.Graphic(), plan.Target);
    }
    // The guard has already run by now, so the frame is drawn without the picture's clip and
    // palette.
    PrintFrame(device, ox, oy);
}

TRect TQRImageAdapter::PaintRect() const
{
    const TGraphic* graphic = FPicture.Graphic();
    const int width = Width();
    const int height = Height();
    int w = FPicture.Width();
    int h = FPicture.Height();
    if (FStretch) {
        if (!graphic)
            return Rect(0, 0, width, height);
        // The width is fitted first, then the height on the already reduced size. In a 105 x 105
        // element, 300 x 400 becomes 105 x 140 and then 79 x 105.
        if (width < w && w > 0) {
            h = RoundEven(double(width) / w * h);
            w = width;
        }
        if (height < h && h > 0) {
            w = RoundEven(double(height) / h * w);
            h = height;
        }
        TRect r = Rect(0, 0, w, h);
        if (FCenter) {
            const int mx = (width - w) / 2;
            const int my = (height - h) / 2;
            r = Rect(mx, my, mx + w, my + h);
        }
        return r;
    }
    if (FCenter) {
        const int mx = (width - w) / 2;
        const int my = (height - h) / 2;
        return Rect(mx, my, mx + w, my + h);
    }
    return Rect(0, 0, w, h);
}
