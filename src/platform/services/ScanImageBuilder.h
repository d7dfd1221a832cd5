// TScanImageBuilder: turns the frames a scanner sends into one bitmap, 24-bit for colour and 8-bit grey
// otherwise. Line-art (1 bit) is widened, 16-bit samples are narrowed to their high byte, and the three
// frames of a three-pass scanner are combined. A device may send more or fewer lines than it announced:
// the picture has the complete lines it sent.
#pragma once

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

PIXALTO_EXCEPTION(EScanError, Exception);

enum class TScanFrameFormat { Gray, RGB, Red, Green, Blue };

// What a device announces for a frame once its transfer has started.
struct TScanParameters {
    TScanFrameFormat Format = TScanFrameFormat::Gray;
    bool LastFrame = true;
    int BytesPerLine = 0;
    int PixelsPerLine = 0;
    int Lines = -1; // -1: not known before the end of the frame (a hand scanner)
    int Depth = 8;  // bits per sample: 1, 8 or 16
};

class TScanImageBuilder {
public:
    // Checks the frame's announced sizes (against each other, against the frames before and against the
    // pixel budget) before any buffer is made; raises EScanError or EOutOfMemory.
    void BeginFrame(const TScanParameters& parameters);
    // The frame's data, in pieces of any length.
    void Add(const uint8_t* data, size_t length);
    void EndFrame();
    // The picture of the frames ended so far; raises EScanError when they hold no line.
    std::unique_ptr<TBitmap> TakeBitmap();

    // Bytes the frames announced so far will carry in all (0 while unknown), and those received.
    int64_t ExpectedBytes() const { return FExpected; }
    int64_t ReceivedBytes() const { return FReceived; }

private:
    void StoreLine(const uint8_t* line);
    void GrowTo(int64_t lines);

    TScanParameters FFrame;
    bool FInFrame = false;
    bool FColour = false;
    int FWidth = 0;
    int FChannels = 0;      // bytes per stored pixel: 1 (grey) or 3 (colour)
    int FChannel = 0;       // for a single-colour frame: which byte of the pixel it fills
    int64_t FLine = 0;      // line of the current frame being filled
    int64_t FHeight = 0;    // lines stored
    std::vector<uint8_t> FRows; // FWidth * FChannels bytes per line, in RGB order
    std::vector<uint8_t> FPending;
    size_t FPendingLength = 0;
    int64_t FExpected = 0;
    int64_t FReceived = 0;
};
