// The chunk reader of the scanners: in place from the read-ahead cache, from the device
// otherwise, and only the unreadable sectors lost (as zeros, counted) when a read fails.
#include "scan/ScanChunk.h"

#include "storage/CMemoryDev.h"
#include "storage/StorageDevCache.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

std::vector<uint8_t> Numbered(uint64_t sectors) {
    std::vector<uint8_t> bytes(sectors * kSectorSize);
    for (uint64_t s = 0; s < sectors; ++s) {
        std::memset(&bytes[s * kSectorSize], static_cast<int>(1 + s % 250), kSectorSize);
    }
    return bytes;
}

// The chunk spans sectors 10..259 and three failed sectors lie inside it, so the read must still
// return data, count exactly those three failures and zero only them.
TEST(ScanChunk, FailedReadLosesOnlyTheUnreadableSectors) {
    CMemoryDev device(Numbered(300));
    device.FailSector(70);
    device.FailSector(71);
    device.FailSector(200);
    std::vector<uint8_t> buffer;
    uint64_t failures = 0;
    const uint8_t* data = ReadScanChunk(device, 10, 250, buffer, failures, "test");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(failures, 3u);
    // Only the first and last byte of each sector are checked; because every byte of a sector was
    // written with one value, this is enough to tell a lost sector from a kept one.
    for (uint64_t s = 10; s < 260; ++s) {
        const bool lost = s == 70 || s == 71 || s == 200;
        const uint8_t expected = lost ? 0 : static_cast<uint8_t>(1 + s % 250);
        const uint8_t* sector = data + (s - 10) * kSectorSize;
        ASSERT_EQ(sector[0], expected) << "sector " << s;
        ASSERT_EQ(sector[kSectorSize - 1], expected) << "sector " << s;
    }
}

TEST(ScanChunk, ChunkHeldByTheCacheIsReadInPlace) {
    // Two whole batches are put on the device, and the read asks for exactly the first batch,
    // which the cache holds once WaitForBatch returns.
    const uint64_t batch = StorageDevieBufferAsyn::kBatchSectors;
    CMemoryDev device(Numbered(2 * batch));
    StorageDevCache cache(device);
    cache.WaitForBatch();
    std::vector<uint8_t> buffer;
    uint64_t failures = 0;
    const uint8_t* data = ReadScanChunk(cache, 0, batch, buffer, failures, "test");
    // An in-place read returns the cache's own memory, leaves the caller's buffer empty and issues
    // no direct device read.
    EXPECT_EQ(data, cache.PeekSectors(0, batch));
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(cache.DirectReads(), 0u);
    // The batch is released only after the last use of the pointer that PeekSectors returned.
    cache.ReleaseBatch();
}

} // namespace
