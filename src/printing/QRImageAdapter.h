// TQRImageAdapter: the report element that prints a picture inside its box. A picture that fits in the
// element's on-screen size keeps on paper the size it has on screen; a larger one is shrunk to the box,
// keeping its proportions, and centred.
#pragma once

#include "QuickRep.h"

#include "platform/graphics/Picture.h"

#include <functional>
#include <vector>

// Where a print of the element goes on the device.
struct TImagePrintPlan {
    TRect Box;          // the element's rectangle, filled with its colour when there is no picture
    bool Empty = false; // no picture: only the box is filled
    bool Clipped = false; // drawing is cut at the box
    TRect Target;       // the rectangle the picture is scaled into
};

class TQRImageAdapter : public TQRPrintable {
public:
    TQRImageAdapter();
    ~TQRImageAdapter() override;

    // The picture to print; changing it (or its graphic) runs PictureChanged.
    TPicture& Picture() { return FPicture; }
    const TPicture& Picture() const { return FPicture; }
    // Keeps a copy of value.
    void SetPicture(const TPicture* value) { FPicture.Assign(value); }

    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool value);
    bool Stretch() const { return FStretch; }
    void SetStretch(bool value);
    bool Center() const { return FCenter; }
    void SetCenter(bool value);

    // The element covers its box: the picture is a bitmap at least as large as the element.
    bool Opaque() const { return FOpaque; }
    // The template's window repaints the element.
    std::function<void()> OnRepaint;

    // The palette of the picture's graphic when it is a bitmap, otherwise none.
    std::vector<TPaletteEntry> GetPalette() const;

    // The rules of Print for a band at (ox, oy) tenths of a millimetre. screenPixelsPerInch is the
    // resolution the on-screen size is measured at.
    TImagePrintPlan PlanPrint(const TDeviceMetrics& m, double ox, double oy,
                              int screenPixelsPerInch = kDesignPixelsPerInch) const;
    void Print(TReportDevice& device, double ox, double oy) override;

    // The rectangle, in the element's client coordinates, that Paint draws the picture into.
    TRect PaintRect() const;

    void PictureChanged();

private:
    TPicture FPicture;
    bool FAutoSize = false;
    bool FStretch = true;
    bool FCenter = true;
    bool FOpaque = false;
};
