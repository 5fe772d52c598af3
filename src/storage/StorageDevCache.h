#pragma once
// A read-ahead cache over any device for whole-device scans. A producer thread reads the
// device in order, in batches of 6144 sectors, into a ring of 20 slots and stays at most 20
// batches ahead; the scan (the consumer) reads through the cache like through any device and
// releases each batch after every scanner has seen it. Reads that the filled slots hold are
// copied from memory; any other read goes straight to the device. Every read of the underlying
// device, from either thread, is made under one device lock.
//
// Memory traffic decides the speed when the device is fast (a page-cached image reads at
// several GB/s): copying every batch into a different one of 60 MiB of buffers is then slower
// than the scan itself. Two rules keep the buffers in use within the processor's cache:
// - the producer always refills the slot released last, so a scan faster than the device
//   works in the same few slots;
// - while batches arrive quickly (the average batch read below kFastBatchSeconds) the producer
//   stays only kFastDeviceDepth batches ahead: four, enough to absorb a scanner's slow stretch
//   (a run of carved files to size) without the producer waiting; with two, both threads
//   waited for each other often enough to cost a tenth of the scan on a page-cached image. A slower device, where a deep read-ahead lets
//   the device go on reading while a scanner is busy, gets the whole ring.
//
// Protocol of the consumer, for chunk i of the device (first sector i * 6144):
//   cache.WaitForBatch();  ...reads of the chunk through cache.ReadSectors...;  cache.ReleaseBatch();

#include "storage/IReadAheadCache.h"
#include "storage/IStorageDev.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class StorageDevieBufferAsyn {
public:
    static constexpr int kSlots = 20;
    static constexpr uint64_t kBatchSectors = 6144;
    static constexpr uint64_t kPieceSectors = 1024;
    static constexpr int kFastDeviceDepth = 4;
    static constexpr double kFastBatchSeconds = 0.004; // 3 MiB in 4 ms: 750 MiB/s

    struct Buffer {
        struct Free {
            void operator()(uint8_t* p) const { std::free(p); }
        };
        std::unique_ptr<uint8_t, Free> data; // kBatchSectors * 512 bytes, left uninitialised
        uint64_t start = 0;
        uint64_t count = 0; // valid sectors; 0 marks a batch that could not be read
    };

    // `device` is not owned and must outlive the ring. A device whose batches take less than
    // `fastBatchSeconds` on average counts as fast.
    explicit StorageDevieBufferAsyn(IStorageDev& device, double fastBatchSeconds = kFastBatchSeconds);
    StorageDevieBufferAsyn(const StorageDevieBufferAsyn&) = delete;
    StorageDevieBufferAsyn& operator=(const StorageDevieBufferAsyn&) = delete;

    // False when the slots could not be allocated; the cache then reads everything directly.
    bool Usable() const { return usable_; }

    // Producer side: runs until the end of the device or until Stop().
    void ProducerLoop();
    void Stop();

    // Consumer side.
    void WaitForBatch();
    void ReleaseBatch();
    // Copies what the filled slots hold; true when they covered the whole request.
    bool ReadFromSlots(uint8_t* buffer, uint64_t first, uint64_t count);
    // The filled slot's memory when one slot holds the whole request, else null.
    const uint8_t* PeekSlot(uint64_t first, uint64_t count) const;
    // A read straight from the device, under the device lock.
    bool ReadDirect(void* buffer, uint64_t first, uint64_t count);

    int FilledCount() const { return filled_.load(std::memory_order_acquire); }
    // Batches the producer holds ahead of the scan at most: kSlots, or kFastDeviceDepth while
    // the device reads its batches quickly.
    int ReadAheadDepth() const { return depth_.load(std::memory_order_acquire); }

private:
    bool ReadBatch(uint8_t* destination, uint64_t first, uint64_t count, uint64_t& readCount);

    std::mutex eventMutex_;
    std::condition_variable batchFilled_;
    std::condition_variable slotFreed_;
    std::mutex deviceLock_;
    std::array<Buffer, kSlots> slots_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> producerDone_{false};
    std::atomic<int> filled_{0};
    uint64_t deviceSectors_;
    IStorageDev& device_;
    // The filled batches in device order: order_[consumerIndex_] is the oldest, the next one
    // filled goes to order_[producerIndex_]. Each entry is the number of the slot holding it.
    std::array<int, kSlots> order_{};
    // Numbers of the free slots; the one released last is on top (freeSlots_[freeCount_ - 1]).
    std::array<int, kSlots> freeSlots_{};
    int freeCount_ = kSlots;
    int consumerIndex_ = 0;
    int producerIndex_ = 0;
    std::atomic<int> depth_{kSlots};
    double fastBatchSeconds_;
    bool usable_ = true;
};

class StorageDevCache : public IStorageDev, public IReadAheadCache {
public:
    // Builds the ring over `device` (not owned) and starts the read-ahead thread.
    explicit StorageDevCache(IStorageDev& device,
                             double fastBatchSeconds = StorageDevieBufferAsyn::kFastBatchSeconds);
    // Stops the read-ahead thread (also while it waits for a free slot), then frees the ring.
    ~StorageDevCache() override;

    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
    uint64_t GetSectorCount() override { return sectors_; }
    int GetDeviceType() override { return kDevCache; }
    IReadAheadCache* GetReadAheadCache() override { return this; }
    bool LocateSector(uint64_t sector, IStorageDev*& below, uint64_t& belowSector) override {
        below = &device_;
        belowSector = sector;
        return true;
    }

    // Waits until at least one batch is filled (returns at once when the read-ahead ended).
    void WaitForBatch() { ring_->WaitForBatch(); }
    // Releases the oldest filled batch.
    void ReleaseBatch() { ring_->ReleaseBatch(); }
    // Scanners that only look at their chunk may read it in place: the sectors
    // [first, first + count) when one filled slot holds them all, else null (then ReadSectors).
    // Valid until the batch is released; consumer thread only.
    const uint8_t* PeekSectors(uint64_t first, uint64_t count) const override {
        return ring_->PeekSlot(first, count);
    }
    uint64_t BatchSectors() const override { return StorageDevieBufferAsyn::kBatchSectors; }

    int FilledCount() const { return ring_->FilledCount(); }
    int ReadAheadDepth() const { return ring_->ReadAheadDepth(); }
    uint64_t DirectReads() const { return directReads_.load(); }

private:
    IStorageDev& device_;
    uint64_t sectors_;
    std::unique_ptr<StorageDevieBufferAsyn> ring_;
    std::thread thread_;
    std::atomic<uint64_t> directReads_{0};
};
