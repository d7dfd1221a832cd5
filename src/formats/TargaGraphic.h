// TTargaGraphic: Truevision Targa pictures (tga, win, vst, vda, icb), read and written.
#pragma once

#include "platform/graphics/Bitmap.h"

#include <string>

class TTargaGraphic : public TBitmap {
public:
    TTargaGraphic() = default;

    const char* ClassName() const override { return "TTargaGraphic"; }
    std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TTargaGraphic>(); }

    // Reads a Targa picture at the stream's position and leaves the stream after the bytes it used.
    void LoadFromStream(TStream& stream) override;
    // Writes the bitmap packed (image types 9 and 10).
    void SaveToStream(TStream& stream) override;
    // The writing routine itself; packed = false writes image types 1 and 2.
    void SaveTarga(TStream& stream, bool packed);
    // Writes any bitmap of 8, 15, 16, 24 or 32 bits as it stands, in blocks: no copy of the picture.
    static void WriteTarga(TStream& stream, const TBitmap& bitmap, bool packed, const std::string& imageID);

    void Assign(const TGraphic& source) override;

    // The image identification text, kept from the file and written back (at most 255 bytes).
    const std::string& ImageID() const { return FImageID; }
    void SetImageID(std::string value);

private:
    std::string FImageID;
};

// Packs one row of count pixels of pixelSize bytes into dest (room for 2 x row size bytes suffices)
// and returns the bytes written.
size_t PackTargaRow(const uint8_t* pixels, int count, int pixelSize, uint8_t* dest);
