// A GPT disk whose header and entry array come from the input, behind a protective MBR.
// Input: one byte of flags, then the header's first 512 bytes, then the entry array.
//   flags & 1  the header's CRC32s are made right for the bytes given (so the checks behind them
//              are reached): the array's over entry count x entry size bytes at the LBA the
//              header names, where that lies on the disk, then the header's own
//   flags & 2  the header and array are copied to the end of the disk as its backup (with its
//              own LBA, the other header's and the array's place set as a backup has them)
//   flags & 4  LBAs of 4096 bytes instead of 512
//   flags & 8  the primary header is zeroed afterwards (only the backup is left)
// Every partition found is read through its device.
#include "FuzzSupport.h"
#include "storage/PartitionTable.h"

#include <cstring>

#include <zlib.h>

namespace {

constexpr size_t kMaxArray = 64 << 10;

uint32_t Le32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint64_t Le64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
uint32_t Crc(const uint8_t* p, size_t n) {
    return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), p, static_cast<uInt>(n)));
}

// Sets the CRC32s of the header at `header` (one LBA of `disk`).
void Reseal(std::vector<uint8_t>& disk, size_t header, size_t lba) {
    uint8_t* h = disk.data() + header;
    const uint64_t arrayLba = Le64(h + 72);
    const uint64_t arrayBytes = uint64_t {Le32(h + 80)} * Le32(h + 84);
    if (arrayLba < disk.size() / lba && arrayBytes <= (1u << 20) && arrayBytes <= disk.size() - arrayLba * lba) {
        const uint32_t crc = Crc(disk.data() + arrayLba * lba, arrayBytes);
        std::memcpy(h + 88, &crc, 4);
    }
    const uint32_t size = std::clamp<uint32_t>(Le32(h + 12), 92, 512);
    std::memset(h + 16, 0, 4);
    const uint32_t crc = Crc(h, size);
    std::memcpy(h + 16, &crc, 4);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InitEngineOnce();
    if (size < 1 + 92) {
        return 0;
    }
    const uint8_t flags = data[0];
    const size_t lba = (flags & 4) != 0 ? 4096 : 512;
    const size_t headerBytes = std::min<size_t>(size - 1, 512);
    const uint8_t* header = data + 1;
    const uint8_t* array = header + headerBytes;
    const size_t arrayBytes = std::min(size - 1 - headerBytes, kMaxArray);
    const size_t arrayLbas = (arrayBytes + lba - 1) / lba;
    const size_t lbas = 2 + arrayLbas + 8 + arrayLbas + 1;
    std::vector<uint8_t> disk(lbas * lba, 0);
    // Protective MBR over the whole disk.
    disk[446 + 4] = 0xEE;
    const uint32_t one = 1;
    const uint32_t rest = static_cast<uint32_t>(disk.size() / 512 - 1);
    std::memcpy(disk.data() + 446 + 8, &one, 4);
    std::memcpy(disk.data() + 446 + 12, &rest, 4);
    disk[510] = 0x55;
    disk[511] = 0xAA;
    std::memcpy(disk.data() + lba, header, headerBytes);
    std::memcpy(disk.data() + 2 * lba, array, arrayBytes);
    if ((flags & 1) != 0) {
        Reseal(disk, lba, lba);
    }
    if ((flags & 2) != 0) {
        const uint64_t last = lbas - 1;
        const uint64_t backupArray = last - arrayLbas;
        std::memcpy(disk.data() + backupArray * lba, array, arrayBytes);
        uint8_t* b = disk.data() + last * lba;
        std::memcpy(b, disk.data() + lba, lba);
        const uint64_t primary = 1;
        std::memcpy(b + 24, &last, 8);
        std::memcpy(b + 32, &primary, 8);
        std::memcpy(b + 72, &backupArray, 8);
        if ((flags & 1) != 0) {
            Reseal(disk, last * lba, lba);
        }
    }
    if ((flags & 8) != 0) {
        std::memset(disk.data() + lba, 0, lba);
    }

    GptTable table;
    std::string why;
    ParseGptHeader(std::span<const uint8_t>(disk).subspan(lba, lba), 1, lbas - 1, table, &why);

    CMemoryDev dev(std::move(disk));
    std::vector<PartitionRecord> list;
    AnalysePartitionTable(dev, fuzz::Registry(), list);
    for (auto& p : list) {
        if (p.device) {
            uint8_t sector[kSectorSize];
            p.device->ReadSectors(sector, 0, 1);
            p.device->ReadSectors(sector, p.count - 1, 1);
        }
    }
    return 0;
}
