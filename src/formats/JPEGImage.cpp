#include "JPEGImage.h"

#include "platform/graphics/Canvas.h"
#include "platform/graphics/PixelBudget.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

// libjpeg reports errors through a callback that must not return. Ours records the library's message and
// jumps back to the setjmp of the call in progress; the functions holding a setjmp keep only trivially
// destructible locals, and the caller turns the recorded message into an EJPEG.

namespace {

// A progressive file may hold any number of scans, each a pass over the whole picture; real files have
// a dozen. More than this is a forged file meant to make us spin.
constexpr int kMaxScans = 500;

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

void ScanLimit(j_common_ptr cinfo)
{
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxScans) {
        auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
        std::snprintf(err->Message, sizeof err->Message, "Too many scans in a progressive JPEG file (more than %d)",
                      kMaxScans);
        std::longjmp(err->Jump, 1);
    }
}

// All the state of one decompression, kept outside the functions that set a jump point.
struct TDecoding {
    jpeg_decompress_struct Info;
    TJpegError Error;
    jpeg_progress_mgr Progress;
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
    d->Progress.progress_monitor = ScanLimit;
    d->Info.progress = &d->Progress;
    jpeg_mem_src(&d->Info, data, static_cast<unsigned long>(size));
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

// Decodes the rows into rows[0..height-1] (each of output_width * output_components bytes, or, for CMYK,
// into cmykRow and then through convert). Returns false on a libjpeg error.
bool DecodeRows(TDecoding* d, uint8_t** rows, uint8_t* cmykRow, void (*convert)(const uint8_t*, uint8_t*, int, bool))
{
    if (setjmp(d->Error.Jump))
        return false;
    jpeg_start_decompress(&d->Info);
    const bool inverted = d->Info.saw_Adobe_marker;
    const int width = int(d->Info.output_width);
    while (d->Info.output_scanline < d->Info.output_height) {
        // A file cut short decodes as far as its data goes; the rest stays white.
        if (d->Error.DataEnded && !d->Info.progressive_mode)
            break;
        const JDIMENSION y = d->Info.output_scanline;
        if (cmykRow) {
            JSAMPROW row = cmykRow;
            if (jpeg_read_scanlines(&d->Info, &row, 1) != 1)
                break;
            convert(cmykRow, rows[y], width, inverted);
        } else {
            JSAMPARRAY target = reinterpret_cast<JSAMPARRAY>(rows + y);
            if (jpeg_read_scanlines(&d->Info, target, d->Info.output_height - y) == 0)
                break;
        }
    }
    jpeg_abort_decompress(&d->Info);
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

struct TEncoding {
    jpeg_compress_struct Info;
    TJpegError Error;
    unsigned char* Buffer;
    unsigned long Size;
    bool Created;
};

bool EncodeRows(TEncoding* e, uint8_t* const* rows, int width, int height, bool grey, int quality, bool grayscale)
{
    e->Info.err = &e->Error.Pub;
    InitError(e->Error);
    if (setjmp(e->Error.Jump))
        return false;
    jpeg_create_compress(&e->Info);
    e->Created = true;
    jpeg_mem_dest(&e->Info, &e->Buffer, &e->Size);
    e->Info.image_width = JDIMENSION(width);
    e->Info.image_height = JDIMENSION(height);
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
        JSAMPROW row = const_cast<JSAMPROW>(rows[e->Info.next_scanline]);
        jpeg_write_scanlines(&e->Info, &row, 1);
    }
    jpeg_finish_compress(&e->Info);
    return true;
}

} // namespace

TJPEGImage::TJPEGImage() = default;
TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::Decompress(const uint8_t* data, size_t size, TBitmap& bitmap)
{
    if (size == 0)
        throw EJPEG("JPEG datastream contains no image");
    TDecoding d;
    std::memset(&d, 0, sizeof d);
    struct TCleanup {
        TDecoding& D;
        ~TCleanup()
        {
            if (D.Created)
                jpeg_destroy_decompress(&D.Info);
        }
    } cleanup{d};

    if (!DecodeHeader(&d, data, size))
        throw EJPEG(d.Error.Message);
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

    bitmap.SetHandle(0);
    bitmap.SetPixelFormat(grey ? pf8bit : pf24bit);
    bitmap.SetSize(int(width), int(height));
    if (grey)
        bitmap.SetPalette(GreyPalette());
    std::vector<uint8_t*> rows(static_cast<size_t>(height));
    for (int y = 0; y < int(height); ++y)
        rows[size_t(y)] = bitmap.ScanLine(y);
    std::vector<uint8_t> cmyk;
    if (d.Info.out_color_space == JCS_CMYK)
        cmyk.resize(size_t(width) * 4);
    if (!DecodeRows(&d, rows.data(), cmyk.empty() ? nullptr : cmyk.data(), CmykToBgr))
        throw EJPEG(d.Error.Message);
#ifndef JCS_EXTENSIONS
    if (!grey && cmyk.empty())
        for (int y = 0; y < int(height); ++y)
            SwapRedBlue(rows[size_t(y)], int(width));
#endif
}

std::vector<uint8_t> TJPEGImage::Compress(const TBitmap& bitmap, int quality, bool grayscale)
{
    if (bitmap.Empty())
        throw EJPEG("Impossible d'enregistrer une image vide au format JPEG");
    const TBitmap* source = &bitmap;
    TBitmap converted;
    // Grey pictures go in as they are when grey output is asked for; colour output takes three channels.
    const bool grey = grayscale && bitmap.PixelFormat() == pf8bit && IsGreyPalette(bitmap);
    if (!grey && bitmap.PixelFormat() != pf24bit) {
        converted.Assign(bitmap);
        converted.SetPixelFormat(pf24bit);
        source = &converted;
    }
    std::vector<uint8_t*> rows(size_t(source->Height()));
    for (int y = 0; y < source->Height(); ++y)
        rows[size_t(y)] = const_cast<uint8_t*>(source->ScanLine(y));
#ifndef JCS_EXTENSIONS
    std::vector<uint8_t> rgb;
    if (!grey) {
        const size_t stride = size_t(source->Width()) * 3;
        rgb.resize(stride * size_t(source->Height()));
        for (int y = 0; y < source->Height(); ++y) {
            std::memcpy(rgb.data() + stride * size_t(y), rows[size_t(y)], stride);
            SwapRedBlue(rgb.data() + stride * size_t(y), source->Width());
            rows[size_t(y)] = rgb.data() + stride * size_t(y);
        }
    }
#endif
    TEncoding e;
    std::memset(&e, 0, sizeof e);
    struct TCleanup {
        TEncoding& E;
        ~TCleanup()
        {
            if (E.Created)
                jpeg_destroy_compress(&E.Info);
            std::free(E.Buffer);
        }
    } cleanup{e};
    if (!EncodeRows(&e, rows.data(), source->Width(), source->Height(), grey, std::clamp(quality, 1, 100),
                    grayscale))
        throw EJPEG(e.Error.Message);
    return std::vector<uint8_t>(e.Buffer, e.Buffer + e.Size);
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
        FData = Compress(FBitmap, FCompressionQuality, FGrayscale);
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
