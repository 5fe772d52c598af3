#include "raw/RawInflate.h"

#include <zlib.h>

#include <array>

namespace raw {

std::optional<uint64_t> CompressedStreamLength(CRawReader& r, uint64_t offset, InflateFormat format,
                                               uint64_t limit, uint64_t outputLimit) {
    // Input is handed over a few KiB at a time, so that the reader's window is reused.
    constexpr uint64_t kStep = 16384;
    z_stream z{};
    const int windowBits = format == InflateFormat::Gzip ? 16 + MAX_WBITS : MAX_WBITS;
    if (inflateInit2(&z, windowBits) != Z_OK) {
        return std::nullopt;
    }
    std::array<uint8_t, 32768> out{};
    uint64_t consumed = 0;
    uint64_t produced = 0;
    std::optional<uint64_t> result;
    while (consumed < limit) {
        const std::span<const uint8_t> in = r.GetUpTo(offset + consumed, std::min(kStep, limit - consumed));
        if (in.empty()) {
            break; // the device ends inside the stream
        }
        z.next_in = const_cast<Bytef*>(in.data());
        z.avail_in = static_cast<uInt>(in.size());
        int rc = Z_OK;
        // Inflate this piece of input; each round either consumes input or fills the output
        // buffer, which is emptied at once, so the loop ends.
        while (z.avail_in > 0 && rc == Z_OK) {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            rc = inflate(&z, Z_NO_FLUSH);
            produced += out.size() - z.avail_out;
            if (produced > outputLimit) {
                rc = Z_DATA_ERROR;
            }
            if (rc == Z_BUF_ERROR && z.avail_in > 0 && z.avail_out > 0) {
                rc = Z_DATA_ERROR; // no progress with input and room: give up
            } else if (rc == Z_BUF_ERROR) {
                rc = Z_OK;
            }
        }
        consumed += in.size() - z.avail_in;
        if (rc == Z_STREAM_END) {
            result = consumed;
            break;
        }
        if (rc != Z_OK) {
            break;
        }
    }
    inflateEnd(&z);
    return result;
}

} // namespace raw
