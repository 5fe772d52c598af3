#pragma once
// Measures deflate and gzip streams of carved files with zlib: how many input bytes a
// stream takes up to its end, reading through the carving stream reader. The inflated bytes
// are thrown away; only the length of the compressed form is kept.

#include "raw/CRawReader.h"

#include <cstdint>
#include <optional>

namespace raw {

enum class InflateFormat {
    Zlib, // a zlib stream (2-byte header, deflate data, Adler-32)
    Gzip, // one gzip member (header, deflate data, CRC-32 and length trailer, both checked)
};

// Bytes of the stream that starts at `offset`, when it ends (and its checks pass) within
// `limit` bytes of input and `outputLimit` bytes of output; nullopt when it is damaged, cut by
// the device end or longer than the limits.
std::optional<uint64_t> CompressedStreamLength(CRawReader& r, uint64_t offset, InflateFormat format,
                                               uint64_t limit, uint64_t outputLimit = UINT64_MAX);

} // namespace raw
