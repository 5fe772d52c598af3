#pragma once
// File allocation tables: one class per entry width holding a whole FAT copy in memory, and a
// pair that answers from the first usable copy. Copies outside the plausible length for their
// width, unreadable or failing the validity tests are discarded by the factories.

#include "storage/FileSystemKind.h"

#include <cstdint>
#include <memory>
#include <vector>

class IStorageDev;

namespace fat {

class IFATTable {
public:
    virtual ~IFATTable() = default;
    // The entry of `cluster`, widened: all-ones end marks become 0xFFFFFFFF, the other end
    // marks 0x0FFFFFF8; 0 for a cluster beyond the loaded copy.
    virtual uint32_t GetNextCluster(uint32_t cluster) const = 0;
};

class CFATTable : public IFATTable {
public:
    ~CFATTable() override = default;
    CFATTable(const CFATTable&) = delete;
    CFATTable& operator=(const CFATTable&) = delete;

    virtual bool IsValid() const = 0;
    uint32_t GetEntryCount() const { return entries_; }
    uint32_t GetLengthSectors() const { return lengthSectors_; }
    bool HasBuffer() const { return !buffer_.empty(); }

protected:
    // Reads the whole copy when `lengthSectors` lies in [minSectors, maxSectors].
    CFATTable(IStorageDev* dev, uint64_t firstSector, uint32_t lengthSectors, uint32_t entries,
              uint32_t minSectors, uint32_t maxSectors);
    // The range and chain tests shared by FAT16 and FAT32: `endAbove` is the highest value
    // that still continues a chain (0xFFF6 / 0x0FFFFFF6), `rangeLimit` the start of the
    // reserved values (0xFFF7 / 0x0FFFFFF7).
    bool ChainsAreSound(uint32_t endAbove, uint32_t rangeLimit) const;
    virtual uint32_t RawEntry(uint32_t i) const = 0;

    IStorageDev* dev_;
    uint64_t firstSector_;
    uint32_t lengthSectors_;
    uint32_t entries_;
    std::vector<uint8_t> buffer_;
};

class CFAT12Table : public CFATTable {
public:
    CFAT12Table(IStorageDev* dev, uint64_t firstSector, uint32_t lengthSectors);
    uint32_t GetNextCluster(uint32_t cluster) const override;
    bool IsValid() const override;

protected:
    uint32_t RawEntry(uint32_t i) const override;
};

class CFAT16Table : public CFATTable {
public:
    CFAT16Table(IStorageDev* dev, uint64_t firstSector, uint32_t lengthSectors);
    uint32_t GetNextCluster(uint32_t cluster) const override;
    bool IsValid() const override;

protected:
    uint32_t RawEntry(uint32_t i) const override;
};

class CFAT32Table : public CFATTable {
public:
    CFAT32Table(IStorageDev* dev, uint64_t firstSector, uint32_t lengthSectors);
    uint32_t GetNextCluster(uint32_t cluster) const override;
    bool IsValid() const override;

protected:
    uint32_t RawEntry(uint32_t i) const override;
};

// Both copies of a volume's FAT; answers from the first copy when present, else the second,
// else 0. The copies are never compared or merged.
class CTwoFATTable : public IFATTable {
public:
    // Takes ownership of either copy (both may be absent).
    CTwoFATTable(std::unique_ptr<CFATTable> first, std::unique_ptr<CFATTable> second);
    uint32_t GetNextCluster(uint32_t cluster) const override;
    bool HasFirst() const { return first_ != nullptr; }
    bool HasSecond() const { return second_ != nullptr; }

private:
    std::unique_ptr<CFATTable> first_;
    std::unique_ptr<CFATTable> second_;
};

// The table class for `kind` (FAT12, FAT16, FAT32) reading the copy at `firstSector`; none for
// another kind or when the copy is not valid. The caller owns the result.
std::unique_ptr<CFATTable> CreateFATTable(IStorageDev* dev, FileSystemKind kind,
                                          uint64_t firstSector, uint32_t sectorsPerFAT);

// The first copy when `useFirst`; the second copy (at firstSector + sectorsPerFAT) only when
// `useSecond` and the first is absent. Always returns a pair, which may hold neither copy.
std::unique_ptr<CTwoFATTable> CreateFATPair(IStorageDev* dev, uint64_t firstSector,
                                            FileSystemKind kind, uint32_t sectorsPerFAT,
                                            bool useFirst, bool useSecond);

} // namespace fat
