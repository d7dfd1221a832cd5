// Builders of small WMF and EMF files, record by record, for the metafile tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace metafile_test {

// Builds WMF and EMF files in memory. Put16 and Put32 write the little-endian numbers, and the two
// builders append finished records to a private byte buffer through calls that chain on the
// returned reference. File headers hold totals, so they are made last: Plain, Placeable and Build
// copy the records, add the end record and put the header in front. They are const, so a builder
// can give a file and then take more records. Dib24 makes the pictures for the bitmap records:
// packed for WMF, header and bits apart for EMF.
inline void Put16(std::vector<uint8_t>& out, int v)
{
    out.push_back(uint8_t(v & 0xFF));
    out.push_back(uint8_t((v >> 8) & 0xFF));
}

// Keeps the low 32 bits. The wide parameter takes both negative coordinates and unsigned values
// above the int range, such as colours: -1 becomes FF FF FF FF.
inline void Put32(std::vector<uint8_t>& out, int64_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t((uint64_t(v) >> (8 * i)) & 0xFF));
}

// Red is in the lowest byte, the reverse of the 0xRRGGBB that Dib24 takes: ColorRef(255, 0, 0) is
// 0x0000FF. Each part must be 0 to 255, since nothing masks it.
inline uint32_t ColorRef(int r, int g, int b) { return uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16); }

// A bottom-up 24-bit DIB (BITMAPINFOHEADER then rows) of w x h pixels; pixel(x, y) gives 0xRRGGBB,
// y counted from the top.
template <class F>
std::vector<uint8_t> Dib24(int w, int h, F pixel, std::vector<uint8_t>* bitsOnly = nullptr)
{
    std::vector<uint8_t> header;
    Put32(header, 40);
    Put32(header, w);
    // A positive height marks the rows as bottom-up, which is why the row loop below runs from h -
    // 1 down to 0.
    Put32(header, h);
    Put16(header, 1);
    Put16(header, 24);
    Put32(header, 0);
    Put32(header, 0);
    Put32(header, 0);
    Put32(header, 0);
    Put32(header, 0);
    Put32(header, 0);
    std::vector<uint8_t> bits;
    // DIB rows are padded to a multiple of 4 bytes: 3 pixels take 9 bytes and get a stride of 12.
    const int stride = (w * 3 + 3) / 4 * 4;
    for (int row = h - 1; row >= 0; --row) {
        const size_t start = bits.size();
        for (int x = 0; x < w; ++x) {
            const uint32_t c = pixel(x, row);
            // Blue goes first, as 24-bit DIB pixels are stored blue, green, red.
            bits.push_back(uint8_t(c & 0xFF));
            bits.push_back(uint8_t((c >> 8) & 0xFF));
            bits.push_back(uint8_t((c >> 16) & 0xFF));
        }
        // Pads from this row's own start; pixels fill w * 3 bytes and the rest up to the stride
        // becomes zero.
        bits.resize(start + size_t(stride), 0);
    }
    // With bitsOnly the header comes back alone and the pixels go to the caller's vector, the two
    // pieces TEmfBuilder::StretchDIBits wants. Without it the result is one packed DIB, as
    // TWmfBuilder::StretchDib wants.
    if (bitsOnly) {
        *bitsOnly = bits;
        return header;
    }
    header.insert(header.end(), bits.begin(), bits.end());
    return header;
}

class TWmfBuilder {
public:
    // A record of 16-bit parameters, written in the order given (WMF stores most of them backwards).
    TWmfBuilder& Record(uint16_t function, std::initializer_list<int> words)
    {
        std::vector<uint8_t> params;
        for (int w : words)
            Put16(params, w);
        return Raw(function, params);
    }
    // Every WMF record passes through here. It takes the parameters as bytes already in file
    // order, by value so that it can pad them.
    TWmfBuilder& Raw(uint16_t function, std::vector<uint8_t> params)
    {
        // Record sizes are counted in 16-bit words, so an odd byte count gets a zero byte.
        if (params.size() % 2)
            params.push_back(0);
        // The size includes its own two words and the function word: a MapMode record has 2
        // parameter bytes and so a size of 3 + 1 = 4.
        Put32(FRecords, int64_t(3 + params.size() / 2));
        Put16(FRecords, function);
        FRecords.insert(FRecords.end(), params.begin(), params.end());
        return *this;
    }
    // The vertical value precedes the horizontal one in the record, while the method takes the
    // usual x, y order. WindowExt, Rectangle and Ellipse turn their arguments round likewise.
    TWmfBuilder& WindowOrg(int x, int y) { return Record(0x020B, {y, x}); }
    TWmfBuilder& WindowExt(int w, int h) { return Record(0x020C, {h, w}); }
    TWmfBuilder& MapMode(int mode) { return Record(0x0103, {mode}); }
    TWmfBuilder& Pen(int style, int width, uint32_t color)
    {
        // Feeds the object count in Plain's header. Pen, Brush and Font add to it; an object made
        // directly through Record or Raw does not.
        FObjects++;
        // The width is stored as a point, hence the unused 0 after it. The colour follows as two
        // words, low one first.
        return Record(0x02FA, {style, width, 0, int(color & 0xFFFF), int(color >> 16)});
    }
    TWmfBuilder& Brush(int style, uint32_t color, int hatch = 0)
    {
        FObjects++;
        return Record(0x02FC, {style, int(color & 0xFFFF), int(color >> 16), hatch});
    }
    TWmfBuilder& Font(int height, int weight, const std::string& face, int escapement = 0)
    {
        FObjects++;
        std::vector<uint8_t> p;
        Put16(p, height);
        Put16(p, 0);
        Put16(p, escapement);
        // The same angle is written twice, as escapement and as orientation, so the glyphs turn
        // with their baseline.
        Put16(p, escapement);
        Put16(p, weight);
        p.insert(p.end(), {0, 0, 0, 0, 0, 0, 0, 0});
        for (char c : face)
            p.push_back(uint8_t(c));
        // Fixes the record at 18 bytes of numbers and flags plus a 32-byte face name: short names
        // are filled with zeros, longer ones cut.
        p.resize(18 + 32, 0);
        return Raw(0x02FB, p);
    }
    // WMF objects have no index of their own when made: each takes the lowest free slot, from 0.
    // After Delete(0) the next Pen, Brush or Font is therefore number 0 again.
    TWmfBuilder& Select(int index) { return Record(0x012D, {index}); }
    TWmfBuilder& Delete(int index) { return Record(0x01F0, {index}); }
    TWmfBuilder& Rectangle(int l, int t, int r, int b) { return Record(0x041B, {b, r, t, l}); }
    TWmfBuilder& Ellipse(int l, int t, int r, int b) { return Record(0x0418, {b, r, t, l}); }
    TWmfBuilder& Polygon(std::initializer_list<std::pair<int, int>> points)
    {
        std::vector<uint8_t> p;
        // The point count leads, and the points follow as x, y in drawing order, not reversed like
        // the corners of Rectangle.
        Put16(p, int(points.size()));
        for (auto [x, y] : points) {
            Put16(p, x);
            Put16(p, y);
        }
        return Raw(0x0324, p);
    }
    TWmfBuilder& TextColor(uint32_t color) { return Record(0x0209, {int(color & 0xFFFF), int(color >> 16)}); }
    TWmfBuilder& BkMode(int mode) { return Record(0x0102, {mode}); }
    TWmfBuilder& TextOut(int x, int y, const std::string& text)
    {
        std::vector<uint8_t> p;
        Put16(p, int(text.size()));
        for (char c : text)
            p.push_back(uint8_t(c));
        // The position must start on a word boundary. "abc" gives 2 + 3 bytes and one zero, so y
        // starts at byte 6; the count above still says 3.
        if (p.size() % 2)
            p.push_back(0);
        Put16(p, y);
        Put16(p, x);
        return Raw(0x0521, p);
    }
    // STRETCHDIB of a packed DIB into (x, y, w, h), SRCCOPY.
    TWmfBuilder& StretchDib(int x, int y, int w, int h, const std::vector<uint8_t>& dib, int sw, int sh)
    {
        std::vector<uint8_t> p;
        Put32(p, 0x00CC0020);
        Put16(p, 0); // DIB_RGB_COLORS
        // Source height and width, then source y and x, then the same four for the destination:
        // each pair runs vertical first.
        Put16(p, sh);
        Put16(p, sw);
        Put16(p, 0);
        Put16(p, 0);
        Put16(p, h);
        Put16(p, w);
        Put16(p, y);
        Put16(p, x);
        p.insert(p.end(), dib.begin(), dib.end());
        return Raw(0x0F43, p);
    }

    std::vector<uint8_t> Plain() const
    {
        std::vector<uint8_t> out;
        std::vector<uint8_t> records = FRecords;
        // The end record, 3 words long with function 0. It goes into the copy, so FRecords stays
        // open for more records.
        Put32(records, 3);
        Put16(records, 0);
        Put16(out, 1);
        Put16(out, 9);
        Put16(out, 0x0300);
        // The file size in words, with the 18-byte header: a builder without records gives (18 +
        // 6) / 2 = 12.
        Put32(out, int64_t((18 + records.size()) / 2));
        Put16(out, FObjects);
        Put32(out, 64);
        Put16(out, 0);
        out.insert(out.end(), records.begin(), records.end());
        return out;
    }
    std::vector<uint8_t> Placeable(int l, int t, int r, int b, int inch) const
    {
        std::vector<uint8_t> out;
        Put32(out, int64_t(0x9AC6CDD7u));
        Put16(out, 0);
        Put16(out, l);
        Put16(out, t);
        Put16(out, r);
        Put16(out, b);
        Put16(out, inch);
        Put32(out, 0);
        unsigned sum = 0;
        // The checksum is the XOR of the ten words before it, so it must come after all of them.
        // For the box 0, 0, 100, 100 at 96 units an inch, the key's words give 0xCDD7 ^ 0x9AC6 =
        // 0x5711, the two 100s cancel out, and 0x5711 ^ 96 = 0x5771.
        for (size_t i = 0; i < 20; i += 2)
            sum ^= unsigned(out[i] | (out[i + 1] << 8));
        Put16(out, int(sum));
        // The ordinary file follows unchanged; its size field does not count the 22 bytes put
        // before it.
        const std::vector<uint8_t> body = Plain();
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }

private:
    std::vector<uint8_t> FRecords;
    int FObjects = 0;
};

class TEmfBuilder {
public:
    // Every EMF record passes through here, which keeps FCount right for the header.
    TEmfBuilder& Record(uint32_t type, const std::vector<uint8_t>& params)
    {
        std::vector<uint8_t> p = params;
        // EMF records must be a multiple of 4 bytes long, and their size, in bytes, includes the 8
        // of type and size: 5 parameter bytes are padded to 8 and give 16.
        while (p.size() % 4)
            p.push_back(0);
        Put32(FRecords, type);
        Put32(FRecords, int64_t(8 + p.size()));
        FRecords.insert(FRecords.end(), p.begin(), p.end());
        ++FCount;
        return *this;
    }
    // The int64_t list takes int and uint32_t values together without a narrowing error in the
    // braces.
    TEmfBuilder& Ints(uint32_t type, std::initializer_list<int64_t> values)
    {
        std::vector<uint8_t> p;
        for (int64_t v : values)
            Put32(p, v);
        return Record(type, p);
    }
    TEmfBuilder& MapMode(int mode) { return Ints(17, {mode}); }
    TEmfBuilder& WindowOrg(int x, int y) { return Ints(10, {x, y}); }
    TEmfBuilder& WindowExt(int w, int h) { return Ints(9, {w, h}); }
    TEmfBuilder& ViewportOrg(int x, int y) { return Ints(12, {x, y}); }
    TEmfBuilder& ViewportExt(int w, int h) { return Ints(11, {w, h}); }
    // Unlike in WMF, the caller picks the object's index. Index 0 belongs to the metafile itself,
    // so use 1 and up, below the handles given to Build.
    TEmfBuilder& Pen(int index, int style, int width, uint32_t color) { return Ints(38, {index, style, width, 0, color}); }
    TEmfBuilder& Brush(int index, int style, uint32_t color, int hatch = 0)
    {
        return Ints(39, {index, style, color, hatch});
    }
    // Wide enough for stock objects, whose indexes have the top bit set, such as 0x80000005.
    TEmfBuilder& Select(int64_t index) { return Ints(37, {index}); }
    TEmfBuilder& Rectangle(int l, int t, int r, int b) { return Ints(43, {l, t, r, b}); }
    TEmfBuilder& Ellipse(int l, int t, int r, int b) { return Ints(42, {l, t, r, b}); }
    TEmfBuilder& IntersectClip(int l, int t, int r, int b) { return Ints(30, {l, t, r, b}); }
    TEmfBuilder& SaveDC() { return Ints(33, {}); }
    TEmfBuilder& RestoreDC(int n) { return Ints(34, {n}); }
    TEmfBuilder& Polygon16(std::initializer_list<std::pair<int, int>> points)
    {
        std::vector<uint8_t> p;
        // The bounding rectangle, left as zeros.
        for (int i = 0; i < 4; ++i)
            Put32(p, 0);
        Put32(p, int64_t(points.size()));
        for (auto [x, y] : points) {
            Put16(p, x);
            Put16(p, y);
        }
        return Record(86, p);
    }
    // STRETCHDIBITS of a 24-bit DIB into (x, y, w, h).
    TEmfBuilder& StretchDIBits(int x, int y, int w, int h, const std::vector<uint8_t>& header,
                               const std::vector<uint8_t>& bits, int sw, int sh)
    {
        std::vector<uint8_t> p;
        for (int i = 0; i < 4; ++i)
            Put32(p, 0);
        Put32(p, x);
        Put32(p, y);
        Put32(p, 0);
        Put32(p, 0);
        Put32(p, sw);
        Put32(p, sh);
        // Offsets count from the start of the record: 8 bytes of type and size, then 72 of fixed
        // fields. With Dib24's 40-byte header the pixels start at 80 + 40 = 120. A field added or
        // removed here must change the 72.
        const int64_t offBmi = 8 + 72;
        Put32(p, offBmi);
        Put32(p, int64_t(header.size()));
        Put32(p, offBmi + int64_t(header.size()));
        Put32(p, int64_t(bits.size()));
        Put32(p, 0);
        Put32(p, 0x00CC0020);
        Put32(p, w);
        Put32(p, h);
        p.insert(p.end(), header.begin(), header.end());
        p.insert(p.end(), bits.begin(), bits.end());
        return Record(81, p);
    }
    TEmfBuilder& Font(int index, int height, int weight, const std::string& face)
    {
        std::vector<uint8_t> p;
        Put32(p, index);
        Put32(p, height);
        Put32(p, 0);
        Put32(p, 0);
        Put32(p, 0);
        Put32(p, weight);
        p.insert(p.end(), {0, 0, 0, 0, 0, 0, 0, 0});
        // The face name always fills 32 UTF-16 units: shorter names are padded with zeros, longer
        // ones cut.
        for (size_t i = 0; i < 32; ++i)
            Put16(p, i < face.size() ? face[i] : 0);
        return Record(82, p);
    }
    TEmfBuilder& TextColor(uint32_t color) { return Ints(24, {color}); }
    TEmfBuilder& BkMode(int mode) { return Ints(18, {mode}); }
    TEmfBuilder& TextOutW(int x, int y, const std::u16string& text)
    {
        std::vector<uint8_t> p;
        for (int i = 0; i < 4; ++i)
            Put32(p, 0);
        Put32(p, 1);
        Put32(p, 0);
        Put32(p, 0);
        Put32(p, x);
        Put32(p, y);
        Put32(p, int64_t(text.size()));
        // The text follows 68 bytes of fixed fields after the 8 of type and size, so it starts at
        // byte 76 of the record.
        Put32(p, 8 + 68); // offString
        Put32(p, 0);
        for (int i = 0; i < 4; ++i)
            Put32(p, 0);
        Put32(p, 0); // offDx
        for (char16_t c : text)
            Put16(p, c);
        return Record(84, p);
    }

    // The file: header with the frame (0.01 mm) and a reference device of w x h pixels over mmW x mmH
    // millimetres, the records, and EOF.
    std::vector<uint8_t> Build(int fl, int ft, int fr, int fb, int devW = 1000, int devH = 1000, int mmW = 254,
                               int mmH = 254, int handles = 8) const
    {
        std::vector<uint8_t> records = FRecords;
        // The end record: type 14, 20 bytes, no palette, and its size repeated as the last field.
        Put32(records, 14);
        Put32(records, 20);
        Put32(records, 0);
        Put32(records, 0);
        Put32(records, 20);
        std::vector<uint8_t> h;
        Put32(h, 1);
        Put32(h, 108);
        for (int v : {0, 0, devW, devH})
            Put32(h, v);
        for (int v : {fl, ft, fr, fb})
            Put32(h, v);
        Put32(h, 0x464D4520);
        Put32(h, 0x10000);
        Put32(h, int64_t(108 + records.size()));
        // The header and the end record count as records too, but neither went through Record.
        Put32(h, FCount + 2);
        Put16(h, handles);
        Put16(h, 0);
        Put32(h, 0);
        Put32(h, 0);
        Put32(h, 0);
        Put32(h, devW);
        Put32(h, devH);
        Put32(h, mmW);
        Put32(h, mmH);
        Put32(h, 0);
        Put32(h, 0);
        Put32(h, 0);
        // The device size again, in micrometres. By default 1000 pixels cover 254 mm, which is 100
        // pixels an inch.
        Put32(h, int64_t(mmW) * 1000);
        Put32(h, int64_t(mmH) * 1000);
        h.insert(h.end(), records.begin(), records.end());
        return h;
    }

private:
    std::vector<uint8_t> FRecords;
    int FCount = 0;
};

} // namespace metafile_test
