// TCUTGraphic: Dr. Halo CUT pictures (cut), coloured by the .pal file beside them when there is one.
#pragma once

#include "Decoders.h"

#include "platform/graphics/Bitmap.h"

#include <string>

class TCUTGraphic : public TBitmap {
public:
    const char* ClassName() const override { return "TCUTGraphic"; }
    std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TCUTGraphic>(); }

    // Remembers the palette file (the name with the extension ".pal") and reads the picture.
    void LoadFromFile(const std::string& fileName) override;
    void LoadFromStream(TStream& stream) override;

    // The palette file name for a picture file name.
    static std::string PaletteFileName(const std::string& fileName);

private:
    std::string FPaletteFile;
};
