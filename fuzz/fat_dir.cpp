// FAT directory entries: the input (after one mode byte) is a volume's directory clusters of
// one sector each, cluster 2 at sector 0, with no FAT (every folder is one cluster). Entries,
// long names, folders met through their first cluster, dot entries, lost folders and the
// post-pass run as in the rebuilds:
//   mode 0: FAT16 fixed root over the first sectors, boot-sector walk with live files;
//   mode 1: FAT32 root at cluster 2, boot-sector walk of deleted files;
//   mode 2, 3: the found-partition walk over every sector the scan would take for directory
//   content, without and with a known root.
#include "FuzzSupport.h"
#include "fat/CFATSearchController.h"
#include "fat/CFATVolumeReader.h"
#include "scan/FileTree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InitEngineOnce();
    if (size < 1) {
        return 0;
    }
    const int mode = data[0] & 3;
    CMemoryDev device(fuzz::SectorBytes(data + 1, size - 1), kDevVolume);
    const uint64_t sectors = device.GetSectorCount();

    fat::CFATVolumeReader::Geometry g;
    g.kind = mode == 1 ? FileSystemKind::FAT32 : FileSystemKind::FAT16;
    g.partitionStart = 0;
    g.partitionLength = sectors;
    g.sectorsPerCluster = 1;
    g.rootDirStart = 0;
    g.rootDirSectors = mode == 1 ? 0 : static_cast<uint32_t>(std::min<uint64_t>(sectors, 4));
    g.rootCluster = 2;
    g.rootKnown = mode != 2;
    g.dataAreaStart = 0;

    CNullDIRBuildCallback callback;
    fat::CFATVolumeReader reader(&callback, device);
    reader.Setup(g, nullptr, mode >= 2);
    CFileSystemNode* root = nullptr;
    if (mode < 2) {
        root = reader.WalkFromRoot(0, mode == 0);
    } else {
        std::vector<fat::DirSectorRecord> records;
        std::vector<uint8_t> sector(kSectorSize);
        for (uint64_t s = 0; s < sectors; ++s) {
            device.ReadSectors(sector.data(), s, 1);
            const fat::CFATDirSectorInfo info = fat::ClassifyDirectorySector(sector);
            if (info.kind == fat::CFATDirSectorInfo::kFirstOfFolder) {
                records.push_back({s, info.dotCluster, info.dotDotCluster});
            } else if (info.kind != fat::CFATDirSectorInfo::kNone) {
                records.push_back({s, fat::kNoCluster, fat::kNoCluster});
            }
        }
        root = reader.WalkCandidate(0, records);
    }
    if (root != nullptr) {
        reader.PostPass(root);
        DestroyTree(root);
    }
    return 0;
}
