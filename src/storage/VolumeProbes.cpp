#include "storage/VolumeProbes.h"

#include <array>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_mutex;
VolumeProbes g_probes;

bool ProbeBitLocker(IStorageDev& device, uint64_t start, VolumeInfo& info) {
    std::array<uint8_t, kSectorSize> sector {};
    if (!device.ReadSectors(sector.data(), start, 1) || !IsBitLockerBootSector(sector)) {
        return false;
    }
    info.type = FileSystemKind::BitLocker;
    info.size = 0;
    info.sectorsPerCluster = 0;
    info.label.clear();
    return true;
}

} // namespace

void SetVolumeProbes(const VolumeProbes& probes) {
    std::lock_guard lock(g_mutex);
    g_probes = probes;
}

VolumeProbes GetVolumeProbes() {
    std::lock_guard lock(g_mutex);
    return g_probes;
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

bool IdentifyVolume(VolumeInfo& info, IStorageDev& device, uint64_t start) {
    const VolumeProbes probes = GetVolumeProbes();
    // Each probe works on its own copy so that a probe that fails halfway leaves nothing behind.
    auto run = [&](VolumeProbeFn probe) {
        if (probe == nullptr) {
            return false;
        }
        VolumeInfo candidate = info;
        if (!probe(device, start, candidate)) {
            return false;
        }
        if (candidate.label.size() > VolumeInfo::kLabelMax) {
            candidate.label.resize(VolumeInfo::kLabelMax);
        }
        info = std::move(candidate);
        return true;
    };
    if (run(probes.ntfs) || run(probes.fat)) {
        return true;
    }
    info.label.clear();
    if (run(probes.exfat) || run(probes.ext)) {
        return true;
    }
    return run(&ProbeBitLocker);
}
