#pragma once
// Test support: MBR disks built sector by sector in memory.

#include <cstdint>
#include <cstring>
#include <vector>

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
