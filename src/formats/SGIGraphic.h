// TSGIGraphic: Silicon Graphics image files (sgi, rgb, rgba, bw), run-length or verbatim, 8 or 16 bits.
#pragma once

#include "Decoders.h"

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/ByteReader.h"
#include "platform/graphics/LoadedBytes.h"

#include <cstdint>
#include <vector>

class TSGIGraphic : public TBitmap {
public:
    const char* ClassName() const override { return "TSGIGraphic"; }
    std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TSGIGraphic>(); }

    void LoadFromStream(TStream& stream) override;

private:
    // Reads the header into the F fields and the number of channels; returns the bitmap's format.
    TPixelFormat ParseHeader(TByteReader<Exception>& reader, int& channels);
    // The run-length row start and length tables, which follow the header.
    void ReadRowTables(TByteReader<Exception>& reader, int channels);
    // Refuses a verbatim file too short for the channels that are read.
    void CheckVerbatimSize(TPixelFormat format) const;
    // Stored row y (bottom first) into the scan line out.
    void ConvertRow(int y, TPixelFormat format, uint8_t* out);

    // Unpacks row y of channel c into FChannelRows[slot]; data missing from the file leaves zeros.
    // Returns the row's bytes (which may point straight into the file data).
    const uint8_t* ReadChannelRow(int y, int c, int slot);

    TLoadedBytes FData; // the whole file, offsets relative to its start
    bool FRunLength = false;
    int FBytesPerChannel = 1;
    int FImageWidth = 0;
    int FImageHeight = 0;
    std::vector<uint32_t> FRowStart;
    std::vector<uint32_t> FRowLength;
    TSGIRLE FDecoder;
    std::vector<uint8_t> FChannelRows; // four rows of width bytes
};
