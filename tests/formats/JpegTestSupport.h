// JPEG data made with libjpeg itself, for the reader's tests.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace jpegtest {

// Makes JPEG data with libjpeg directly, for the kinds our writer does not produce (progressive, CMYK, YCCK).
struct TFixtureError {
    // Must stay the first member: libjpeg keeps a pointer to it, and FixtureErrorExit casts that
    // pointer back to the whole struct.
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// libjpeg requires that error_exit does not return, so this jumps back into MakeJpeg instead of
// letting the default handler end the program.
inline void FixtureErrorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<TFixtureError*>(cinfo->err)->jump, 1);
}

// Samples are packed rows without padding, w times the channel count each. An error in libjpeg
// gives an empty vector, which callers can check.
inline std::vector<uint8_t> MakeJpeg(int w, int h, J_COLOR_SPACE input, J_COLOR_SPACE stored, bool progressive,
                              const std::vector<uint8_t>& samples, const std::vector<uint8_t>& app1 = {},
                              const std::vector<jpeg_scan_info>& scans = {})
{
    jpeg_compress_struct info;
    TFixtureError err;
    info.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = FixtureErrorExit;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return {};
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(w);
    info.image_height = JDIMENSION(h);
    info.input_components = input == JCS_CMYK ? 4 : input == JCS_GRAYSCALE ? 1 : 3;
    info.in_color_space = input;
    // The defaults depend on the input colour space, so that is set first. The stored colour
    // space, quality and progression then override them.
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, stored);
    jpeg_set_quality(&info, 95, TRUE);
    if (progressive)
        jpeg_simple_progression(&info);
    if (!scans.empty()) {
        info.scan_info = scans.data();
        info.num_scans = int(scans.size());
    }
    jpeg_start_compress(&info, TRUE);
    // Extra markers may be written only after the start of compression and before the first row.
    if (!app1.empty())
        jpeg_write_marker(&info, JPEG_APP0 + 1, app1.data(), unsigned(app1.size()));
    const size_t stride = size_t(w) * size_t(info.input_components);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() + stride * info.next_scanline);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // jpeg_mem_dest allocated the buffer, and destroying the compressor does not release it, so it
    // is copied and then freed here.
    std::vector<uint8_t> data(buffer, buffer + size);
    std::free(buffer);
    return data;
}

} // namespace jpegtest
