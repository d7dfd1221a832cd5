#include "JPEGImage.h"

#include "platform/graphics/ByteReader.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/DecodeCancel.h"
#include "platform/graphics/Picture.h"
#include "platform/graphics/PixelBudget.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <jpeglib.h>
#include <jerror.h>

// libjpeg reports errors through a callback that must not return. Ours records the library's message and
// jumps back to the setjmp of the call in progress; the functions holding a setjmp keep only trivially
// destructible locals, and the caller turns the recorded message into an EJPEG.

namespace {

// A progressive file may hold any number of scans, each a pass over the whole picture; real files have
// a dozen. More than this is a forged file meant to make us spin.
constexpr int kMaxScans = 500;

// Each scan of a multi-scan file is a pass over the blocks of its components, data or none: 499 scans over
// a 16000 x 16000 grey picture in a 6 KB file took 17 s. Some 12 ns go to each block of each scan when the
// data is empty, so this bounds the passes to about a second; real files, a dozen scans of which most
// cover part of the components, need a fraction of it even at the coefficient limit below.
constexpr int64_t kMaxScanBlocks = 80000000;

// libjpeg's own buffers (the whole picture's coefficients for progressive files) get half the picture
// budget on top of the picture itself: progressive pictures of some 170 megapixels still decode.
constexpr int64_t kMaxCoefficientBytes = kMaxPictureBytes / 2;

struct TJpegError {
    jpeg_error_mgr Pub;
    jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];
    bool DataEnded; // the data stopped before the end of the picture
};

void ErrorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->Message);
    std::longjmp(err->Jump, 1);
}

// Warnings are counted, never printed; running out of data is remembered so that decoding stops there.
void EmitMessage(j_common_ptr cinfo, int level)
{
    if (level < 0) {
        auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
        if (cinfo->err->msg_code == JWRN_JPEG_EOF)
            err->DataEnded = true;
        cinfo->err->num_warnings++;
    }
}

void OutputMessage(j_common_ptr) {}

void InitError(TJpegError& err)
{
    jpeg_std_error(&err.Pub);
    err.Pub.error_exit = ErrorExit;
    err.Pub.emit_message = EmitMessage;
    err.Pub.output_message = OutputMessage;
    err.Message[0] = 0;
    err.DataEnded = false;
}

std::string ScanWorkMessage(int scans, const jpeg_decompress_struct& info)
{
    return Format("JPEG file needs too much decoding: %d scans over %u x %u pixels pass over more than %lld million "
                  "blocks",
                  scans, unsigned(info.image_width), unsigned(info.image_height),
                  static_cast<long long>(kMaxScanBlocks / 1000000));
}

// The progress monitor, with what it counts: the blocks that the scans read so far have passed over.
struct TScanWork {
    jpeg_progress_mgr Pub;
    int LastScan;
    int64_t Blocks;
};

// Called before every row of blocks that libjpeg reads: a new scan adds the blocks of its components.
void ScanLimit(j_common_ptr cinfo)
{
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
    if (DecodeCancelled()) {
        std::snprintf(err->Message, sizeof err->Message, "JPEG decoding abandoned");
        std::longjmp(err->Jump, 1);
    }
    if (d->input_scan_number > kMaxScans) {
        std::snprintf(err->Message, sizeof err->Message, "Too many scans in a progressive JPEG file (more than %d)",
                      kMaxScans);
        std::longjmp(err->Jump, 1);
    }
    auto* work = reinterpret_cast<TScanWork*>(d->progress);
    if (d->input_scan_number == work->LastScan)
        return;
    work->LastScan = d->input_scan_number;
    for (int i = 0; i < d->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i)
        if (const jpeg_component_info* c = d->cur_comp_info[i])
            work->Blocks += int64_t(c->width_in_blocks) * int64_t(c->height_in_blocks);
    if (work->Blocks > kMaxScanBlocks) {
        std::snprintf(err->Message, sizeof err->Message, "%s", ScanWorkMessage(d->input_scan_number, *d).c_str());
        std::longjmp(err->Jump, 1);
    }
}

// Walks the markers of the file and adds up the blocks that its scans pass over, so that a file whose
// scans would take too long is refused before anything is allocated or decoded. Returns the number of
// scans; the monitor above still counts what libjpeg really reads.
int CountScanBlocks(const uint8_t* data, size_t size, const jpeg_decompress_struct& info, int64_t& blocks)
{
    blocks = 0;
    int scans = 0;
    size_t at = 2; // after SOI
    while (at + 4 <= size && blocks <= kMaxScanBlocks) {
        if (data[at] != 0xFF) {
            ++at; // stray bytes between segments, skipped as libjpeg skips them
            continue;
        }
        const uint8_t marker = data[at + 1];
        if (marker == 0xFF || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            at += marker == 0xFF ? 1 : 2; // fill byte, or a marker without a segment
            continue;
        }
        if (marker == 0xD9)
            break;
        const size_t length = LoadU16BE(data + at + 2);
        if (length < 2 || at + 2 + length > size)
            break;
        if (marker != 0xDA) {
            at += 2 + length;
            continue;
        }
        ++scans;
        const int count = length >= 3 ? data[at + 4] : 0;
        for (int i = 0; i < count && size_t(2 * i + 1) < length - 3; ++i) {
            const int id = data[at + 5 + 2 * size_t(i)];
            for (int c = 0; c < info.num_components; ++c)
                if (info.comp_info[c].component_id == id) {
                    blocks += int64_t(info.comp_info[c].width_in_blocks) * info.comp_info[c].height_in_blocks;
                    break;
                }
        }
        // The entropy-coded data runs to the next marker that is neither a stuffed 0xFF nor a restart.
        at += 2 + length;
        while (at + 1 < size) {
            const void* ff = std::memchr(data + at, 0xFF, size - at - 1);
            if (!ff)
                return scans;
            at = size_t(static_cast<const uint8_t*>(ff) - data);
            const uint8_t next = data[at + 1];
            if (next != 0 && next != 0xFF && (next < 0xD0 || next > 0xD7))
                break;
            ++at;
        }
    }
    return scans;
}

// The EXIF orientation (1 to 8) of an APP1 marker, or 1 when there is none or it cannot be read.
int ExifOrientation(const jpeg_saved_marker_ptr markers)
{
    for (jpeg_saved_marker_ptr m = markers; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 1 || m->data_length < 14 || std::memcmp(m->data, "Exif\0\0", 6) != 0)
            continue;
        try {
            TByteReader<EReadError> tiff(m->data + 6, m->data_length - 6);
            const uint16_t order = tiff.U16BE();
            if (order != 0x4949 && order != 0x4D4D)
                return 1;
            const bool big = order == 0x4D4D;
            auto u16 = [&] { return big ? tiff.U16BE() : tiff.U16LE(); };
            auto u32 = [&] { return big ? tiff.U32BE() : tiff.U32LE(); };
            if (u16() != 42)
                return 1;
            tiff.Seek(u32());
            const int count = u16();
            for (int i = 0; i < count; ++i) {
                const uint16_t tag = u16(), type = u16();
                const uint32_t n = u32();
                const uint16_t value = u16();
                tiff.Skip(2);
                if (tag == 0x0112)
                    return type == 3 && n == 1 && value >= 1 && value <= 8 ? value : 1;
            }
        } catch (const EReadError&) {
        }
        return 1;
    }
    return 1;
}

// All the state of one decompression, kept outside the functions that set a jump point.
struct TDecoding {
    jpeg_decompress_struct Info;
    TJpegError Error;
    TScanWork Progress;
    bool Created;
};

// Reads the header and chooses the output colour space. Returns false on a libjpeg error.
bool DecodeHeader(TDecoding* d, const uint8_t* data, size_t size)
{
    d->Info.err = &d->Error.Pub;
    InitError(d->Error);
    if (setjmp(d->Error.Jump))
        return false;
    jpeg_create_decompress(&d->Info);
    d->Created = true;
    d->Info.mem->max_memory_to_use = long(kMaxCoefficientBytes);
    d->Progress.Pub.progress_monitor = ScanLimit;
    d->Info.progress = &d->Progress.Pub;
    jpeg_mem_src(&d->Info, data, static_cast<unsigned long>(size));
    jpeg_save_markers(&d->Info, JPEG_APP0 + 1, 0xFFFF); // EXIF, for the orientation
    jpeg_read_header(&d->Info, TRUE);
    switch (d->Info.jpeg_color_space) {
    case JCS_GRAYSCALE: d->Info.out_color_space = JCS_GRAYSCALE; break;
    case JCS_CMYK:
    case JCS_YCCK: d->Info.out_color_space = JCS_CMYK; break;
    default:
#ifdef JCS_EXTENSIONS
        d->Info.out_color_space = JCS_EXT_BGR;
#else
        d->Info.out_color_space = JCS_RGB;
#endif
        break;
    }
    jpeg_calc_output_dimensions(&d->Info);
    return true;
}

// Asks libjpeg for the picture scaled by 1/denom in its DCT (denom 1, 2, 4 or 8). Returns false on a
// libjpeg error.
bool ScaleOutput(TDecoding* d, unsigned denom)
{
    if (setjmp(d->Error.Jump))
        return false;
    d->Info.scale_num = 1;
    d->Info.scale_denom = denom;
    jpeg_calc_output_dimensions(&d->Info);
    return true;
}

bool StartDecoding(TDecoding* d)
{
    if (setjmp(d->Error.Jump))
        return false;
    jpeg_start_decompress(&d->Info);
    return true;
}

// Decodes up to count rows into rows[0..count-1]; *got says how many. A file cut short decodes as far
// as its data goes. Returns false on a libjpeg error.
bool ReadRows(TDecoding* d, uint8_t** rows, int count, int* got)
{
    *got = 0;
    if (setjmp(d->Error.Jump))
        return false;
    while (*got < count && d->Info.output_scanline < d->Info.output_height) {
        if (d->Error.DataEnded && !d->Info.progressive_mode)
            break;
        const JDIMENSION n =
            jpeg_read_scanlines(&d->Info, reinterpret_cast<JSAMPARRAY>(rows + *got), JDIMENSION(count - *got));
        if (n == 0)
            break;
        *got += int(n);
    }
    return true;
}

// C, M, Y, K samples to B, G, R. Files with an Adobe marker store the inks inverted (0 = full ink).
void CmykToBgr(const uint8_t* cmyk, uint8_t* bgr, int width, bool inverted)
{
    for (int x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        int c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        bgr[0] = uint8_t((y * k + 127) / 255);
        bgr[1] = uint8_t((m * k + 127) / 255);
        bgr[2] = uint8_t((c * k + 127) / 255);
    }
}

#ifndef JCS_EXTENSIONS
void SwapRedBlue(uint8_t* row, int width)
{
    for (int x = 0; x < width; ++x)
        std::swap(row[3 * x], row[3 * x + 2]);
}
#endif

const std::vector<TPaletteEntry>& GreyPalette()
{
    static const std::vector<TPaletteEntry> palette = [] {
        std::vector<TPaletteEntry> p(256);
        for (int i = 0; i < 256; ++i)
            p[size_t(i)] = PaletteEntry(i, i, i);
        return p;
    }();
    return palette;
}

bool IsGreyPalette(const TBitmap& bitmap)
{
    const auto& p = bitmap.PaletteEntries();
    if (p.size() != 256)
        return false;
    for (size_t i = 0; i < 256; ++i)
        if (p[i].peRed != i || p[i].peGreen != i || p[i].peBlue != i)
            return false;
    return true;
}

// Where the compressed bytes go: a block of the caller's that is handed to the stream each time it
// fills, so that the file is never held whole. A failing stream's exception is kept and raised again
// once libjpeg has been left.
struct TStreamDestination {
    jpeg_destination_mgr Pub;
    TStream* Stream;
    uint8_t* Block;
    size_t BlockSize;
    std::exception_ptr* Failure;
};

void HandOver(j_compress_ptr cinfo, size_t count)
{
    auto* dest = reinterpret_cast<TStreamDestination*>(cinfo->dest);
    bool failed = false;
    try {
        dest->Stream->WriteBuffer(dest->Block, int64_t(count));
    } catch (...) {
        *dest->Failure = std::current_exception();
        failed = true;
    }
    if (failed) {
        auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
        std::snprintf(err->Message, sizeof err->Message, "JPEG output could not be written");
        std::longjmp(err->Jump, 1);
    }
    dest->Pub.next_output_byte = dest->Block;
    dest->Pub.free_in_buffer = dest->BlockSize;
}

void InitDestination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<TStreamDestination*>(cinfo->dest);
    dest->Pub.next_output_byte = dest->Block;
    dest->Pub.free_in_buffer = dest->BlockSize;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo)
{
    HandOver(cinfo, reinterpret_cast<TStreamDestination*>(cinfo->dest)->BlockSize);
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<TStreamDestination*>(cinfo->dest);
    HandOver(cinfo, dest->BlockSize - dest->Pub.free_in_buffer);
}

// The rows libjpeg takes: a bitmap's own rows when they are grey bytes or B, G, R (R, G, B without
// libjpeg's extensions), or each row turned into those in Row, so that no second picture is made.
struct TRowSource {
    const TBitmap* Bitmap;
    uint8_t* Row;  // width * 3 bytes, when rows are converted
    uint8_t* BGRA; // width * 4 bytes, when rows are converted
    bool Convert;
};

const uint8_t* SourceRow(const TRowSource* source, int y)
{
    const int width = source->Bitmap->Width();
    if (!source->Convert)
        return source->Bitmap->ScanLine(y);
    const uint8_t* in = source->BGRA;
    if (source->Bitmap->PixelFormat() == pf24bit) {
        in = source->Bitmap->ScanLine(y); // only the order of the bytes changes
        std::memcpy(source->Row, in, size_t(width) * 3);
    } else {
        source->Bitmap->DecodeRowBGRA(y, source->BGRA);
        for (int x = 0; x < width; ++x)
            std::memcpy(source->Row + 3 * size_t(x), in + 4 * size_t(x), 3);
    }
#ifndef JCS_EXTENSIONS
    SwapRedBlue(source->Row, width);
#endif
    return source->Row;
}

struct TEncoding {
    jpeg_compress_struct Info;
    TJpegError Error;
    TStreamDestination Destination;
    bool Created;
};

bool EncodeRows(TEncoding* e, const TRowSource* source, bool grey, int quality, bool grayscale)
{
    e->Info.err = &e->Error.Pub;
    InitError(e->Error);
    if (setjmp(e->Error.Jump))
        return false;
    jpeg_create_compress(&e->Info);
    e->Created = true;
    e->Destination.Pub.init_destination = InitDestination;
    e->Destination.Pub.empty_output_buffer = EmptyOutputBuffer;
    e->Destination.Pub.term_destination = TermDestination;
    e->Info.dest = &e->Destination.Pub;
    e->Info.image_width = JDIMENSION(source->Bitmap->Width());
    e->Info.image_height = JDIMENSION(source->Bitmap->Height());
    if (grey) {
        e->Info.input_components = 1;
        e->Info.in_color_space = JCS_GRAYSCALE;
    } else {
        e->Info.input_components = 3;
#ifdef JCS_EXTENSIONS
        e->Info.in_color_space = JCS_EXT_BGR;
#else
        e->Info.in_color_space = JCS_RGB;
#endif
    }
    jpeg_set_defaults(&e->Info);
    if (grayscale && !grey)
        jpeg_set_colorspace(&e->Info, JCS_GRAYSCALE);
    jpeg_set_quality(&e->Info, quality, TRUE);
    jpeg_start_compress(&e->Info, TRUE);
    while (e->Info.next_scanline < e->Info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(SourceRow(source, int(e->Info.next_scanline)));
        jpeg_write_scanlines(&e->Info, &row, 1);
    }
    jpeg_finish_compress(&e->Info);
    return true;
}

// Reverses the order of the pixels of a row.
void MirrorRow(uint8_t* row, int width, int bytes)
{
    if (bytes == 1) {
        std::reverse(row, row + width);
        return;
    }
    for (int a = 0, b = width - 1; a < b; ++a, --b)
        std::swap_ranges(row + a * bytes, row + (a + 1) * bytes, row + b * bytes);
}

// Decodes the picture into bitmap upright: the file's rows are turned or mirrored as its EXIF orientation
// says (2 mirrored, 3 half a turn, 4 flipped, 5 transposed, 6 a quarter turn clockwise, 7 transverse,
// 8 a quarter turn counter-clockwise). Rows are read in bands; those of a turned picture become columns,
// written a band's width at a time. Rows the data does not reach stay white.
// Returns the number of file rows decoded.
int DecodeOriented(TDecoding& d, TBitmap& bitmap, int orientation, bool cmyk)
{
    const int width = int(d.Info.output_width), height = int(d.Info.output_height);
    const int bytes = bitmap.PixelFormat() == pf8bit ? 1 : 3;
    const bool turned = orientation >= 5;
    const bool direct = !turned && !cmyk; // libjpeg writes into the bitmap's rows
    constexpr int kBand = 16;
    const size_t sourceRow = size_t(width) * size_t(cmyk ? 4 : bytes);
    std::vector<uint8_t> band(direct ? 0 : sourceRow * kBand);
    std::vector<uint8_t> bgr(turned && cmyk ? size_t(width) * 3 * kBand : 0);
    std::vector<uint8_t*> rows(kBand), pixels(kBand);
    const bool inverted = d.Info.saw_Adobe_marker;
    for (int y = 0; y < height;) {
        const int n = std::min(kBand, height - y);
        for (int i = 0; i < n; ++i) {
            // Where row y + i of the file goes when it is not turned.
            const int target = orientation == 3 || orientation == 4 ? height - 1 - (y + i) : y + i;
            rows[size_t(i)] = direct ? bitmap.ScanLine(target) : band.data() + sourceRow * size_t(i);
            pixels[size_t(i)] = turned ? (cmyk ? bgr.data() + size_t(width) * 3 * size_t(i) : rows[size_t(i)])
                                       : bitmap.ScanLine(target);
        }
        int got = 0;
        if (!ReadRows(&d, rows.data(), n, &got))
            throw EJPEG(d.Error.Message);
        for (int i = 0; i < got; ++i) {
            if (cmyk)
                CmykToBgr(rows[size_t(i)], pixels[size_t(i)], width, inverted);
#ifndef JCS_EXTENSIONS
            else if (bytes == 3)
                SwapRedBlue(pixels[size_t(i)], width);
#endif
            if (orientation == 2 || orientation == 3)
                MirrorRow(pixels[size_t(i)], width, bytes);
        }
        if (turned && got > 0) {
            // File pixel (x, y) goes to column y (5, 8) or height - 1 - y (6, 7) of row x (5, 6) or
            // width - 1 - x (7, 8); the band's rows land side by side in each of those rows.
            const bool leftToRight = orientation == 5 || orientation == 8;
            const bool topDown = orientation == 5 || orientation == 6;
            for (int x = 0; x < width; ++x) {
                uint8_t* out = bitmap.ScanLine(topDown ? x : width - 1 - x);
                for (int i = 0; i < got; ++i) {
                    const int column = leftToRight ? y + i : height - 1 - (y + i);
                    std::memcpy(out + size_t(column) * size_t(bytes), pixels[size_t(i)] + size_t(x) * size_t(bytes),
                                size_t(bytes));
                }
            }
        }
        y += got;
        if (got < n)
            return y;
    }
    return height;
}

struct TDecodingCleanup {
    TDecoding& D;
    ~TDecodingCleanup()
    {
        if (D.Created)
            jpeg_destroy_decompress(&D.Info);
    }
};

// After the header (and the choice of a scale): checks the output size and the work, then decodes
// into bitmap, upright.
void DecodeIntoBitmap(TDecoding& d, const uint8_t* data, size_t size, TBitmap& bitmap)
{
    const int64_t width = d.Info.output_width;
    const int64_t height = d.Info.output_height;
    const bool grey = d.Info.out_color_space == JCS_GRAYSCALE;
    ImageByteSize<EJPEG>(width, height, grey ? 8 : 24);
    if (d.Info.progressive_mode) {
        // Progressive files keep every coefficient of the picture until the last scan.
        int64_t coefficients = 0;
        for (int i = 0; i < d.Info.num_components; ++i)
            coefficients += int64_t(d.Info.comp_info[i].width_in_blocks) * d.Info.comp_info[i].height_in_blocks *
                            DCTSIZE2 * int64_t(sizeof(JCOEF));
        if (coefficients > kMaxCoefficientBytes)
            throw EJPEG(Format("Image too large: a progressive JPEG of %lld x %lld pixels needs %lld MiB of working "
                               "memory, over the limit of %lld MiB",
                               static_cast<long long>(width), static_cast<long long>(height),
                               static_cast<long long>(coefficients >> 20),
                               static_cast<long long>(kMaxCoefficientBytes >> 20)));
    }

    int64_t blocks = 0;
    const int scans = CountScanBlocks(data, size, d.Info, blocks);
    if (blocks > kMaxScanBlocks)
        throw EJPEG(ScanWorkMessage(scans, d.Info));
    const int orientation = ExifOrientation(d.Info.marker_list);
    const bool turned = orientation >= 5; // width and height change places
    bitmap.SetHandle(0);
    bitmap.SetPixelFormat(grey ? pf8bit : pf24bit);
    // Upright rows are decoded straight into a bitmap that is not cleared first; a turned picture is
    // written column by column into a white one.
    if (turned)
        bitmap.SetSize(int(height), int(width));
    else
        bitmap.NewImage(int(width), int(height));
    if (grey)
        bitmap.SetPalette(GreyPalette());
    const bool cmyk = d.Info.out_color_space == JCS_CMYK;
    if (!StartDecoding(&d))
        throw EJPEG(d.Error.Message);
    const int decoded = DecodeOriented(d, bitmap, orientation, cmyk);
    jpeg_abort_decompress(&d.Info);
    // A file cut short: the rows its data never reached are white.
    if (!turned)
        for (int y = decoded; y < int(height); ++y)
            std::memset(bitmap.ScanLine(orientation == 3 || orientation == 4 ? int(height) - 1 - y : y), 0xFF,
                        size_t(width) * (grey ? 1 : 3));
}

} // namespace

TJPEGImage::TJPEGImage() = default;
TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::Decompress(const uint8_t* data, size_t size, TBitmap& bitmap)
{
    // Wanting more than any scale gives decodes in full.
    int width, height;
    DecompressScaled(
        data, size, [](int, int) { return TWantedSize{INT_MAX, INT_MAX}; }, bitmap, width, height);
}

void TJPEGImage::DecompressScaled(const uint8_t* data, size_t size,
                                  const std::function<TWantedSize(int width, int height)>& wanted, TBitmap& bitmap,
                                  int& width, int& height)
{
    if (size == 0)
        throw EJPEG("JPEG datastream contains no image");
    TDecoding d;
    std::memset(&d, 0, sizeof d);
    TDecodingCleanup cleanup{d};
    if (!DecodeHeader(&d, data, size))
        throw EJPEG(d.Error.Message);
    // The picture's size as it is shown: upright.
    const bool turned = ExifOrientation(d.Info.marker_list) >= 5;
    width = int(turned ? d.Info.image_height : d.Info.image_width);
    height = int(turned ? d.Info.image_width : d.Info.image_height);
    const TWantedSize least = wanted(width, height);
    // The DCT scales by whole blocks: 1/8 keeps the average of each 8 x 8 block, the cheapest faithful
    // reduction there is. The strongest scale that still leaves the wanted size is taken.
    unsigned denom = 1;
    for (unsigned candidate : {8u, 4u, 2u})
        if ((int64_t(width) + candidate - 1) / candidate >= least.Width &&
            (int64_t(height) + candidate - 1) / candidate >= least.Height) {
            denom = candidate;
            break;
        }
    if (denom != 1 && !ScaleOutput(&d, denom))
        throw EJPEG(d.Error.Message);
    DecodeIntoBitmap(d, data, size, bitmap);
}

void TJPEGImage::CompressToStream(const TBitmap& bitmap, int quality, bool grayscale, TStream& stream)
{
    if (bitmap.Empty())
        throw EJPEG("Impossible d'enregistrer une image vide au format JPEG");
    // Grey pictures go in as they are when grey output is asked for; colour output takes three channels.
    const bool grey = grayscale && bitmap.PixelFormat() == pf8bit && IsGreyPalette(bitmap);
#ifdef JCS_EXTENSIONS
    const bool convert = !grey && bitmap.PixelFormat() != pf24bit;
#else
    const bool convert = !grey;
#endif
    std::vector<uint8_t> row(convert ? size_t(bitmap.Width()) * 3 : 0);
    std::vector<uint8_t> bgra(convert ? size_t(bitmap.Width()) * 4 : 0);
    const TRowSource source{&bitmap, row.data(), bgra.data(), convert};
    std::vector<uint8_t> block(size_t(1) << 16);
    std::exception_ptr failure;
    TEncoding e;
    std::memset(&e, 0, sizeof e);
    e.Destination.Stream = &stream;
    e.Destination.Block = block.data();
    e.Destination.BlockSize = block.size();
    e.Destination.Failure = &failure;
    struct TCleanup {
        TEncoding& E;
        ~TCleanup()
        {
            if (E.Created)
                jpeg_destroy_compress(&E.Info);
        }
    } cleanup{e};
    if (!EncodeRows(&e, &source, grey, std::clamp(quality, 1, 100), grayscale)) {
        if (failure)
            std::rethrow_exception(failure);
        throw EJPEG(e.Error.Message);
    }
}

std::vector<uint8_t> TJPEGImage::Compress(const TBitmap& bitmap, int quality, bool grayscale)
{
    TMemoryStream stream;
    CompressToStream(bitmap, quality, grayscale, stream);
    return stream.TakeData();
}

void TJPEGImage::LoadFromStream(TStream& stream)
{
    std::vector<uint8_t> data = stream.ReadRemaining();
    FData.clear();
    try {
        Decompress(data.data(), data.size(), FBitmap);
    } catch (...) {
        FBitmap.SetHandle(0);
        throw;
    }
    FData = std::move(data);
    Changed();
}

void TJPEGImage::SaveToStream(TStream& stream)
{
    if (FData.empty())
        CompressToStream(FBitmap, FCompressionQuality, FGrayscale, stream);
    else
        stream.WriteBuffer(FData.data(), int64_t(FData.size()));
}

void TJPEGImage::SetCompressionQuality(int value)
{
    value = std::clamp(value, 1, 100);
    if (value != FCompressionQuality) {
        FCompressionQuality = value;
        if (!FBitmap.Empty())
            FData.clear(); // the next save compresses again
    }
}

void TJPEGImage::SetGrayscale(bool value)
{
    if (value != FGrayscale) {
        FGrayscale = value;
        if (!FBitmap.Empty())
            FData.clear();
        Changed();
    }
}

void TJPEGImage::Assign(const TGraphic& source)
{
    if (&source == this)
        return;
    if (const auto* jpeg = dynamic_cast<const TJPEGImage*>(&source)) {
        FBitmap.Assign(jpeg->FBitmap);
        FData = jpeg->FData;
        FCompressionQuality = jpeg->FCompressionQuality;
        FGrayscale = jpeg->FGrayscale;
        Changed();
        return;
    }
    // Anything else becomes pixels first; its palette and depth do not survive JPEG anyway.
    TBitmap pixels;
    pixels.Assign(source);
    if (!(pixels.PixelFormat() == pf8bit && IsGreyPalette(pixels)))
        pixels.SetPixelFormat(pf24bit);
    FBitmap.Assign(pixels);
    FData.clear();
    Changed();
}

void TJPEGImage::AssignTo(TGraphic& dest) const
{
    if (auto* bitmap = dynamic_cast<TBitmap*>(&dest)) {
        bitmap->Assign(FBitmap);
        return;
    }
    if (auto* jpeg = dynamic_cast<TJPEGImage*>(&dest)) {
        jpeg->Assign(*this);
        return;
    }
    TGraphic::AssignTo(dest);
}

void TJPEGImage::Draw(TCanvas& canvas, const TRect& rect) const
{
    canvas.StretchBlt(rect, FBitmap, Rect(0, 0, FBitmap.Width(), FBitmap.Height()));
}

bool IsJpegFile(const std::string& fileName)
{
    const TFileFormat* format = TPicture::FindFileFormat(TPicture::ExtractExtension(fileName));
    return format && format->GraphicClass.ClassName == "TJPEGImage";
}
