/*
 * Builds the scanner list for a full scan, runs the combined scan, and turns its results into the
 * session's rated, sorted and selected found partitions. Chosen rows are then opened through
 * OpenCheckedPartitions with the carved-file hook. RunFullScan is the entry point: it creates the
 * carved set, builds scanners from DefaultScannerFactories wrapped by WithCarving, and fills the
 * session. OpenFoundPartitions has to follow it, because it uses the session's scanners and carved
 * set. GetVolumeLabel and GetBootSectorKind are separate helpers, reading sector 0 of a device or
 * a given boot sector.
 */
#include "partitions/FullScanFlow.h"

#include "partitions/MediaFlow.h"

#include "fat/CFATBootSector.h"
#include "fat/CExFATSearchController.h"
#include "fat/CFATSearchController.h"
#include "ntfs/CNTFSSearchController.h"
#include "ntfs/NTFSRecord.h"
#include "raw/RawFileTypes.h"

#include <cctype>

namespace {

// Extension to carving type code, for the content cross-checks of the NTFS and FAT scanners.
int32_t TypeOfExtension(const std::u16string& extension) {
    // A code unit at or above 0x80 ends the lookup with -1 at once. The rest are uppercased, so
    // u"jpg" and u"JpG" both become "JPG" before the table comparison.
    std::string upper;
    for (char16_t ch : extension) {
        if (ch >= 0x80) {
            return -1;
        }
        upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(ch))));
    }
    // The table is scanned in order, and the first entry whose extension equals the uppercased
    // text wins.
    for (const raw::RawFileType& t : raw::FileTypeTable()) {
        if (upper == t.extension) {
            return t.code;
        }
    }
    return -1;
}

} // namespace

ScannerFactories DefaultScannerFactories() {
    ScannerFactories f;
    // Every scanner made here gets this lookup, so its content cross-checks use the carving
    // table's type codes.
    f.ntfs = [] {
        auto c = std::make_unique<CNTFSSearchController>();
        c->SetFileTypeLookup(TypeOfExtension);
        return std::unique_ptr<IFileSystemSearchController>(std::move(c));
    };
    f.fat = [] {
        auto c = std::make_unique<fat::CFATSearchController>();
        c->SetFileTypeLookup(TypeOfExtension);
        return std::unique_ptr<IFileSystemSearchController>(std::move(c));
    };
    f.exfat = [] {
        auto c = std::make_unique<fat::CExFATSearchController>();
        c->SetFileTypeLookup(TypeOfExtension);
        return std::unique_ptr<IFileSystemSearchController>(std::move(c));
    };
    // The RAW scanner joins through WithCarving (MediaFlow.h), which owns the carved-file set.
    return f;
}

// Appends without clearing `list`. The order matters because BuildFoundPartitionTree uses the
// first scanner in list order that supports a partition's kind.
void BuildFullScanControllers(ScannerList& list, const ScanOptions& options, const ScannerFactories& factories) {
    if (!options.RawFilesOnly) {
        if (factories.fat) {
            list.push_back(factories.fat());
        }
        if (factories.ntfs) {
            list.push_back(factories.ntfs());
        }
        if (factories.exfat) {
            list.push_back(factories.exfat());
        }
    }
    if (options.RecoverRawFiles && factories.raw) {
        list.push_back(factories.raw());
    }
}

// These pointers do not own anything; they stay valid only while `scanners` is neither changed nor
// destroyed.
std::vector<IFileSystemSearchController*> FullScanSession::ScannerPointers() const {
    std::vector<IFileSystemSearchController*> out;
    for (const auto& s : scanners) {
        out.push_back(s.get());
    }
    return out;
}

bool RunFullScan(IStorageDev& device, FullScanSession& session, IIntelligentSearchCallback* progress) {
    // The carved set is made before the scanners so that WithCarving gets a non-null set and adds
    // the RAW factory. With a null set it would return the factories unchanged.
    if (!session.carved) {
        session.carved = std::make_shared<CRawResultSet>();
    }
    // Scanners already in the session are reused as they are, so a second run does not add
    // duplicates. The options and the carved set are handed to them again below in either case.
    if (session.scanners.empty()) {
        BuildFullScanControllers(session.scanners, session.options,
                                 WithCarving(DefaultScannerFactories(), session.carved, session.options));
    }
    CIntelligentSearchController container(device);
    for (auto& s : session.scanners) {
        s->SetScanOptions(session.options);
        s->SetSearchOptions(session.carved.get());
        container.AddController(s.get());
    }
    if (!RunCombinedScan(container, progress)) {
        return false;
    }
    session.deviceSectors = device.GetSectorCount();
    session.chunksScanned = container.ChunksScanned();
    session.cancelled = container.WasCancelled();
    session.seconds = container.ScanSeconds();
    session.statistics = container.Statistics();
    // Cleared first so that a repeated run pools only this scan's partitions.
    session.found.clear();
    for (auto& s : session.scanners) {
        s->GetSearchedPartitions(session.found);
    }
    RateFoundPartitions(session.found);
    SortFoundPartitions(session.found);
    // The selection receives deviceSectors, which is stored above from the device.
    SelectFoundPartitions(session.found, session.deviceSectors);
    return true;
}

OpenPartitionsResult OpenFoundPartitions(const FullScanSession& session, const FullScanPartitionListModel& rows,
                                         IStorageDev& device, IDIRBuildCallback& callback) {
    return OpenCheckedPartitions(rows, session.ScannerPointers(), device, callback, MakeFat32CarvedHook(session.carved));
}

OpenPartitionsResult OpenFoundPartitions(const FullScanSession& session, const FullScanPartitionListModel& rows,
                                         IStorageDev& device, const std::u16string& rootName,
                                         const PartitionBuildRunner& run) {
    return OpenCheckedPartitions(rows, session.ScannerPointers(), device, rootName, run,
                                 MakeFat32CarvedHook(session.carved));
}

bool GetVolumeLabel(FileSystemKind kind, std::u16string& label, IStorageDev& device) {
    // A FAT label counts only when the volume is identified and the label is non-empty. The total
    // size that the identification also reports is discarded.
    if (IsFatKind(kind)) {
        uint64_t total = 0;
        return fat::IdentifyFAT(device, 0, &total, &label) != FileSystemKind::Unknown &&
               !label.empty();
    }
    if (kind == FileSystemKind::NTFS) {
        return ReadNTFSVolumeName(device, 0, label);
    }
    return false;
}

FileSystemKind GetBootSectorKind(std::span<const uint8_t> sector) {
    // FAT is decided first, so a sector that passes the FAT decision is never reported as NTFS.
    const FileSystemKind kind = fat::DecideFATKind(sector);
    if (kind != FileSystemKind::Unknown) {
        return kind;
    }
    return IsNTFSBootSector(sector) ? FileSystemKind::NTFS : FileSystemKind::Unknown;
}
