// Feeds the metafile reader, then plays every record onto a surface that paints nothing, so that the
// whole interpreter (map modes, objects, paths, text, bitmaps, EMF+) sees the input without a display.
#include "formats/Metafile.h"
#include "formats/MetafileDevice.h"
#include "platform/graphics/Exceptions.h"

#include <cstdint>
#include <vector>

namespace {

// Acts as a checking surface: rather than paint, it tests what the player hands over and traps on
// a broken rule, which ends the run as a crash the fuzzer records.
class TNullDevice : public TMetafileDevice {
public:
    void FillPath(const TMfPath& path, const TMfBrush&, bool, int) override { Touch(path); }
    void StrokePath(const TMfPath& path, const TMfPen&, int) override { Touch(path); }
    void DrawText(const TMfText& text) override { FSum += double(text.Text.size()); }
    void DrawImage(const TBitmap& image, const double*, const TMfPoint*, int, uint8_t, int) override
    {
        if (image.Empty())
            __builtin_trap();
    }
    void PatternBlt(const TMfPath& path, const TMfBrush&, int) override { Touch(path); }
    void Clip(const TMfPath* path, TMfClipMode) override
    {
        // A null path is accepted and has no points to count.
        if (path)
            Touch(*path);
    }
    void OffsetClip(double, double) override {}
    void PushState() override { ++FDepth; }
    void PopState() override
    {
        // A pop without its push takes the depth from 0 to -1 and traps at once.
        if (--FDepth < 0)
            __builtin_trap();
    }
    int Depth() const { return FDepth; }

private:
    void Touch(const TMfPath& path)
    {
        size_t needed = 0;
        // Two one-point ops, a cubic and a close need 1 + 1 + 3 + 0 = 5 points; surplus points
        // trap as missing ones do.
        for (uint8_t op : path.Ops)
            needed += op == TMfPath::OpCubic ? 3 : op == TMfPath::OpClose ? 0 : 1;
        if (needed != path.Points.size())
            __builtin_trap();
    }
    double FSum = 0;
    int FDepth = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TMetafile metafile;
    try {
        TMemoryStream stream(std::vector<uint8_t>(data, data + size));
        metafile.LoadFromStream(stream);
    } catch (const Exception&) {
        return 0;
    }
    if (metafile.Width() <= 0 || metafile.Height() <= 0)
        __builtin_trap();
    TNullDevice device;
    // Outside the try block: input may be refused while loading, but an exception escaping
    // playback fails the run.
    metafile.Play(device, 0, 0, 320, 240);
    // Catches pushes left open at the end, which PopState cannot see.
    if (device.Depth() != 0)
        __builtin_trap();
    return 0;
}
