// The read-ahead cache: the consumer protocol over a device whose size is not a multiple of a
// batch, reads served from one or two slots, fallback to the device, unreadable batches, and a
// prompt end while the producer waits for a free slot, and the few slots in use when the scan
// is faster than the device or the device is fast.
#include "storage/CMemoryDev.h"
#include "storage/StorageDevCache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>

namespace {

constexpr uint64_t kBatch = StorageDevieBufferAsyn::kBatchSectors;

std::vector<uint8_t> Pattern(uint64_t sectors) {
    std::vector<uint8_t> bytes(sectors * kSectorSize);
    for (uint64_t s = 0; s < sectors; ++s) {
        for (uint64_t i = 0; i < kSectorSize; i += 8) {
            std::memcpy(&bytes[s * kSectorSize + i], &s, sizeof(s));
        }
    }
    return bytes;
}

bool WaitFilled(const StorageDevCache& cache, int n) {
    for (int i = 0; i < 2000 && cache.FilledCount() < n; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return cache.FilledCount() >= n;
}

// A device that takes `delay` for every read: with 6 reads per batch, 1 ms per read makes a
// device slower than the fast-device limit of the ring, which then reads up to 20 batches ahead.
class SlowDev : public IStorageDev {
public:
    SlowDev(CMemoryDev& inner, std::chrono::microseconds delay) : inner_(inner), delay_(delay) {}
    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
        std::this_thread::sleep_for(delay_);
        return inner_.ReadSectors(buffer, first, count);
    }
    uint64_t GetSectorCount() override { return inner_.GetSectorCount(); }
    int GetDeviceType() override { return kDevPhysicalDisk; }

private:
    CMemoryDev& inner_;
    std::chrono::microseconds delay_;
};
constexpr std::chrono::microseconds kSlowRead{1000};

TEST(StorageDevCache, ChunkByChunkEveryReadComesFromTheRingUpToAShortLastBatch) {
    const uint64_t n = 2 * kBatch + 100;
    CMemoryDev device(Pattern(n));
    StorageDevCache cache(device);
    EXPECT_EQ(cache.GetSectorCount(), n);
    EXPECT_EQ(cache.GetDeviceType(), kDevCache);
    std::vector<uint8_t> chunk(kBatch * kSectorSize);
    for (uint64_t first = 0; first < n; first += kBatch) {
        cache.WaitForBatch();
        const uint64_t count = std::min(kBatch, n - first);
        ASSERT_TRUE(cache.ReadSectors(chunk.data(), first, count));
        ASSERT_EQ(0, std::memcmp(chunk.data(), device.Bytes().data() + first * kSectorSize, count * kSectorSize));
        cache.ReleaseBatch();
    }
    EXPECT_EQ(cache.DirectReads(), 0u);
}

TEST(StorageDevCache, ReadAcrossTwoFilledSlotsIsServedFromBoth) {
    CMemoryDev device(Pattern(3 * kBatch));
    StorageDevCache cache(device);
    ASSERT_TRUE(WaitFilled(cache, 2));
    std::vector<uint8_t> buffer(20 * kSectorSize);
    ASSERT_TRUE(cache.ReadSectors(buffer.data(), kBatch - 10, 20));
    EXPECT_EQ(0, std::memcmp(buffer.data(), device.Bytes().data() + (kBatch - 10) * kSectorSize, buffer.size()));
    EXPECT_EQ(cache.DirectReads(), 0u);
}

TEST(StorageDevCache, ReleasedSectorsAndSectorsNotYetFilledFallBackToTheDevice) {
    CMemoryDev memory(Pattern(30 * kBatch));
    SlowDev device(memory, kSlowRead);
    StorageDevCache cache(device);
    ASSERT_TRUE(WaitFilled(cache, 20));
    EXPECT_EQ(cache.ReadAheadDepth(), 20);
    cache.WaitForBatch();
    cache.ReleaseBatch();
    std::vector<uint8_t> buffer(kSectorSize);
    ASSERT_TRUE(cache.ReadSectors(buffer.data(), 5, 1)); // released
    EXPECT_EQ(0, std::memcmp(buffer.data(), memory.Bytes().data() + 5 * kSectorSize, kSectorSize));
    ASSERT_TRUE(cache.ReadSectors(buffer.data(), 29 * kBatch, 1)); // far ahead of the ring
    EXPECT_EQ(0, std::memcmp(buffer.data(), memory.Bytes().data() + 29 * kBatch * kSectorSize, kSectorSize));
    EXPECT_EQ(cache.DirectReads(), 2u);
}

TEST(StorageDevCache, UnreadableBatchIsNeverServedAsZeros) {
    CMemoryDev device(Pattern(3 * kBatch));
    device.FailSector(kBatch + 3000);
    StorageDevCache cache(device);
    std::vector<uint8_t> chunk(kBatch * kSectorSize);
    std::vector<bool> ok;
    for (uint64_t i = 0; i < 3; ++i) {
        cache.WaitForBatch();
        ok.push_back(cache.ReadSectors(chunk.data(), i * kBatch, kBatch));
        cache.ReleaseBatch();
    }
    EXPECT_EQ(ok, (std::vector<bool>{true, false, true}));
    // The good part of the failed batch still reads, directly from the device.
    std::vector<uint8_t> one(kSectorSize);
    EXPECT_TRUE(cache.ReadSectors(one.data(), kBatch + 1, 1));
    EXPECT_EQ(0, std::memcmp(one.data(), device.Bytes().data() + (kBatch + 1) * kSectorSize, kSectorSize));
}

TEST(StorageDevCache, DestroyingWhileTheProducerWaitsForASlotEndsPromptly) {
    CMemoryDev memory(Pattern(22 * kBatch));
    SlowDev device(memory, kSlowRead);
    auto cache = std::make_unique<StorageDevCache>(device);
    ASSERT_TRUE(WaitFilled(*cache, 20));
    const auto start = std::chrono::steady_clock::now();
    cache.reset();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
    EXPECT_LE(memory.ReadCount(), 20u * (kBatch / StorageDevieBufferAsyn::kPieceSectors));
}

TEST(StorageDevCache, ScanFasterThanTheDeviceKeepsReusingTheSameFewSlots) {
    const uint64_t batches = 30;
    CMemoryDev memory(Pattern(batches * kBatch));
    SlowDev device(memory, std::chrono::microseconds(300));
    // Counted as fast whatever the load of the machine, so at most 2 batches are ahead.
    StorageDevCache cache(device, 3600.0);
    std::set<const uint8_t*> slotsSeen;
    for (uint64_t i = 0; i < batches; ++i) {
        cache.WaitForBatch();
        // Scanners see the cache only as an IStorageDev and reach its slots through it.
        IReadAheadCache* inPlace = static_cast<IStorageDev&>(cache).GetReadAheadCache();
        ASSERT_NE(inPlace, nullptr);
        ASSERT_EQ(inPlace->BatchSectors(), kBatch);
        const uint8_t* data = inPlace->PeekSectors(i * kBatch, kBatch);
        ASSERT_NE(data, nullptr) << "batch " << i;
        ASSERT_EQ(0, std::memcmp(data, memory.Bytes().data() + i * kBatch * kSectorSize, kBatch * kSectorSize));
        slotsSeen.insert(data);
        cache.ReleaseBatch();
    }
    // Two slots suffice (one being filled, one being scanned); a third joins when the scan
    // thread is delayed. Walking the ring in order would have used all 20.
    EXPECT_LE(slotsSeen.size(), 4u);
    // A device that is no cache has no sectors to hand out in place.
    EXPECT_EQ(memory.GetReadAheadCache(), nullptr);
    EXPECT_EQ(device.GetReadAheadCache(), nullptr);
}

TEST(StorageDevCache, FastDeviceIsReadOnlyTwoBatchesAhead) {
    CMemoryDev device(Pattern(30 * kBatch));
    // Any batch time counts as fast here, so that a slow (sanitizer) build tests the same.
    StorageDevCache cache(device, 3600.0);
    ASSERT_TRUE(WaitFilled(cache, 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(cache.ReadAheadDepth(), StorageDevieBufferAsyn::kFastDeviceDepth);
    EXPECT_EQ(cache.FilledCount(), StorageDevieBufferAsyn::kFastDeviceDepth);
    // Releasing a batch lets the producer read one more, and the scan still gets every chunk.
    std::vector<uint8_t> chunk(kBatch * kSectorSize);
    for (uint64_t i = 0; i < 30; ++i) {
        cache.WaitForBatch();
        ASSERT_TRUE(cache.ReadSectors(chunk.data(), i * kBatch, kBatch));
        ASSERT_EQ(0, std::memcmp(chunk.data(), device.Bytes().data() + i * kBatch * kSectorSize, chunk.size()));
        cache.ReleaseBatch();
    }
    EXPECT_EQ(cache.DirectReads(), 0u);
}

TEST(StorageDevCache, EmptyDeviceNeverBlocksTheConsumer) {
    CMemoryDev device({});
    StorageDevCache cache(device);
    cache.WaitForBatch();
    cache.ReleaseBatch();
    EXPECT_EQ(cache.FilledCount(), 0);
}

} // namespace
