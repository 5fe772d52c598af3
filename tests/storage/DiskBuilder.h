#pragma once
// Test support: MBR and GPT disks built sector by sector in memory.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <zlib.h>

// Builds disks sector by sector.
struct DiskBuilder {
    explicit DiskBuilder(uint64_t sectors) : bytes(sectors * 512, 0) {}
    uint8_t* Sector(uint64_t s) { return bytes.data() + s * 512; }
    void Signature(uint64_t s) {
        Sector(s)[510] = 0x55;
        Sector(s)[511] = 0xAA;
    }
    void Entry(uint64_t s, int slot, uint8_t type, uint32_t start, uint32_t count,
               uint8_t boot = 0) {
        uint8_t* e = Sector(s) + 446 + 16 * slot;
        e[0] = boot;
        e[4] = type;
        std::memcpy(e + 8, &start, 4);
        std::memcpy(e + 12, &count, 4);
        Signature(s);
    }
    void Mark(uint64_t s, const char* text) {
        std::memcpy(Sector(s) + 3, text, std::strlen(text) + 1);
    }
    std::vector<uint8_t> bytes;
};

// GPT disks: a protective MBR, the primary header at LBA 1 with its entry array, and the backup
// array and header at the end, each with its CRC32s, in LBAs of 512 or 4096 bytes.
struct GptBuilder {
    uint32_t lbaBytes = 512;
    uint32_t entryCount = 128;
    uint32_t entrySize = 128;
    uint64_t arrayLba = 2;    // the primary array
    uint64_t firstUsable = 0; // 0: just after the primary array
    uint64_t lastUsable = 0;  // 0: just before the backup array

    static uint32_t Crc(const uint8_t* p, size_t n) {
        return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), p, static_cast<uInt>(n)));
    }
    uint64_t ArrayLbas() const { return (uint64_t {entryCount} * entrySize + lbaBytes - 1) / lbaBytes; }
    uint64_t LastLba(const DiskBuilder& d) const { return d.bytes.size() / lbaBytes - 1; }
    uint8_t* Lba(DiskBuilder& d, uint64_t lba) const { return d.bytes.data() + lba * lbaBytes; }

    std::vector<uint8_t> Array() const { return std::vector<uint8_t>(size_t {entryCount} * entrySize, 0); }
    void Entry(std::vector<uint8_t>& array, uint32_t index, const uint8_t guid[16], uint64_t first,
               uint64_t last) const {
        uint8_t* e = array.data() + size_t {index} * entrySize;
        std::memcpy(e, guid, 16);
        e[16] = static_cast<uint8_t>(index + 1); // a unique GUID
        std::memcpy(e + 32, &first, 8);
        std::memcpy(e + 40, &last, 8);
    }

    // Writes one header (and its array at `array`) at `headerLba`.
    void WriteHeader(DiskBuilder& d, uint64_t headerLba, uint64_t otherLba, uint64_t array,
                     const std::vector<uint8_t>& entries) const {
        const uint64_t last = LastLba(d);
        std::memcpy(Lba(d, array), entries.data(), entries.size());
        uint8_t* h = Lba(d, headerLba);
        std::memset(h, 0, lbaBytes);
        std::memcpy(h, "EFI PART", 8);
        const uint32_t revision = 0x00010000, size = 92;
        const uint64_t first = firstUsable != 0 ? firstUsable : arrayLba + ArrayLbas();
        const uint64_t lastU = lastUsable != 0 ? lastUsable : last - ArrayLbas() - 1;
        const uint32_t arrayCrc = Crc(entries.data(), entries.size());
        std::memcpy(h + 8, &revision, 4);
        std::memcpy(h + 12, &size, 4);
        std::memcpy(h + 24, &headerLba, 8);
        std::memcpy(h + 32, &otherLba, 8);
        std::memcpy(h + 40, &first, 8);
        std::memcpy(h + 48, &lastU, 8);
        std::memset(h + 56, 0xAB, 16);
        std::memcpy(h + 72, &array, 8);
        std::memcpy(h + 80, &entryCount, 4);
        std::memcpy(h + 84, &entrySize, 4);
        std::memcpy(h + 88, &arrayCrc, 4);
        Reseal(d, headerLba);
    }
    // Recomputes the header CRC32 after a field was changed.
    void Reseal(DiskBuilder& d, uint64_t headerLba) const {
        uint8_t* h = Lba(d, headerLba);
        std::memset(h + 16, 0, 4);
        const uint32_t crc = Crc(h, 92);
        std::memcpy(h + 16, &crc, 4);
    }
    // Protective MBR, primary header and array, backup array and header.
    void Write(DiskBuilder& d, const std::vector<uint8_t>& primary, const std::vector<uint8_t>& backup) const {
        const uint64_t last = LastLba(d);
        d.Entry(0, 0, 0xEE, 1, static_cast<uint32_t>(std::min<uint64_t>(last, 0xFFFFFFFFu)));
        WriteHeader(d, 1, last, arrayLba, primary);
        WriteHeader(d, last, 1, last - ArrayLbas(), backup);
    }
    void Write(DiskBuilder& d, const std::vector<uint8_t>& entries) const { Write(d, entries, entries); }
};
