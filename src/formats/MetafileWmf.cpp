// The WMF records: 16-bit fields, most of them in reverse order (the last argument first).
#include "MetafileRecords.h"
#include "MetafileRenderer.h"

#include <algorithm>
#include <cstring>

using namespace mfrecords;

namespace {

// The numbers are matched against the record type of the file, so they can't be renumbered.
// WmfRecord picks a handler by them and the handler switches on the same number again: a new
// record needs its case in both places, or it falls through a default that draws nothing.
enum TWmfFunction : uint16_t {
    META_SAVEDC = 0x001E,
    META_CREATEPALETTE = 0x00F7,
    META_SETBKMODE = 0x0102,
    META_SETMAPMODE = 0x0103,
    META_SETROP2 = 0x0104,
    META_SETPOLYFILLMODE = 0x0106,
    META_SETTEXTCHAREXTRA = 0x0108,
    META_RESTOREDC = 0x0127,
    META_PAINTREGION = 0x012B,
    META_SELECTCLIPREGION = 0x012C,
    META_SELECTOBJECT = 0x012D,
    META_SETTEXTALIGN = 0x012E,
    META_DIBCREATEPATTERNBRUSH = 0x0142,
    META_DELETEOBJECT = 0x01F0,
    META_CREATEPATTERNBRUSH = 0x01F9,
    META_SETBKCOLOR = 0x0201,
    META_SETTEXTCOLOR = 0x0209,
    META_SETWINDOWORG = 0x020B,
    META_SETWINDOWEXT = 0x020C,
    META_SETVIEWPORTORG = 0x020D,
    META_SETVIEWPORTEXT = 0x020E,
    META_OFFSETWINDOWORG = 0x020F,
    META_OFFSETVIEWPORTORG = 0x0211,
    META_LINETO = 0x0213,
    META_MOVETO = 0x0214,
    META_OFFSETCLIPRGN = 0x0220,
    META_FILLREGION = 0x0228,
    META_CREATEPENINDIRECT = 0x02FA,
    META_CREATEFONTINDIRECT = 0x02FB,
    META_CREATEBRUSHINDIRECT = 0x02FC,
    META_POLYGON = 0x0324,
    META_POLYLINE = 0x0325,
    META_SCALEWINDOWEXT = 0x0410,
    META_SCALEVIEWPORTEXT = 0x0412,
    META_EXCLUDECLIPRECT = 0x0415,
    META_INTERSECTCLIPRECT = 0x0416,
    META_ELLIPSE = 0x0418,
    META_RECTANGLE = 0x041B,
    META_SETPIXEL = 0x041F,
    META_TEXTOUT = 0x0521,
    META_POLYPOLYGON = 0x0538,
    META_ROUNDRECT = 0x061C,
    META_PATBLT = 0x061D,
    META_CREATEREGION = 0x06FF,
    META_ARC = 0x0817,
    META_PIE = 0x081A,
    META_CHORD = 0x0830,
    META_BITBLT = 0x0922,
    META_DIBBITBLT = 0x0940,
    META_EXTTEXTOUT = 0x0A32,
    META_STRETCHBLT = 0x0B23,
    META_DIBSTRETCHBLT = 0x0B41,
    META_SETDIBTODEV = 0x0D33,
    META_STRETCHDIB = 0x0F43,
};

// Each call takes the next two bytes, so the order of calls is the order of the fields. Handlers
// therefore read into separate declarations, which C++ initialises left to right; as arguments of
// one call the reads could happen in any order and swap x with y. Widening to double keeps later
// sums and products clear of 16-bit overflow.
double S16(TReader& r) { return double(r.S16LE()); }

} // namespace

// Plays the records in file order, since each one depends on the state and the object table left
// by those before it. An EBadRecord thrown by a handler is not caught here, so it ends the loop.
void TMetafileRenderer::RunWmf()
{
    const std::vector<uint8_t>& data = FMetafile.Data();
    const size_t handles = FMetafile.Header().Handles;
    // The header's handle count sets the size of the table, capped because the count is only a
    // claim of the file. The slots start empty and the create records fill them.
    FObjects.resize(std::min<size_t>(handles, kMaxObjects));
    for (const TMetafileRecord& r : FMetafile.Records()) {
        // Type 0 is the end record; whatever follows it is not played.
        if (r.Type == 0)
            break;
        // One unit per record, so that even records that draw nothing count against the work cap.
        if (!Spend(1))
            break;
        // A record starts with a 32-bit size and a 16-bit function number, 6 bytes in all. The
        // size includes them: a record of 10 bytes has 4 bytes of parameters.
        WmfRecord(uint16_t(r.Type), data.data() + r.Offset + 6, r.Size - 6);
    }
}

// The reader covers the parameters of this one record. A handler may leave fields unread without
// shifting the next record, which RunWmf finds by its own offset.
void TMetafileRenderer::WmfRecord(uint16_t function, const uint8_t* p, size_t n)
{
    TReader r(p, n);
    switch (function) {
    case META_SAVEDC:
    case META_RESTOREDC:
    case META_SETBKMODE:
    case META_SETMAPMODE:
    case META_SETROP2:
    case META_SETPOLYFILLMODE:
    case META_SETTEXTCHAREXTRA:
    case META_SETTEXTALIGN:
    case META_SETBKCOLOR:
    case META_SETTEXTCOLOR: WmfState(function, r); break;
    case META_SETWINDOWORG:
    case META_SETWINDOWEXT:
    case META_SETVIEWPORTORG:
    case META_SETVIEWPORTEXT:
    case META_OFFSETWINDOWORG:
    case META_OFFSETVIEWPORTORG:
    case META_SCALEWINDOWEXT:
    case META_SCALEVIEWPORTEXT: WmfPage(function, r); break;
    case META_MOVETO:
    case META_LINETO:
    case META_POLYGON:
    case META_POLYLINE:
    case META_POLYPOLYGON: WmfLines(function, r); break;
    case META_RECTANGLE:
    case META_ELLIPSE:
    case META_ROUNDRECT:
    case META_ARC:
    case META_PIE:
    case META_CHORD:
    case META_SETPIXEL: WmfShapes(function, r); break;
    case META_TEXTOUT: WmfTextOut(r); break;
    case META_EXTTEXTOUT: WmfExtTextOut(r); break;
    case META_CREATEPENINDIRECT:
    case META_CREATEBRUSHINDIRECT:
    case META_CREATEFONTINDIRECT:
    case META_CREATEPALETTE:
    case META_CREATEPATTERNBRUSH: WmfCreateObject(function, r); break;
    case META_DIBCREATEPATTERNBRUSH: WmfDibPatternBrush(r); break;
    case META_CREATEREGION: WmfRegion(r); break;
    case META_SELECTOBJECT: Select(r.U16LE()); break;
    case META_DELETEOBJECT: Delete(r.U16LE()); break;
    case META_SELECTCLIPREGION:
    case META_OFFSETCLIPRGN:
    case META_EXCLUDECLIPRECT:
    case META_INTERSECTCLIPRECT: WmfClip(function, r); break;
    case META_PAINTREGION:
    case META_FILLREGION: WmfPaintRegion(function, r); break;
    case META_PATBLT:
    case META_DIBBITBLT:
    case META_DIBSTRETCHBLT:
    case META_STRETCHDIB:
    case META_BITBLT:
    case META_STRETCHBLT: WmfBlt(function, r); break;
    case META_SETDIBTODEV: WmfSetDibToDevice(r); break;
    default:
        // Palettes, escapes, mapper flags, stretch modes, text justification and the like change
        // nothing that is drawn here.
        break;
    }
}

void TMetafileRenderer::WmfState(uint16_t function, TReader& r)
{
    switch (function) {
    case META_SAVEDC: SaveDC(); break;
    // Read as signed: in GDI a negative number counts back from the latest save, so -1 undoes the
    // last SAVEDC, while a positive one names a saved level.
    case META_RESTOREDC: RestoreDC(r.S16LE()); break;
    case META_SETBKMODE: FDC->BkMode = r.U16LE(); break;
    case META_SETMAPMODE: SetMapMode(r.U16LE()); break;
    // The raster operations run from 1 to 16. Values outside are pulled to the nearest end, so 0
    // becomes 1 and 40 becomes 16.
    case META_SETROP2: FDC->Rop2 = std::clamp<int>(r.U16LE(), 1, 16); break;
    case META_SETPOLYFILLMODE: FDC->PolyFillMode = r.U16LE(); break;
    // Signed, because extra spacing may also draw characters closer together.
    case META_SETTEXTCHAREXTRA: FDC->CharExtra = r.S16LE(); break;
    case META_SETTEXTALIGN: FDC->TextAlign = r.U16LE(); break;
    case META_SETBKCOLOR: FDC->BkColor = ReadColorRef(r); break;
    case META_SETTEXTCOLOR: FDC->TextColor = ReadColorRef(r); break;
    default: break;
    }
}

void TMetafileRenderer::WmfPage(uint16_t function, TReader& r)
{
    // The measuring play keeps its own window and viewport.
    if (FMeasuring)
        return;
    // Four fields, the y pair first and each denominator before its numerator. The words 2, 1, 4,
    // 3 scale the x extent by 3/4 and the y extent by 1/2.
    if (function == META_SCALEWINDOWEXT || function == META_SCALEVIEWPORTEXT) {
        const double yDen = S16(r), yNum = S16(r), xDen = S16(r), xNum = S16(r);
        ScaleExtent(function == META_SCALEWINDOWEXT, xNum, xDen, yNum, yDen);
        return;
    }
    const double y = S16(r), x = S16(r);
    switch (function) {
    case META_SETWINDOWORG: SetPage(WindowOrg, x, y, false); break;
    case META_SETWINDOWEXT: SetPage(WindowExt, x, y, false); break;
    case META_SETVIEWPORTORG: SetPage(ViewportOrg, x, y, false); break;
    case META_SETVIEWPORTEXT: SetPage(ViewportExt, x, y, false); break;
    case META_OFFSETWINDOWORG: SetPage(WindowOrg, x, y, true); break;
    case META_OFFSETVIEWPORTORG: SetPage(ViewportOrg, x, y, true); break;
    default: break;
    }
}

void TMetafileRenderer::WmfLines(uint16_t function, TReader& r)
{
    switch (function) {
    case META_MOVETO: {
        const double y = S16(r), x = S16(r);
        FDC->CurX = x;
        FDC->CurY = y;
        break;
    }
    case META_LINETO: {
        const double y = S16(r), x = S16(r);
        // The line starts at the current position, which then moves to its end, so that a run of
        // LINETO records forms a connected chain.
        Polyline({{FDC->CurX, FDC->CurY}, {x, y}}, false);
        FDC->CurX = x;
        FDC->CurY = y;
        break;
    }
    case META_POLYGON:
    case META_POLYLINE: {
        // The count is signed in the file. A negative one has to be refused before the cast to
        // size_t, which would turn it into a huge number of points.
        const int count = r.S16LE();
        if (count < 0)
            throw EBadRecord("points");
        const std::vector<TMfPoint> pts = ReadPoints(r, size_t(count), true);
        // Both kinds share one layout and differ in closing the figure. A polyline goes through
        // PolyPolygon as a single open figure; neither kind reads or sets CurX and CurY here.
        if (function == META_POLYGON)
            Polyline(pts, true);
        else
            PolyPolygon(pts, {uint32_t(pts.size())}, false);
        break;
    }
    case META_POLYPOLYGON: {
        // All the counts stand before the first point. Their table is checked against the bytes
        // left before it is allocated: 300 polygons need 600 bytes.
        const unsigned polys = r.U16LE();
        if (size_t(polys) * 2 > r.Remaining())
            throw EBadRecord("polygons");
        std::vector<uint32_t> counts(polys);
        size_t total = 0;
        for (uint32_t& c : counts) {
            c = r.U16LE();
            total += c;
        }
        // The points of all polygons lie in one run, which counts divides up again. They go out in
        // one call, not polygon by polygon, so that overlaps can follow the fill mode.
        PolyPolygon(ReadPoints(r, total, true), counts, true);
        break;
    }
    default: break;
    }
}

void TMetafileRenderer::WmfShapes(uint16_t function, TReader& r)
{
    switch (function) {
    case META_RECTANGLE:
    case META_ELLIPSE: {
        // The edges come as bottom, right, top, left. The right edge is called rr because r is the
        // reader.
        const double b = S16(r), rr = S16(r), t = S16(r), l = S16(r);
        if (function == META_RECTANGLE)
            Rectangle(l, t, rr, b);
        else
            Ellipse(l, t, rr, b);
        break;
    }
    case META_ROUNDRECT: {
        const double h = S16(r), w = S16(r), b = S16(r), rr = S16(r), t = S16(r), l = S16(r);
        RoundRect(l, t, rr, b, w, h);
        break;
    }
    case META_ARC:
    case META_PIE:
    case META_CHORD: {
        // The end point comes first, then the start point, then the box, each with y before x.
        const double ye = S16(r), xe = S16(r), ys = S16(r), xs = S16(r), b = S16(r), rr = S16(r), t = S16(r),
                     l = S16(r);
        // ArcShape's kinds: 0 for an arc, 1 for a chord, 2 for a pie. Its kind 3, which starts
        // from the current position, is not used by these records.
        ArcShape(function == META_ARC ? 0 : function == META_CHORD ? 1 : 2, l, t, rr, b, xs, ys, xe, ye);
        break;
    }
    case META_SETPIXEL: {
        // The colour is the last argument of the GDI call, so it leads the record.
        const TColor c = ReadColorRef(r);
        const double y = S16(r), x = S16(r);
        SetPixel(x, y, c);
        break;
    }
    default: break;
    }
}

void TMetafileRenderer::WmfTextOut(TReader& r)
{
    // Here the string precedes its position, so its length has to be right for x and y to be
    // found.
    const int length = r.S16LE();
    if (length < 0)
        throw EBadRecord("text");
    const uint8_t* s = r.Bytes(size_t(length));
    // Strings are padded to whole words: 5 characters take 6 bytes. When the record ends right
    // after the string there is no pad to skip.
    if (length % 2)
        r.Skip(std::min<size_t>(1, r.Remaining()));
    const double y = S16(r), x = S16(r);
    // The bytes are decoded with the character set of the device context at this moment, so the
    // font has to be selected before the text record is played.
    Text(x, y, DecodeAnsi(s, size_t(length), TextCharset()), 0, nullptr, {});
}

void TMetafileRenderer::WmfExtTextOut(TReader& r)
{
    const double y = S16(r), x = S16(r);
    const int length = r.S16LE();
    const unsigned options = r.U16LE();
    double rect[4] = {0, 0, 0, 0};
    // Bits 0x2 (opaque) and 0x4 (clipped) announce a rectangle. It is read only if its 8 bytes and
    // the string both fit: with 10 characters at least 18 bytes must remain. Otherwise the bytes
    // are taken as the string. A negative length counts as 0 here, as it is refused only further
    // down.
    const bool hasRect = (options & 0x6) != 0 && r.Remaining() >= 8 + size_t(std::max(length, 0));
    // Unlike most fields, the rectangle is stored in forward order: left, top, right, bottom.
    if (hasRect)
        for (double& v : rect)
            v = S16(r);
    if (length < 0)
        throw EBadRecord("text");
    const uint8_t* s = r.Bytes(size_t(length));
    if (length % 2)
        r.Skip(std::min<size_t>(1, r.Remaining()));
    std::vector<double> dx;
    // The advances are optional and there is one for each byte of the string. An array that is cut
    // short is ignored as a whole, which leaves dx empty.
    if (r.Remaining() >= size_t(length) * 2) {
        for (int i = 0; i < length; ++i)
            dx.push_back(S16(r));
    }
    std::u16string text = DecodeAnsi(s, size_t(length), TextCharset());
    // In a double-byte character set two bytes can give one character, so the list is brought to
    // the length of the decoded text. An empty list stays empty, meaning that the record sets no
    // advances.
    dx.resize(dx.empty() ? 0 : text.size());
    // An opaque rectangle without text is a common way to fill an area with the background colour.
    if (hasRect && (options & 0x2) && text.empty()) {
        FillTextBox(rect);
        return;
    }
    Text(x, y, text, int(options), hasRect ? rect : nullptr, dx);
}

// ---------------------------------------------------------------------------------------------------
// Objects: each takes the first free slot of the table.

void TMetafileRenderer::StoreWmf(TGdiObject object)
{
    // Later records name objects by slot number, so the numbering must follow the file's: each
    // create record has to take a slot, even for an object that can't be used. With no slot free,
    // the object is dropped.
    const int slot = FreeWmfSlot();
    if (slot >= 0)
        Store(uint32_t(slot), std::move(object));
}

void TMetafileRenderer::WmfCreateObject(uint16_t function, TReader& r)
{
    switch (function) {
    case META_CREATEPENINDIRECT: {
        const int style = r.U16LE();
        // The width is stored as a point; only its x counts, and the y read next is thrown away.
        const double width = r.S16LE();
        r.S16LE();
        StoreWmf(PenObject(style, width, ReadColorRef(r)));
        break;
    }
    case META_CREATEBRUSHINDIRECT: {
        const int style = r.U16LE();
        const TColor color = ReadColorRef(r);
        // The hatch may be missing at the end of a short record and is then 0.
        const int hatch = r.Remaining() >= 2 ? r.U16LE() : 0;
        StoreWmf(BrushObject(style, color, hatch));
        break;
    }
    case META_CREATEFONTINDIRECT: {
        TGdiObject o;
        o.Kind = TGdiObject::Font;
        TGdiFont& f = o.FontValue;
        // The sign is kept: in GDI a negative height measures the characters, a positive one the
        // whole cell.
        f.Height = r.S16LE();
        f.Width = r.S16LE();
        f.Escapement = r.S16LE();
        // The orientation of the characters, read only to reach the weight.
        r.S16LE();
        f.Weight = r.S16LE();
        f.Italic = r.U8() != 0;
        f.Underline = r.U8() != 0;
        f.StrikeOut = r.U8() != 0;
        f.Charset = r.U8();
        // Precision, quality and pitch bytes, which have no place in TGdiFont.
        r.Skip(std::min<size_t>(4, r.Remaining()));
        // The name field holds up to 32 bytes but may be cut short, and need not end in a zero.
        // strnlen stops at the first zero or at the end of the field, whichever comes first.
        const size_t faceBytes = std::min<size_t>(32, r.Remaining());
        const uint8_t* face = r.Bytes(faceBytes);
        f.Face.assign(reinterpret_cast<const char*>(face), strnlen(reinterpret_cast<const char*>(face), faceBytes));
        StoreWmf(std::move(o));
        break;
    }
    default: {
        // Palettes and old pattern brushes take a slot of the table.
        TGdiObject o;
        // The pattern itself is not read; a grey brush stands in for it. A palette is stored with
        // the object's default kind, just to hold its slot.
        if (function == META_CREATEPATTERNBRUSH) {
            o.Kind = TGdiObject::Brush;
            o.BrushValue.Color = clGray;
        }
        StoreWmf(std::move(o));
        break;
    }
    }
}

void TMetafileRenderer::WmfDibPatternBrush(TReader& r)
{
    TGdiObject o;
    o.Kind = TGdiObject::Brush;
    r.U16LE();
    const unsigned usage = r.U16LE();
    // Starts as a solid grey brush. This is what remains if the DIB uses palette indexes or can't
    // be decoded.
    o.BrushValue.Style = 0;
    o.BrushValue.Color = clGray;
    try {
        if (usage == 0) {
            const size_t header = PackedDibHeaderSize(r.Current(), r.Remaining());
            if (header > r.Remaining())
                throw EBadRecord("DIB");
            auto pattern = std::make_shared<TBitmap>();
            DecodeDib(r.Current(), header, r.Current() + header, r.Remaining() - header, *pattern);
            // Decoding is charged at one unit per 16 pixels, plus one so that a tiny pattern costs
            // something too: 64 by 64 pixels cost 257.
            if (!Spend(uint64_t(pattern->Width()) * pattern->Height() / 16 + 1))
                throw EBadRecord("work");
            pattern->SetPixelFormat(pf24bit);
            // Switched to a pattern brush (3) only when nothing before it can still fail, so an
            // error caught below leaves the grey brush whole.
            o.BrushValue.Style = 3;
            o.BrushValue.Pattern = std::move(pattern);
        }
    } catch (const EInvalidGraphic&) {
    } catch (const EBadRecord&) {
    }
    // Outside the try block, so that a bad DIB still takes its slot and the numbers of later
    // objects stay right.
    StoreWmf(std::move(o));
}

void TMetafileRenderer::WmfRegion(TReader& r)
{
    // Its scans of rectangles.
    TGdiObject o;
    o.Kind = TGdiObject::Region;
    // Leading header fields that drawing doesn't need; the scan count follows, then the largest
    // scan size, skipped too.
    r.Skip(10);
    const int scans = r.S16LE();
    r.Skip(2);
    const double bl = S16(r), bt = S16(r), br = S16(r), bb = S16(r);
    for (int i = 0; i < scans && r.Remaining() >= 6; ++i) {
        // The count is of edge values, not rectangles; two edges make one rectangle. A scan with
        // count 4, top 0, bottom 10 and edges 5, 20, 30, 40 adds the rectangles 5, 0, 20, 10 and
        // 30, 0, 40, 10.
        const unsigned count = r.U16LE();
        const double top = S16(r), bottom = S16(r);
        for (unsigned j = 0; j < count / 2; ++j) {
            const double left = S16(r), right = S16(r);
            o.RegionRects.insert(o.RegionRects.end(), {left, top, right, bottom});
        }
        // The count is repeated after the edges; it must be passed over to reach the next scan.
        r.U16LE();
    }
    // A region without scans is its bounding box, unless that is empty. A negative scan count
    // gives no rectangles at all.
    if (scans == 0 && br > bl && bb > bt)
        o.RegionRects = {bl, bt, br, bb};
    StoreWmf(std::move(o));
}

// ---------------------------------------------------------------------------------------------------
// Clipping and regions

void TMetafileRenderer::WmfClip(uint16_t function, TReader& r)
{
    switch (function) {
    case META_SELECTCLIPREGION: {
        const unsigned index = r.U16LE();
        // A region is selected like any other object. An index that names no region removes the
        // clipping instead, but the measuring play leaves the device alone.
        const TGdiObject* o = Object(index);
        if (o && o->Kind == TGdiObject::Region)
            Select(index);
        else if (!FMeasuring)
            FDevice.Clip(nullptr, TMfClipMode::Copy);
        break;
    }
    case META_OFFSETCLIPRGN: {
        const double y = S16(r), x = S16(r);
        OffsetClip(x, y);
        break;
    }
    default: {
        // Only the two rectangle records get here: INTERSECTCLIPRECT keeps the overlap with the
        // rectangle, EXCLUDECLIPRECT cuts the rectangle out.
        const double b = S16(r), rr = S16(r), t = S16(r), l = S16(r);
        ClipRect(l, t, rr, b, function == META_INTERSECTCLIPRECT ? TMfClipMode::And : TMfClipMode::Diff);
        break;
    }
    }
}

void TMetafileRenderer::WmfPaintRegion(uint16_t function, TReader& r)
{
    // PAINTREGION fills with the current brush, FILLREGION with a brush of the table.
    const unsigned region = r.U16LE();
    // A copy, so that FILLREGION can use its own brush without changing the selected one.
    TGdiBrush brush = FDC->Brush;
    if (function == META_FILLREGION) {
        const TGdiObject* bo = Object(r.U16LE());
        if (!bo || bo->Kind != TGdiObject::Brush)
            return;
        brush = bo->BrushValue;
    }
    // The index comes from the file and may name a pen or a font, so the kind is checked before
    // RegionRects is used. Nothing is filled while a path is being built.
    const TGdiObject* o = Object(region);
    if (!o || o->Kind != TGdiObject::Region || FSkipGdi || FInPath)
        return;
    FillTarget(WmfRegionPath(*o), brush);
}

TMfPath TMetafileRenderer::WmfRegionPath(const TGdiObject& region)
{
    // Regions are kept in logical units and mapped only here, so they follow the transform in
    // force when they are painted, not when they were created.
    TMfPath path;
    for (size_t i = 0; i + 4 <= region.RegionRects.size(); i += 4) {
        const double* q = &region.RegionRects[i];
        path.Append(ToTarget(RectPath(q[0], q[1], q[2], q[3])));
    }
    return path;
}

// ---------------------------------------------------------------------------------------------------
// Bitmaps

void TMetafileRenderer::WmfBlt(uint16_t function, TReader& r)
{
    // The records share a tail-first layout: operation, usage (STRETCHDIB only), source size
    // (stretching kinds only), source origin, destination size, destination origin, bitmap. Each
    // optional field shifts all that follow, so the tests below must stay in this order.
    const uint32_t rop = r.U32LE();
    if (function == META_PATBLT) {
        const double h = S16(r), w = S16(r), y = S16(r), x = S16(r);
        PatBlt(x, y, w, h, rop);
        return;
    }
    unsigned usage = 0;
    if (function == META_STRETCHDIB)
        usage = r.U16LE();
    TBlt blt;
    const bool stretch = function != META_DIBBITBLT && function != META_BITBLT;
    if (stretch) {
        blt.Sh = S16(r);
        blt.Sw = S16(r);
    }
    blt.Sy = S16(r);
    blt.Sx = S16(r);
    // Without a bitmap the record carries one reserved word here and is a pattern operation.
    const bool noBitmap = function != META_STRETCHDIB && r.Remaining() == 10;
    // Ten bytes are the reserved word and the four destination words, 2 + 8. With a bitmap more
    // than that would be left.
    if (noBitmap)
        r.Skip(2);
    blt.Dh = S16(r);
    blt.Dw = S16(r);
    blt.Dy = S16(r);
    blt.Dx = S16(r);
    // The plain copies store a single size, used for source and destination alike.
    if (!stretch) {
        blt.Sw = blt.Dw;
        blt.Sh = blt.Dh;
    }
    if (noBitmap) {
        PatBlt(blt.Dx, blt.Dy, blt.Dw, blt.Dh, rop);
        return;
    }
    if (function == META_BITBLT || function == META_STRETCHBLT) {
        WmfDeviceBitmap(r, blt, rop);
        return;
    }
    if (usage != 0 || FSkipGdi || FInPath)
        return;
    try {
        TBitmap bitmap;
        // WmfPackedDib doesn't advance the reader, so it still stands at the DIB header
        // afterwards. The height read at offset 8 below depends on that; a positive height means
        // bottom-up rows.
        if (!WmfPackedDib(r, bitmap))
            return;
        if (!Spend(uint64_t(bitmap.Width()) * bitmap.Height() / 16 + 1))
            throw EBadRecord("pixels");
        // STRETCHDIB counts source rows from the bottom of a bottom-up DIB.
        if (function == META_STRETCHDIB && int32_t(U32At(r.Current() + 8)) > 0)
            blt.Sy = bitmap.Height() - blt.Sy - blt.Sh;
        // Sy counts from the top by now: in a bottom-up STRETCHDIB of 100 rows, Sy 10 and Sh 30
        // become row 60. A DIB that can't be decoded is skipped and the play goes on.
        DrawBitmap(bitmap, blt, rop, 255, 0);
    } catch (const EInvalidGraphic&) {
    }
}

void TMetafileRenderer::WmfDeviceBitmap(TReader& r, const TBlt& blt, uint32_t rop)
{
    // Device-dependent bitmaps of the oldest files: a Bitmap16 header, then the bits.
    if (r.Remaining() < 10)
        return;
    r.Skip(2);
    const int bw = r.S16LE(), bh = r.S16LE(), wb = r.S16LE();
    const int planes = r.U8(), bpp = r.U8();
    // One plane of 1, 8 or 24 bits is drawn; for other layouts the record is passed over without
    // an error.
    if (bw <= 0 || bh <= 0 || wb <= 0 || planes != 1 || (bpp != 1 && bpp != 24 && bpp != 8))
        return;
    // All rows must be present, wb bytes each, so the loop below needs to check only the position
    // within a row.
    if (int64_t(wb) * bh > int64_t(r.Remaining()))
        return;
    if (!Spend(uint64_t(bw) * uint64_t(bh) / 8 + 1))
        throw EBadRecord("work");
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(bw, bh);
    for (int y = 0; y < bh; ++y) {
        const uint8_t* in = r.Current() + size_t(y) * size_t(wb);
        uint8_t* out = bitmap.ScanLine(y);
        for (int x = 0; x < bw; ++x) {
            uint8_t v = 0;
            // The leftmost pixel is the highest bit: pixel 10 is bit 5 of byte 1. A set bit gives
            // white, and 8-bit values are taken as grey levels.
            if (bpp == 1 && x / 8 < wb)
                v = (in[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
            else if (bpp == 8 && x < wb)
                v = in[x];
            // A pixel is copied only if its three bytes lie inside the row. Pixels beyond wb stay
            // black at any depth.
            if (bpp == 24 && 3 * x + 2 < wb) {
                out[3 * x] = in[3 * x];
                out[3 * x + 1] = in[3 * x + 1];
                out[3 * x + 2] = in[3 * x + 2];
            } else {
                out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = v;
            }
        }
    }
    DrawBitmap(bitmap, blt, rop, 255, 0);
}

bool TMetafileRenderer::WmfPackedDib(TReader& r, TBitmap& bitmap)
{
    const size_t header = PackedDibHeaderSize(r.Current(), r.Remaining());
    if (header > r.Remaining())
        return false;
    // In a packed DIB the bits follow the header and colour table directly, so the header's length
    // is also their offset.
    DecodeDib(r.Current(), header, r.Current() + header, r.Remaining() - header, bitmap);
    // The sum runs over the whole play, so many small bitmaps reach the cap just as one large one
    // does. The callers catch only EInvalidGraphic, so going over the cap isn't treated as one bad
    // bitmap but passes up through them.
    FPixels += uint64_t(bitmap.Width()) * uint64_t(bitmap.Height());
    if (FPixels > kMaxPixels)
        throw EBadRecord("pixels");
    bitmap.SetPixelFormat(pf24bit);
    return true;
}

void TMetafileRenderer::WmfSetDibToDevice(TReader& r)
{
    const unsigned usage = r.U16LE();
    r.U16LE(); // scan count
    r.U16LE(); // start scan
    // One width and height serve both source and destination, so nothing is stretched. The source
    // row is turned round below: with 50 rows, ysrc 5 and h 20 the copy starts at row 25 from the
    // top. The operation 0x00CC0020 is SRCCOPY.
    const double ysrc = S16(r), xsrc = S16(r), h = S16(r), w = S16(r), y = S16(r), x = S16(r);
    if (usage != 0 || FSkipGdi || FInPath)
        return;
    try {
        TBitmap bitmap;
        if (!WmfPackedDib(r, bitmap))
            return;
        // Source rows count from the bottom of the DIB.
        DrawBitmap(bitmap, {x, y, w, h, xsrc, bitmap.Height() - ysrc - h, w, h}, 0x00CC0020, 255, 0);
    } catch (const EInvalidGraphic&) {
    }
}
