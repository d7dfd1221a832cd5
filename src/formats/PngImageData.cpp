// Image data of PNG pictures: the passes over the rows, each row unfiltered and stored when reading,
// converted and filtered when writing.
#include "PngImageData.h"

#include "ParallelDeflate.h"
#include "PngChunks.h"
#include "PngFilters.h"
#include "PngIdatInput.h"
#include "PngPasses.h"
#include "PngRowStorage.h"

#include "platform/graphics/Streams.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Collects the deflated stream and writes it as IDAT chunks of the buffer's size. The image data is
// deflated on every core; the stream is the one zlib stream a PNG holds.
struct TIdatWriter {
    TStream& Stream;
    std::vector<uint8_t> Out;
    size_t Used = 0;
    // Declared last, so that the buffer and stream its callback uses are built before it and
    // destroyed after it.
    TParallelDeflate Deflater;

    TIdatWriter(TStream& stream, int level, size_t chunkSize)
        : Stream(stream), Out(chunkSize), Deflater(level, [this](const uint8_t* data, size_t size) { Take(data, size); })
    {
    }

    // With a 65535-byte buffer holding 65000, a call with 1000 bytes writes a chunk after the
    // first 535 and keeps 465 for the next.
    void Take(const uint8_t* data, size_t size)
    {
        while (size > 0) {
            const size_t n = std::min(size, Out.size() - Used);
            std::memcpy(Out.data() + Used, data, n);
            Used += n;
            data += n;
            size -= n;
            if (Used == Out.size()) {
                PngWriteChunk(Stream, "IDAT", Out.data(), Out.size());
                Used = 0;
            }
        }
    }

    static void Fail(int code)
    {
        throw EPngError("Could not compress the image data.\r\n Description: " + PngZlibErrorText(code));
    }

    void Feed(const uint8_t* data, size_t size)
    {
        // Callers see compression failures as EPngError; the deflater's own failure type stays
        // inside this struct.
        try {
            Deflater.Write(data, size);
        } catch (const TParallelDeflate::TFailure& failure) {
            Fail(failure.Code);
        }
    }

    void Finish()
    {
        try {
            Deflater.Finish();
        } catch (const TParallelDeflate::TFailure& failure) {
            Fail(failure.Code);
        }
        // The remainder can only be written once the deflater has finished. A stream that ends
        // exactly on a chunk boundary leaves Used at 0, and no empty chunk follows.
        if (Used > 0)
            PngWriteChunk(Stream, "IDAT", Out.data(), Used);
        Used = 0;
    }
};

} // namespace

void PngDecodeImageData(TPNGObject& owner, TChunkIHDR& header, TPNGReader& reader, uint32_t size)
{
    // Grey images take their ramp through the gamma known now.
    if (header.IsGrey())
        header.SetImagePalette(header.GreyRamp(1 << header.BitCount()));

    const bool interlaced = header.InterlaceMethod == 1;
    const int64_t total = PngRawImageBytes(header);

    const int offset = PngFilterOffset(header);
    // Counts the filter byte in front of each row, which is why the pipeline below is given maxRow
    // - 1.
    const size_t maxRow = PngRowBytes(header, header.Width) + 1;
    const std::vector<uint8_t> zeros(maxRow, 0);
    const TPngRowStorer storer(header, owner.GammaTable(), owner.GammaIsIdentity());
    // The pipeline unfilters full-width rows in one unbroken sequence, which interlaced passes do
    // not form. A hardware_concurrency of 0, meaning unknown, also selects the single-threaded
    // path.
    const bool pipelined = !interlaced && total >= kPngPipelineBytes && std::thread::hardware_concurrency() > 1;
    std::unique_ptr<TPngCrcAhead> ahead;
    // Must come before StartChunk, which moves the reader past this chunk's data.
    if (pipelined)
        ahead = std::make_unique<TPngCrcAhead>(reader.Current(), size, reader.Data() + reader.Size());
    TPngIdatInput input{reader, ahead.get()};
    TPngRowInflater inflater(input, total, maxRow);
    input.StartChunk(inflater.Stream(), size);
    if (pipelined) {
        TPngRowPipeline pipeline(header, storer, maxRow - 1, offset);
        pipeline.Run(inflater);
        // The image can be complete before the current chunk's input is used up, so no refill has
        // checked its CRC yet.
        input.CheckChunk();
        return;
    }
    for (const TPngPass& pass : PngPasses(header.InterlaceMethod)) {
        const uint32_t pw = PngPassSize(header.Width, pass.ColStart, pass.ColStep);
        const uint32_t ph = PngPassSize(header.Height, pass.RowStart, pass.RowStep);
        // An empty pass has no bytes in the stream, not even filter bytes, so asking for a row
        // here would take data of the next pass.
        if (pw == 0 || ph == 0)
            continue;
        const size_t rowBytes = PngRowBytes(header, pw);
        for (uint32_t r = 0; r < ph; ++r) {
            // Each pass starts against a zero row; then each row against the one before it.
            uint8_t* current = inflater.Next(rowBytes + 1, r == 0 ? 0 : rowBytes + 1);
            // Data that ends early leaves the rest of the image as it was.
            if (!current) {
                input.CheckChunk();
                return;
            }
            // Taken from the new pointer, not remembered from the last round, because Next may
            // have moved both rows within its block.
            const uint8_t* previous = r == 0 ? zeros.data() : current - (rowBytes + 1);
            PngUnfilterRow(current[0], current + 1, previous + 1, rowBytes, offset);
            // Spreads the pass row over the image: with RowStart 4 and RowStep 8, r = 2 lands on
            // row 20.
            storer.Store(current + 1, pw, int(pass.RowStart + r * pass.RowStep), uint32_t(pass.ColStart),
                         uint32_t(pass.ColStep));
        }
    }
    input.CheckChunk();
}

void PngEncodeImageData(const TPNGObject& owner, const TChunkIHDR& header, TStream& stream)
{
    const int depth = PngStoredDepth(header);
    const int offset = PngFilterOffsetFor(header.ColorType, depth);
    const size_t maxRow = PngRowBytesFor(header.ColorType, depth, header.Width);
    std::vector<uint8_t> raw(maxRow), previous(maxRow);
    // Rows are filtered into a batch that deflate takes in one call.
    std::vector<uint8_t> batch;
    // Holds at least one full row with its filter byte, so after a flush the next row always fits
    // and the batch never reallocates.
    batch.reserve(std::max<size_t>(maxRow + 1, 256 * 1024));
    const TPngRowLoader loader(header, owner.InverseGamma());

    TIdatWriter writer(stream, owner.CompressionLevel(), size_t(owner.MaxIdatSize()));
    for (const TPngPass& pass : PngPasses(owner.InterlaceMethod())) {
        const uint32_t pw = PngPassSize(header.Width, pass.ColStart, pass.ColStep);
        const uint32_t ph = PngPassSize(header.Height, pass.RowStart, pass.RowStep);
        if (pw == 0 || ph == 0)
            continue;
        const size_t rowBytes = PngRowBytesFor(header.ColorType, depth, pw);
        // Filtering restarts against zeros in each pass, as the decoder does; otherwise the last
        // row of the pass before would leak in.
        std::fill(previous.begin(), previous.end(), 0);
        for (uint32_t r = 0; r < ph; ++r) {
            loader.Load(raw.data(), rowBytes, pw, int(pass.RowStart + r * pass.RowStep), uint32_t(pass.ColStart),
                        uint32_t(pass.ColStep));
            if (batch.size() + rowBytes + 1 > batch.capacity()) {
                writer.Feed(batch.data(), batch.size());
                batch.clear();
            }
            const size_t at = batch.size();
            batch.resize(at + rowBytes + 1);
            PngFilterRow(owner.Filters(), raw.data(), previous.data(), rowBytes, offset, batch.data() + at);
            // The unfiltered row just loaded becomes the reference for the next one, and the older
            // buffer is reused for loading.
            raw.swap(previous);
        }
    }
    // Hands over the rows still in the batch; this has to precede Finish, which ends the stream.
    writer.Feed(batch.data(), batch.size());
    writer.Finish();
}
