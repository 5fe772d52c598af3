/*
 * Recognises a BitLocker volume. The probe reads one sector at the volume start and passes it to
 * the signature check, which compares 9 bytes from offset 3.
 */
#include "storage/VolumeProbes.h"

#include <array>
#include <cstring>

bool ProbeBitLockerVolume(IStorageDev& device, uint64_t start, VolumeInfo& info) {
    std::array<uint8_t, kSectorSize> sector {};
    // A failed read is treated like a wrong signature, and info is left untouched.
    if (!device.ReadSectors(sector.data(), start, 1) || !IsBitLockerBootSector(sector)) {
        return false;
    }
    info.type = FileSystemKind::BitLocker;
    info.size = 0;
    info.sectorsPerCluster = 0;
    info.label.clear();
    return true;
}

bool IsBitLockerBootSector(std::span<const uint8_t> sector) {
    static constexpr uint8_t kFve[9] = {'-', 'F', 'V', 'E', '-', 'F', 'S', '-', 0};
    static constexpr uint8_t kWin41[9] = {'M', 'S', 'W', 'I', 'N', '4', '.', '1', 0};
    if (sector.size() < 3 + sizeof kFve) {
        return false;
    }
    const uint8_t* p = sector.data() + 3;
    return std::memcmp(p, kFve, sizeof kFve) == 0 || std::memcmp(p, kWin41, sizeof kWin41) == 0;
}
