// TGraphic: the abstract picture that every reader, writer and display control works with.
#pragma once

#include "GraphicsTypes.h"
#include "Streams.h"

#include <memory>
#include <string>
#include <vector>

class TBitmap;
class TCanvas;

class TGraphic : public TObject {
public:
    TGraphic() = default;
    TGraphic(const TGraphic&) = delete;
    TGraphic& operator=(const TGraphic&) = delete;
    ~TGraphic() override = default;

    // The class name shown by pixalto-tool info ("TPCXGraphic").
    virtual const char* ClassName() const = 0;
    // A new empty object of this graphic's own class.
    virtual std::unique_ptr<TGraphic> NewInstance() const = 0;

    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual void SetWidth(int value);
    virtual void SetHeight(int value);
    virtual bool Empty() const = 0;
    // True for vector pictures, which draw sharp into a rectangle of any size: the display draws them at
    // the size shown instead of scaling their pixels.
    virtual bool DrawsAtAnySize() const { return false; }
    // The graphic's palette, empty when it has none.
    virtual std::vector<TPaletteEntry> Palette() const { return {}; }
    virtual bool Transparent() const { return FTransparent; }
    virtual void SetTransparent(bool value);

    virtual void LoadFromStream(TStream& stream) = 0;
    virtual void SaveToStream(TStream& stream) = 0;
    // Opens the file for reading, denying writes to others, then LoadFromStream.
    virtual void LoadFromFile(const std::string& fileName);
    // Creates the file, then SaveToStream.
    virtual void SaveToFile(const std::string& fileName);

    // Copies source into this graphic. The default hands the work to source.AssignTo, which converts.
    virtual void Assign(const TGraphic& source);
    // Converts this graphic into dest; raises EConvertError when it cannot.
    virtual void AssignTo(TGraphic& dest) const;

    // Draws the graphic into rect of the canvas, stretched to fit. The default converts to a bitmap first.
    virtual void Draw(TCanvas& canvas, const TRect& rect) const;

    TNotifyEvent OnChange;
    TProgressEvent OnProgress;

protected:
    // Raises OnChange.
    virtual void Changed();
    void Progress(TProgressStage stage, uint8_t percentDone, bool redrawNow, const TRect& r, const std::string& msg);

    bool FTransparent = false;
};

// Raised when a graphic cannot be converted into another class.
[[noreturn]] void RaiseConvertError(const TGraphic& source, const TGraphic& dest);
