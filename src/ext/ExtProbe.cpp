/*
 * Identifies an ext volume from its superblock and fills VolumeInfo with its kind, size in sectors
 * and label.
 */
#include "ext/ExtProbe.h"

#include "ext/CExtFileProperties.h"
#include "ext/ExtVolume.h"

namespace ext {

bool ProbeExtVolume(IStorageDev& device, uint64_t startSector, VolumeInfo& info) {
    const auto found = FindSuperblock(device, startSector);
    if (!found) {
        return false;
    }
    const Superblock& sb = *found;
    info.type = KindOf(sb);
    // The volume size in sectors is blocksCount times the sectors in one block.
    info.size = sb.blocksCount * sb.SectorsPerBlock();
    info.sectorsPerCluster = 0;
    std::u16string label = NameBytesToUtf16(sb.label);
    // The label is cut to kLabelMax UTF-16 code units.
    if (label.size() > VolumeInfo::kLabelMax) {
        label.resize(VolumeInfo::kLabelMax);
    }
    info.label = std::move(label);
    return true;
}

} // namespace ext
