/*
 * Builds the file tree of an NTFS volume from its MFT. BuildKnownNTFSVolume checks the boot
 * sector, finds the MFT's runs through LocateMftAt (trying the mirror when the primary record
 * fails), and has ReadMft read the MFT in batches, with ParseRecordSlot turning each record slot
 * into a CCommonFileRecordInfo kept in a CNTFSRecordGroup. BuildGroupTree then hangs these infos
 * breadth-first under the group's placeholder, starting from the root directory record, and
 * BuildLostFiles gathers whatever the root does not reach. The nodes point at infos that the group
 * owns, so those pointers are cleared before the infos are freed, and $Bitmap (ReadVolumeBitmap)
 * then feeds the recoverability check.
 */
#include "ntfs/CNTFSDirectoryBuilder.h"

#include "ntfs/NTFSFileReader.h"
#include "ntfs/NTFSStructs.h"
#include "scan/FileTree.h"
#include "storage/ByteReader.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <map>
#include <set>

using bytes::Le16Or0;
using bytes::Le32Or0;
using bytes::Le64Or0;
using bytes::U8Or0;

namespace {

// Sectors per MFT read in ReadMft; each batch is also one progress step there.
constexpr uint64_t kBatchSectors = 128; // 64 KiB
// Cap on the bytes of an $ATTRIBUTE_LIST value that ReadAttributeData may return.
constexpr size_t kMaxAttributeListBytes = 1u << 20;
constexpr uint64_t kLowestAdoptingRecord = 24; // record numbers up to this never adopt orphans

// Parent reference in a resident $FILE_NAME value, masked with kReferenceMask; an attribute too
// short for the field gives 0.
uint64_t ParentOf(ConstBytes attribute) {
    return Le64Or0(attribute, ntfs::attr::kResidentValue + ntfs::filename::kParentReference) &
           ntfs::filename::kReferenceMask;
}

// Only -1 from IsCancelled counts as a cancel.
bool Cancelled(IDIRBuildCallback& callback) { return callback.IsCancelled() == -1; }

} // namespace

// The second $FILE_NAME's parent is preferred over the first's; a parent below
// ntfs::kFirstUserRecord (including the 0 of a short attribute) is never taken, and kUnknownRecord
// is returned when neither name qualifies.
uint64_t ParentFromFileNames(const CNTFSParsedRecord& record) {
    auto f0 = record.FindAttribute(ntfs::attr::kFileName, 0);
    auto f1 = record.FindAttribute(ntfs::attr::kFileName, 1);
    if (f1 && ParentOf(f1->attribute) >= ntfs::kFirstUserRecord) {
        return ParentOf(f1->attribute);
    }
    if (f0 && ParentOf(f0->attribute) >= ntfs::kFirstUserRecord) {
        return ParentOf(f0->attribute);
    }
    return ntfs::kUnknownRecord;
}

// With 512-byte sectors, 8 sectors per cluster and 1024-byte records, record 5 lies at byte 5120:
// VCN 1, and (5120 % 4096) / 512 = 2 sectors into that cluster. The run holding VCN 1 gives the
// LCN, and UnitToSector adds those 2 sectors.
std::optional<uint64_t> MapRecordToSector(const std::vector<VcnRun>& mftRuns, const NTFSVolumeGeometry& volume,
                                          uint64_t recordNumber) {
    const uint64_t clusterBytes = static_cast<uint64_t>(volume.sectorsPerCluster) * kSectorSize;
    // A zero cluster or record size, or an offset that would overflow, yields no sector.
    if (clusterBytes == 0 || volume.recordSize == 0 ||
        recordNumber > std::numeric_limits<uint64_t>::max() / volume.recordSize) {
        return std::nullopt;
    }
    const uint64_t offset = recordNumber * volume.recordSize;
    const uint64_t vcn = offset / clusterBytes;
    const uint64_t remainder = (offset % clusterBytes) / kSectorSize;
    for (const VcnRun& r : mftRuns) {
        // Runs with a negative LCN (sparse) are never used; a VCN that no run covers yields
        // nullopt.
        if (r.lcn >= 0 && vcn >= r.vcn && vcn - r.vcn < r.length) {
            uint64_t sector = 0;
            const uint64_t lcn = static_cast<uint64_t>(r.lcn) + (vcn - r.vcn);
            // UnitToSector takes a signed LCN, so a value above INT64_MAX is refused before the
            // cast.
            if (lcn > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
                !UnitToSector(volume.firstSector, static_cast<int64_t>(lcn), volume.sectorsPerCluster, remainder,
                              sector)) {
                return std::nullopt;
            }
            return sector;
        }
    }
    return std::nullopt;
}

namespace {

// Distinct record numbers named by the record's $ATTRIBUTE_LIST.
std::set<uint64_t> AttributeListRecords(const CNTFSParsedRecord& record, const NTFSVolumeGeometry& volume,
                                        IStorageDev& device) {
    std::set<uint64_t> numbers;
    auto offset = FindAttribute(record.Base(), ntfs::attr::kAttributeList, 0);
    if (!offset) {
        return numbers;
    }
    auto attribute = AttributeAt(record.Base(), *offset);
    if (!attribute) {
        return numbers;
    }
    auto value = ReadAttributeData(*attribute, volume.firstSector, volume.sectorsPerCluster, device,
                                   kMaxAttributeListBytes);
    if (!value) {
        return numbers;
    }
    ConstBytes list(*value);
    // Entries are walked by their own length until fewer than kMinEntrySize bytes remain; a zero
    // type or length ends the walk, because a zero length would never advance.
    for (size_t pos = 0; bytes::InRange(list.size(), pos, ntfs::attrlist::kMinEntrySize);) {
        const uint32_t type = Le32Or0(list, pos + ntfs::attrlist::kType);
        const uint16_t length = Le16Or0(list, pos + ntfs::attrlist::kEntryLength);
        if (type == 0 || length == 0) {
            break;
        }
        // The set drops duplicates and keeps the numbers sorted; it still includes the record's
        // own number, which callers skip.
        numbers.insert(Le64Or0(list, pos + ntfs::attrlist::kRecordNumber) & ntfs::filename::kReferenceMask);
        pos += length;
    }
    return numbers;
}

} // namespace

namespace {

// A file listed under each of its names: one more found file per other $FILE_NAME, sharing the
// record (and so the data) of the first.
void AddHardLinks(CCommonFileRecordInfo& info, const CNTFSParsedRecord& parsed, const NTFSVolumeGeometry& volume) {
    // Each further link builds fresh properties from the same parsed record, and the first failure
    // ends the loop. Links are never directories, share the first entry's record sector, number
    // and extension sectors, and carry their own parent, so BuildGroupTree places each under that
    // parent.
    for (NTFSHardLink& link : OtherHardLinks(parsed, info.parentRecordNumber, info.foundFile->GetName())) {
        auto file = MakeNTFSFileProperties(parsed, info.recordSector, nullptr);
        if (!file) {
            break;
        }
        FixNegativeSize(*file, volume.sectorsPerCluster);
        file->SetExtensionSectors(info.foundFile->GetExtensionSectors());
        file->SetName(std::move(link.name));
        auto other = std::make_unique<CCommonFileRecordInfo>();
        other->isDirectory = false;
        other->recordSector = info.recordSector;
        other->recordNumber = info.recordNumber;
        other->parentRecordNumber = link.parent;
        other->foundFile = std::move(file);
        info.links.push_back(std::move(other));
    }
}

} // namespace

// Invalid, extension and system records give null. A record whose properties cannot be built still
// gives an info without foundFile, which BuildGroupTree leaves out unless it has links.
std::unique_ptr<CCommonFileRecordInfo> ParseRecordSlot(std::vector<uint8_t> record, uint64_t sector,
                                                       uint64_t recordNumber, const std::vector<VcnRun>& mftRuns,
                                                       const NTFSVolumeGeometry& volume, IStorageDev& device) {
    CNTFSParsedRecord parsed(std::move(record), sector, nullptr, {});
    if (!parsed.Valid() || IsExtensionRecord(parsed.Base()) || IsSystemFile(parsed.Base())) {
        return nullptr;
    }
    auto info = std::make_unique<CCommonFileRecordInfo>();
    info->isDirectory = IsRecordDirectory(parsed.Base());
    info->recordSector = sector;
    info->recordNumber = recordNumber;
    info->parentRecordNumber = ParentFromFileNames(parsed);

    std::vector<uint64_t> extensions;
    // The record's own number, and any number mapping to the sector already read, are skipped so
    // the base record is never added as its own extension.
    for (uint64_t number : AttributeListRecords(parsed, volume, device)) {
        if (number == recordNumber) {
            continue;
        }
        if (auto s = MapRecordToSector(mftRuns, volume, number); s && *s != sector) {
            extensions.push_back(*s);
        }
    }
    if (!extensions.empty()) {
        parsed.AddExtensionRecords(device, extensions, volume.recordSize);
    }
    uint64_t parent = ntfs::kUnknownRecord;
    auto file = MakeNTFSFileProperties(parsed, sector, &parent);
    if (file) {
        FixNegativeSize(*file, volume.sectorsPerCluster);
        file->SetExtensionSectors(std::move(extensions));
        info->foundFile = std::move(file);
        // The parent found by MakeNTFSFileProperties is only a fallback for when no $FILE_NAME
        // gave a usable one.
        if (info->parentRecordNumber == ntfs::kUnknownRecord && parent != ntfs::kUnknownRecord) {
            info->parentRecordNumber = parent;
        }
        // Directories get no hard-link entries.
        if (!info->isDirectory) {
            AddHardLinks(*info, parsed, volume);
        }
    }
    return info;
}

namespace {

// Walks up from `node`; true also when `candidate` is `node` itself. BuildLostFiles uses it so an
// adoption never closes a cycle.
bool IsAncestorOf(const CFileNode* candidate, const CFileNode* node) {
    for (const CFileNode* n = node; n != nullptr; n = n->GetParent()) {
        if (n == candidate) {
            return true;
        }
    }
    return false;
}

} // namespace

// First, each directory above kLowestAdoptingRecord adopts the still-unparented nodes that name
// its record number, so the first adopting directory in `nodes` order wins. The nodes left without
// a parent then go under a new lost root: directories directly, files in "#DirN" folders, one per
// parent number. The multimap keeps equal parents together, so files with parents 40, 40, 77 fill
// #Dir1 with two and #Dir2 with one. Null when every node was adopted.
CFileNode* BuildLostFiles(std::vector<LostNode> nodes, IDIRBuildCallback& callback, bool& cancelled) {
    cancelled = false;
    std::multimap<uint64_t, LostNode*> byParent;
    for (auto& n : nodes) {
        byParent.emplace(n.parentRecordNumber, &n);
    }
    for (auto& dir : nodes) {
        if (!dir.isDirectory || dir.recordNumber == ntfs::kUnknownRecord || dir.recordNumber <= kLowestAdoptingRecord) {
            continue;
        }
        auto range = byParent.equal_range(dir.recordNumber);
        for (auto it = range.first; it != range.second; ++it) {
            CFileNode* child = it->second->node;
            if (child->GetParent() == nullptr && child != dir.node && !IsAncestorOf(child, dir.node)) {
                AddChild(dir.node, child);
            }
        }
        // Progress advances once per directory that may adopt.
        if (callback.Step(1) == -1 || Cancelled(callback)) {
            cancelled = true;
            break;
        }
    }
    // Adopted nodes leave the map; only the top-level lost entries remain.
    for (auto it = byParent.begin(); it != byParent.end();) {
        it = it->second->node->GetParent() != nullptr ? byParent.erase(it) : std::next(it);
    }
    // Even after a cancel the lost root is built, so that every node has an owner that the
    // caller can free.
    if (byParent.empty()) {
        return nullptr;
    }
    CFileNode* lostRoot = new CFileNode(
        CNTFSFileProperties::MakeFolder(callback.GetString(kStrLostFiles), FileStateLostRoot).release());
    CFileNode* folder = nullptr;
    int folderNumber = 0;
    uint64_t previousParent = 0;
    bool havePrevious = false;
    for (auto& [parent, lost] : byParent) {
        if (lost->isDirectory) {
            AddChild(lostRoot, lost->node);
        } else {
            if (folder == nullptr || !havePrevious || parent != previousParent) {
                if (folder != nullptr) {
                    AddChild(lostRoot, folder);
                }
                ++folderNumber;
                const std::string name = "#Dir" + std::to_string(folderNumber);
                folder = new CFileNode(
                    CNTFSFileProperties::MakeFolder(std::u16string(name.begin(), name.end()), FileStateLostFolder)
                        .release());
            }
            AddChild(folder, lost->node);
        }
        previousParent = parent;
        havePrevious = true;
    }
    if (folder != nullptr) {
        AddChild(lostRoot, folder);
    }
    return lostRoot;
}

// Infos with properties, and every hard-link info, are indexed by parent number. The walk starts
// from the placeholder as ntfs::kRecordRoot; each directory placed queues its own record number,
// so a chain of parents that never reaches the root stays in the map and becomes lost.
bool BuildGroupTree(CNTFSRecordGroup& group, IDIRBuildCallback& callback) {
    std::multimap<uint64_t, CCommonFileRecordInfo*> byParent;
    for (auto& info : group.infos) {
        if (info->foundFile) {
            byParent.emplace(info->parentRecordNumber, info.get());
        }
        for (auto& link : info->links) {
            byParent.emplace(link->parentRecordNumber, link.get());
        }
    }
    bool cancelled = false;
    std::deque<std::pair<CFileNode*, uint64_t>> queue{{group.placeholder.get(), ntfs::kRecordRoot}};
    while (!queue.empty() && !cancelled) {
        auto [folder, number] = queue.front();
        queue.pop_front();
        // A directory with an unknown number adopts nothing; otherwise it would take every file
        // whose parent is unknown.
        if (number == ntfs::kUnknownRecord) {
            continue;
        }
        auto range = byParent.equal_range(number);
        for (auto it = range.first; it != range.second; ++it) {
            CCommonFileRecordInfo* info = it->second;
            // Releasing foundFile moves the properties into the node, leaving the info without
            // them.
            auto* node = new CFileNode(info->foundFile.release());
            node->SetRecordInfo(info);
            AddChild(folder, node);
            if (info->isDirectory) {
                queue.emplace_back(node, info->recordNumber);
            }
            // A cancel from Step finishes the current directory's children; the while condition
            // then stops the walk.
            if (callback.Step(1) == -1) {
                cancelled = true;
            }
        }
        // Erasing the range means each parent number is expanded once: a second directory with the
        // same record number gets no children.
        byParent.erase(range.first, range.second);
        if (Cancelled(callback)) {
            cancelled = true;
        }
    }
    // Whatever the root does not reach becomes lost files.
    std::vector<LostNode> lost;
    for (auto& [parent, info] : byParent) {
        if (!info->foundFile) {
            continue;
        }
        auto* node = new CFileNode(info->foundFile.release());
        node->SetRecordInfo(info);
        lost.push_back(LostNode{node, info->recordNumber, parent, info->isDirectory});
    }
    // On a cancel the lost nodes are freed here, since nothing else owns them yet.
    if (cancelled) {
        for (auto& l : lost) {
            DestroyTree(l.node);
        }
        return false;
    }
    bool lostCancelled = false;
    CFileNode* lostRoot = BuildLostFiles(lost, callback, lostCancelled);
    // The lost root is attached even after a cancel in BuildLostFiles, and that cancel is reported
    // through the return value.
    if (lostRoot != nullptr) {
        AddChild(group.placeholder.get(), lostRoot);
    }
    return !lostCancelled;
}

// The name counts partitions from 1, so partition 0 becomes "1 NTFS". A label is kept only when it
// is non-empty and at most 64 UTF-16 units.
CFileSystemNode* MakeNTFSVolumeRoot(int partitionNumber, uint64_t firstSector, uint32_t sectorsPerCluster,
                                    const std::u16string& label) {
    const std::string name = std::to_string(partitionNumber + 1) + " NTFS";
    auto* root = new CFileSystemNode(
        CNTFSFileProperties::MakeFolder(std::u16string(name.begin(), name.end()), 0).release());
    root->SetVolumeInfo(firstSector, sectorsPerCluster);
    root->SetFileSystemKind(FileSystemKind::NTFS);
    if (!label.empty() && label.size() <= 64) {
        root->SetLabel(label);
    }
    return root;
}

namespace {

// MFT $DATA runs sorted by VCN, the sector where the $MFT record was read, and the $DATA size from
// the piece starting at VCN 0.
struct MftLocation {
    std::vector<VcnRun> runs;
    uint64_t recordSector = 0;
    uint64_t dataSize = 0;
};

// Unnamed $DATA runs of one fixed-up record, with the data size of the piece starting at VCN 0.
void CollectDataRuns(const CNTFSParsedRecord& record, std::vector<VcnRun>& runs, uint64_t& dataSize) {
    // Named and resident $DATA attributes are skipped; runs are appended unsorted, and dataSize is
    // left unchanged when no piece starts at VCN 0.
    for (int i = 0; i < 4096; ++i) {
        auto d = record.FindAttribute(ntfs::attr::kData, i);
        if (!d) {
            break;
        }
        if (U8Or0(d->attribute, ntfs::attr::kNameLength) != 0 || U8Or0(d->attribute, ntfs::attr::kNonResident) == 0) {
            continue;
        }
        const uint64_t firstVcn = Le64Or0(d->attribute, ntfs::attr::kFirstVcn);
        if (auto rb = RunBytes(d->attribute)) {
            auto decoded = DecodeDataRunsWithVcn(*rb, firstVcn);
            runs.insert(runs.end(), decoded.begin(), decoded.end());
        }
        if (firstVcn == 0) {
            dataSize = Le64Or0(d->attribute, ntfs::attr::kDataSize);
        }
    }
}

// Reads the $MFT record at `cluster` and gathers the MFT's runs. The runs must start at the
// boot sector's MFT cluster (`mftCluster`); runs that do not are damaged and the caller tries
// the mirror copy.
std::optional<MftLocation> LocateMftAt(uint64_t cluster, uint64_t mftCluster, const NTFSVolumeGeometry& volume,
                                       IStorageDev& device) {
    uint64_t sector = 0;
    if (cluster > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
        !UnitToSector(volume.firstSector, static_cast<int64_t>(cluster), volume.sectorsPerCluster, 0, sector)) {
        return std::nullopt;
    }
    const uint64_t recordSectors = volume.recordSize / kSectorSize;
    std::vector<uint8_t> buffer(volume.recordSize);
    // A failed read gives no location, so the caller can try the mirror.
    if (!ReadSectorsOrZero(device, buffer.data(), sector, recordSectors)) {
        return std::nullopt;
    }
    CNTFSParsedRecord parsed(std::move(buffer), sector, nullptr, {});
    if (!parsed.Valid() || !IsMftRecord(parsed.Base())) {
        return std::nullopt;
    }
    MftLocation location;
    location.recordSector = sector;
    CollectDataRuns(parsed, location.runs, location.dataSize);
    // Extension records are found through the runs gathered so far, so an extension lying outside
    // those runs is skipped.
    if (FindAttribute(parsed.Base(), ntfs::attr::kAttributeList, 0)) {
        // The MFT's own runs continue in extension records, located through the runs so far.
        for (uint64_t number : AttributeListRecords(parsed, volume, device)) {
            if (number == ntfs::kRecordMft) {
                continue;
            }
            auto s = MapRecordToSector(location.runs, volume, number);
            if (!s) {
                continue;
            }
            std::vector<uint8_t> ext(volume.recordSize);
            ReadSectorsOrZero(device, ext.data(), *s, recordSectors);
            CNTFSParsedRecord extension(std::move(ext), *s, nullptr, {});
            if (!extension.Valid() || !IsExtensionRecord(extension.Base())) {
                continue;
            }
            uint64_t ignored = 0;
            CollectDataRuns(extension, location.runs, ignored);
        }
    }
    // Runs from base and extension records are merged into VCN order, keeping one run per starting
    // VCN.
    std::sort(location.runs.begin(), location.runs.end(),
              [](const VcnRun& a, const VcnRun& b) { return a.vcn < b.vcn; });
    location.runs.erase(std::unique(location.runs.begin(), location.runs.end(),
                                    [](const VcnRun& a, const VcnRun& b) { return a.vcn == b.vcn; }),
                        location.runs.end());
    // A mirror record counts only if its runs start at the primary MFT cluster from the boot
    // sector.
    if (location.runs.empty() || location.runs.front().vcn != 0 ||
        location.runs.front().lcn != static_cast<int64_t>(mftCluster)) {
        return std::nullopt;
    }
    return location;
}

// Reads the MFT along its runs in 64 KiB batches and parses every record slot.
bool ReadMft(const MftLocation& mft, const NTFSVolumeGeometry& volume, IStorageDev& device,
             IDIRBuildCallback& callback, CNTFSRecordGroup& group) {
    const uint64_t spc = volume.sectorsPerCluster;
    const uint64_t recordSectors = volume.recordSize / kSectorSize;
    // Sectors of the MFT worth reading: its data size, at most the volume.
    uint64_t limit = (mft.dataSize + kSectorSize - 1) / kSectorSize;
    limit = std::min(limit, volume.totalSectors);
    uint64_t total = 0;
    for (const VcnRun& r : mft.runs) {
        // The progress total adds each run's sectors, capped at `limit`; the run length is capped
        // before multiplying so the product cannot overflow.
        total = std::min(limit, total + std::min<uint64_t>(r.length, limit) * spc);
    }
    callback.BeginPhase(callback.GetString(kStrReadingNtfsMeta), (total + kBatchSectors - 1) / kBatchSectors);

    std::vector<uint8_t> batch(kBatchSectors * kSectorSize);
    std::vector<uint64_t> sectorOf(kBatchSectors);
    uint64_t buffered = 0;
    uint64_t batchStart = 0; // MFT sector index of batch[0]
    uint64_t batches = 0;
    bool cancelled = false;

    auto parseBatch = [&]() {
        // First record slot at or after batchStart.
        uint64_t g = (recordSectors - batchStart % recordSectors) % recordSectors;
        for (; g + recordSectors <= buffered; g += recordSectors) {
            // The first sector of the slot came from a sparse run, so there is nothing to parse.
            if (sectorOf[g] == ~0ull) {
                continue;
            }
            std::vector<uint8_t> record(batch.begin() + static_cast<long>(g * kSectorSize),
                                        batch.begin() + static_cast<long>((g + recordSectors) * kSectorSize));
            auto info = ParseRecordSlot(std::move(record), sectorOf[g], (batchStart + g) / recordSectors, mft.runs,
                                        volume, device);
            if (info) {
                group.infos.push_back(std::move(info));
            }
        }
        ++batches;
        if (callback.SetPosition(batches) == -1 || Cancelled(callback)) {
            cancelled = true;
        }
        batchStart += buffered;
        buffered = 0;
    };

    uint64_t position = 0; // MFT sector index
    for (const VcnRun& r : mft.runs) {
        if (position >= limit || cancelled) {
            break;
        }
        // A run starting past `limit` is clamped to `limit`, which also keeps vcn * spc from
        // overflowing.
        const uint64_t runStart = r.vcn <= limit / std::max<uint64_t>(spc, 1) ? r.vcn * spc : limit;
        const uint64_t runSectors = std::min<uint64_t>(r.length, limit) * spc;
        // A run that overlaps what was read already (damaged runs) starts where reading stands.
        uint64_t skip = 0;
        // A run overlapping sectors already read (damaged runs) continues from where reading
        // stands.
        if (runStart < position) {
            skip = std::min(position - runStart, runSectors);
        } else if (runStart > position) {
            // A gap in the runs: the batch so far ends here, the next one starts at the run.
            if (buffered > 0) {
                parseBatch();
            }
            position = std::min(runStart, limit);
            batchStart = position;
        }
        for (uint64_t done = skip; done < runSectors && position < limit && !cancelled;) {
            // A chunk ends at the batch's free space, the run's end or `limit`, whichever comes
            // first.
            const uint64_t n = std::min({kBatchSectors - buffered, runSectors - done, limit - position});
            uint64_t sector = 0;
            // `done` counts sectors into the run, passed to UnitToSector as the offset from the
            // run's first cluster.
            const bool mapped = r.lcn >= 0 && UnitToSector(volume.firstSector, r.lcn, volume.sectorsPerCluster, done, sector);
            if (mapped) {
                ReadSectorsOrZero(device, batch.data() + buffered * kSectorSize, sector, n);
            }
            for (uint64_t i = 0; i < n; ++i) {
                // Sectors of sparse runs are marked ~0 so parseBatch skips their slots.
                sectorOf[buffered + i] = mapped ? sector + i : ~0ull;
            }
            buffered += n;
            done += n;
            position += n;
            if (buffered == kBatchSectors) {
                parseBatch();
            }
        }
    }
    // A cancel drops the partial batch.
    if (buffered > 0 && !cancelled) {
        parseBatch();
    }
    return !cancelled;
}

} // namespace

// Reads $Bitmap through the MFT runs as bytes, one bit per cluster. Example: 1,000,000 clusters
// need 125,000 bytes; with 4096-byte clusters the buffer is rounded up to 31 clusters (126,976
// bytes), and the result is cut back to what runs covered, at most 125,000 bytes.
std::vector<uint8_t> ReadVolumeBitmap(const std::vector<VcnRun>& mftRuns, const NTFSVolumeGeometry& volume,
                                      IStorageDev& device, uint64_t clusters) {
    std::vector<uint8_t> bytes;
    const auto sector = MapRecordToSector(mftRuns, volume, ntfs::kRecordBitmap);
    if (!sector) {
        return bytes;
    }
    std::vector<uint8_t> buffer(volume.recordSize);
    if (!ReadSectorsOrZero(device, buffer.data(), *sector, volume.recordSize / kSectorSize)) {
        return bytes;
    }
    CNTFSParsedRecord parsed(std::move(buffer), *sector, nullptr, {});
    // The record must identify itself as $Bitmap.
    if (!parsed.Valid() || GetSystemFileId(parsed.Base()) != static_cast<int>(ntfs::kRecordBitmap)) {
        return bytes; // not the $Bitmap record (a damaged or reused MFT)
    }
    std::vector<VcnRun> runs;
    uint64_t dataSize = 0;
    CollectDataRuns(parsed, runs, dataSize);
    std::sort(runs.begin(), runs.end(), [](const VcnRun& a, const VcnRun& b) { return a.vcn < b.vcn; });
    const uint64_t length = std::min({dataSize, (clusters + 7) / 8, CClusterBitmap::kMaxUnits / 8});
    const uint64_t clusterBytes = uint64_t{volume.sectorsPerCluster} * kSectorSize;
    bytes.assign(static_cast<size_t>((length + clusterBytes - 1) / clusterBytes * clusterBytes), 0);
    uint64_t filled = 0; // bytes from the start that runs have covered, in order
    for (const VcnRun& r : runs) {
        // The first run must start at VCN 0 and each next one right where the last ended.
        if (r.vcn > UINT64_MAX / clusterBytes || r.vcn * clusterBytes != filled || filled >= length) {
            break; // a gap or an overlap: the rest stays free
        }
        // Only the clusters still needed to reach `length` are read: 125,000 bytes left at 4096
        // per cluster take 31.
        const uint64_t take = std::min<uint64_t>(r.length, (length - filled + clusterBytes - 1) / clusterBytes);
        uint64_t first = 0;
        if (r.lcn >= 0 && UnitToSector(volume.firstSector, r.lcn, volume.sectorsPerCluster, 0, first)) {
            ReadSectorsOrZero(device, bytes.data() + filled, first, take * volume.sectorsPerCluster);
        }
        filled += take * clusterBytes;
    }
    bytes.resize(static_cast<size_t>(std::min(filled, length)));
    return bytes;
}

// Null when the boot sector, record size or MFT is unusable, or when the build is cancelled or
// finds nothing.
VolumeTree BuildKnownNTFSVolume(uint64_t firstSector, IStorageDev& device, IDIRBuildCallback& callback) {
    const uint64_t deviceSectors = device.GetSectorCount();
    std::vector<uint8_t> boot(kSectorSize);
    if (firstSector >= deviceSectors || !device.ReadSectors(boot.data(), firstSector, 1) || !IsNTFSBootSector(boot)) {
        return nullptr;
    }
    NTFSVolumeGeometry volume;
    volume.firstSector = firstSector;
    volume.sectorsPerCluster = GetSectorsPerCluster(boot);
    const int recordSize = GetMftRecordSize(boot);
    // Records must be 1 to 64 KiB and a whole number of sectors.
    if (recordSize < 1024 || recordSize > 65536 || recordSize % static_cast<int>(kSectorSize) != 0) {
        return nullptr;
    }
    volume.recordSize = static_cast<uint32_t>(recordSize);
    // The size is clamped to the sectors the device holds from firstSector on.
    volume.totalSectors =
        std::min<uint64_t>(GetVolumeSectorCount64(boot) + GetDeviceSectorsPerSector(boot), deviceSectors - firstSector);

    auto mft = LocateMftAt(GetMftCluster(boot), GetMftCluster(boot), volume, device);
    if (!mft) {
        mft = LocateMftAt(GetMftMirrorCluster(boot), GetMftCluster(boot), volume, device);
    }
    if (!mft) {
        return nullptr;
    }

    // A label that cannot be read leaves it empty.
    std::u16string label;
    {
        std::vector<uint8_t> record(volume.recordSize);
        const uint64_t recordSectors = volume.recordSize / kSectorSize;
        if (auto s = MapRecordToSector(mft->runs, volume, ntfs::kRecordVolume)) {
            if (ReadSectorsOrZero(device, record.data(), *s, recordSectors)) {
                ReadVolumeLabel(record, label);
            }
        }
    }

    CNTFSRecordGroup group;
    group.mftRuns = mft->runs;
    // The placeholder collects the tree until the real volume root exists.
    group.placeholder = std::make_unique<CFileNode>();
    const bool read = ReadMft(*mft, volume, device, callback, group);
    if (!read) {
        return nullptr;
    }
    callback.BeginPhase(callback.GetString(kStrBuildingNtfsTree), group.infos.size());
    const bool built = BuildGroupTree(group, callback);

    VolumeTree root(MakeNTFSVolumeRoot(0, firstSector, volume.sectorsPerCluster, label));
    // Children move from the placeholder to the volume root one at a time, each removed before
    // being added.
    while (CFileNode* child = group.placeholder->GetFirstChild()) {
        RemoveChild(group.placeholder.get(), child);
        AddChild(root.get(), child);
    }
    // The record infos die with the build; no node may keep pointing at them.
    WalkBreadthFirst(root.get(), [](CFileNode* n) {
        n->SetRecordInfo(nullptr);
        return true;
    });
    // Safe only after the walk above has cleared every node's pointer to an info.
    group.infos.clear();
    if (!built || Cancelled(callback) || root->GetFirstChild() == nullptr) {
        return nullptr;
    }
    // Sectors per cluster is taken as at least 1 so a bad boot sector cannot divide by zero.
    const uint64_t clusters = volume.totalSectors / std::max<uint32_t>(volume.sectorsPerCluster, 1);
    const std::vector<uint8_t> bitmap = ReadVolumeBitmap(mft->runs, volume, device, clusters);
    // When $Bitmap gave no bytes, the check uses CClusterBitmap(clusters) instead.
    AssessRecoverability(root.get(), bitmap.empty() ? CClusterBitmap(clusters) : CClusterBitmap::FromBytes(bitmap, clusters));
    root->UpdateStatistics();
    return root;
}
