// TIFF files built in code: a header, data blocks and a first directory from a few tags, for the reader's
// tests.
#pragma once

#include "RasterTestSupport.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace tifftest {

using rastertest::TBytes;
using Bytes = std::vector<uint8_t>;

enum : uint16_t { tBYTE = 1, tASCII = 2, tSHORT = 3, tLONG = 4, tRATIONAL = 5 };

// Builds a TIFF file in memory: header, data blocks, then the first directory.
class TTiffBuilder {
public:
    explicit TTiffBuilder(bool bigEndian = false) : FBig(bigEndian) {}

    TTiffBuilder& Tag(uint16_t tag, uint16_t type, std::vector<uint32_t> values)
    {
        FTags[tag] = {type, std::move(values)};
        return *this;
    }
    TTiffBuilder& Short(uint16_t tag, uint32_t v) { return Tag(tag, tSHORT, {v}); }
    TTiffBuilder& Remove(uint16_t tag)
    {
        FTags.erase(tag);
        return *this;
    }
    // A picture of the usual kind: size, samples, bits, photometric, no compression.
    TTiffBuilder& Image(uint32_t w, uint32_t h, uint32_t samples, uint32_t bits, uint32_t photometric)
    {
        Short(256, w).Short(257, h).Short(277, samples).Short(262, photometric).Short(259, 1);
        return Tag(258, tSHORT, std::vector<uint32_t>(samples, bits));
    }
    TTiffBuilder& Strips(const std::vector<Bytes>& strips, uint16_t type = tLONG)
    {
        FStrips = strips;
        FStripType = type;
        return *this;
    }
    TTiffBuilder& Version(uint16_t v)
    {
        FVersion = v;
        return *this;
    }
    // Writes the directory in descending tag order, as some writers do.
    TTiffBuilder& Unsorted()
    {
        FUnsorted = true;
        return *this;
    }

    Bytes Build() const
    {
        TBytes b;
        b.Str(FBig ? "MM" : "II");
        U16(b, FVersion);
        U32(b, 0); // directory offset, patched below
        std::map<uint16_t, std::pair<uint16_t, std::vector<uint32_t>>> tags = FTags;
        if (!FStrips.empty()) {
            std::vector<uint32_t> offsets, counts;
            for (const Bytes& s : FStrips) {
                offsets.push_back(uint32_t(b.Size()));
                counts.push_back(uint32_t(s.size()));
                b.Append(s);
            }
            tags[273] = {FStripType, offsets};
            tags[279] = {FStripType, counts};
        }
        // Values that do not fit in an entry go before the directory.
        std::map<uint16_t, uint32_t> outside;
        for (const auto& [tag, tv] : tags) {
            const size_t size = tv.first == tSHORT ? 2 : tv.first == tLONG ? 4 : 1;
            if (tv.second.size() * size > 4) {
                if (b.Size() % 2)
                    b.U8(0);
                outside[tag] = uint32_t(b.Size());
                for (uint32_t v : tv.second)
                    Value(b, tv.first, v);
            }
        }
        if (b.Size() % 2)
            b.U8(0);
        const uint32_t ifd = uint32_t(b.Size());
        U16(b, uint16_t(tags.size()));
        std::vector<std::pair<uint16_t, std::pair<uint16_t, std::vector<uint32_t>>>> order(tags.begin(), tags.end());
        if (FUnsorted)
            std::reverse(order.begin(), order.end());
        for (const auto& [tag, tv] : order) {
            U16(b, tag);
            U16(b, tv.first);
            U32(b, uint32_t(tv.second.size()));
            if (outside.count(tag)) {
                U32(b, outside[tag]);
            } else {
                TBytes field;
                for (uint32_t v : tv.second)
                    Value(field, tv.first, v);
                field.Zeros(4 - field.Size());
                b.Append(field.Data);
            }
        }
        U32(b, 0);
        Bytes out = b.Data;
        TBytes at;
        U32(at, ifd);
        std::copy(at.Data.begin(), at.Data.end(), out.begin() + 4);
        return out;
    }

private:
    void U16(TBytes& b, uint32_t v) const { FBig ? b.U16BE(v) : b.U16LE(v); }
    void U32(TBytes& b, uint32_t v) const { FBig ? b.U32BE(v) : b.U32LE(v); }
    void Value(TBytes& b, uint16_t type, uint32_t v) const
    {
        if (type == tSHORT)
            U16(b, v);
        else if (type == tLONG)
            U32(b, v);
        else
            b.U8(v);
    }

    bool FBig;
    uint16_t FVersion = 42;
    std::map<uint16_t, std::pair<uint16_t, std::vector<uint32_t>>> FTags;
    std::vector<Bytes> FStrips;
    uint16_t FStripType = tLONG;
    bool FUnsorted = false;
};

// LZW of literal bytes only (fewer than 250 of them, so every code has 9 bits), most significant bit first.
inline Bytes LiteralLZW(const Bytes& data)
{
    Bytes out;
    uint32_t bits = 0;
    int held = 0;
    auto put = [&](int code) {
        bits = (bits << 9) | uint32_t(code);
        held += 9;
        while (held >= 8) {
            out.push_back(uint8_t(bits >> (held - 8)));
            held -= 8;
        }
    };
    put(256);
    for (uint8_t b : data)
        put(b);
    put(257);
    if (held > 0)
        out.push_back(uint8_t(bits << (8 - held)));
    return out;
}

} // namespace tifftest
