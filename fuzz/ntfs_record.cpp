// One NTFS FILE record (the first 1024 bytes of the input): fix-ups, attributes, data runs,
// the found-file properties built from it, and the scan's matchers for index blocks (4096 bytes), restart
// pages and $AttrDef/$UpCase sectors over the same bytes. The rest of the input is the device
// the record's attribute list and extension records are read from.
#include "FuzzSupport.h"
#include "ntfs/CNTFSDirectoryBuilder.h"
#include "ntfs/CNTFSFileProperties.h"
#include "ntfs/CNTFSParsedRecord.h"
#include "ntfs/NTFSRecord.h"
#include "ntfs/NTFSScanMatchers.h"
#include "scan/CNoneResidentNTFSDataRunList.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InitEngineOnce();
    constexpr size_t kRecord = 1024;
    std::vector<uint8_t> record(kRecord, 0);
    std::memcpy(record.data(), data, std::min(size, kRecord));
    CMemoryDev device(fuzz::SectorBytes(data, size, 4));

    // Index blocks are 4096 bytes: the first 4096 of the input.
    std::vector<uint8_t> block(4096, 0);
    std::memcpy(block.data(), data, std::min(size, block.size()));
    ntfs_scan::ParseIndexBlock(ConstBytes(block.data(), block.size()));
    const ConstBytes window(record.data(), record.size());
    ntfs_scan::IsRestartPage(window);
    ntfs_scan::IsLogPage(window);
    ntfs_scan::MatchesAttrDefSector(window.first(kSectorSize));
    ntfs_scan::MatchesUpCaseSector(window.first(kSectorSize));

    // The record as the known-volume build parses one slot of the $MFT: the volume is the
    // device, records of 1024 bytes in one run from sector 0.
    const std::vector<VcnRun> runs {{0, 0, device.GetSectorCount()}};
    const NTFSVolumeGeometry volume {0, 1, kRecord, device.GetSectorCount()};
    if (auto info = ParseRecordSlot(record, 0, 0, runs, volume, device)) {
        if (info->foundFile) {
            info->foundFile->GetName();
            info->foundFile->GetFileSize();
        }
    }

    // The same record through the lower-level reads the scanners use.
    CNTFSParsedRecord parsed(record, 0, &device, {2, 4});
    if (parsed.Valid()) {
        const ConstBytes base = parsed.Base();
        FirstFileName(base);
        std::u16string label;
        ReadVolumeLabel(base, label);
        IsSystemFile(base);
        IsDirectoryWithIndexAllocation(base);
        for (uint32_t type : {0x10u, 0x20u, 0x30u, 0x80u, 0x90u, 0xA0u}) {
            for (int i = 0; i < 4; ++i) {
                const auto found = parsed.FindAttribute(type, i);
                if (!found) {
                    break;
                }
                ntfs_scan::EstimateSectorsPerCluster(found->attribute);
                if (const auto runBytes = RunBytes(found->attribute)) {
                    if (AreDataRunsSane(*runBytes)) {
                        CountRunClusters(*runBytes);
                        DecodeDataRunsWithVcn(*runBytes, 0);
                        CNoneResidentNTFSDataRunList list;
                        DecodeDataRuns(*runBytes, list);
                    }
                }
                ResidentValue(found->attribute);
            }
        }
    }
    return 0;
}
