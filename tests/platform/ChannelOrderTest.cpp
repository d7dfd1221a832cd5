/*
 * Compares SwapRedBlue with a plain swap of bytes 0 and 2 in each pixel, for runs of 0 to 40
 * pixels of 3 or 4 bytes.
 */
#include "platform/graphics/ChannelOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(ChannelOrder, SwapsRedAndBlueAtEveryLengthInPlaceOrIntoAnotherRun)
{
    // The vector blocks and the pixels after them must meet exactly, and never touch a byte past the run.
    for (int step : {3, 4})
        for (size_t pixels = 0; pixels <= 40; ++pixels)
            for (bool inPlace : {false, true}) {
                SCOPED_TRACE(std::to_string(step) + " bytes, " + std::to_string(pixels) + " pixels" +
                             (inPlace ? ", in place" : ""));
                // The extra byte lies just past the run and shows a write that goes too far.
                std::vector<uint8_t> src(pixels * size_t(step) + 1);
                for (size_t i = 0; i < src.size(); ++i)
                    src[i] = uint8_t(i * 37 + 11);
                std::vector<uint8_t> expected = src;
                for (size_t x = 0; x < pixels; ++x)
                    std::swap(expected[x * size_t(step)], expected[x * size_t(step) + 2]);
                std::vector<uint8_t> dst = inPlace ? src : std::vector<uint8_t>(src.size(), 0xEE);
                // Out of place, that last byte must keep the 0xEE of dst; in place it keeps the
                // source's value, which expected already has.
                if (!inPlace)
                    expected.back() = 0xEE;
                SwapRedBlue(inPlace ? dst.data() : src.data(), dst.data(), pixels, step);
                EXPECT_EQ(dst, expected);
            }
}
