/*
 * Maps partition-relative sectors onto the parent by adding the start. Once an inner volume is
 * set, it serves reads and size instead, and LocateSector refuses.
 */
#include "storage/CPartitionDevice.h"

CPartitionDevice::CPartitionDevice(IStorageDev* parent, uint64_t start, uint64_t count)
    : parent_(parent), start_(start), count_(count) {}

bool CPartitionDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
    if (inner_) {
        return inner_->ReadSectors(buffer, first, count);
    }
    // Unlike the image and memory devices, a read running past the partition's end fails whole:
    // with count_ 100, first 95 and count 10, 10 > 5 rejects it.
    if (parent_ == nullptr || first >= count_ || count > count_ - first) {
        return false;
    }
    return parent_->ReadSectors(buffer, start_ + first, count);
}

bool CPartitionDevice::LocateSector(uint64_t sector, IStorageDev*& below, uint64_t& belowSector) {
    // An inner volume is decrypted: its sectors are not the parent's.
    if (inner_ || parent_ == nullptr || sector >= count_ || sector > UINT64_MAX - start_) {
        return false;
    }
    below = parent_;
    belowSector = start_ + sector;
    return true;
}

uint64_t CPartitionDevice::GetSectorCount() { return inner_ ? inner_->GetSectorCount() : count_; }
