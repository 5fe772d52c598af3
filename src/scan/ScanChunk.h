#pragma once
// How every scanner of a full scan gets the bytes of the sectors it is handed. During a
// combined scan the chunk sits in a filled slot of the read-ahead cache and is read in place;
// otherwise it is read from the device. A failed read is repeated in pieces of 64 sectors and
// then sector by sector, so that only the sectors that really cannot be read are lost: they
// are zeros in the result (which every scanner passes over, a sector that begins with a zero
// word is never evidence) and each is logged.

#include "storage/IStorageDev.h"

#include <cstdint>
#include <vector>

// The `count` sectors from `first`: a pointer into the cache, or into `buffer` (grown as
// needed), valid until the next call with the same buffer or the release of the batch.
// `failures` counts the unreadable sectors; `scanner` names the caller in the log.
const uint8_t* ReadScanChunk(IStorageDev& device, uint64_t first, uint64_t count, std::vector<uint8_t>& buffer,
                             uint64_t& failures, const char* scanner);
