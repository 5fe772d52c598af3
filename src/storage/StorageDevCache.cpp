/*
 * Puts a read-ahead ring in front of a storage device. A producer thread reads the device
 * sequentially in batches into free slots and publishes them, in reading order, through order_.
 * The reader copies requested sectors out of the filled slots, or reads the device directly when
 * they do not cover the request. The reader returns the oldest slot with ReleaseBatch, which wakes
 * the producer to fill another. eventMutex_ guards the free stack, the order ring and the
 * wake-ups, and deviceLock_ keeps the producer's reads and direct reads from reaching the device
 * at the same time. StorageDevCache starts the producer thread on construction and stops and joins
 * it on destruction.
 */
#include "storage/StorageDevCache.h"

#include "base/Log.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <sys/mman.h>

StorageDevieBufferAsyn::StorageDevieBufferAsyn(IStorageDev& device, double fastBatchSeconds)
    : deviceSectors_(device.GetSectorCount()), device_(device), fastBatchSeconds_(fastBatchSeconds) {
    // Slot 0 on top of the free stack, so that the first batches fill slots 0, 1, 2, ...
    for (int i = 0; i < kSlots; ++i) {
        // The stack is popped from its top, which holds the lowest slot number.
        freeSlots_[static_cast<size_t>(i)] = kSlots - 1 - i;
    }
    // The slots are not zeroed: a slot's bytes are read only within its valid count. They are
    // aligned for huge pages, so that filling the ring the first time costs a few page faults
    // instead of thousands.
    constexpr size_t kAlign = 2u << 20;
    for (Buffer& slot : slots_) {
        slot.data.reset(static_cast<uint8_t*>(std::aligned_alloc(kAlign, kBatchSectors * kSectorSize + kAlign / 2)));
        if (slot.data) {
            ::madvise(slot.data.get(), kBatchSectors * kSectorSize, MADV_HUGEPAGE);
        }
        // When a single slot cannot be allocated, every slot is freed and usable_ cleared. The
        // producer then exits at once, and every read goes to the device directly.
        if (!slot.data) {
            LogA3("read-ahead cache: cannot allocate its ring, reading directly");
            for (Buffer& s : slots_) {
                s.data.reset();
            }
            usable_ = false;
            break;
        }
    }
}

bool StorageDevieBufferAsyn::ReadBatch(uint8_t* destination, uint64_t first, uint64_t count, uint64_t& readCount) {
    if (first >= deviceSectors_) {
        return false;
    }
    count = std::min(count, deviceSectors_ - first);
    // Each piece takes deviceLock_ on its own, so a direct read can run between the pieces of one
    // batch. One failing piece fails the whole batch, and readCount is set only on success.
    for (uint64_t done = 0; done < count; done += kPieceSectors) {
        const uint64_t piece = std::min(kPieceSectors, count - done);
        bool ok = false;
        {
            std::lock_guard<std::mutex> lock(deviceLock_);
            ok = device_.ReadSectors(destination + done * kSectorSize, first + done, piece);
        }
        if (!ok) {
            LogA3("batch_read_sector start %llu, count: %llu", static_cast<unsigned long long>(first + done),
                  static_cast<unsigned long long>(piece));
            return false;
        }
    }
    readCount = count;
    return true;
}

void StorageDevieBufferAsyn::ProducerLoop() {
    // producerDone_ is still set and announced, so a reader in WaitForBatch does not wait for
    // batches that never come.
    if (deviceSectors_ == 0 || !usable_) {
        producerDone_ = true;
        batchFilled_.notify_all();
        return;
    }
    double averageBatchSeconds = -1.0; // none read yet
    for (uint64_t p = 0; p < deviceSectors_;) {
        int number = 0;
        {
            std::unique_lock<std::mutex> lock(eventMutex_);
            // Waits until fewer slots are filled than the current depth, or until Stop is called.
            slotFreed_.wait(lock, [&] { return stop_.load() || filled_.load() < depth_.load(); });
            if (stop_.load()) {
                break;
            }
            // filled < kSlots, so a slot is free; the one released last is the one most likely
            // still in the processor's cache.
            number = freeSlots_[static_cast<size_t>(--freeCount_)];
        }
        Buffer& slot = slots_[static_cast<size_t>(number)];
        uint64_t count = 0;
        const auto readStart = std::chrono::steady_clock::now();
        // A failed batch is zeroed and published with count 0. Lookups skip it, but it still takes
        // a place in order_ and must be released like any other batch.
        if (!ReadBatch(slot.data.get(), p, kBatchSectors, count)) {
            std::memset(slot.data.get(), 0, kBatchSectors * kSectorSize);
            count = 0;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - readStart).count();
        // The average weighs the new batch by one quarter. An average of 0.2 s followed by a 0.6 s
        // batch gives (0.6 + 0.6) / 4 = 0.3 s.
        averageBatchSeconds = averageBatchSeconds < 0.0 ? seconds : (3.0 * averageBatchSeconds + seconds) / 4.0;
        // While batches are fast, only kFastDeviceDepth slots are filled ahead; a slower device
        // may fill the whole ring.
        depth_.store(averageBatchSeconds < fastBatchSeconds_ ? kFastDeviceDepth : kSlots, std::memory_order_release);
        slot.start = p;
        slot.count = count;
        {
            std::lock_guard<std::mutex> lock(eventMutex_);
            order_[static_cast<size_t>(producerIndex_)] = number;
            producerIndex_ = (producerIndex_ + 1) % kSlots;
            filled_.fetch_add(1, std::memory_order_release);
        }
        batchFilled_.notify_one();
        // The position moves by a whole batch even when the batch was short or failed, so a
        // failing batch is not read again.
        p += kBatchSectors;
    }
    {
        std::lock_guard<std::mutex> lock(eventMutex_);
        producerDone_ = true;
    }
    batchFilled_.notify_all();
}

void StorageDevieBufferAsyn::Stop() {
    {
        std::lock_guard<std::mutex> lock(eventMutex_);
        // stop_ is set under eventMutex_ so that the producer, which checks it under the same
        // lock, cannot miss the wake-up.
        stop_ = true;
    }
    slotFreed_.notify_all();
}

void StorageDevieBufferAsyn::WaitForBatch() {
    std::unique_lock<std::mutex> lock(eventMutex_);
    batchFilled_.wait(lock, [&] { return filled_.load() >= 1 || producerDone_.load(); });
}

void StorageDevieBufferAsyn::ReleaseBatch() {
    {
        std::lock_guard<std::mutex> lock(eventMutex_);
        if (filled_.load() <= 0) {
            return;
        }
        // The oldest filled slot goes back on top of the free stack. With nothing filled, the call
        // changes nothing and wakes no one.
        freeSlots_[static_cast<size_t>(freeCount_++)] = order_[static_cast<size_t>(consumerIndex_)];
        consumerIndex_ = (consumerIndex_ + 1) % kSlots;
        filled_.fetch_sub(1, std::memory_order_acq_rel);
    }
    slotFreed_.notify_one();
}

bool StorageDevieBufferAsyn::ReadFromSlots(uint8_t* buffer, uint64_t first, uint64_t count) {
    if (!usable_ || count == 0) {
        return false;
    }
    // Filled slots are scanned from the oldest, copying whatever part of each overlaps the
    // request. When they cover only part of it, false is returned after some bytes were copied,
    // and the direct read overwrites the whole buffer.
    const int filled = std::min(filled_.load(std::memory_order_acquire), kSlots);
    uint64_t covered = 0;
    const uint64_t end = first + count;
    for (int k = 0; k < filled; ++k) {
        const Buffer& slot = slots_[static_cast<size_t>(order_[static_cast<size_t>((consumerIndex_ + k) % kSlots)])];
        if (slot.count == 0) {
            continue;
        }
        const uint64_t lo = std::max(first, slot.start);
        const uint64_t hi = std::min(end, slot.start + slot.count);
        if (lo >= hi) {
            continue;
        }
        std::memcpy(buffer + (lo - first) * kSectorSize, slot.data.get() + (lo - slot.start) * kSectorSize,
                    (hi - lo) * kSectorSize);
        covered += hi - lo;
        if (covered >= count) {
            return true;
        }
    }
    return false;
}

const uint8_t* StorageDevieBufferAsyn::PeekSlot(uint64_t first, uint64_t count) const {
    if (!usable_ || count == 0) {
        return nullptr;
    }
    const int filled = std::min(filled_.load(std::memory_order_acquire), kSlots);
    for (int k = 0; k < filled; ++k) {
        const Buffer& slot = slots_[static_cast<size_t>(order_[static_cast<size_t>((consumerIndex_ + k) % kSlots)])];
        // The request must lie inside one slot. The test uses subtractions instead of first +
        // count, which could wrap.
        if (slot.count != 0 && first >= slot.start && count <= slot.count && first - slot.start <= slot.count - count) {
            return slot.data.get() + (first - slot.start) * kSectorSize;
        }
    }
    return nullptr;
}

bool StorageDevieBufferAsyn::ReadDirect(void* buffer, uint64_t first, uint64_t count) {
    std::lock_guard<std::mutex> lock(deviceLock_);
    return device_.ReadSectors(buffer, first, count);
}

StorageDevCache::StorageDevCache(IStorageDev& device, double fastBatchSeconds)
    : device_(device), sectors_(device.GetSectorCount()),
      ring_(std::make_unique<StorageDevieBufferAsyn>(device, fastBatchSeconds)) {
    // The thread gets the raw ring pointer. This holds because the destructor joins the thread
    // before ring_ is destroyed.
    thread_ = std::thread([ring = ring_.get()] { ring->ProducerLoop(); });
}

StorageDevCache::~StorageDevCache() {
    // Stop comes before join: a producer waiting for a free slot would otherwise never return.
    ring_->Stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool StorageDevCache::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
    if (buffer == nullptr) {
        return false;
    }
    // The ring's slots never hold sectors past the device end; a request that reaches beyond
    // it is shortened by the device itself, so only the part inside is looked up.
    const uint64_t total = sectors_;
    if (first < total) {
        const uint64_t inside = std::min(count, total - first);
        if (ring_->ReadFromSlots(static_cast<uint8_t*>(buffer), first, inside)) {
            return true;
        }
    }
    // Counts the requests the ring could not serve.
    directReads_.fetch_add(1);
    return ring_->ReadDirect(buffer, first, count);
}
