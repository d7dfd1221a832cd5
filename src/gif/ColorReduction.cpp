/*
 * Reduces a 24-bit picture to 8-bit palette indices and supplies the palettes, colour lookups and
 * octree quantizer this needs. TIndexReduction::Start converts the bitmap, picks or computes the
 * colours, pairs them with a lookup that yields the same indices, creates the dither engine and
 * fills a 256-entry table; after that each Row call dithers one scan line. ReduceToIndices and
 * ReduceToPalette run the rows on the calling thread, while TReducedRows lets a thread work ahead
 * of its reader through a ring of row bands. The quantizer first grows its tree, then counts
 * pixels against the finished leaves, so those two steps cannot be swapped.
 */
#include "ColorReduction.h"

#include "GIFException.h"

#include "platform/graphics/BgrSplit.h"
#include "platform/graphics/CpuLevel.h"
#include "platform/graphics/PixelBudget.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// ---- palettes

namespace {

TPaletteEntry Entry(int r, int g, int b, int flags = 0)
{
    return TPaletteEntry{uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(flags)};
}

// Goes into the flags byte of the grey palettes. Colour matching ignores it: PackEntry has no room
// for flags, and Start copies just red, green and blue into its table.
constexpr int kNoCollapse = 4;

} // namespace

// The nesting order fixes the index of a colour at 36 * r + 6 * g + b, which TNetscapeColorLookup
// computes without looking at this table. Steps 1, 2, 3 give entry 51, the colour (51, 102, 153).
TPaletteEntries NetscapePalette()
{
    TPaletteEntries p;
    p.reserve(216);
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                p.push_back(Entry(51 * r, 51 * g, 51 * b));
    return p;
}

// Entry i is the grey of level i, so TGrayScaleLookup can return a brightness directly as an
// index.
TPaletteEntries GrayScalePalette()
{
    TPaletteEntries p;
    p.reserve(256);
    for (int i = 0; i < 256; ++i)
        p.push_back(Entry(i, i, i, kNoCollapse));
    return p;
}

TPaletteEntries WindowsGrayPalette()
{
    return {Entry(0, 0, 0, kNoCollapse), Entry(128, 128, 128, kNoCollapse), Entry(192, 192, 192, kNoCollapse),
            Entry(255, 255, 255, kNoCollapse)};
}

// Black must stay at 0 and white at 1, the two indices TMonochromeLookup returns.
TPaletteEntries MonochromePalette2()
{
    return {Entry(0, 0, 0, kNoCollapse), Entry(255, 255, 255, kNoCollapse)};
}

// The order matters beyond this list: HalftonePalette256 and OctreePalette put the first ten at
// the bottom of a 256-entry palette and the last ten at the top.
TPaletteEntries SystemPalette20()
{
    return {
        Entry(0, 0, 0),       Entry(128, 0, 0),     Entry(0, 128, 0),     Entry(128, 128, 0),   Entry(0, 0, 128),
        Entry(128, 0, 128),   Entry(0, 128, 128),   Entry(192, 192, 192), Entry(192, 220, 192), Entry(166, 202, 240),
        Entry(255, 251, 240), Entry(160, 160, 164), Entry(128, 128, 128), Entry(255, 0, 0),     Entry(0, 255, 0),
        Entry(255, 255, 0),   Entry(0, 0, 255),     Entry(255, 0, 255),   Entry(0, 255, 255),   Entry(255, 255, 255),
    };
}

// Ten system colours, the 216 cube colours, twenty greys and the other ten system colours make
// exactly 256 entries. The greys run from 12 (255 / 21) to 242 (5100 / 21), so they repeat neither
// black nor white.
TPaletteEntries HalftonePalette256()
{
    const TPaletteEntries system = SystemPalette20();
    TPaletteEntries p(system.begin(), system.begin() + 10);
    const TPaletteEntries cube = NetscapePalette();
    p.insert(p.end(), cube.begin(), cube.end());
    for (int i = 1; i <= 20; ++i) {
        const int v = i * 255 / 21;
        p.push_back(Entry(v, v, v));
    }
    p.insert(p.end(), system.begin() + 10, system.end());
    return p;
}

// ---- lookups

namespace {

// Which of a node's eight children at `level` the colour goes down to: one bit of each channel.
inline int OctreeChild(int red, int green, int blue, int level)
{
    // Level 0 tests the top bit of each channel, level 7 the lowest. For the colour (200, 100,
    // 50), level 0 finds bits 1, 0, 0 and gives child 4; level 1 finds 1, 1, 0 and gives child 6.
    const int m = 128 >> level;
    const int s = 7 - level;
    return (((red & m) >> s) << 2) | (((green & m) >> s) << 1) | ((blue & m) >> s);
}

// Keeps the top five bits of each channel, red lowest and blue highest, so keys run from 0 to
// 32767 and one key covers 8 * 8 * 8 = 512 colours. The colour (255, 0, 8) has key 31 + 0 + 1024 =
// 1055.
inline int Key15(int r, int g, int b)
{
    return (r >> 3) + 32 * (g >> 3) + 1024 * (b >> 3);
}

} // namespace

namespace {

// The index sits in the third byte, between green and blue; the mask used for FEmpty relies on
// that place. An index must be below 256 or it would run into blue.
uint32_t PackEntry(const TPaletteEntry& e, size_t index)
{
    return uint32_t(e.peRed) | uint32_t(e.peGreen) << 8 | uint32_t(index) << 16 | uint32_t(e.peBlue) << 24;
}

} // namespace

TFastColorLookup::TFastColorLookup(const TPaletteEntries& palette)
    : TColorLookup(static_cast<int>(std::min<size_t>(palette.size(), 256))),
      FPalette(palette.begin(), palette.begin() + std::min<ptrdiff_t>(static_cast<ptrdiff_t>(palette.size()), 256))
{
    // The mark of an unfilled cell is the complement of entry 0's colour with index 0. No packed
    // entry can equal it: index 0 belongs to entry 0 alone, whose colour differs from its own
    // complement, and the other entries have a nonzero index byte. With black first the mark is
    // 0xFF00FFFF.
    FEmpty = FPalette.empty() ? 0 : ~PackEntry(FPalette[0], 0) & 0xFF00FFFF;
    // Unused places get 1000 in each channel, which puts them at least 3 * 745 = 2235 away from
    // any colour. Real entries are at most 765 away, so Fill can scan all 256 places without
    // checking the palette's size.
    FRed.fill(1000);
    FGreen.fill(1000);
    FBlue.fill(1000);
    for (size_t i = 0; i < FPalette.size(); ++i) {
        FRed[i] = FPalette[i].peRed;
        FGreen[i] = FPalette[i].peGreen;
        FBlue[i] = FPalette[i].peBlue;
    }
    FInverse.assign(32768, FEmpty);
    for (size_t i = 0; i < FPalette.size(); ++i) {
        uint32_t& cell = FInverse[size_t(Key15(FPalette[i].peRed, FPalette[i].peGreen, FPalette[i].peBlue))];
        // When several entries fall into one cell the lowest index keeps it. In the halftone
        // palette black stands at 0 and again at 10, and the cell holds 0.
        if (cell == FEmpty)
            cell = PackEntry(FPalette[i], i);
    }
}

// Finds the entry with the smallest sum of absolute channel differences and stores it under the
// colour's 15-bit key. The stored entry then stands for the whole cell, although it was worked out
// from this one colour. Equal distances go to the lowest index in both the vector and the plain
// loop.
uint32_t TFastColorLookup::Fill(int red, int green, int blue)
{
    if (FPalette.empty())
        return 0;
    // Up to 32768 cells are filled per picture: the distances to all 256 places are worked out eight
    // at a time in short integers (unused places lie far away), then the first nearest entry is taken.
    size_t best = 0;
#if defined(__SSE2__)
    const __m128i r = _mm_set1_epi16(int16_t(red)), g = _mm_set1_epi16(int16_t(green)),
                  b = _mm_set1_epi16(int16_t(blue));
    // SSE2 has no absolute value for short integers, so the larger of v and -v is taken.
    // Differences lie between -255 and 1000 and three of them sum to at most 3000, far from
    // overflow.
    auto absolute = [](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); };
    __m128i distance[32];
    __m128i nearest = _mm_set1_epi16(0x7FFF);
    for (size_t i = 0; i < 32; ++i) {
        const __m128i dr = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(FRed.data() + 8 * i)), r);
        const __m128i dg = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(FGreen.data() + 8 * i)), g);
        const __m128i db = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(FBlue.data() + 8 * i)), b);
        distance[i] = _mm_add_epi16(_mm_add_epi16(absolute(dr), absolute(dg)), absolute(db));
        nearest = _mm_min_epi16(nearest, distance[i]);
    }
    // Folds the eight lane minima into one: the halves are swapped and compared, then neighbouring
    // pairs, then neighbouring lanes. Afterwards every lane holds the overall minimum, as the
    // equality test below needs.
    nearest = _mm_min_epi16(nearest, _mm_shuffle_epi32(nearest, 0x4E));
    nearest = _mm_min_epi16(nearest, _mm_shuffle_epi32(nearest, 0xB1));
    nearest = _mm_min_epi16(nearest, _mm_shufflelo_epi16(_mm_shufflehi_epi16(nearest, 0xB1), 0xB1));
    for (size_t i = 0; i < 32; ++i) {
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(distance[i], nearest));
        if (mask != 0) {
            // The byte mask has two bits for each 16-bit lane, hence the division by 2. A mask of
            // 0xC0 has its lowest bit at 6, which is lane 3 of block i.
            best = 8 * i + size_t(__builtin_ctz(unsigned(mask))) / 2;
            break;
        }
    }
#else
    // Any start value above 765, the largest possible distance, makes the first entry win the
    // first comparison.
    int bestDistance = 196608;
    for (size_t i = 0; i < FPalette.size(); ++i) {
        const int d = std::abs(FRed[i] - red) + std::abs(FGreen[i] - green) + std::abs(FBlue[i] - blue);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
#endif
    const uint32_t e = PackEntry(FPalette[best], best);
    FInverse[size_t(Key15(red, green, blue))] = e;
    return e;
}

uint8_t TNetscapeColorLookup::MatchColour(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g,
                                          uint8_t& b)
{
    // A channel moves up to the next multiple of 51 only from three below it: 47 gives step 0, 48
    // gives step 1, and 255 gives 258 / 51 = 5, so the steps stay within 0 to 5. The colour (255,
    // 48, 100) becomes (255, 51, 102) with index 180 + 6 + 2 = 188.
    const int kr = (red + 3) / 51, kg = (green + 3) / 51, kb = (blue + 3) / 51;
    r = uint8_t(51 * kr);
    g = uint8_t(51 * kg);
    b = uint8_t(51 * kb);
    return uint8_t(36 * kr + 6 * kg + kb);
}

uint8_t TGrayScaleLookup::MatchColour(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g, uint8_t& b)
{
    // The weights add up to 256, so the shift by 8 brings the sum back to 0 to 255 and a grey
    // input keeps its level.
    const int y = (29 * blue + 150 * green + 77 * red) >> 8;
    r = g = b = uint8_t(y);
    return uint8_t(y);
}

uint8_t TMonochromeLookup::MatchColour(uint8_t red, uint8_t green, uint8_t blue, uint8_t& r, uint8_t& g, uint8_t& b)
{
    const int s = 29 * blue + 150 * green + 77 * red;
    // 32512 is 127 * 256: grey 127 reaches it exactly and turns black, grey 128 gives 32768 and
    // turns white.
    if (s > 32512) {
        r = g = b = 255;
        return 1;
    }
    r = g = b = 0;
    return 0;
}

// ---- DIB helpers

TDIBReader::TDIBReader(TBitmap& bitmap, TPixelFormat format) : TDIB(bitmap, format)
{
    // This acts on the caller's own bitmap, not on a copy, so the change of format outlives the
    // reader.
    bitmap.SetPixelFormat(format);
}

// Checks its arguments but allocates nothing; the pixels come with the first ScanLine call, and
// the bitmap is not touched before Finish.
TDIBWriter::TDIBWriter(TBitmap& bitmap, const TPaletteEntries& palette, int height, int width, TPixelFormat format)
    : TDIB(bitmap, format), FPalette(palette), FWidth(width), FHeight(height)
{
    if (format != pf8bit && format != pf24bit)
        throw GIFException("Unsupported PixelFormat");
    if (width <= 0 || height <= 0)
        throw GIFException("Invalid image dimensions");
}

// An exception leaving a destructor would end the program, so it is swallowed here. Callers who
// need to learn of a failure must call Finish themselves; once that succeeds it has emptied
// FPixels and the call here does nothing.
TDIBWriter::~TDIBWriter()
{
    try {
        Finish();
    } catch (...) {
        // Finish() has already been called on the normal path; here only a failure path remains.
    }
}

// Gives a pointer into the writer's own zeroed buffer, allocated on the first call. The size is
// checked against the pixel budget before anything is multiplied out or allocated. FBuilt stays
// true after Finish, so a later call finds the buffer empty and throws instead of building a
// second one.
uint8_t* TDIBWriter::ScanLine(int row)
{
    if (!FBuilt) {
        const int bits = FPixelFormat == pf8bit ? 8 : 24;
        if (!FitsPixelBudget(FWidth, FHeight, bits))
            throw EOutOfMemory("Failed to allocate memory for GIF DIB");
        FRowSize = static_cast<int>(PaddedRowBytes(FWidth, bits));
        try {
            FPixels.assign(size_t(FRowSize) * size_t(FHeight), 0);
        } catch (const std::bad_alloc&) {
            throw EOutOfMemory("Failed to allocate memory for GIF DIB");
        }
        FBuilt = true;
    }
    if (FPixels.empty())
        throw GIFException("Image has no DIB");
    if (row < 0 || row >= FHeight)
        throw EInvalidGraphicOperation("Indice ligne hors limites");
    return FPixels.data() + size_t(row) * size_t(FRowSize);
}

// Hands the buffered pixels to the bitmap. If no line was ever asked for, or the work is already
// done, the bitmap stays as it is. Format, palette and size are set before the first ScanLine
// call, since the rows must exist in their final layout to be copied into.
void TDIBWriter::Finish()
{
    if (FPixels.empty())
        return;
    // The colour table of an 8-bit picture always has 256 entries, the unused ones black.
    FBitmap.SetHandle(0);
    FBitmap.SetPixelFormat(FPixelFormat);
    if (FPixelFormat == pf8bit) {
        TPaletteEntries table(256);
        for (size_t i = 0; i < FPalette.size() && i < 256; ++i)
            table[i] = PaletteEntry(FPalette[i].peRed, FPalette[i].peGreen, FPalette[i].peBlue);
        FBitmap.SetPalette(std::move(table));
    }
    FBitmap.SetSize(FWidth, FHeight);
    // Counts pixel bytes without the padding, because FRowSize is the stride of this buffer and
    // the target rows are addressed through their own ScanLine. Five 24-bit pixels copy 15 bytes.
    const size_t used = size_t(FPixelFormat == pf8bit ? FWidth : FWidth * 3);
    for (int y = 0; y < FHeight; ++y)
        std::memcpy(FBitmap.ScanLine(y), FPixels.data() + size_t(y) * size_t(FRowSize), used);
    // The empty buffer is also the sign that Finish has run.
    FPixels.clear();
    FPixels.shrink_to_fit();
    FBitmap.Modified();
}

// ---- octree quantizer

struct TColorQuantizer::TOctreeNode {
    bool Leaf = false;
    // The count and sums are 64 bits wide, as a leaf may gather the channel values of a whole
    // picture.
    uint64_t PixelCount = 0;
    uint64_t RedSum = 0;
    uint64_t GreenSum = 0;
    uint64_t BlueSum = 0;
    TOctreeNode* Next = nullptr; // next reducible node of the same level, or next free node
    TOctreeNode* Child[8] = {};
    int Id = 0; // a final leaf's number while the pixels are counted
};

TColorQuantizer::TColorQuantizer(int maxColors, int colorBits) : FMaxColors(maxColors), FColorBits(colorBits) {}

TColorQuantizer::~TColorQuantizer() = default;

// Takes a node from the free list before allocating, and wipes it, since a merged child still
// carries its old sums. FPool owns every node; the tree, the reducible lists and the free list
// merely point to them.
TColorQuantizer::TOctreeNode* TColorQuantizer::NewNode(int level)
{
    TOctreeNode* node = nullptr;
    if (FFree) {
        node = FFree;
        FFree = node->Next;
        *node = TOctreeNode{};
    } else {
        FPool.push_back(std::make_unique<TOctreeNode>());
        node = FPool.back().get();
    }
    // A node at depth FColorBits is born a leaf. Any other goes to the head of its level's list,
    // so ReduceTree meets the newest node of a level first.
    if (level == FColorBits) {
        node->Leaf = true;
        ++FLeafCount;
    } else {
        node->Next = FReducibleNodes[level];
        FReducibleNodes[level] = node;
    }
    return node;
}

// Walks down from the root, creating the missing nodes, and counts the pixel at once in the leaf
// it reaches. It does not reduce the tree, so the leaf count may go past FMaxColors here.
TColorQuantizer::TOctreeNode* TColorQuantizer::AddToLeaf(uint8_t red, uint8_t green, uint8_t blue)
{
    TOctreeNode** slot = &FTree;
    for (int level = 0;; ++level) {
        if (!*slot)
            *slot = NewNode(level);
        TOctreeNode* node = *slot;
        if (node->Leaf) {
            ++node->PixelCount;
            node->RedSum += red;
            node->GreenSum += green;
            node->BlueSum += blue;
            return node;
        }
        slot = &node->Child[OctreeChild(red, green, blue, level)];
    }
}

// Turns one inner node of the deepest occupied level into a leaf that takes over its children's
// counts and sums. At that level all children are leaves, because an inner child would stand in a
// deeper list.
void TColorQuantizer::ReduceTree()
{
    int level = 7;
    while (level > 0 && !FReducibleNodes[level])
        --level;
    TOctreeNode* node = FReducibleNodes[level];
    if (!node)
        return;
    FReducibleNodes[level] = node->Next;
    node->Next = nullptr;
    int children = 0;
    for (TOctreeNode*& child : node->Child) {
        if (!child)
            continue;
        node->PixelCount += child->PixelCount;
        node->RedSum += child->RedSum;
        node->GreenSum += child->GreenSum;
        node->BlueSum += child->BlueSum;
        // The child is recycled after its sums have been added. Its Next field now links the free
        // list, which works because leaves stand in no reducible list.
        child->Next = FFree;
        FFree = child;
        child = nullptr;
        ++children;
    }
    node->Leaf = true;
    // The children vanish and one leaf appears: three children lower the count by 2. A single
    // child leaves it unchanged, so callers repeat the reduction until the count fits.
    FLeafCount -= children - 1;
}

namespace {

// Large pictures are cut into bands of rows run side by side.
constexpr int64_t kPixelsPerBand = 1 << 18;

// Calls band(index, first row, end row) so that the bands cover each row once. It returns after
// all bands are done and then rethrows the error of the lowest-numbered band that failed.
template <class F>
void ForRowBands(int width, int height, F&& band)
{
    const int64_t pixels = int64_t(width) * height;
    const int64_t threads = std::max(1u, std::thread::hardware_concurrency());
    // At most 8 bands, and none for less than about 262144 pixels: 1000 by 700 gives 700000 /
    // 262144 = 2 bands. CountLeafPixels sizes its per-band results by this limit of 8.
    const int bands = int(std::min<int64_t>({threads, 8, pixels / kPixelsPerBand, height}));
    if (bands <= 1) {
        band(0, 0, height);
        return;
    }
    std::vector<std::thread> workers;
    workers.reserve(size_t(bands - 1));
    std::vector<std::exception_ptr> errors(static_cast<size_t>(bands));
    auto run = [&](int i) {
        try {
            // Each band ends where the next begins, with the rounding spread out: 10 rows in 3
            // bands are cut as 0-3, 3-6 and 6-10. The 64-bit product cannot overflow.
            band(i, int(int64_t(height) * i / bands), int(int64_t(height) * (i + 1) / bands));
        } catch (...) {
            // An exception that left a thread's function would end the program, so it is kept for
            // the caller.
            errors[size_t(i)] = std::current_exception();
        }
    };
    for (int i = 1; i < bands; ++i) {
        try {
            workers.emplace_back(run, i);
        } catch (const std::system_error&) {
            run(i); // no thread to spare: this one does the band
        }
    }
    // The calling thread does band 0 itself, which is why only bands - 1 workers are started.
    run(0);
    // Joining must come before any rethrow: the workers use local variables of this function, and
    // destroying a joinable thread ends the program.
    for (std::thread& w : workers)
        w.join();
    for (const std::exception_ptr& e : errors)
        if (e)
            std::rethrow_exception(e);
}

// A multiplicative hash whose top 12 bits pick one of the 4096 slots of the table in GrowTree.
inline uint32_t RecentSlot(uint32_t colour)
{
    return ((colour * 0x9E3779B1u) >> 20) & 4095;
}

} // namespace

// The same walk as AddToLeaf without counting anything. It also reports the depth of the leaf,
// from which GrowTree decides whether a whole 15-bit cell is settled.
TColorQuantizer::TOctreeNode* TColorQuantizer::Place(uint8_t red, uint8_t green, uint8_t blue, int& level)
{
    TOctreeNode** slot = &FTree;
    for (level = 0;; ++level) {
        if (!*slot)
            *slot = NewNode(level);
        TOctreeNode* node = *slot;
        if (node->Leaf)
            return node;
        slot = &node->Child[OctreeChild(red, green, blue, level)];
    }
}

// The tree's shape depends only on the order in which colours first come (a colour once placed stays
// under a leaf: reductions only merge leaves into their parent), and a leaf's counts and sums are
// those of the pixels it covers in the end, in whatever order they are added. So the pixels are
// walked twice: once in order to grow and reduce the tree, skipping every colour already placed, then
// in bands side by side to count each final leaf's pixels. The tree and its colours are those of
// adding the pixels one by one.
void TColorQuantizer::ProcessImage(TDIB& reader, int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    // The picture's rows, read only (a bitmap sharing its pixels with a copy stays shared).
    const TBitmap& bitmap = reader.Bitmap();
    // Pixels are read as three bytes each, so the bitmap must already be pf24bit; TDIBReader built
    // with that format sees to it.
    if (bitmap.Width() < width || bitmap.Height() < height || bitmap.PixelFormat() != pf24bit)
        throw GIFException("Invalid image dimensions");
    // The row pointers are collected on this thread beforehand, so the counting bands only read
    // memory and never call the bitmap.
    std::vector<const uint8_t*> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[size_t(y)] = bitmap.ScanLine(y);
    GrowTree(rows, width);
    CountLeafPixels(rows, width, NumberLeaves());
}

namespace {

#if defined(__x86_64__) || defined(__i386__)
// The keys of eight pixels whose channels are in short integers.
__attribute__((target("ssse3"))) inline __m128i Keys(__m128i r, __m128i g, __m128i b)
{
    // Produces the same value as Key15. Masking green and blue first drops their low three bits,
    // which would otherwise land in the field below: green then moves to bits 5 to 9 and blue to
    // bits 10 to 14.
    const __m128i top5 = _mm_set1_epi16(0xF8);
    return _mm_or_si128(_mm_srli_epi16(r, 3), _mm_or_si128(_mm_slli_epi16(_mm_and_si128(g, top5), 2),
                                                            _mm_slli_epi16(_mm_and_si128(b, top5), 7)));
}

// Sixteen pixels at a time: their channels split, then the keys worked out in short integers. Gives how many columns it did.
__attribute__((target("ssse3"))) int RowKeysSsse3(const uint8_t* p, int width, uint16_t* keys)
{
    const __m128i zero = _mm_setzero_si128();
    int x = 0;
    // Sixteen pixels are 48 bytes. The loop stops when fewer remain, so nothing past the row is
    // touched, and RowKeys does the last columns.
    for (; x + 16 <= width; x += 16, p += 48) {
        const TBgrChannels px = SplitBgr16(p);
        const __m128i b = px.Blue, g = px.Green, r = px.Red;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(keys + x),
                         Keys(_mm_unpacklo_epi8(r, zero), _mm_unpacklo_epi8(g, zero), _mm_unpacklo_epi8(b, zero)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(keys + x + 8),
                         Keys(_mm_unpackhi_epi8(r, zero), _mm_unpackhi_epi8(g, zero), _mm_unpackhi_epi8(b, zero)));
    }
    return x;
}
#endif

// The 15-bit keys of a row of pixels (blue, green, red).
void RowKeys(const uint8_t* p, int width, uint16_t* keys)
{
    int x = 0;
#if defined(__x86_64__) || defined(__i386__)
    // The processor is asked once; later calls reuse the answer.
    static const bool ssse3 = __builtin_cpu_supports("ssse3") && CpuLevelAllowed(TCpuLevel::Ssse3);
    if (ssse3)
        x = RowKeysSsse3(p, width, keys);
#endif
    // Goes on where the vector code stopped: of 37 columns it did 32 and five are left, or all 37
    // without SSSE3.
    for (; x < width; ++x)
        keys[x] = uint16_t(Key15(p[3 * x + 2], p[3 * x + 1], p[3 * x]));
}

} // namespace

// Grows and reduces the tree over the colours in the order they first come, skipping every colour
// already placed. Almost every pixel of a photograph is skipped at its key, so a row's keys are
// worked out first, several at once.
void TColorQuantizer::GrowTree(const TRows& rows, int width)
{
    // Cells of 15-bit keys (the top five bits of each channel) under a leaf no deeper than level 5:
    // every colour of such a cell is placed already.
    std::vector<uint8_t> placed(32768, 0);
    // The starting value has its top byte set, so no 24-bit colour can match it. When two colours
    // share a slot the newer one replaces the older, which costs another Place call at most, as
    // that simply finds the existing leaf again.
    std::vector<uint32_t> recent(4096, 0xFFFFFFFF);
    std::vector<uint16_t> keys(static_cast<size_t>(std::max(width, 0)));
    for (const uint8_t* row : rows) {
        RowKeys(row, width, keys.data());
        for (int x = 0; x < width; ++x) {
            const size_t key = keys[size_t(x)];
            if (placed[key])
                continue;
            const uint8_t* p = row + 3 * x;
            const uint32_t colour = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
            uint32_t& seen = recent[RecentSlot(colour)];
            if (seen == colour)
                continue;
            seen = colour;
            int level = 0;
            Place(p[2], p[1], p[0], level);
            // A leaf at level 5 or above was reached by at most the top five bits of each channel,
            // so it takes in the whole cell of this key. The mark stays true, since later
            // reductions can only move that leaf upwards.
            if (level <= 5)
                placed[key] = 1;
            // Reducing right after each new colour keeps the tree small. Several rounds may be
            // needed, as merging a node with a single child frees no leaf.
            while (FLeafCount > FMaxColors)
                ReduceTree();
        }
    }
}

// The final leaves, numbered in the order of a depth-first walk.
std::vector<TColorQuantizer::TOctreeNode*> TColorQuantizer::NumberLeaves()
{
    // A leaf's Id is its position in this list, which ties the sums of each band to their leaves.
    // The tree must not change any more once the numbers are given. Palette order is not settled
    // here but in GetColorTable.
    std::vector<TOctreeNode*> leaves;
    std::vector<TOctreeNode*> stack;
    if (FTree)
        stack.push_back(FTree);
    while (!stack.empty()) {
        TOctreeNode* node = stack.back();
        stack.pop_back();
        if (node->Leaf) {
            node->Id = int(leaves.size());
            leaves.push_back(node);
            continue;
        }
        for (TOctreeNode* child : node->Child)
            if (child)
                stack.push_back(child);
    }
    return leaves;
}

// Finds, for every cell of 15-bit keys, its leaf or the level-5 node to go on from, then counts each
// leaf's pixels in bands side by side.
void TColorQuantizer::CountLeafPixels(const TRows& rows, int width, const std::vector<TOctreeNode*>& leaves)
{
    const int height = int(rows.size());
    struct TCell {
        int Leaf = -1;               // the cell's leaf, or -1
        TOctreeNode* Node = nullptr; // else the node at level 5 on its path, or none (no pixel there)
    };
    std::vector<TCell> cells(32768);
    for (int key = 0; key < 32768; ++key) {
        // Undoes Key15 with the low three bits at zero. The five steps below look at the top five
        // bits only, so the path found holds for every colour of the cell.
        const int r = (key & 31) << 3, g = ((key >> 5) & 31) << 3, b = ((key >> 10) & 31) << 3;
        TOctreeNode* node = FTree;
        for (int level = 0; node && !node->Leaf && level < 5; ++level) {
            node = node->Child[OctreeChild(r, g, b, level)];
        }
        if (node && node->Leaf)
            cells[size_t(key)].Leaf = node->Id;
        else
            cells[size_t(key)].Node = node;
    }

    struct TSums {
        uint64_t Count = 0, Red = 0, Green = 0, Blue = 0;
    };
    const int colorBits = FColorBits;
    const size_t leafCount = leaves.size();
    // One place for each possible band, so threads write to separate elements without a lock.
    // Bands that did not run stay empty and add nothing.
    std::vector<std::vector<TSums>> bandSums(8);
    ForRowBands(width, height, [&](int band, int y0, int y1) {
        // Each band counts into its own array. The shared leaves are only read until all bands
        // have been joined.
        std::vector<TSums> sums(leafCount);
        for (int y = y0; y < y1; ++y) {
            const uint8_t* p = rows[size_t(y)];
            for (int x = 0; x < width; ++x, p += 3) {
                const TCell& cell = cells[size_t(Key15(p[2], p[1], p[0]))];
                int id = cell.Leaf;
                if (id < 0) {
                    const TOctreeNode* node = cell.Node;
                    // Goes on from the cell's level-5 node with the full channel values. A leaf at
                    // level 8 is reached after three more steps, at levels 5, 6 and 7.
                    for (int level = 5; node && !node->Leaf && level < colorBits + 1; ++level) {
                        node = node->Child[OctreeChild(p[2], p[1], p[0], level)];
                    }
                    if (!node || !node->Leaf)
                        continue; // cannot be: every colour was placed
                    id = node->Id;
                }
                TSums& t = sums[size_t(id)];
                ++t.Count;
                t.Red += p[2];
                t.Green += p[1];
                t.Blue += p[0];
            }
        }
        bandSums[size_t(band)] = std::move(sums);
    });
    // Back on the calling thread. Place counts nothing, so for a tree built by GrowTree these sums
    // are the leaves' whole content.
    for (const std::vector<TSums>& sums : bandSums)
        for (size_t i = 0; i < sums.size(); ++i) {
            TOctreeNode* leaf = leaves[i];
            leaf->PixelCount += sums[i].Count;
            leaf->RedSum += sums[i].Red;
            leaf->GreenSum += sums[i].Green;
            leaf->BlueSum += sums[i].Blue;
        }
}

// Each table entry is blue, green, red, 0, so readers must swap the channels, as OctreePalette
// does. A colour is the mean of the leaf's pixels rounded down: reds 10, 20 and 21 give 51 / 3 =
// 17. An empty tree gives an empty table.
int TColorQuantizer::GetColorTable(std::vector<std::array<uint8_t, 4>>& table) const
{
    table.clear();
    // Depth first, children in index order.
    std::vector<const TOctreeNode*> stack;
    if (FTree)
        stack.push_back(FTree);
    while (!stack.empty()) {
        const TOctreeNode* node = stack.back();
        stack.pop_back();
        if (node->Leaf) {
            if (node->PixelCount == 0)
                table.push_back({0, 0, 0, 0});
            else
                table.push_back({uint8_t(node->BlueSum / node->PixelCount), uint8_t(node->GreenSum / node->PixelCount),
                                 uint8_t(node->RedSum / node->PixelCount), 0});
            continue;
        }
        // Pushed from 7 down to 0 because the stack returns the last one first; child 0 is then
        // visited first.
        for (int i = 7; i >= 0; --i)
            if (node->Child[i])
                stack.push_back(node->Child[i]);
    }
    return static_cast<int>(table.size());
}

// Builds a palette from the picture's own colours. The size is fixed in advance, to `colors`
// entries or to 256 with the system colours, and places the quantizer does not fill stay black.
TPaletteEntries OctreePalette(TDIB& reader, int colors, int colorBits, bool withSystemColors)
{
    const int width = reader.Bitmap().Width();
    const int height = reader.Bitmap().Height();
    std::vector<std::array<uint8_t, 4>> table;
    // Each call uses a fresh quantizer, so no counts or nodes are carried over from one picture to
    // another.
    auto quantize = [&](int count) {
        TColorQuantizer quantizer(count, colorBits);
        quantizer.ProcessImage(reader, width, height);
        quantizer.GetColorTable(table);
    };
    if (!withSystemColors) {
        TPaletteEntries p(size_t(std::max(colors, 0)), Entry(0, 0, 0));
        quantize(colors);
        for (size_t i = 0; i < table.size() && i < p.size(); ++i)
            p[i] = Entry(table[i][2], table[i][1], table[i][0]);
        return p;
    }
    const TPaletteEntries system = SystemPalette20();
    TPaletteEntries p(256, Entry(0, 0, 0));
    // The system colours take places 0 to 9 and 246 to 255, leaving the 236 between them for the
    // quantizer.
    for (int i = 0; i < 10; ++i) {
        p[size_t(i)] = system[size_t(i)];
        p[size_t(246 + i)] = system[size_t(10 + i)];
    }
    quantize(236);
    for (size_t i = 0; i < table.size() && i < 236; ++i)
        p[10 + i] = Entry(table[i][2], table[i][1], table[i][0]);
    return p;
}

// ---- reduction

bool TIndexReduction::Start(TBitmap& bitmap, TColorReduction mode, TDitherMode dither,
                            const TPaletteEntries* palette, int bits)
{
    // Must come first: the quantizer refuses other formats, and Row later passes this bitmap's
    // scan lines to the engine.
    TDIBReader reader(bitmap, pf24bit);
    // Just the address is kept, so the caller's bitmap has to stay alive and unchanged until the
    // last Row call.
    FBitmap = &bitmap;
    FWidth = bitmap.Width();
    FHeight = bitmap.Height();

    TPaletteEntries colors;
    // Colours and lookup are chosen together because their indices must agree. The monochrome,
    // grey and Netscape lookups compute an index by arithmetic and fit only their own palette;
    // TFastColorLookup searches whatever list it is given.
    switch (mode) {
    case ReduceWindows20:
        colors = SystemPalette20();
        FLookup = std::make_unique<TFastColorLookup>(colors);
        break;
    case ReduceWindows256:
        colors = HalftonePalette256();
        FLookup = std::make_unique<TFastColorLookup>(colors);
        break;
    case ReduceWindowsGray:
        colors = WindowsGrayPalette();
        FLookup = std::make_unique<TFastColorLookup>(colors);
        break;
    case ReduceMonochrome:
        colors = MonochromePalette2();
        FLookup = std::make_unique<TMonochromeLookup>();
        break;
    case ReduceGrayScale:
        colors = GrayScalePalette();
        FLookup = std::make_unique<TGrayScaleLookup>();
        break;
    case ReduceNetscape:
        colors = NetscapePalette();
        FLookup = std::make_unique<TNetscapeColorLookup>();
        break;
    case ReduceQuantize:
        // The bit count is held to 1 to 8, giving 2 to 256 colours; 4 bits ask for 16.
        colors = OctreePalette(reader, 1 << std::clamp(bits, 1, 8), 8, false);
        FLookup = std::make_unique<TFastColorLookup>(colors);
        break;
    case ReduceQuantizeWindows:
        colors = OctreePalette(reader, 256, 8, true);
        FLookup = std::make_unique<TFastColorLookup>(colors);
        break;
    case ReducePalette:
        // Without a palette the list stays empty, the lookup reports no colours and Start returns
        // false below.
        if (palette)
            colors = *palette;
        FLookup = std::make_unique<TFastColorLookup>(colors);
        break;
    default: return false;
    }
    if (FLookup->Colors() == 0)
        return false;
    FEngine = CreateDitherEngine(dither, FWidth, *FLookup);
    if (!FEngine)
        return false;
    if (FWidth <= 0 || FHeight <= 0)
        throw GIFException("Invalid image dimensions");
    // The colour table has 256 entries, the unused ones black, as the DIB writer makes it.
    FTable.assign(256, TPaletteEntry{});
    // Entries after the 256th are dropped, the same limit TFastColorLookup applies, so no index
    // points past the table.
    for (size_t i = 0; i < colors.size() && i < 256; ++i)
        FTable[i] = PaletteEntry(colors[i].peRed, colors[i].peGreen, colors[i].peBlue);
    return true;
}

// One engine serves the whole picture, and both ReduceToIndices and TReducedRows::Produce ask for
// the rows from 0 upwards, one at a time.
void TIndexReduction::Row(int y, uint8_t* indices)
{
    FEngine->DitherRow(FBitmap->ScanLine(y), indices);
}

namespace {

// Pictures below this many pixels are reduced as their rows are asked for: a thread would cost more
// than it spares.
constexpr int64_t kThreadedRowsPixels = 1 << 18;
// Bands of about this many indices; the ring holds four of them.
constexpr int64_t kBandBytes = 1 << 18;

} // namespace

// With a thread, the ring holds four bands. A picture 1024 wide gets bands of 262144 / 1024 = 256
// rows; a very wide one gets at least one row to a band.
TReducedRows::TReducedRows(TIndexReduction& reduction)
    : FReduction(reduction), FWidth(reduction.Width()), FHeight(reduction.Height())
{
    const bool threaded =
        int64_t(FWidth) * FHeight >= kThreadedRowsPixels && std::thread::hardware_concurrency() > 1;
    if (threaded) {
        FBandRows = int(std::clamp<int64_t>(kBandBytes / std::max(FWidth, 1), 1, FHeight));
        FSlots = 4;
    }
    FRing.resize(size_t(FBandRows) * size_t(FSlots) * size_t(FWidth));
    if (threaded) {
        try {
            // Started after the ring has its size, since Produce writes into it at once.
            FThread = std::thread([this] { Produce(); });
        } catch (const std::system_error&) {
            // No thread to spare: the rows are made as they are asked for.
            FBandRows = 1;
            FSlots = 1;
        }
    }
}

// The flag is set under the lock so that a waiting Produce cannot miss it. The thread looks at it
// between bands only, so the join may last until the current band is finished. Joining here keeps
// the ring and the lock alive while the thread uses them.
TReducedRows::~TReducedRows()
{
    if (FThread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FStop = true;
        }
        FChanged.notify_all();
        FThread.join();
    }
}

// Runs on the worker thread: waits for a free slot, dithers a band into it without holding the
// lock, then announces it.
void TReducedRows::Produce()
{
    try {
        for (int y0 = 0; y0 < FHeight; y0 += FBandRows) {
            const int rows = std::min(FBandRows, FHeight - y0);
            {
                // The band's slot is free once the reader is past the band that held it before.
                std::unique_lock<std::mutex> lock(FLock);
                // With 256 rows and 4 slots, the band at row 1024 needs 1280 - FReleased <= 1024.
                // It waits until FReleased is 256, when the reader has left band 0, whose slot it
                // will overwrite.
                FChanged.wait(lock, [&] { return FStop || y0 + rows - FReleased <= FBandRows * FSlots; });
                if (FStop)
                    return;
            }
            uint8_t* slot = FRing.data() + size_t((y0 / FBandRows) % FSlots) * size_t(FBandRows) * size_t(FWidth);
            for (int i = 0; i < rows; ++i)
                FReduction.Row(y0 + i, slot + size_t(i) * size_t(FWidth));
            {
                std::lock_guard<std::mutex> lock(FLock);
                // Raised after the rows are written and under the lock, so a reader that sees the
                // new value also sees the finished indices.
                FReady = y0 + rows;
            }
            FChanged.notify_all();
        }
    } catch (...) {
        std::lock_guard<std::mutex> lock(FLock);
        // The exception cannot leave the thread, so it is kept for Row to raise on the reader's
        // side.
        FError = std::current_exception();
        FChanged.notify_all();
    }
}

// The pointer should be used before the next call: without a thread the next row overwrites the
// same memory, and with one the slot may be refilled once the reader enters the next band.
const uint8_t* TReducedRows::Row(int y)
{
    if (y != FNext || y >= FHeight)
        throw GIFException("Rows of a reduction are read once each, in order");
    FNext = y + 1;
    if (!FThread.joinable()) {
        FReduction.Row(y, FRing.data());
        return FRing.data();
    }
    const bool bandStart = y % FBandRows == 0;
    // The lock is taken at the start of a band or when the row lies beyond what was last known to
    // be ready. For the other rows FReadyCopy, used by the reader alone, is enough.
    if (bandStart || y >= FReadyCopy) {
        std::unique_lock<std::mutex> lock(FLock);
        // The bands before this one are done with: their slots may take new rows.
        if (bandStart) {
            FReleased = y;
            FChanged.notify_all();
        }
        FChanged.wait(lock, [&] { return FReady > y || FError; });
        // Rows finished before a failure are still delivered; the stored exception is raised at
        // the first row that was never made.
        if (FReady <= y)
            std::rethrow_exception(FError);
        FReadyCopy = FReady;
    }
    // Must mirror the slot arithmetic in Produce. With 256 rows to a band, row 1030 is in band 4,
    // which is slot 0, at row 6.
    return FRing.data() + size_t((y / FBandRows) % FSlots) * size_t(FBandRows) * size_t(FWidth) +
           size_t(y % FBandRows) * size_t(FWidth);
}

// Calls `start` once, when the table is final and before the first row, and asks the function it
// returns for the memory of each row. If the reduction cannot start, `start` is never called and
// the result is false. The source bitmap is left as pf24bit.
bool ReduceToIndices(TBitmap& bitmap, TColorReduction mode, TDitherMode dither, const TPaletteEntries* palette,
                     int bits, const std::function<TIndexRows(const TPaletteEntries& table)>& start)
{
    TIndexReduction reduction;
    if (!reduction.Start(bitmap, mode, dither, palette, bits))
        return false;
    const TIndexRows rows = start(reduction.Table());
    for (int y = 0; y < reduction.Height(); ++y)
        reduction.Row(y, rows(y));
    return true;
}

// Never returns null. ReduceNone gives a 24-bit copy; a mode that ReduceToIndices refuses gives a
// bitmap on which nothing was set up.
std::unique_ptr<TBitmap> ReduceToPalette(TBitmap& bitmap, TColorReduction mode, TDitherMode dither,
                                         const TPaletteEntries* palette, int bits)
{
    auto result = std::make_unique<TBitmap>();
    if (mode == ReduceNone) {
        result->Assign(bitmap);
        result->SetPixelFormat(pf24bit);
        return result;
    }
    TBitmap& target = *result;
    // The target is prepared inside the callback because its palette is not known until Start has
    // run, and its rows must exist before the first index is written.
    const bool reduced = ReduceToIndices(bitmap, mode, dither, palette, bits, [&](const TPaletteEntries& table) {
        target.SetHandle(0);
        target.SetPixelFormat(pf8bit);
        target.SetPalette(table);
        target.SetSize(bitmap.Width(), bitmap.Height());
        // Holds the target by reference, which works because `result` lives longer than the
        // ReduceToIndices call that uses the function.
        return TIndexRows([&target](int y) { return target.ScanLine(y); });
    });
    if (reduced)
        result->Modified();
    return result;
}
