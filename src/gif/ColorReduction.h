// Reduction of true-colour bitmaps to at most 256 colours: fixed palettes, colour lookups, the octree
// quantizer and the DIB helpers shared with the frame renderer.
#pragma once

#include "Dithering.h"

#include "platform/graphics/Bitmap.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

enum TColorReduction : uint8_t {
    ReduceNone,
    ReduceWindows20,
    ReduceWindows256,
    ReduceWindowsGray,
    ReduceMonochrome,
    ReduceGrayScale,
    ReduceNetscape,
    ReduceQuantize,
    ReduceQuantizeWindows,
    ReducePalette,
};

using TPaletteEntries = std::vector<TPaletteEntry>;

// Palette builders. The flags are 4 (no-collapse) for the grey palettes and 0 elsewhere.
TPaletteEntries NetscapePalette();     // 216-colour cube, entry 36r + 6g + b = (51r, 51g, 51b)
TPaletteEntries GrayScalePalette();    // 256 greys
TPaletteEntries WindowsGrayPalette();  // 0, 128, 192, 255
TPaletteEntries MonochromePalette2();  // 0 and 255
// The 20 static colours of the classic system palette: 0-9 the dark and pastel colours, 10-19 cream, the
// greys and the pure colours ending with white.
TPaletteEntries SystemPalette20();
// Our halftone palette for a 256-colour screen: the 20 system colours at both ends (0-9 and 246-255), the
// 216-colour cube in 10-225 and a ramp of 20 greys in 226-245.
TPaletteEntries HalftonePalette256();

// The nearest palette colour by |dr| + |dg| + |db|, answered from a 32768-cell table of 15-bit keys. A
// cell holds the answer for the first colour asked of it (or for the palette's own colour in it).
class TFastColorLookup : public TColorLookup {
public:
    explicit TFastColorLookup(const TPaletteEntries& palette);
    uint8_t MatchColour(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g, uint8_t& b) override
    {
        return Match(red, green, blue, r, g, b);
    }
    // The same without the virtual call, for the dithering loops that ask it for every pixel.
    uint8_t Match(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g, uint8_t& b)
    {
        const uint32_t e = Packed(red, green, blue);
        r = uint8_t(e);
        g = uint8_t(e >> 8);
        b = uint8_t(e >> 24);
        return uint8_t(e >> 16);
    }
    // The answer as red | green << 8 | index << 16 | blue << 24: one load for the whole entry, each
    // channel of it one step away.
    uint32_t Packed(int red, int green, int blue)
    {
        const uint32_t e = FInverse[size_t(CellOf(red, green, blue))];
        return e != FEmpty ? e : Fill(red, green, blue);
    }

    // The cells behind Packed, for loops that keep them at hand: a cell equal to EmptyCell() is
    // answered by Fill, which also keeps the answer in it.
    const uint32_t* Cells() const { return FInverse.data(); }
    uint32_t EmptyCell() const { return FEmpty; }
    static int CellOf(int red, int green, int blue) { return (red >> 3) | (green >> 3) << 5 | (blue >> 3) << 10; }
    // Finds the nearest entry of a colour whose cell is still empty and keeps it in the cell.
    uint32_t Fill(int red, int green, int blue);

private:

    TPaletteEntries FPalette;
    std::array<int16_t, 256> FRed{}, FGreen{}, FBlue{};
    std::vector<uint32_t> FInverse;
    // Marks an empty cell: entry 0 with the opposite of its colour, which no answer can be.
    uint32_t FEmpty = 0;
};

class TNetscapeColorLookup : public TColorLookup {
public:
    TNetscapeColorLookup() : TColorLookup(216) {}
    uint8_t MatchColour(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g, uint8_t& b) override;
};

class TGrayScaleLookup : public TColorLookup {
public:
    TGrayScaleLookup() : TColorLookup(256) {}
    uint8_t MatchColour(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g, uint8_t& b) override;
};

class TMonochromeLookup : public TColorLookup {
public:
    TMonochromeLookup() : TColorLookup(2) {}
    uint8_t MatchColour(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g, uint8_t& b) override;
};

// Base of the DIB helpers: a bitmap and a pixel format, with row access.
class TDIB {
public:
    TDIB(TBitmap& bitmap, TPixelFormat format) : FBitmap(bitmap), FPixelFormat(format) {}
    virtual ~TDIB() = default;
    virtual uint8_t* ScanLine(int row) = 0;
    TBitmap& Bitmap() const { return FBitmap; }
    TPixelFormat PixelFormat() const { return FPixelFormat; }

protected:
    TBitmap& FBitmap;
    TPixelFormat FPixelFormat;
};

// Converts the caller's bitmap to the format in place and reads its own rows.
class TDIBReader : public TDIB {
public:
    TDIBReader(TBitmap& bitmap, TPixelFormat format);
    uint8_t* ScanLine(int row) override { return FBitmap.ScanLine(row); }
};

// Builds an 8- or 24-bit picture in memory, rows top first, and hands it to the target bitmap in
// Finish() (or on destruction).
class TDIBWriter : public TDIB {
public:
    TDIBWriter(TBitmap& bitmap, const TPaletteEntries& palette, int height, int width, TPixelFormat format);
    ~TDIBWriter() override;
    uint8_t* ScanLine(int row) override;
    void Finish();

private:
    TPaletteEntries FPalette;
    int FWidth;
    int FHeight;
    int FRowSize = 0;
    std::vector<uint8_t> FPixels;
    bool FBuilt = false;
};

// The octree colour quantizer.
class TColorQuantizer {
public:
    TColorQuantizer(int maxColors, int colorBits);
    ~TColorQuantizer();
    TColorQuantizer(const TColorQuantizer&) = delete;
    TColorQuantizer& operator=(const TColorQuantizer&) = delete;

    // Feeds every pixel of a 24-bit picture, top row first.
    void ProcessImage(TDIB& reader, int width, int height);
    // Adds one pixel, then reduces the tree while it has too many leaves: feeding every pixel of a
    // picture in turn gives the tree ProcessImage gives.
    void AddColor(uint8_t red, uint8_t green, uint8_t blue)
    {
        AddToLeaf(red, green, blue);
        while (FLeafCount > FMaxColors)
            ReduceTree();
    }
    // The colours in tree order as (blue, green, red, 0) quads; gives how many.
    int GetColorTable(std::vector<std::array<uint8_t, 4>>& table) const;
    int LeafCount() const { return FLeafCount; }

private:
    struct TOctreeNode;
    TOctreeNode* NewNode(int level);
    void ReduceTree();
    // Adds the colour and gives the leaf that took it.
    TOctreeNode* AddToLeaf(uint8_t red, uint8_t green, uint8_t blue);
    // The leaf of the colour, made with its path where there is none yet; nothing is counted. Gives
    // the leaf's level too.
    TOctreeNode* Place(uint8_t red, uint8_t green, uint8_t blue, int& level);
    // The three steps of ProcessImage over the picture's rows: the tree grown in order, its final
    // leaves numbered, and each leaf's pixels counted.
    using TRows = std::vector<const uint8_t*>;
    void GrowTree(const TRows& rows, int width);
    std::vector<TOctreeNode*> NumberLeaves();
    void CountLeafPixels(const TRows& rows, int width, const std::vector<TOctreeNode*>& leaves);

    TOctreeNode* FTree = nullptr;
    int FLeafCount = 0;
    int FMaxColors;
    int FColorBits;
    TOctreeNode* FReducibleNodes[8] = {};
    TOctreeNode* FFree = nullptr;                     // freed nodes, reused before new ones are made
    std::vector<std::unique_ptr<TOctreeNode>> FPool; // owns every node
};

// The quantized palette: `colors` entries from the octree, or with system colours the 20 static colours at
// 0-9 and 246-255 around 236 octree colours. Entries the quantizer leaves unfilled are black.
TPaletteEntries OctreePalette(TDIB& reader, int colors, int colorBits, bool withSystemColors);

// A new 8-bit bitmap holding `bitmap` reduced by the mode and dither (a 24-bit copy for ReduceNone); the
// source is left converted to 24 bits. Modes or dithers outside their enumerations, and an empty caller
// palette, give an empty bitmap.
std::unique_ptr<TBitmap> ReduceToPalette(TBitmap& bitmap, TColorReduction mode, TDitherMode dither,
                                         const TPaletteEntries* palette, int bits);

// A reduction of a picture into palette indices, row by row: Start finds the palette (the octree
// pass for the quantizing modes), then Row dithers the rows in order, top first.
class TIndexReduction {
public:
    TIndexReduction() = default;
    TIndexReduction(const TIndexReduction&) = delete;
    TIndexReduction& operator=(const TIndexReduction&) = delete;
    // False where ReduceToPalette gives an empty bitmap. The bitmap is converted to 24 bits in place
    // and must outlive the reduction; an empty one raises "Invalid image dimensions".
    bool Start(TBitmap& bitmap, TColorReduction mode, TDitherMode dither, const TPaletteEntries* palette, int bits);
    // The colour table: 256 entries, the unused ones black.
    const TPaletteEntries& Table() const { return FTable; }
    // Dithers picture row y, the next one, into width indices.
    void Row(int y, uint8_t* indices);
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }

private:
    const TBitmap* FBitmap = nullptr;
    int FWidth = 0;
    int FHeight = 0;
    TPaletteEntries FTable;
    std::unique_ptr<TColorLookup> FLookup;
    std::unique_ptr<TDitherEngine> FEngine;
};

// The rows of a started reduction for a reader that takes them in order, made ahead on a thread of
// its own in bands of rows when the picture is large: the reader's work (the LZW encoder) and the
// dithering run side by side, and the picture's indices are never held whole. An error of the
// reduction reaches the reader at the row it was met; destruction stops the thread.
class TReducedRows {
public:
    explicit TReducedRows(TIndexReduction& reduction);
    ~TReducedRows();
    TReducedRows(const TReducedRows&) = delete;
    TReducedRows& operator=(const TReducedRows&) = delete;
    // The indices of row y, valid until a row of a later band is asked for. Rows are asked for in
    // order; going back raises.
    const uint8_t* Row(int y);

private:
    void Produce();

    TIndexReduction& FReduction;
    const int FWidth;
    const int FHeight;
    int FBandRows = 1;
    int FSlots = 1;
    std::vector<uint8_t> FRing; // FSlots bands of FBandRows rows
    int FNext = 0;              // the next row the reader may ask for
    int FReady = 0;             // rows made; only the thread raises it
    int FReadyCopy = 0;         // what the reader last saw of FReady
    int FReleased = 0;          // rows the reader is done with
    bool FStop = false;
    std::exception_ptr FError;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::thread FThread;
};

// Where reduced rows go: the row of indices for picture row y.
using TIndexRows = std::function<uint8_t*(int y)>;
// The same reduction into rows of the caller's: start is given the 256-entry colour table (unused entries
// black) once the palette is known and gives the rows. False, without calling start, where
// ReduceToPalette gives an empty bitmap; ReduceNone is not a reduction into indices.
bool ReduceToIndices(TBitmap& bitmap, TColorReduction mode, TDitherMode dither, const TPaletteEntries* palette,
                     int bits, const std::function<TIndexRows(const TPaletteEntries& table)>& start);
