// Dither engines: each pixel's colour is corrected by the error its visited neighbours left, matched to a
// palette entry by a colour lookup, and the new error is spread to pixels not yet visited. Rows are visited
// in serpentine order: left to right, then right to left, and so on.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

enum TDitherMode : uint8_t {
    DitherNearest,
    DitherFloydSteinberg,
    DitherStucki,
    DitherSierra,
    DitherJaJuNi,
    DitherSteveArche,
    DitherBurkes,
};

class TFastColorLookup;

// Maps a colour to a palette index and gives back the colour of that entry.
class TColorLookup {
public:
    explicit TColorLookup(int colors) : FColors(colors) {}
    virtual ~TColorLookup() = default;
    // How many colours the lookup can return.
    int Colors() const { return FColors; }
    // The index for (red, green, blue); r, g, b receive the entry's colour.
    virtual uint8_t MatchColour(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g, uint8_t& b) = 0;

protected:
    int FColors;
};

// The nearest-colour engine, and the base of the error-diffusing ones.
class TDitherEngine {
public:
    TDitherEngine(int width, TColorLookup& lookup);
    virtual ~TDitherEngine() = default;

    // Corrects the colour, asks the lookup, spreads the error and moves to the next column in the current
    // direction. Gives the palette index; r, g, b receive the entry's colour.
    virtual uint8_t DitherPixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g, uint8_t& b);
    // Ends a row: the direction reverses and the column goes to the row's new starting end.
    virtual void EndRow();
    // Dithers a whole row of B, G, R pixels into indices, in the row's direction, and ends it.
    virtual void DitherRow(const uint8_t* bgr, uint8_t* indices);

    int Direction() const { return FDirection; }
    int Column() const { return FColumn; }
    int Width() const { return FWidth; }

protected:
    void NextRow();

    TColorLookup& FLookup;
    int FWidth;
    int FDirection = 1;
    int FColumn = 0;
};

// Error rows of the kernel engines: per channel and kept row one array with guard cells on both sides.
struct TErrorRows {
    struct TWeight {
        int Row;
        int Offset; // in the current direction: +1 is the next pixel to visit
        int Weight;
    };

    TErrorRows(int width, int rows, int guard, int divisor, int rounding, std::vector<TWeight> weights);

    // Corrects one channel of the pixel at column x.
    int Correct(int channel, int x, int value) const;
    // Adds error e of one channel times the weights around column x.
    void Spread(int channel, int x, int direction, int e);
    // Clears row 0 and rotates the rows up by one.
    void Rotate();

    int Guard;
    int Divisor;
    int Rounding;
    std::vector<TWeight> Weights;
    // Rows[channel][row]: width + 2 * guard cells.
    std::vector<std::vector<int32_t>> Rows[3];
};

// The engines that spread their error over a kernel of weights kept in error rows.
class TKernelDitherer : public TDitherEngine {
public:
    uint8_t DitherPixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g, uint8_t& b) override;
    void EndRow() override;

protected:
    TKernelDitherer(int width, TColorLookup& lookup, int rows, int guard, int divisor, int rounding,
                    std::vector<TErrorRows::TWeight> weights);

    TErrorRows FErrors;
};

// The base of the 5 x 3 kernels (Stucki, Sierra, Jarvis-Judice-Ninke).
class T5by3Ditherer : public TKernelDitherer {
protected:
    T5by3Ditherer(int width, TColorLookup& lookup, int divisor, std::vector<TErrorRows::TWeight> weights);
};

class TStuckiDitherer : public T5by3Ditherer {
public:
    TStuckiDitherer(int width, TColorLookup& lookup);
};

class TSierraDitherer : public T5by3Ditherer {
public:
    TSierraDitherer(int width, TColorLookup& lookup);
};

class TJaJuNiDitherer : public T5by3Ditherer {
public:
    TJaJuNiDitherer(int width, TColorLookup& lookup);
};

class TSteveArcheDitherer : public TKernelDitherer {
public:
    TSteveArcheDitherer(int width, TColorLookup& lookup);
};

class TBurkesDitherer : public TKernelDitherer {
public:
    TBurkesDitherer(int width, TColorLookup& lookup);
};

class TFloydSteinbergDitherer : public TDitherEngine {
public:
    TFloydSteinbergDitherer(int width, TColorLookup& lookup);
    uint8_t DitherPixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g, uint8_t& b) override;
    void EndRow() override;
    void DitherRow(const uint8_t* bgr, uint8_t* indices) override;

private:
    void StartRow();
    template <class TLookup>
    void Row(TLookup& lookup, const uint8_t* bgr, uint8_t* indices);
    template <int Direction>
    void FastRow(TFastColorLookup& lookup, const uint8_t* bgr, uint8_t* indices);
    // The passes of a fast row over columns lo..lo + n - 1.
    template <int Direction>
    void MatchRow(TFastColorLookup& lookup, const uint8_t* bgr, uint8_t* indices, int lo, int n);
    template <int Direction>
    void SpreadRow(int lo, int n);
    template <int Direction>
    void SpreadRowSse41(int lo, int n);

    std::vector<int16_t> FErrors; // width + 2 positions of red, green, blue and a spare cell
    // The errors of a stretch of the row being dithered, by column, laid out as FErrors.
    std::vector<int16_t> FRowErrors;
    int FPosition = 0;
    int32_t FCarry[3] = {0, 0, 0};
    int32_t FBelowSum[3] = {0, 0, 0};
    int32_t FTrailSum[3] = {0, 0, 0};
};

// The engine of a dither mode, or nullptr for a mode outside the enumeration.
std::unique_ptr<TDitherEngine> CreateDitherEngine(TDitherMode mode, int width, TColorLookup& lookup);
