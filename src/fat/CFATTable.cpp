/*
 * Reads one FAT copy from the device into memory and answers next-cluster lookups for FAT12, FAT16
 * and FAT32, after judging whether the copy can be trusted. The base constructor loads the copy
 * only when its length fits the kind's sector bounds. Each kind decodes entries at its own width,
 * and IsValid checks the kind's signature; FAT16 and FAT32 also run the range-and-chain test.
 * CreateFATPair tries the first copy and reads the second only when the first is unused or
 * rejected. CTwoFATTable then answers from whichever copy it holds.
 */
#include "fat/CFATTable.h"

#include "fat/CFATBootSector.h"
#include "fat/FATStructs.h"
#include "scan/ExtentReader.h"
#include "storage/ByteReader.h"
#include "storage/IStorageDev.h"

#include <new>

namespace fat {

CFATTable::CFATTable(IStorageDev* dev, uint64_t firstSector, uint32_t lengthSectors, uint32_t entries,
                     uint32_t minSectors, uint32_t maxSectors)
    : dev_(dev), firstSector_(firstSector), lengthSectors_(lengthSectors), entries_(entries) {
    // With a null device or an out-of-range length the buffer stays empty, so IsValid fails and
    // GetNextCluster returns 0.
    if (dev == nullptr || lengthSectors < minSectors || lengthSectors > maxSectors) {
        return;
    }
    try {
        // The size is computed in size_t. A failed allocation leaves the buffer empty, which has
        // the same effect as a rejected length.
        buffer_.assign(size_t{lengthSectors} * kSectorSize, 0);
    } catch (const std::bad_alloc&) {
        buffer_.clear();
        return;
    }
    // An unreadable copy is left zero-filled; the signature test then rejects it.
    if (!dev->ReadSectors(buffer_.data(), firstSector, lengthSectors)) {
        LogUnreadableSectors(*dev, firstSector, lengthSectors, "FAT");
        std::fill(buffer_.begin(), buffer_.end(), 0);
    }
}

// Values at or above rangeLimit are exempt from the range test, as markers. A chain walk stops at
// any value above endAbove.
bool CFATTable::ChainsAreSound(uint32_t endAbove, uint32_t rangeLimit) const {
    if (entries_ < 3) {
        return true;
    }
    // Range test: values pointing past the table, the reserved value 1, or to the cluster itself.
    for (uint32_t i = 2; i < entries_; ++i) {
        const uint32_t v = RawEntry(i);
        if ((v >= entries_ && v < rangeLimit) || v == 1 || v == i) {
            return false;
        }
    }
    // Chain test: every cluster may have only one predecessor, and no chain may loop.
    std::vector<uint32_t> predecessor;
    try {
        predecessor.assign(entries_, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // A cluster that already has a predecessor is skipped, because it was walked as part of that
    // predecessor's chain.
    for (uint32_t i = 2; i < entries_; ++i) {
        if (predecessor[i] != 0) {
            continue;
        }
        uint32_t cur = i;
        uint64_t steps = 0;
        // The steps bound keeps a looping chain from running forever.
        while (steps < entries_) {
            const uint32_t next = RawEntry(cur);
            if (next < 2 || next > endAbove || next >= entries_) {
                break;
            }
            if (predecessor[next] == 0) {
                predecessor[next] = cur;
            } else if (predecessor[next] != cur) {
                return false;
            }
            ++steps;
            cur = next;
        }
        // A loop-free chain through all entries_-2 data clusters has at most entries_-3 links.
        // Reaching entries_-2 steps therefore means a cycle. Example: with entries_=5, clusters
        // 2..4 allow at most 2 links, so a third step fails.
        if (steps + 2 >= entries_) {
            return false;
        }
    }
    return true;
}

CFAT12Table::CFAT12Table(IStorageDev* dev, uint64_t firstSector, uint32_t lengthSectors)
    : CFATTable(dev, firstSector, lengthSectors, static_cast<uint32_t>(uint64_t{lengthSectors} * 1024 / 3), 1, 12) {}

uint32_t CFAT12Table::RawEntry(uint32_t i) const {
    // Entry i starts at byte i*3/2. An odd entry takes the high 12 bits of that 16-bit word, and
    // an even entry takes the low 12 bits. Example: i=3 reads bytes 4 and 5 and shifts right by 4.
    const uint64_t off = uint64_t{i} * 3 / 2;
    const uint16_t v = bytes::Le16Or0(buffer_, off);
    return (i & 1) ? (v >> 4) : (v & 0xFFF);
}

uint32_t CFAT12Table::GetNextCluster(uint32_t cluster) const {
    // Both bytes of the 16-bit word must lie inside the buffer.
    if (buffer_.empty() || uint64_t{cluster} * 3 / 2 + 1 >= buffer_.size()) {
        return 0;
    }
    const uint32_t v = RawEntry(cluster);
    if (v == 0xFFF) {
        return kClusterAllOnes;
    }
    if (v >= 0xFF8) {
        return kClusterEndMark;
    }
    return v;
}

// FAT12 copies get only the signature test, with no chain test.
bool CFAT12Table::IsValid() const { return !buffer_.empty() && HasFAT12Signature(buffer_); }

CFAT16Table::CFAT16Table(IStorageDev* dev, uint64_t firstSector, uint32_t lengthSectors)
    : CFATTable(dev, firstSector, lengthSectors, lengthSectors * 256, 12, 256) {}

uint32_t CFAT16Table::RawEntry(uint32_t i) const { return bytes::Le16Or0(buffer_, uint64_t{i} * 2); }

uint32_t CFAT16Table::GetNextCluster(uint32_t cluster) const {
    if (buffer_.empty() || cluster / 256 >= lengthSectors_) {
        return 0;
    }
    const uint32_t v = RawEntry(cluster);
    if (v == 0xFFFF) {
        return kClusterAllOnes;
    }
    if (v >= 0xFFF8) {
        return kClusterEndMark;
    }
    return v;
}

bool CFAT16Table::IsValid() const {
    return !buffer_.empty() && HasFAT16Signature(buffer_) && ChainsAreSound(0xFFF6, 0xFFF7);
}

CFAT32Table::CFAT32Table(IStorageDev* dev, uint64_t firstSector, uint32_t lengthSectors)
    : CFATTable(dev, firstSector, lengthSectors, lengthSectors * 128, 256, 128000) {}

uint32_t CFAT32Table::RawEntry(uint32_t i) const { return bytes::Le32Or0(buffer_, uint64_t{i} * 4); }

uint32_t CFAT32Table::GetNextCluster(uint32_t cluster) const {
    if (buffer_.empty() || cluster / 128 >= lengthSectors_) {
        return 0;
    }
    // Unlike FAT12 and FAT16, the raw 32-bit value is returned with no end-mark translation.
    return RawEntry(cluster);
}

bool CFAT32Table::IsValid() const {
    return !buffer_.empty() && HasFAT32Signature(buffer_) && ChainsAreSound(0x0FFFFFF6, 0x0FFFFFF7);
}

CTwoFATTable::CTwoFATTable(std::unique_ptr<CFATTable> first, std::unique_ptr<CFATTable> second)
    : first_(std::move(first)), second_(std::move(second)) {}

uint32_t CTwoFATTable::GetNextCluster(uint32_t cluster) const {
    if (first_) {
        return first_->GetNextCluster(cluster);
    }
    if (second_) {
        return second_->GetNextCluster(cluster);
    }
    return 0;
}

std::unique_ptr<CFATTable> CreateFATTable(IStorageDev* dev, FileSystemKind kind,
                                          uint64_t firstSector, uint32_t sectorsPerFAT) {
    std::unique_ptr<CFATTable> table;
    switch (kind) {
    case FileSystemKind::FAT12:
        table = std::make_unique<CFAT12Table>(dev, firstSector, sectorsPerFAT);
        break;
    case FileSystemKind::FAT16:
        table = std::make_unique<CFAT16Table>(dev, firstSector, sectorsPerFAT);
        break;
    case FileSystemKind::FAT32:
        table = std::make_unique<CFAT32Table>(dev, firstSector, sectorsPerFAT);
        break;
    default: return nullptr;
    }
    if (!table->IsValid()) {
        return nullptr;
    }
    return table;
}

std::unique_ptr<CTwoFATTable> CreateFATPair(IStorageDev* dev, uint64_t firstSector,
                                            FileSystemKind kind, uint32_t sectorsPerFAT,
                                            bool useFirst, bool useSecond) {
    std::unique_ptr<CFATTable> first;
    std::unique_ptr<CFATTable> second;
    if (useFirst) {
        first = CreateFATTable(dev, kind, firstSector, sectorsPerFAT);
    }
    // The second copy lies directly after the first, at firstSector + sectorsPerFAT.
    if (useSecond && !first) {
        second = CreateFATTable(dev, kind, firstSector + sectorsPerFAT, sectorsPerFAT);
    }
    // A pair is returned even when both copies are null; its lookups then yield 0.
    return std::make_unique<CTwoFATTable>(std::move(first), std::move(second));
}

} // namespace fat
