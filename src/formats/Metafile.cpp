/*
 * Loads a metafile by noting where its records lie, works out its size in pixels, and passes
 * drawing on to a player or a renderer. LoadFromStream reads the bytes, runs Parse on a second
 * object and moves the result over. Parse chooses the format from the first bytes and fills the
 * header, the record list and the size from the one buffer FData. Records hold offsets into that
 * buffer, so the two have to travel together. Draw goes through the player shared by the whole
 * program, while Play runs a renderer straight onto a given device.
 */
#include "Metafile.h"

#include "MetafileRenderer.h"

#include "platform/graphics/ByteReader.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/PixelBudget.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// A static inside a function is built on first use, so a player may be installed from another
// file's static initialiser without depending on the order of initialisation.
TMetafilePlayer& PlayerSlot()
{
    static TMetafilePlayer player;
    return player;
}

[[noreturn]] void Invalid(const std::string& detail)
{
    throw EInvalidGraphic("Métafichier non valide (" + detail + ")");
}

// These readers join bytes low end first, so neither alignment nor the host's byte order matters.
// They check no bounds: callers test the buffer size beforehand.
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
int16_t S16(const uint8_t* p) { return int16_t(U16(p)); }
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
int32_t S32(const uint8_t* p) { return int32_t(U32(p)); }

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7u;
constexpr uint32_t kEmfSignature = 0x464D4520u;
constexpr uint32_t kEmfPlusSignature = 0x2B464D45u;

// Pixels at 96 per inch of a length in units of 1/inch, at least one, within an int.
int PixelsOf(double units, double perInch)
{
    // The sign is dropped because a frame may be mirrored. 2880 units at 1440 per inch give 2880 *
    // 96 / 1440 = 192 pixels; a length of zero gives 1, and the upper limit is 16777216.
    const double px = std::fabs(units) * 96.0 / perInch;
    return int(std::clamp(std::lround(px), 1L, long(1) << 24));
}

} // namespace

// Replaces the previous player. Passing an empty function removes it, after which Draw raises for
// a metafile that has content.
void SetMetafilePlayer(TMetafilePlayer player)
{
    PlayerSlot() = std::move(player);
}

const TMetafilePlayer& MetafilePlayer()
{
    return PlayerSlot();
}

TMetafile::TMetafile() = default;
TMetafile::~TMetafile() = default;

void TMetafile::LoadFromStream(TStream& stream)
{
    std::vector<uint8_t> data;
    try {
        data = stream.ReadRemaining(int64_t(kMaxMetafileBytes));
    } catch (const EReadError&) {
        Invalid("fichier trop grand ou illisible");
    }
    // Parse can raise after filling some of the fields, so it works on a separate object; on
    // failure this one keeps its old picture and Changed is not called.
    TMetafile loaded;
    loaded.FData = std::move(data);
    loaded.Parse();
    FKind = loaded.FKind;
    FData = std::move(loaded.FData);
    FRecords = std::move(loaded.FRecords);
    FHeader = loaded.FHeader;
    FWidth = loaded.FWidth;
    FHeight = loaded.FHeight;
    Changed();
}

void TMetafile::Parse()
{
    if (FData.size() >= 22 && U32(FData.data()) == kPlaceableKey) {
        const uint8_t* p = FData.data();
        uint16_t sum = 0;
        for (int i = 0; i < 10; ++i)
            sum ^= U16(p + 2 * i);
        // Many writers get the checksum wrong; the bounds are what matters, so a mismatch is tolerated.
        (void)sum;
        FHeader.Left = S16(p + 6);
        FHeader.Top = S16(p + 8);
        FHeader.Right = S16(p + 10);
        FHeader.Bottom = S16(p + 12);
        // A zero here would be a division by zero in PixelsOf, so 1440 units per inch stand in for
        // it.
        FHeader.Inch = U16(p + 14) ? U16(p + 14) : 1440;
        // Equal edges are refused, but reversed ones pass: Right may be less than Left, since
        // PixelsOf takes the absolute value.
        if (FHeader.Right == FHeader.Left || FHeader.Bottom == FHeader.Top)
            Invalid("cadre vide");
        ParseWmf(22);
        FKind = TMetafileKind::PlaceableWmf;
        FWidth = PixelsOf(double(FHeader.Right) - FHeader.Left, FHeader.Inch);
        FHeight = PixelsOf(double(FHeader.Bottom) - FHeader.Top, FHeader.Inch);
        return;
    }
    // ParseEmf reads fixed fields up to offset 87 without further checks, and relies on the 88
    // bytes tested here.
    if (FData.size() >= 88 && U32(FData.data()) == 1 && U32(FData.data() + 40) == kEmfSignature) {
        ParseEmf();
        return;
    }
    // The 9 is the header's length in 16-bit words, that is the 18 bytes ParseWmf skips to reach
    // the first record.
    if (FData.size() >= 18 && (U16(FData.data()) == 1 || U16(FData.data()) == 2) && U16(FData.data() + 2) == 9) {
        ParseWmf(0);
        FKind = TMetafileKind::Wmf;
        MeasurePlainWmf();
        return;
    }
    Invalid("ni WMF ni EMF");
}

void TMetafile::ParseWmf(size_t start)
{
    if (FData.size() < start + 18)
        Invalid("en-tête WMF tronqué");
    const uint8_t* h = FData.data() + start;
    const uint16_t type = U16(h);
    if ((type != 1 && type != 2) || U16(h + 2) != 9)
        Invalid("en-tête WMF");
    FHeader.Handles = U16(h + 10);
    size_t at = start + 18;
    while (at + 6 <= FData.size()) {
        // Sizes count 16-bit words and include the six bytes of size and function. The product is
        // taken in 64 bits: 0x80000003 * 2 would wrap to 6 in 32 bits and look like a valid
        // record.
        const uint64_t size = uint64_t(U32(FData.data() + at)) * 2;
        const uint16_t function = U16(FData.data() + at + 4);
        // A broken size ends the records: what came before is still a picture.
        if (size < 6 || size > FData.size() - at)
            break;
        if (FRecords.size() >= kMaxMetafileRecords)
            Invalid("trop d'enregistrements");
        FRecords.push_back({function, uint32_t(at), uint32_t(size)});
        // Function 0 marks the end. It is stored before the loop stops, so a file holding nothing
        // else still passes the empty check below.
        if (function == 0)
            break;
        at += size_t(size);
    }
    if (FRecords.empty())
        Invalid("aucun enregistrement");
}

void TMetafile::ParseEmf()
{
    const uint8_t* h = FData.data();
    const uint32_t headerSize = U32(h + 4);
    if (headerSize < 88 || headerSize > FData.size() || headerSize % 4 != 0)
        Invalid("en-tête EMF");
    FHeader.BoundsLeft = S32(h + 8);
    FHeader.BoundsTop = S32(h + 12);
    FHeader.BoundsRight = S32(h + 16);
    FHeader.BoundsBottom = S32(h + 20);
    FHeader.Left = S32(h + 24);
    FHeader.Top = S32(h + 28);
    FHeader.Right = S32(h + 32);
    FHeader.Bottom = S32(h + 36);
    FHeader.Handles = U16(h + 56);
    const double devW = S32(h + 72), devH = S32(h + 76), mmW = S32(h + 80), mmH = S32(h + 84);
    double umW = mmW * 1000, umH = mmH * 1000;
    // Longer headers also give the device size in micrometres, finer than whole millimetres. Both
    // values must be positive to replace the pair worked out above, so the two axes come from the
    // same source.
    if (headerSize >= 108) {
        const double mw = S32(h + 100), mh = S32(h + 104);
        if (mw > 0 && mh > 0) {
            umW = mw;
            umH = mh;
        }
    }
    if (devW > 0 && devH > 0 && umW > 0 && umH > 0) {
        FHeader.DeviceWidth = devW;
        FHeader.DeviceHeight = devH;
        FHeader.DeviceWidthUm = umW;
        FHeader.DeviceHeightUm = umH;
    } else {
        // A reference device of 96 pixels per inch.
        FHeader.DeviceWidth = FHeader.DeviceHeight = 96;
        FHeader.DeviceWidthUm = FHeader.DeviceHeightUm = 25400;
    }
    // The walk starts at the header itself, which becomes record 0. Its size was checked above, so
    // the list holds at least that one entry, and RunEmf counts on it when it skips the first.
    size_t at = 0;
    while (at + 8 <= FData.size()) {
        const uint32_t type = U32(FData.data() + at);
        const uint32_t size = U32(FData.data() + at + 4);
        if (size < 8 || size > FData.size() - at)
            break;
        if (FRecords.size() >= kMaxMetafileRecords)
            Invalid("trop d'enregistrements");
        FRecords.push_back({type, uint32_t(at), size});
        // EMF+ records travel in comments; the first one, right after the header, is the EMF+ header.
        if (type == 70 && FRecords.size() == 2 && size >= 28 && U32(FData.data() + at + 12) == kEmfPlusSignature &&
            U16(FData.data() + at + 16) == 0x4001) {
            FHeader.EmfPlus = true;
            FHeader.EmfPlusDual = (U16(FData.data() + at + 18) & 1) != 0;
        }
        if (type == 14)
            break;
        at += size;
    }
    // A file that calls itself dual but carries nothing but comments beside its header is EMF+ only.
    if (FHeader.EmfPlusDual &&
        std::all_of(FRecords.begin(), FRecords.end(), [](const TMetafileRecord& r) { return r.Type == 1 || r.Type == 14 || r.Type == 70; }))
        FHeader.EmfPlusDual = false;
    FKind = TMetafileKind::Emf;
    const double fw = double(FHeader.Right) - FHeader.Left, fh = double(FHeader.Bottom) - FHeader.Top;
    if (fw > 0 && fh > 0) {
        FWidth = PixelsOf(fw, 2540);
        FHeight = PixelsOf(fh, 2540);
    } else {
        // No frame: the bounds, in pixels of the reference device.
        const double bw = double(FHeader.BoundsRight) - FHeader.BoundsLeft + 1;
        // The bounds include their last pixel, hence the + 1: 0 to 95 is 96 pixels wide.
        const double bh = double(FHeader.BoundsBottom) - FHeader.BoundsTop + 1;
        if (bw <= 0 || bh <= 0)
            Invalid("cadre vide");
        // Micrometres divided by 10 are the frame's 0.01 mm. With the fallback device, bounds 0 to
        // 95 give 96 * 25400 / 96 / 10 = 2540, which PixelsOf turns back into 96. The clamp keeps
        // the conversion within an int32_t.
        FHeader.Left = int32_t(std::clamp(FHeader.BoundsLeft * FHeader.DeviceWidthUm / FHeader.DeviceWidth / 10, -2e9, 2e9));
        FHeader.Top = int32_t(std::clamp(FHeader.BoundsTop * FHeader.DeviceHeightUm / FHeader.DeviceHeight / 10, -2e9, 2e9));
        FHeader.Right = int32_t(std::clamp((FHeader.BoundsRight + 1) * FHeader.DeviceWidthUm / FHeader.DeviceWidth / 10, -2e9, 2e9));
        FHeader.Bottom = int32_t(std::clamp((FHeader.BoundsBottom + 1) * FHeader.DeviceHeightUm / FHeader.DeviceHeight / 10, -2e9, 2e9));
        if (FHeader.Right <= FHeader.Left || FHeader.Bottom <= FHeader.Top)
            Invalid("cadre vide");
        FWidth = PixelsOf(double(FHeader.Right) - FHeader.Left, 2540);
        FHeight = PixelsOf(double(FHeader.Bottom) - FHeader.Top, 2540);
    }
}

void TMetafile::MeasurePlainWmf()
{
    // The first window origin and extent set before anything is drawn frame the picture.
    bool haveOrigin = false;
    int mapMode = 1;
    for (const TMetafileRecord& r : FRecords) {
        const uint8_t* p = FData.data() + r.Offset + 6;
        // This cannot wrap, because ParseWmf keeps no record shorter than 6 bytes.
        const size_t n = r.Size - 6;
        if (r.Type == 0x0103 && n >= 2) {
            mapMode = U16(p);
        } else if (r.Type == 0x020B && n >= 4) {
            if (!haveOrigin) {
                FHeader.WindowY = S16(p);
                FHeader.WindowX = S16(p + 2);
                haveOrigin = true;
            }
        } else if (r.Type == 0x020C && n >= 4) {
            // Parameters are stored last first, so height precedes width. An extent with a zero
            // side does not end the search; a later one may still frame the picture.
            FHeader.WindowHeight = S16(p);
            FHeader.WindowWidth = S16(p + 2);
            if (FHeader.WindowWidth != 0 && FHeader.WindowHeight != 0) {
                FHeader.HasWindow = true;
                break;
            }
        } else if (r.Type == 0x0213 || r.Type == 0x0324 || r.Type == 0x0325 || r.Type == 0x041B || r.Type == 0x0418 ||
                   r.Type == 0x0538 || r.Type == 0x0521 || r.Type == 0x0A32) {
            break;
        }
    }
    // Units per inch of the fixed map modes; the others count pixels.
    double perInch = 96;
    // In mode 4, for example, an extent of 300 units gives 300 * 96 / 100 = 288 pixels.
    switch (mapMode) {
    case 2: perInch = 254; break;
    case 3: perInch = 2540; break;
    case 4: perInch = 100; break;
    case 5: perInch = 1000; break;
    case 6: perInch = 1440; break;
    default: break;
    }
    if (FHeader.HasWindow) {
        FHeader.Inch = int(perInch);
        FWidth = PixelsOf(FHeader.WindowWidth, perInch);
        FHeight = PixelsOf(FHeader.WindowHeight, perInch);
        return;
    }
    // The renderer is handed an object still being loaded: its kind, data and records are set by
    // now, but its size is not.
    const TMfBounds b = TMetafileRenderer::MeasureWmf(*this);
    if (!b.Any || b.Right - b.Left < 1 || b.Bottom - b.Top < 1)
        Invalid("dessin vide");
    FHeader.HasWindow = true;
    FHeader.WindowX = int32_t(std::floor(b.Left));
    FHeader.WindowY = int32_t(std::floor(b.Top));
    // Rounding goes outwards so that nothing is cut off: a drawing from 10.4 to 50.2 gets origin
    // 10 and width 51 - 10 = 41.
    FHeader.WindowWidth = int32_t(std::min(std::ceil(b.Right) - FHeader.WindowX, 1e7));
    FHeader.WindowHeight = int32_t(std::min(std::ceil(b.Bottom) - FHeader.WindowY, 1e7));
    FWidth = PixelsOf(FHeader.WindowWidth, 96);
    FHeight = PixelsOf(FHeader.WindowHeight, 96);
}

void TMetafile::SaveToStream(TStream& stream)
{
    if (!FData.empty())
        stream.WriteBuffer(FData.data(), int64_t(FData.size()));
}

void TMetafile::Assign(const TGraphic& source)
{
    if (&source == this)
        return;
    if (const auto* other = dynamic_cast<const TMetafile*>(&source)) {
        FKind = other->FKind;
        FData = other->FData;
        FRecords = other->FRecords;
        FHeader = other->FHeader;
        FWidth = other->FWidth;
        FHeight = other->FHeight;
        Changed();
        return;
    }
    TGraphic::Assign(source);
}

void TMetafile::AssignTo(TGraphic& dest) const
{
    auto* bitmap = dynamic_cast<TBitmap*>(&dest);
    if (!bitmap) {
        TGraphic::AssignTo(dest);
        return;
    }
    ImageByteSize<EInvalidGraphic>(FWidth, FHeight, 24);
    // Drawing goes to a local bitmap first, so if Draw raises, the destination has not been
    // touched.
    TBitmap drawn;
    drawn.SetPixelFormat(pf24bit);
    drawn.SetSize(FWidth, FHeight);
    if (!Empty())
        Draw(drawn.Canvas(), Rect(0, 0, FWidth, FHeight));
    bitmap->Assign(drawn);
}

void TMetafile::Draw(TCanvas& canvas, const TRect& rect) const
{
    // This test comes before the one for a player, so an empty metafile or rectangle draws nothing
    // and raises nothing even when no player is installed.
    if (Empty() || rect.IsEmpty())
        return;
    if (!MetafilePlayer())
        throw EInvalidGraphicOperation("Impossible de dessiner un métafichier : le lecteur de métafichiers n'est pas installé");
    MetafilePlayer()(*this, canvas.Bitmap(), rect);
}

void TMetafile::Play(TMetafileDevice& device, double x, double y, double width, double height, bool emfPlus) const
{
    if (Empty() || width <= 0 || height <= 0)
        return;
    // A new renderer for each call means that no objects, transforms or paths carry over from one
    // playing to the next.
    TMetafileRenderer renderer(*this, device, x, y, width, height, emfPlus);
    renderer.Run();
}
