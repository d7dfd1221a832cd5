/*
 * Plays the EMF+ records embedded in a metafile by turning them into calls on the renderer's
 * device. Records splits a block into records and hands them to Record, which passes them by type
 * to a handler; object records fill a table of 64 slots that later drawing records name by index.
 * Shapes, pens and regions stay in world units until they are drawn or clipped, when ToTarget
 * combines the world, page and renderer transforms. TState keeps the table, transforms, save stack
 * and half-received objects between blocks, so blocks have to arrive in file order.
 */
#include "MetafileEmfPlus.h"

#include "GIFGraphic.h"
#include "JPEGImage.h"
#include "Metafile.h"
#include "MetafileRenderer.h"
#include "PngFormat.h"

#include "platform/graphics/ByteReader.h"
#include "platform/graphics/PixelBudget.h"
#include "platform/graphics/Streams.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Upper limit, 64 MiB, for the total size that a continued object may announce.
constexpr size_t kMaxObjectBytes = size_t(1) << 26;
// Region nodes are read by recursion, so the nesting in the data has to be bounded or it could
// exhaust the stack.
constexpr int kMaxRegionDepth = 64;

// Thrown for damage inside one record. Records catches it around the call to Record, so the cost
// is that record alone.
PIXALTO_EXCEPTION(EBadPlusRecord, Exception);
using TReader = TByteReader<EBadPlusRecord>;

// The combine modes of clip records and region nodes, Replace to Complement.
const TMfClipMode kCombineModes[6] = {TMfClipMode::Copy, TMfClipMode::And, TMfClipMode::Or,
                                      TMfClipMode::Xor,  TMfClipMode::Diff, TMfClipMode::Copy};

// The bits are copied with memcpy because reading an integer through a float pointer is undefined
// behaviour. NaN and infinity become 0 and the rest is clamped to plus or minus 1e9, so the
// coordinate arithmetic further on starts from finite values.
float F32(TReader& r)
{
    const uint32_t v = r.U32LE();
    float f;
    std::memcpy(&f, &v, 4);
    return std::isfinite(f) ? std::clamp(f, -1e9f, 1e9f) : 0.0f;
}

struct TArgb {
    TColor Color = clBlack;
    uint8_t Alpha = 255;
};

// Splits a colour with alpha in the top byte, then red, green and blue. 0x80FF0000 gives red 255
// with alpha 128.
TArgb Argb(uint32_t v)
{
    return {RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF), uint8_t(v >> 24)};
}

struct TPlusBrush {
    TMfBrush Brush;
};

// A pen as read from its object, still in its own unit; Stroke turns it into a device pen.
// Explicit Dashes take precedence over the numbered Style.
struct TPlusPen {
    double Width = 1;
    int Unit = 2;
    TMfLineCap Cap = TMfLineCap::Flat;
    TMfLineJoin Join = TMfLineJoin::Miter;
    double MiterLimit = 10;
    std::vector<double> Dashes;
    int Style = 0;
    TMfBrush Brush;
};

// EmSize is counted in Unit. The Style bits are 1 for bold, 2 for italic, 4 for underline and 8
// for strikeout, as Text takes them apart.
struct TPlusFont {
    double EmSize = 12;
    int Unit = 3;
    int Style = 0;
    std::string Family;
};

struct TPlusRegion {
    // The region as clip operations applied in order to an unclipped surface (the first is Copy).
    std::vector<std::pair<TMfPath, TMfClipMode>> Steps; // paths in world units
    // Set when an infinite node is reached under Copy or Or. Such a node adds no step, so
    // ClipRecord has to test this flag before it looks at Steps.
    bool Infinite = false;
};

// One slot of the object table. Kind says which of the values below has meaning, and users of a
// slot check it first, because a record may name a slot that is empty or holds something else. An
// Image slot has either a bitmap or a metafile.
struct TPlusObject {
    enum TKind { None, Brush, Pen, Path, Region, Image, Font, Format } Kind = None;
    TPlusBrush BrushValue;
    TPlusPen PenValue;
    TMfPath PathValue; // world units
    bool PathWinding = false;
    TPlusRegion RegionValue;
    std::shared_ptr<TBitmap> ImageValue;
    // 0 means no alpha; 1 and 2 are the two alpha modes that the bitmap readers choose between,
    // passed on unchanged to DrawImage.
    int ImageAlpha = 0; // alpha mode of ImageValue
    std::shared_ptr<TMetafile> MetafileValue;
    TPlusFont FontValue;
    int Alignment = 0, LineAlignment = 0;
};

// count points, x then y, of 16 bits each when compressed, else floats.
std::vector<TMfPoint> ReadPoints(TReader& r, uint32_t count, bool compressed)
{
    // Checked before the vector is allocated, so a false count cannot ask for huge memory.
    // Dividing the remaining bytes avoids the overflow that count * 8 could have: 40 bytes allow
    // 10 compressed points or 5 float points.
    if (count > r.Remaining() / (compressed ? 4 : 8))
        throw EBadPlusRecord("points");
    std::vector<TMfPoint> points(count);
    for (TMfPoint& p : points) {
        if (compressed) {
            p.X = r.S16LE();
            p.Y = r.S16LE();
        } else {
            p.X = F32(r);
            p.Y = F32(r);
        }
    }
    return points;
}

// Reads a path object: its points and their kinds.
TMfPath ReadPath(TReader& r, bool& winding)
{
    r.U32LE(); // version
    const uint32_t count = r.U32LE();
    const uint32_t flags = r.U32LE();
    winding = false;
    if (flags & 0x0800)
        throw EBadPlusRecord("relative path points");
    const bool compressed = (flags & 0x4000) != 0;
    // Each point also has one type byte, stored after all the points, hence 4 + 1 or 8 + 1 bytes.
    // Both arrays are covered by this one test.
    if (count > r.Remaining() / (compressed ? 5 : 9))
        throw EBadPlusRecord("path points");
    const std::vector<TMfPoint> points = ReadPoints(r, count, compressed);
    const uint8_t* types = r.Bytes(count);
    TMfPath path;
    for (uint32_t i = 0; i < count; ++i) {
        // The low three bits are the kind of point: 0 starts a figure, 3 belongs to a cubic curve,
        // and other values are taken as line ends. The top bit, tested below, closes the figure.
        const int kind = types[i] & 0x07;
        // The first point starts a figure whatever its kind, since a line or curve needs a current
        // point.
        if (kind == 0 || path.Empty()) {
            path.MoveTo(points[i]);
        } else if (kind == 3 && i + 2 < count) {
            path.CubicTo(points[i], points[i + 1], points[i + 2]);
            // Leaves i on the end point of the curve, so the close bit is taken from there. With
            // kinds 0, 3, 3, 0x83 the curve is drawn at i = 1, i becomes 3, and the figure is
            // closed.
            i += 2;
        } else {
            path.LineTo(points[i]);
        }
        if (types[std::min(i, count - 1)] & 0x80)
            path.Close();
    }
    return path;
}

// Negative sizes are accepted; the corners then run in the other direction around the same area.
TMfPath RectPath(double x, double y, double w, double h)
{
    TMfPath p;
    p.MoveTo({x, y});
    p.LineTo({x + w, y});
    p.LineTo({x + w, y + h});
    p.LineTo({x, y + h});
    p.Close();
    return p;
}

// Flattens the tree of nodes into Steps, depth first. The mode given by the caller goes down to
// the leftmost leaf, and a right child gets the mode of its parent node. A node of type 2 over
// rectangles A and B gives the steps A with Copy, then B with Or.
void ReadRegionNode(TReader& r, TPlusRegion& region, TMfClipMode mode, int depth)
{
    if (depth > kMaxRegionDepth)
        throw EBadPlusRecord("region depth");
    const uint32_t type = r.U32LE();
    switch (type) {
    case 1: case 2: case 3: case 4: case 5: {
        // Left child first, then the right one combined with it.
        ReadRegionNode(r, region, mode, depth + 1);
        ReadRegionNode(r, region, kCombineModes[type], depth + 1);
        break;
    }
    case 0x10000000: {
        const double x = F32(r), y = F32(r), w = F32(r), h = F32(r);
        region.Steps.push_back({RectPath(x, y, w, h), mode});
        break;
    }
    case 0x10000001: {
        const uint32_t size = r.U32LE();
        if (size > r.Remaining())
            throw EBadPlusRecord("region path");
        // A reader of its own keeps a damaged path from reading into the nodes that follow it.
        TReader sub(r.Bytes(size), size);
        bool winding = false;
        region.Steps.push_back({ReadPath(sub, winding), mode});
        break;
    }
    // An empty node still adds a step, because combining with nothing matters: under And it leaves
    // no area.
    case 0x10000002:
        region.Steps.push_back({TMfPath(), mode});
        break;
    case 0x10000003:
        if (mode == TMfClipMode::Copy || mode == TMfClipMode::Or)
            region.Infinite = true;
        break;
    default: throw EBadPlusRecord("region node");
    }
}

// Reads as far as the drawing needs and leaves later fields of the brush unread. That works
// because both callers, ReadObject and ReadPen, have the brush as the last thing in their data.
TMfBrush ReadBrush(TReader& r)
{
    r.U32LE(); // version
    const uint32_t type = r.U32LE();
    TMfBrush b;
    switch (type) {
    case 0: {
        const TArgb c = Argb(r.U32LE());
        b.Color = c.Color;
        b.Alpha = c.Alpha;
        break;
    }
    case 1: {
        const uint32_t style = r.U32LE();
        const TArgb fore = Argb(r.U32LE()), back = Argb(r.U32LE());
        // Styles 0 to 5 become hatches. Higher ones keep the default kind of brush and are painted
        // in the foreground colour.
        if (style <= 5) {
            b.Kind = TMfBrushKind::Hatch;
            b.Hatch = int(style);
        }
        b.Color = fore.Color;
        b.Alpha = fore.Alpha;
        // Any background alpha above 0 switches the background on; the alpha value itself is not
        // kept.
        b.BkOpaque = back.Alpha > 0;
        b.BkColor = back.Color;
        break;
    }
    case 4: {
        r.U32LE(); // flags
        r.U32LE(); // wrap mode
        // The height plays no part in the gradient but has to be read, because the two colours
        // come after it.
        const double x = F32(r), y = F32(r), w = F32(r), h = F32(r);
        const TArgb start = Argb(r.U32LE()), end = Argb(r.U32LE());
        b.Kind = TMfBrushKind::LinearGradient;
        b.Color = start.Color;
        b.Alpha = start.Alpha;
        b.EndColor = end.Color;
        b.EndAlpha = end.Alpha;
        // In world units here; the player maps them with the shape.
        b.GradientStart = {x, y};
        // The gradient runs level from the left edge to the right one: x = 10 and w = 100 give a
        // start at 10 and an end at 110, both at y.
        b.GradientEnd = {x + w, y};
        (void)h;
        break;
    }
    case 3: {
        // A path gradient: its centre colour stands for it.
        r.U32LE();
        const TArgb centre = Argb(r.U32LE());
        b.Color = centre.Color;
        b.Alpha = centre.Alpha;
        break;
    }
    // Other types, 2 among them, are drawn in grey, so the shape can still be seen.
    default:
        b.Color = clGray;
        break;
    }
    return b;
}

// Pixels of the reference device in one unit.
double UnitPixels(int unit, double dpi)
{
    // Unit 3 is 1/72 inch, so at 96 dpi one unit is 1.333 pixels and a size of 12 becomes 16.
    // Units 0 and 2 and unknown ones count as single pixels.
    switch (unit) {
    case 1: return dpi / 96;
    case 3: return dpi / 72;
    case 4: return dpi;
    case 5: return dpi / 300;
    case 6: return dpi / 25.4;
    default: return 1;
    }
}

} // namespace

// Everything that has to outlive a single record. Object ids come from a byte and may be up to
// 255, so they need checking against the size of Objects.
struct TEmfPlusPlayer::TState {
    std::vector<TPlusObject> Objects = std::vector<TPlusObject>(64);
    TMfXform World;
    int PageUnit = 2;
    double PageScale = 1;
    // Pixels per inch of the reference device. The constructor sets it from the metafile header,
    // and an EMF+ header record with a plausible value replaces it.
    double Dpi = 96;
    struct TSaved {
        uint32_t Id;
        TMfXform World;
        int PageUnit;
        double PageScale;
    };
    // One entry goes with one SaveDC of the renderer, which keeps the state not held here. The two
    // stacks have to grow and shrink together.
    std::vector<TSaved> Stack;
    // An object that continues over several records.
    std::vector<uint8_t> Pending;
    uint32_t PendingSize = 0;
    // The record flags without the continuation bit, thus the type and id of the object being
    // collected. Parts that belong together are recognised by them.
    uint16_t PendingFlags = 0;
    int Depth = 0;
};

TEmfPlusPlayer::TEmfPlusPlayer(TMetafileRenderer& renderer) : FRenderer(renderer), FState(std::make_unique<TState>())
{
    const TMetafile::THeader& h = renderer.FMetafile.Header();
    // Pixels divided by inches, as 25400 micrometres are one inch. A device 1920 pixels and 508000
    // micrometres wide is 20 inches wide and gives 96 dpi.
    FState->Dpi = h.DeviceWidth / (h.DeviceWidthUm / 25400);
}

// Defined here because destroying the state needs the complete TState, which is declared in this
// source.
TEmfPlusPlayer::~TEmfPlusPlayer() = default;

void TEmfPlusPlayer::Records(const uint8_t* data, size_t size)
{
    // GDI records after a GetDC draw until the next EMF+ records.
    FRenderer.FSkipGdi = true;
    TReader all(data, size);
    try {
        // A record starts with 12 bytes: type, flags, size with this header, and size of the data.
        while (all.Remaining() >= 12) {
            const uint16_t type = all.U16LE();
            const uint16_t flags = all.U16LE();
            const uint32_t recordSize = all.U32LE();
            const uint32_t dataSize = all.U32LE();
            // Damage here ends the block, since the start of the next record can no longer be
            // found. The test for less than 12 comes first because recordSize - 12 is unsigned and
            // would wrap around.
            if (recordSize < 12 || recordSize - 12 > all.Remaining() || dataSize > recordSize - 12)
                return;
            const uint8_t* body = all.Current();
            // The reader moves on before the body is handled, so the next record is found however
            // much of this one is read. With recordSize 28 and dataSize 13 it skips 16 bytes, and
            // Record sees 13 of them.
            all.Skip(recordSize - 12);
            // Records, points, characters and image pixels all draw on one work budget of the
            // renderer. When it is used up here, the rest of the block is left out.
            if (!FRenderer.Spend(1))
                return;
            try {
                Record(type, flags, body, dataSize);
            } catch (const EBadPlusRecord&) {
                // One damaged record is passed over; the others stand on their own.
            } catch (const EInvalidGraphic&) {
            }
        }
    } catch (const EBadPlusRecord&) {
    }
}

// Computed anew for each use because the world and page settings can change between any two
// records. The order matters: a point goes through the world transform, then the page scale, then
// from the reference device to the target.
TMfXform TEmfPlusPlayer::ToTarget() const
{
    const TState& s = *FState;
    // A page scale of 0 or less counts as 1, which keeps the drawing from collapsing to a point or
    // being mirrored. Unit 3 at 96 dpi with scale 2 gives 2.667.
    const double page = UnitPixels(s.PageUnit, s.Dpi) * (s.PageScale > 0 ? s.PageScale : 1);
    TMfXform pageX;
    pageX.M11 = pageX.M22 = page;
    // EMF+ device units are pixels of the reference device.
    return Multiply(Multiply(s.World, pageX), FRenderer.RefToTarget());
}

TMfPath TEmfPlusPlayer::Map(const TMfPath& path) const
{
    return ToTarget().Map(path);
}

// When direct is set, id is not an index but the colour itself, packed as Argb expects. A false
// result means that the slot holds no brush, and the callers then draw nothing.
bool TEmfPlusPlayer::BrushOf(bool direct, uint32_t id, TMfBrush& brush) const
{
    if (direct) {
        const TArgb c = Argb(id);
        brush = TMfBrush();
        brush.Color = c.Color;
        brush.Alpha = c.Alpha;
        return true;
    }
    if (id >= FState->Objects.size() || FState->Objects[id].Kind != TPlusObject::Brush)
        return false;
    // Works on a copy. The stored gradient points stay in world units, so the same brush can be
    // used again after the transform has changed.
    brush = FState->Objects[id].BrushValue.Brush;
    if (brush.Kind == TMfBrushKind::LinearGradient) {
        const TMfXform x = ToTarget();
        brush.GradientStart = x.Map(brush.GradientStart);
        brush.GradientEnd = x.Map(brush.GradientEnd);
    }
    brush.PatternScale = FRenderer.RefScale();
    return true;
}

void TEmfPlusPlayer::Fill(const TMfPath& world, bool direct, uint32_t brushId, bool winding)
{
    TMfBrush brush;
    if (world.Empty() || !BrushOf(direct, brushId, brush))
        return;
    // The cost is the number of points plus 1, paid before the drawing. Without budget the
    // exception makes Records drop this record.
    if (!FRenderer.Spend(world.Points.size() + 1))
        throw EBadPlusRecord("work");
    FRenderer.Device().FillPath(Map(world), brush, winding, R2_COPYPEN);
}

void TEmfPlusPlayer::Stroke(const TMfPath& world, uint32_t penId)
{
    if (world.Empty() || penId >= FState->Objects.size() || FState->Objects[penId].Kind != TPlusObject::Pen)
        return;
    if (!FRenderer.Spend(world.Points.size() + 1))
        throw EBadPlusRecord("work");
    const TPlusPen& p = FState->Objects[penId].PenValue;
    TMfPen pen;
    // The pen takes just colour and alpha from its brush, so a gradient pen is drawn in its start
    // colour.
    pen.Color = p.Brush.Color;
    pen.Alpha = p.Brush.Alpha;
    const TMfXform x = ToTarget();
    // A pen in world units grows with the transform; one in pixels or other units with the page only.
    const double scale = std::sqrt(std::fabs(x.Determinant()));
    // The square root of the determinant is the mean scale of the transform: stretching by 2
    // across and 8 down gives 4. Pens with unit 0 or 2 use it; other units go through the dpi and
    // the renderer's scale and ignore the world transform.
    const double width = p.Unit == 0 || p.Unit == 2 ? p.Width * scale
                                                     : p.Width * UnitPixels(p.Unit, FState->Dpi) * FRenderer.RefScale();
    // At least one target unit wide, so that pens of width 0 and strongly reduced drawings stay
    // visible.
    pen.Width = std::max(1.0, width);
    pen.Cap = p.Cap;
    pen.Join = p.Join;
    pen.MiterLimit = p.MiterLimit;
    pen.Dashes = p.Dashes;
    // The numbered styles apply when the pen brings no pattern of its own. Dash and gap lengths
    // alternate, which is why the lists have an even length.
    if (pen.Dashes.empty()) {
        switch (p.Style) {
        case 1: pen.Dashes = {3, 1}; break;
        case 2: pen.Dashes = {1, 1}; break;
        case 3: pen.Dashes = {3, 1, 1, 1}; break;
        case 4: pen.Dashes = {3, 1, 1, 1, 1, 1}; break;
        default: break;
        }
    }
    FRenderer.Device().StrokePath(Map(world), pen, R2_COPYPEN);
}

namespace {

// A pen object: its flags say which of the optional fields follow, then its brush.
TPlusPen ReadPen(TReader& r)
{
    TPlusPen p;
    r.U32LE();
    r.U32LE();
    const uint32_t penFlags = r.U32LE();
    p.Unit = int(r.U32LE());
    // The sign of the width is dropped, as a pen has no negative thickness.
    p.Width = std::fabs(F32(r));
    // The optional fields follow in the order of their flag bits. Those that are not used must
    // still be read past, or the fields after them and the brush at the end would be taken from
    // the wrong place.
    if (penFlags & 0x01)
        r.Skip(24);
    if (penFlags & 0x02) {
        const int32_t cap = r.S32LE();
        p.Cap = cap == 2 ? TMfLineCap::Round : cap == 1 ? TMfLineCap::Square : TMfLineCap::Flat;
    }
    if (penFlags & 0x04)
        r.S32LE();
    if (penFlags & 0x08) {
        const uint32_t join = r.U32LE();
        p.Join = join == 2 ? TMfLineJoin::Round : join == 1 ? TMfLineJoin::Bevel : TMfLineJoin::Miter;
    }
    // Limits at or above 1 are meaningful for a miter, and 100 keeps sharp corners from growing
    // very long spikes.
    if (penFlags & 0x10)
        p.MiterLimit = std::clamp(double(F32(r)), 1.0, 100.0);
    if (penFlags & 0x20)
        p.Style = r.S32LE();
    if (penFlags & 0x40)
        r.S32LE();
    if (penFlags & 0x80)
        r.U32LE();
    if (penFlags & 0x100) {
        const uint32_t n = r.U32LE();
        if (n > 64 || n > r.Remaining() / 4)
            throw EBadPlusRecord("dashes");
        // Lengths are made positive and at least 0.01, so the pattern moves forward along the line
        // instead of standing still on zeros.
        for (uint32_t i = 0; i < n; ++i)
            p.Dashes.push_back(std::max(0.01, double(std::fabs(F32(r)))));
        // An odd list gets its last length twice so that dashes and gaps pair up: 3, 1, 2 becomes
        // 3, 1, 2, 2.
        if (p.Dashes.size() % 2)
            p.Dashes.push_back(p.Dashes.back());
    }
    if (penFlags & 0x200)
        r.S32LE();
    if (penFlags & 0x400) {
        const uint32_t n = r.U32LE();
        // Compound line offsets are not drawn. The count is checked against the remaining bytes
        // before it is multiplied by 4.
        if (n > r.Remaining() / 4)
            throw EBadPlusRecord("compound");
        r.Skip(size_t(n) * 4);
    }
    if (penFlags & 0x800)
        r.Skip(r.U32LE());
    if (penFlags & 0x1000)
        r.Skip(r.U32LE());
    p.Brush = ReadBrush(r);
    return p;
}

// A compressed bitmap (PNG, JPEG, GIF or BMP data) through our own readers; false when it is none of
// them or too large to keep.
bool ReadCompressedBitmap(TReader& r, TPlusObject& o, TBitmap& bitmap)
{
    TMemoryStream stream(std::vector<uint8_t>(r.Current(), r.Current() + r.Remaining()));
    const uint8_t* p = r.Current();
    const size_t n = r.Remaining();
    std::unique_ptr<TGraphic> g;
    // The format is recognised by the first bytes of the data. The length is tested before the
    // bytes are touched, so very short data matches nothing.
    if (n >= 8 && p[0] == 0x89 && p[1] == 'P')
        g = std::make_unique<TPNGObject>();
    else if (n >= 3 && p[0] == 0xFF && p[1] == 0xD8)
        g = std::make_unique<TJPEGImage>();
    else if (n >= 3 && p[0] == 'G' && p[1] == 'I' && p[2] == 'F')
        g = std::make_unique<TGIFGraphic>();
    else if (n >= 2 && p[0] == 'B' && p[1] == 'M')
        g = std::make_unique<TBitmap>();
    if (!g)
        return false;
    try {
        g->LoadFromStream(stream);
    } catch (const Exception& e) {
        // The reader's own error (a PNG check, zlib, a cut GIF): this image is damaged, not the play.
        throw EBadPlusRecord(e.what());
    }
    // The limit is 2^26 pixels, so 8192 by 8192 still passes. It is tested before Assign makes a
    // further bitmap, and the product is formed in 64 bits to avoid overflow.
    if (int64_t(g->Width()) * g->Height() > (int64_t(1) << 26))
        return false;
    bitmap.Assign(*g);
    o.ImageAlpha = bitmap.PixelFormat() == pf32bit ? 1 : 0;
    // Other formats, such as palette images, are converted to 24 bits, so a stored bitmap has
    // either 24 or 32 bits per pixel.
    if (o.ImageAlpha == 0 && bitmap.PixelFormat() != pf24bit)
        bitmap.SetPixelFormat(pf24bit);
    return true;
}

// Raw rows of 24 or 32 bits; false for other formats or sizes too large to keep.
bool ReadRawBitmap(TReader& r, int32_t w, int32_t h, int32_t stride, uint32_t format, TPlusObject& o,
                   TBitmap& bitmap)
{
    const bool alpha = format == 0x0026200A || format == 0x000E200B;
    // The second lowest byte of the format holds the bits per pixel: 0x0026200A gives 0x20, that
    // is 32.
    const int bpp = (format >> 8) & 0xFF;
    // An unsupported format is not treated as damage: the false result makes ReadObject return
    // early and leave the slot as it was.
    if (w <= 0 || h <= 0 || (bpp != 24 && bpp != 32) || !FitsPixelBudget(w, h, 32) ||
        int64_t(w) * h > (int64_t(1) << 26))
        return false;
    // A row may be padded but not shorter than its pixels: 10 pixels of 24 bits need a stride of
    // at least 30. Negative strides fail here too, so the casts to size_t below cannot wrap.
    if (stride < int64_t(w) * bpp / 8 || int64_t(stride) * h > int64_t(r.Remaining()))
        throw EBadPlusRecord("bitmap data");
    bitmap.SetPixelFormat(bpp == 32 ? pf32bit : pf24bit);
    bitmap.SetSize(w, h);
    // Copied row by row because the stride of the data and the row padding of the bitmap may
    // differ.
    for (int y = 0; y < h; ++y)
        std::memcpy(bitmap.ScanLine(y), r.Current() + size_t(y) * size_t(stride), size_t(w) * size_t(bpp / 8));
    o.ImageAlpha = alpha ? (format == 0x000E200B ? 2 : 1) : 0;
    return true;
}

// An image object: a bitmap, or a metafile (not inside another one). False when the object is to be
// left as it was.
bool ReadImage(TReader& r, TPlusObject& o, int depth)
{
    r.U32LE();
    const uint32_t kind = r.U32LE();
    if (kind == 1) {
        const int32_t w = r.S32LE(), h = r.S32LE(), stride = r.S32LE();
        const uint32_t format = r.U32LE();
        const uint32_t compressed = r.U32LE();
        auto bitmap = std::make_shared<TBitmap>();
        // Width, height, stride and format describe raw rows. For compressed data they are read
        // past, and the image brings its own size.
        if (compressed == 1 ? !ReadCompressedBitmap(r, o, *bitmap) : !ReadRawBitmap(r, w, h, stride, format, o, *bitmap))
            return false;
        o.Kind = TPlusObject::Image;
        o.ImageValue = std::move(bitmap);
    } else if (kind == 2 && depth == 0) {
        r.U32LE(); // metafile type
        const uint32_t bytes = r.U32LE();
        if (bytes > r.Remaining())
            throw EBadPlusRecord("metafile data");
        auto metafile = std::make_shared<TMetafile>();
        TMemoryStream stream(std::vector<uint8_t>(r.Current(), r.Current() + bytes));
        metafile->LoadFromStream(stream);
        o.Kind = TPlusObject::Image;
        o.MetafileValue = std::move(metafile);
    }
    // Unknown kinds, and metafiles at a depth above 0, arrive here with Kind still None, so
    // ReadObject puts an empty object into the slot.
    return true;
}

TPlusFont ReadFont(TReader& r)
{
    TPlusFont f;
    r.U32LE();
    f.EmSize = std::fabs(F32(r));
    f.Unit = int(r.U32LE());
    f.Style = r.S32LE();
    r.U32LE();
    const uint32_t length = r.U32LE();
    // The length counts 16-bit units, so half the remaining bytes is the most it can be.
    if (length > r.Remaining() / 2)
        throw EBadPlusRecord("font name");
    std::string family;
    for (uint32_t i = 0; i < length; ++i) {
        const uint16_t c = r.U16LE();
        // Characters outside ASCII are dropped from the name; a name made up of them leaves Family
        // empty.
        if (c > 0 && c < 0x80)
            family.push_back(char(c));
    }
    f.Family = family;
    return f;
}

} // namespace

// The low byte of the flags is the slot and the next seven bits are the type: 0x0301 stores a path
// in slot 1. The object is built in a local variable and moved into the table at the end, so an
// error on the way leaves the earlier object in place.
void TEmfPlusPlayer::ReadObject(uint16_t flags, const uint8_t* data, size_t size)
{
    const uint32_t id = flags & 0xFF;
    const int type = (flags >> 8) & 0x7F;
    if (id >= FState->Objects.size())
        return;
    TReader r(data, size);
    TPlusObject o;
    switch (type) {
    case 1:
        o.Kind = TPlusObject::Brush;
        o.BrushValue.Brush = ReadBrush(r);
        break;
    case 2:
        o.Kind = TPlusObject::Pen;
        o.PenValue = ReadPen(r);
        break;
    case 3:
        o.Kind = TPlusObject::Path;
        o.PathValue = ReadPath(r, o.PathWinding);
        break;
    case 4: {
        o.Kind = TPlusObject::Region;
        r.U32LE();
        const uint32_t nodes = r.U32LE();
        // A plausibility check only. The tree itself says where it ends, so the count is not used
        // for reading.
        if (nodes > 1 << 16)
            throw EBadPlusRecord("region nodes");
        ReadRegionNode(r, o.RegionValue, TMfClipMode::Copy, 0);
        break;
    }
    case 5:
        if (!ReadImage(r, o, FState->Depth))
            return;
        break;
    case 6:
        o.Kind = TPlusObject::Font;
        o.FontValue = ReadFont(r);
        break;
    case 7:
        o.Kind = TPlusObject::Format;
        r.U32LE();
        r.U32LE();
        r.U32LE();
        o.Alignment = int(r.U32LE());
        o.LineAlignment = int(r.U32LE());
        break;
    default: return;
    }
    FState->Objects[id] = std::move(o);
}

// Draws a string with its origin in world units. align is handed on to the device and has to suit
// the origin that the caller chose. positions is optional and gives one place for each UTF-16
// unit.
void TEmfPlusPlayer::Text(const std::u16string& text, uint32_t fontId, bool direct, uint32_t brushId, double x,
                          double y, int align, const std::vector<TMfPoint>* positions)
{
    if (text.empty() || fontId >= FState->Objects.size() || FState->Objects[fontId].Kind != TPlusObject::Font)
        return;
    TMfBrush brush;
    if (!BrushOf(direct, brushId, brush))
        return;
    if (!FRenderer.Spend(text.size() + 1))
        throw EBadPlusRecord("work");
    const TPlusFont& f = FState->Objects[fontId].FontValue;
    const TMfXform m = ToTarget();
    TMfText t;
    t.Text = text;
    t.Origin = m.Map({x, y});
    // The lengths of the mapped unit vectors are the vertical and horizontal scale, which stay
    // right under rotation.
    const TMfPoint vy = m.MapVector(0, 1), vx = m.MapVector(1, 0);
    const double sy = std::hypot(vy.X, vy.Y), sx = std::hypot(vx.X, vx.Y);
    // The em size is in world units or in its own unit (then only the page scales it).
    double em = f.EmSize;
    if (f.Unit == 0 || f.Unit == 2)
        em *= sy;
    else
        em *= UnitPixels(f.Unit, FState->Dpi) * FRenderer.RefScale() * (sx > 0 ? sy / sx : 1);
    t.Height = em;
    t.Weight = (f.Style & 1) ? 700 : 400;
    t.Italic = (f.Style & 2) != 0;
    t.Underline = (f.Style & 4) != 0;
    t.StrikeOut = (f.Style & 8) != 0;
    t.Face = f.Family;
    // The mapped baseline direction gives the angle in degrees. y grows downwards, so its sign is
    // turned to count anticlockwise: a baseline pointing straight down gives -90.
    t.Angle = std::atan2(-vx.Y, vx.X) * 180 / kPi;
    // Removes rounding noise and the negative zero that atan2 returns for level text.
    if (std::fabs(t.Angle) < 1e-9)
        t.Angle = 0;
    t.Align = align;
    t.Color = brush.Color;
    t.Alpha = brush.Alpha;
    t.Opaque = false;
    // Places that do not match the text one for one are ignored, and the font's own spacing
    // applies.
    if (positions && positions->size() == text.size()) {
        // Advances are the distances between neighbouring places after mapping. Places at x = 0,
        // 10 and 25 under an unchanged scale give 10 and 15, then a 0 because nothing follows the
        // last character.
        for (size_t i = 0; i + 1 < positions->size(); ++i) {
            const TMfPoint a = m.Map((*positions)[i]), b = m.Map((*positions)[i + 1]);
            t.Advances.push_back(std::hypot(b.X - a.X, b.Y - a.Y));
        }
        t.Advances.push_back(0);
    }
    FRenderer.Device().DrawText(t);
}

// to holds the top left, top right and bottom left corners in world units; the fourth corner
// follows from them, so turned and sheared images need no other form. src is x, y, width and
// height in srcUnit.
void TEmfPlusPlayer::Image(uint32_t id, const double src[4], int srcUnit, const TMfPoint to[3])
{
    if (id >= FState->Objects.size() || FState->Objects[id].Kind != TPlusObject::Image)
        return;
    const TPlusObject& o = FState->Objects[id];
    const TMfXform m = ToTarget();
    const TMfPoint t[3] = {m.Map(to[0]), m.Map(to[1]), m.Map(to[2])};
    if (o.MetafileValue) {
        // A metafile image: played into the target's bounding box (turns are rare here).
        const double left = std::min({t[0].X, t[1].X, t[2].X}), top = std::min({t[0].Y, t[1].Y, t[2].Y});
        const double w = std::fabs(t[1].X - t[0].X), h = std::fabs(t[2].Y - t[0].Y);
        ++FState->Depth;
        // The whole metafile is played, without regard to src. At least one unit in both
        // directions avoids an empty target.
        o.MetafileValue->Play(FRenderer.Device(), left, top, std::max(w, 1.0), std::max(h, 1.0));
        --FState->Depth;
        return;
    }
    if (!o.ImageValue)
        return;
    // Source rectangles are in the unit given; pixels unless said otherwise.
    const double k = srcUnit == 2 || srcUnit == 0 ? 1 : UnitPixels(srcUnit, 96);
    // Source values become bitmap pixels at 96 dpi: 72 units of 1/72 inch are 96 pixels.
    const double s[4] = {src[0] * k, src[1] * k, src[2] * k, src[3] * k};
    // An image costs one unit for 16 pixels, so 640 by 480 costs 19201. The cast to 64 bits keeps
    // the product from overflowing.
    if (!FRenderer.Spend(uint64_t(o.ImageValue->Width()) * o.ImageValue->Height() / 16 + 1))
        throw EBadPlusRecord("work");
    FRenderer.Device().DrawImage(*o.ImageValue, s, t, 0xCC, 255, o.ImageAlpha);
}

namespace {

// The record types that Record handles. Other values reach its default branch and are passed over.
enum TPlusType : uint16_t {
    PLUS_HEADER = 0x4001,
    PLUS_GETDC = 0x4004,
    PLUS_OBJECT = 0x4008,
    PLUS_CLEAR = 0x4009,
    PLUS_FILLRECTS = 0x400A,
    PLUS_DRAWRECTS = 0x400B,
    PLUS_FILLPOLYGON = 0x400C,
    PLUS_DRAWLINES = 0x400D,
    PLUS_FILLELLIPSE = 0x400E,
    PLUS_DRAWELLIPSE = 0x400F,
    PLUS_FILLPIE = 0x4010,
    PLUS_DRAWPIE = 0x4011,
    PLUS_DRAWARC = 0x4012,
    PLUS_FILLREGION = 0x4013,
    PLUS_FILLPATH = 0x4014,
    PLUS_DRAWPATH = 0x4015,
    PLUS_FILLCLOSEDCURVE = 0x4016,
    PLUS_DRAWCLOSEDCURVE = 0x4017,
    PLUS_DRAWCURVE = 0x4018,
    PLUS_DRAWBEZIERS = 0x4019,
    PLUS_DRAWIMAGE = 0x401A,
    PLUS_DRAWIMAGEPOINTS = 0x401B,
    PLUS_DRAWSTRING = 0x401C,
    PLUS_SAVE = 0x4025,
    PLUS_RESTORE = 0x4026,
    PLUS_BEGINCONTAINER = 0x4027,
    PLUS_BEGINCONTAINERNOPARAMS = 0x4028,
    PLUS_ENDCONTAINER = 0x4029,
    PLUS_SETWORLDTRANSFORM = 0x402A,
    PLUS_RESETWORLDTRANSFORM = 0x402B,
    PLUS_MULTIPLYWORLDTRANSFORM = 0x402C,
    PLUS_TRANSLATEWORLDTRANSFORM = 0x402D,
    PLUS_SCALEWORLDTRANSFORM = 0x402E,
    PLUS_ROTATEWORLDTRANSFORM = 0x402F,
    PLUS_SETPAGETRANSFORM = 0x4030,
    PLUS_RESETCLIP = 0x4031,
    PLUS_SETCLIPRECT = 0x4032,
    PLUS_SETCLIPPATH = 0x4033,
    PLUS_SETCLIPREGION = 0x4034,
    PLUS_DRAWDRIVERSTRING = 0x4036,
};

// x, y, width and height, of 16 bits each when compressed, else floats.
void ReadRect(TReader& r, bool compressed, double& x, double& y, double& w, double& h)
{
    if (compressed) {
        // The comma operator fixes the order of the reads. As arguments of one call they could be
        // evaluated in any order.
        x = r.S16LE(), y = r.S16LE(), w = r.S16LE(), h = r.S16LE();
    } else {
        x = F32(r), y = F32(r), w = F32(r), h = F32(r);
    }
}

// Collects all rectangles in one path, so that a record leads to a single fill or stroke. One
// rectangle takes four values of 2 or 4 bytes, hence 8 or 16.
TMfPath ReadRects(TReader& r, bool compressed, uint32_t count)
{
    if (count > r.Remaining() / (compressed ? 8 : 16))
        throw EBadPlusRecord("rectangles");
    TMfPath path;
    for (uint32_t i = 0; i < count; ++i) {
        double x, y, w, h;
        ReadRect(r, compressed, x, y, w, h);
        path.Append(RectPath(x, y, w, h));
    }
    return path;
}

// The points of a drawing record; relative points are not read.
std::vector<TMfPoint> ReadRecordPoints(TReader& r, uint16_t flags, uint32_t count)
{
    if (flags & 0x0800)
        throw EBadPlusRecord("relative points");
    return ReadPoints(r, count, (flags & 0x4000) != 0);
}

TMfPath EllipsePath(double x, double y, double w, double h)
{
    // Negative sizes work because the centre uses the signed width and the radius its absolute
    // value: x = 10 and w = -4 give centre 8 and radius 2.
    TMfPath p;
    AppendArc(p, x + w / 2, y + h / 2, std::fabs(w) / 2, std::fabs(h) / 2, 0, 2 * kPi, true);
    p.Close();
    return p;
}

// An arc of the ellipse in (x, y, w, h) from start over sweep degrees; closed to the centre for a pie.
TMfPath PiePath(double x, double y, double w, double h, double start, double sweep, bool pie)
{
    // Angles come in degrees and leave in radians, and the sweep is held to one full turn in
    // either direction. A pie already has the centre as its starting point, which is why the last
    // argument of AppendArc differs from that of a plain arc.
    TMfPath p;
    const double cx = x + w / 2, cy = y + h / 2;
    if (pie)
        p.MoveTo({cx, cy});
    AppendArc(p, cx, cy, std::fabs(w) / 2, std::fabs(h) / 2, start * kPi / 180,
              std::clamp(sweep, -360.0, 360.0) * kPi / 180, !pie);
    if (pie)
        p.Close();
    return p;
}

// Joins the points with lines and leaves closing to the caller. An empty list gives an empty path.
TMfPath OpenPolygon(const std::vector<TMfPoint>& pts)
{
    TMfPath path;
    for (size_t i = 0; i < pts.size(); ++i)
        i == 0 ? path.MoveTo(pts[i]) : path.LineTo(pts[i]);
    return path;
}

TMfXform ReadPlusXform(TReader& r)
{
    TMfXform x;
    x.M11 = F32(r), x.M12 = F32(r), x.M21 = F32(r), x.M22 = F32(r), x.Dx = F32(r), x.Dy = F32(r);
    return x;
}

} // namespace

// One record as its handler sees it. Reader is a reference to the local reader in Record, so the
// read position is shared by the helpers and the struct must not outlive that call.
struct TEmfPlusPlayer::TPlusRecord {
    uint16_t Type;
    uint16_t Flags;
    TReader& Reader;
    // The bit means a direct colour in fill and text records. Object records use the same bit for
    // continuation and test it themselves.
    bool Direct() const { return (Flags & 0x8000) != 0; }
    bool Compressed() const { return (Flags & 0x4000) != 0; }
    uint32_t ObjectId() const { return Flags & 0xFF; }
};

void TEmfPlusPlayer::Record(uint16_t type, uint16_t flags, const uint8_t* data, size_t size)
{
    TReader r(data, size);
    TPlusRecord record{type, flags, r};
    switch (type) {
    case PLUS_HEADER: {
        // The units of the page are counted at its logical resolution.
        r.U32LE();
        r.U32LE();
        const uint32_t dpi = r.U32LE();
        // A resolution outside 10 to 10000 is taken as damage, and the value from the constructor
        // stays.
        if (dpi >= 10 && dpi <= 10000)
            FState->Dpi = dpi;
        break;
    }
    case PLUS_GETDC: FRenderer.FSkipGdi = false; break; // GDI records follow
    // The raw bytes go along as well, because the last part of a continued object is appended from
    // them.
    case PLUS_OBJECT: ObjectRecord(record, data, size); break;
    case PLUS_CLEAR:
    case PLUS_FILLRECTS:
    case PLUS_FILLPOLYGON:
    case PLUS_FILLCLOSEDCURVE:
    case PLUS_FILLELLIPSE:
    case PLUS_FILLPIE:
    case PLUS_FILLREGION:
    case PLUS_FILLPATH: FillRecord(record); break;
    case PLUS_DRAWRECTS:
    case PLUS_DRAWLINES:
    case PLUS_DRAWCLOSEDCURVE:
    case PLUS_DRAWCURVE:
    case PLUS_DRAWELLIPSE:
    case PLUS_DRAWPIE:
    case PLUS_DRAWARC:
    case PLUS_DRAWPATH:
    case PLUS_DRAWBEZIERS: DrawRecord(record); break;
    case PLUS_DRAWIMAGE:
    case PLUS_DRAWIMAGEPOINTS: ImageRecord(record); break;
    case PLUS_DRAWSTRING: StringRecord(record); break;
    case PLUS_DRAWDRIVERSTRING: DriverStringRecord(record); break;
    case PLUS_SAVE:
    case PLUS_BEGINCONTAINER:
    case PLUS_BEGINCONTAINERNOPARAMS:
    case PLUS_RESTORE:
    case PLUS_ENDCONTAINER: StateRecord(record); break;
    case PLUS_SETWORLDTRANSFORM:
    case PLUS_RESETWORLDTRANSFORM:
    case PLUS_MULTIPLYWORLDTRANSFORM:
    case PLUS_TRANSLATEWORLDTRANSFORM:
    case PLUS_SCALEWORLDTRANSFORM:
    case PLUS_ROTATEWORLDTRANSFORM:
    case PLUS_SETPAGETRANSFORM: TransformRecord(record); break;
    case PLUS_RESETCLIP:
    case PLUS_SETCLIPRECT:
    case PLUS_SETCLIPPATH:
    case PLUS_SETCLIPREGION: ClipRecord(record); break;
    default:
        // End of file, comments, rendering hints and the like draw nothing.
        break;
    }
}

// Collects objects that are split over several records and passes complete ones to ReadObject. A
// part with the continuation bit starts with the total size; a final part without that bit has
// data alone.
void TEmfPlusPlayer::ObjectRecord(TPlusRecord& record, const uint8_t* data, size_t size)
{
    TState& s = *FState;
    TReader& r = record.Reader;
    const uint16_t flags = record.Flags;
    if (flags & 0x8000) {
        // Continued object: the total size, then this record's part.
        const uint32_t total = r.U32LE();
        if (total > kMaxObjectBytes)
            throw EBadPlusRecord("object size");
        // Different flags mean that another object has begun, so the unfinished one is given up.
        if (s.PendingFlags != (flags & 0x7FFF) || s.Pending.empty())
            s.Pending.clear();
        s.PendingFlags = flags & 0x7FFF;
        s.PendingSize = total;
        s.Pending.insert(s.Pending.end(), r.Current(), r.Current() + r.Remaining());
        // With a total of 100 and parts of 40, 40 and 20, the third part completes the object.
        if (s.Pending.size() >= total) {
            std::vector<uint8_t> whole = std::move(s.Pending);
            // A moved-from vector has no guaranteed content, and an empty Pending is the sign that
            // nothing is being collected. It is cleared before ReadObject because that call may
            // throw.
            s.Pending.clear();
            ReadObject(flags & 0x7FFF, whole.data(), whole.size());
        }
        return;
    }
    if (!s.Pending.empty() && s.PendingFlags == flags) {
        s.Pending.insert(s.Pending.end(), data, data + size);
        std::vector<uint8_t> whole = std::move(s.Pending);
        s.Pending.clear();
        ReadObject(flags, whole.data(), whole.size());
        return;
    }
    ReadObject(flags, data, size);
}

void TEmfPlusPlayer::FillRecord(TPlusRecord& record)
{
    TReader& r = record.Reader;
    if (record.Type == PLUS_CLEAR) {
        const TArgb c = Argb(r.U32LE());
        TMfBrush b;
        b.Color = c.Color;
        b.Alpha = c.Alpha;
        // Clearing covers the renderer's own play rectangle. It is already in target units, so it
        // does not go through Map.
        FRenderer.Device().FillPath(RectPath(FRenderer.FX, FRenderer.FY, FRenderer.FW, FRenderer.FH), b, true,
                                    R2_COPYPEN);
        return;
    }
    // The brush comes first in these records, as a colour or a slot number depending on Direct.
    const uint32_t brush = r.U32LE();
    const bool direct = record.Direct();
    double x, y, w, h;
    switch (record.Type) {
    // Arguments are evaluated before the call, so the count is read before ReadRects starts on the
    // rectangles. The same holds for the point lists below.
    case PLUS_FILLRECTS: Fill(ReadRects(r, record.Compressed(), r.U32LE()), direct, brush, true); break;
    case PLUS_FILLPOLYGON:
    case PLUS_FILLCLOSEDCURVE: {
        if (record.Type == PLUS_FILLCLOSEDCURVE)
            r.U32LE(); // tension: drawn as straight lines
        TMfPath path = OpenPolygon(ReadRecordPoints(r, record.Flags, r.U32LE()));
        path.Close();
        // Flag 0x2000 selects the winding rule; without it the even-odd rule applies.
        Fill(path, direct, brush, (record.Flags & 0x2000) != 0);
        break;
    }
    case PLUS_FILLELLIPSE:
        ReadRect(r, record.Compressed(), x, y, w, h);
        Fill(EllipsePath(x, y, w, h), direct, brush, true);
        break;
    case PLUS_FILLPIE: {
        const double start = F32(r), sweep = F32(r);
        ReadRect(r, record.Compressed(), x, y, w, h);
        Fill(PiePath(x, y, w, h, start, sweep, true), direct, brush, true);
        break;
    }
    case PLUS_FILLREGION: {
        const uint32_t id = record.ObjectId();
        if (id >= FState->Objects.size() || FState->Objects[id].Kind != TPlusObject::Region)
            break;
        TMfPath path;
        // Only steps that replace or unite add their outline to the shape to be filled. The slot's
        // other steps are left to ClipRecord.
        for (const auto& [p, mode] : FState->Objects[id].RegionValue.Steps)
            if (mode == TMfClipMode::Copy || mode == TMfClipMode::Or)
                path.Append(p);
        Fill(path, direct, brush, true);
        break;
    }
    default: { // PLUS_FILLPATH
        const uint32_t id = record.ObjectId();
        if (id < FState->Objects.size() && FState->Objects[id].Kind == TPlusObject::Path)
            Fill(FState->Objects[id].PathValue, direct, brush, FState->Objects[id].PathWinding);
        break;
    }
    }
}

void TEmfPlusPlayer::DrawRecord(TPlusRecord& record)
{
    TReader& r = record.Reader;
    const uint16_t type = record.Type;
    // The low byte of the flags is the pen, except in PLUS_DRAWPATH, where it is the path and the
    // pen number comes from the data.
    const uint32_t pen = record.ObjectId();
    double x, y, w, h;
    switch (type) {
    case PLUS_DRAWRECTS: Stroke(ReadRects(r, record.Compressed(), r.U32LE()), pen); break;
    case PLUS_DRAWLINES:
    case PLUS_DRAWCLOSEDCURVE:
    case PLUS_DRAWCURVE: {
        if (type != PLUS_DRAWLINES)
            r.U32LE(); // tension
        // These two fields stand before the point count and must be read past. The line goes
        // through all the points.
        if (type == PLUS_DRAWCURVE) {
            r.U32LE(); // offset
            r.U32LE(); // segments
        }
        TMfPath path = OpenPolygon(ReadRecordPoints(r, record.Flags, r.U32LE()));
        // Lines are closed when flag 0x2000 asks for it, closed curves in any case.
        if ((type == PLUS_DRAWLINES && (record.Flags & 0x2000)) || type == PLUS_DRAWCLOSEDCURVE)
            path.Close();
        Stroke(path, pen);
        break;
    }
    case PLUS_DRAWELLIPSE:
        ReadRect(r, record.Compressed(), x, y, w, h);
        Stroke(EllipsePath(x, y, w, h), pen);
        break;
    case PLUS_DRAWPIE:
    case PLUS_DRAWARC: {
        const double start = F32(r), sweep = F32(r);
        ReadRect(r, record.Compressed(), x, y, w, h);
        Stroke(PiePath(x, y, w, h, start, sweep, type == PLUS_DRAWPIE), pen);
        break;
    }
    case PLUS_DRAWPATH: {
        const uint32_t penId = r.U32LE();
        const uint32_t id = record.ObjectId();
        if (id < FState->Objects.size() && FState->Objects[id].Kind == TPlusObject::Path)
            Stroke(FState->Objects[id].PathValue, penId);
        break;
    }
    default: { // PLUS_DRAWBEZIERS
        const std::vector<TMfPoint> pts = ReadRecordPoints(r, record.Flags, r.U32LE());
        if (pts.empty())
            break;
        TMfPath path;
        path.MoveTo(pts[0]);
        // After the starting point, three points make one curve, and an incomplete group at the
        // end is ignored. With 9 points the curves start at i = 1 and 4, and points 7 and 8 are
        // unused.
        for (size_t i = 1; i + 2 < pts.size(); i += 3)
            path.CubicTo(pts[i], pts[i + 1], pts[i + 2]);
        Stroke(path, pen);
        break;
    }
    }
}

void TEmfPlusPlayer::ImageRecord(TPlusRecord& record)
{
    TReader& r = record.Reader;
    r.U32LE(); // image attributes
    const int unit = r.S32LE();
    // Braced initialisers are evaluated from left to right, so the floats are read in file order.
    const double src[4] = {F32(r), F32(r), F32(r), F32(r)};
    if (record.Type == PLUS_DRAWIMAGE) {
        double x, y, w, h;
        ReadRect(r, record.Compressed(), x, y, w, h);
        // The rectangle is turned into three corners, which lets both kinds of record share Image.
        const TMfPoint to[3] = {{x, y}, {x + w, y}, {x, y + h}};
        Image(record.ObjectId(), src, unit, to);
        return;
    }
    const std::vector<TMfPoint> pts = ReadRecordPoints(r, record.Flags, r.U32LE());
    if (pts.size() != 3)
        return;
    const TMfPoint to[3] = {pts[0], pts[1], pts[2]};
    Image(record.ObjectId(), src, unit, to);
}

void TEmfPlusPlayer::StringRecord(TPlusRecord& record)
{
    TReader& r = record.Reader;
    const uint32_t brush = r.U32LE();
    const uint32_t format = r.U32LE();
    const uint32_t length = r.U32LE();
    const double x = F32(r), y = F32(r), w = F32(r), h = F32(r);
    (void)h;
    // Tested before the text is built; a character takes two bytes.
    if (length > r.Remaining() / 2)
        throw EBadPlusRecord("string");
    std::u16string text;
    for (uint32_t i = 0; i < length; ++i)
        text.push_back(char16_t(r.U16LE()));
    int align = 0;
    double ox = x;
    const std::vector<TPlusObject>& objects = FState->Objects;
    // Without a valid format object, or with a box of no width, the text starts at x. Otherwise
    // the origin moves with the alignment: x = 100 and w = 50 give 125 for centred text and 150
    // for right-aligned text.
    if (format < objects.size() && objects[format].Kind == TPlusObject::Format && w > 0) {
        if (objects[format].Alignment == 1) {
            align = 6;
            ox = x + w / 2;
        } else if (objects[format].Alignment == 2) {
            align = 2;
            ox = x + w;
        }
    }
    Text(text, record.ObjectId(), record.Direct(), brush, ox, y, align, nullptr);
}

void TEmfPlusPlayer::DriverStringRecord(TPlusRecord& record)
{
    TReader& r = record.Reader;
    const uint32_t brush = r.U32LE();
    const uint32_t options = r.U32LE();
    r.U32LE(); // matrix present
    const uint32_t count = r.U32LE();
    // A glyph takes 2 bytes for its code and 8 for its place. All codes come first, then all
    // places.
    if (count > r.Remaining() / 10)
        throw EBadPlusRecord("glyphs");
    std::u16string text;
    for (uint32_t i = 0; i < count; ++i)
        text.push_back(char16_t(r.U16LE()));
    std::vector<TMfPoint> pos(count);
    for (TMfPoint& p : pos) {
        p.X = F32(r);
        p.Y = F32(r);
    }
    // Without the character map flag the glyphs are font indexes that name no characters.
    if (!(options & 1) || pos.empty())
        return;
    // The first place is the origin, and the whole list goes along so that Text can derive the
    // advances from it.
    Text(text, record.ObjectId(), record.Direct(), brush, pos[0].X, pos[0].Y, 24, &pos);
}

// Saving and beginning a container push the transforms under an id from the file; restoring and
// ending one go back to the entry with that id. Both pairs share one stack.
void TEmfPlusPlayer::StateRecord(TPlusRecord& record)
{
    TState& s = *FState;
    TReader& r = record.Reader;
    if (record.Type != PLUS_RESTORE && record.Type != PLUS_ENDCONTAINER) {
        // The id comes after 32 bytes that are passed over here. A record with fewer than 36 bytes
        // is read as if it held the id alone.
        if (record.Type == PLUS_BEGINCONTAINER)
            r.Skip(std::min<size_t>(r.Remaining() >= 36 ? 32 : 0, r.Remaining()));
        const uint32_t id = r.U32LE();
        // Bounds the memory for saved states. SaveDC is left out as well, which keeps the two
        // stacks level.
        if (s.Stack.size() >= 4096)
            return;
        s.Stack.push_back({id, s.World, s.PageUnit, s.PageScale});
        FRenderer.SaveDC();
        return;
    }
    const uint32_t id = r.U32LE();
    // Searched from the newest entry, so a repeated id finds its latest use. An unknown id changes
    // nothing.
    auto it = std::find_if(s.Stack.rbegin(), s.Stack.rend(), [id](const TState::TSaved& v) { return v.Id == id; });
    if (it == s.Stack.rend())
        return;
    // Turns the reverse iterator into an index. With ids 5, 7 and 9 on the stack, restoring 7
    // gives keep = 1 and pops = 2: the inner entry 9 goes too, and the renderer steps back by the
    // same two levels.
    const size_t keep = size_t(s.Stack.rend() - it) - 1;
    // A copy, because resize below destroys the entry.
    const TState::TSaved saved = s.Stack[keep];
    const size_t pops = s.Stack.size() - keep;
    s.Stack.resize(keep);
    FRenderer.RestoreDC(-int(pops));
    s.World = saved.World;
    s.PageUnit = saved.PageUnit;
    s.PageScale = saved.PageScale;
}

void TEmfPlusPlayer::TransformRecord(TPlusRecord& record)
{
    TState& s = *FState;
    TReader& r = record.Reader;
    // Starts as the identity, so the cases below set just the fields they change.
    TMfXform x;
    switch (record.Type) {
    case PLUS_SETWORLDTRANSFORM: s.World = ReadPlusXform(r); return;
    case PLUS_RESETWORLDTRANSFORM: s.World = TMfXform(); return;
    case PLUS_SETPAGETRANSFORM:
        s.PageUnit = record.Flags & 0xFF;
        s.PageScale = F32(r);
        return;
    case PLUS_MULTIPLYWORLDTRANSFORM: x = ReadPlusXform(r); break;
    case PLUS_TRANSLATEWORLDTRANSFORM:
        x.Dx = F32(r);
        x.Dy = F32(r);
        break;
    case PLUS_SCALEWORLDTRANSFORM:
        x.M11 = F32(r);
        x.M22 = F32(r);
        break;
    default: { // PLUS_ROTATEWORLDTRANSFORM
        // Degrees to radians. An angle of 90 maps the x axis onto the y axis, which is a clockwise
        // turn where y grows downwards.
        const double a = F32(r) * kPi / 180;
        x.M11 = std::cos(a);
        x.M12 = std::sin(a);
        x.M21 = -std::sin(a);
        x.M22 = std::cos(a);
        break;
    }
    }
    // Post-multiplied (appended) when the flag says so, else applied before the current transform.
    s.World = (record.Flags & 0x2000) ? Multiply(s.World, x) : Multiply(x, s.World);
}

// Clip outlines are mapped with the transform in force at this record, so later transform records
// do not move an existing clip.
void TEmfPlusPlayer::ClipRecord(TPlusRecord& record)
{
    TReader& r = record.Reader;
    TMetafileDevice& device = FRenderer.Device();
    if (record.Type == PLUS_RESETCLIP) {
        device.Clip(nullptr, TMfClipMode::Copy);
        return;
    }
    // The combine mode is in bits 8 to 11. Values above 5 are treated as 5 to stay inside the
    // table.
    const TMfClipMode mode = kCombineModes[std::min((record.Flags >> 8) & 0xF, 5)];
    const uint32_t id = record.ObjectId();
    const std::vector<TPlusObject>& objects = FState->Objects;
    if (record.Type == PLUS_SETCLIPRECT) {
        const double x = F32(r), y = F32(r), w = F32(r), h = F32(r);
        const TMfPath path = Map(RectPath(x, y, w, h));
        device.Clip(&path, mode);
    } else if (record.Type == PLUS_SETCLIPPATH) {
        if (id < objects.size() && objects[id].Kind == TPlusObject::Path) {
            const TMfPath path = Map(objects[id].PathValue);
            device.Clip(&path, mode);
        }
    } else {
        if (id >= objects.size() || objects[id].Kind != TPlusObject::Region)
            return;
        const TPlusRegion& region = objects[id].RegionValue;
        // An infinite region has no outline to clip with. Under Copy it lifts the clip, just as
        // PLUS_RESETCLIP does.
        if (region.Infinite) {
            if (mode == TMfClipMode::Copy)
                device.Clip(nullptr, TMfClipMode::Copy);
            return;
        }
        bool first = true;
        for (const auto& [p, m] : region.Steps) {
            const TMfPath path = Map(p);
            // The first step was stored with Copy, which would throw away the current clip, so the
            // mode of the record takes its place. Later steps use their own modes.
            device.Clip(&path, first ? mode : m);
            first = false;
        }
    }
}
