/*
 * Turns a parsed NTFS FILE record into the found-file object the scan tree holds, and supplies
 * that object's NTFS-specific read hooks. MakeNTFSFileProperties takes the name, parent and times
 * from the first two $FILE_NAME attributes and overlays $STANDARD_INFORMATION. It then gathers the
 * unnamed $DATA pieces into resident or non-resident extents. OtherHardLinks lists the record's
 * remaining names so that a caller can place the file in further folders, and FixNegativeSize
 * repairs a size that came out negative as a signed value. The three read overrides only forward
 * to free functions that do the work.
 */
#include "ntfs/CNTFSFileProperties.h"

#include "ntfs/NTFSFileReader.h"
#include "ntfs/NTFSStructs.h"
#include "scan/CNoneResidentNTFSDataRunList.h"
#include "scan/CResidentNTFSDataRunList.h"
#include "storage/ByteReader.h"

#include <algorithm>
#include <limits>

using bytes::Le16Or0;
using bytes::Le32Or0;
using bytes::Le64Or0;
using bytes::U8Or0;

// The global qualifier picks the free function of the same name; without it the call would resolve
// to this member and recurse.
std::optional<std::vector<uint8_t>> CNTFSFileProperties::ReadResidentData(const CFileNode& node, IStorageDev& device,
                                                                          size_t capacity) const {
    return ::ReadResidentData(node, device, capacity);
}

// Forwards to the free function with the same arguments, in the same way as ReadResidentData.
int CNTFSFileProperties::ReadCompressedData(const IDataRunList& extents, const ExtentReadContext& context,
                                            IDataSink& sink, uint64_t size) const {
    return ::ReadCompressedData(extents, context, sink, size);
}

std::optional<std::vector<uint8_t>> CNTFSFileProperties::ReadEncryptionStream(const CFileNode& node,
                                                                              IStorageDev& device,
                                                                              size_t capacity) const {
    return ReadEfsStream(node, device, capacity);
}

// Sets only the name, the directory attribute and the state; every other field keeps FileSummary's
// defaults, so the folder has no extents of its own.
std::unique_ptr<CNTFSFileProperties> CNTFSFileProperties::MakeFolder(const std::u16string& name, uint8_t state) {
    FileSummary s;
    s.name = name;
    s.attributes = kFileAttrDirectory;
    s.state = state;
    return std::make_unique<CNTFSFileProperties>(std::move(s));
}

namespace {

// The fields of one $FILE_NAME value that the record parse needs; `parent` is already reduced to a
// record number.
struct FileNameValue {
    uint64_t parent = 0;
    FILETIME creation = 0;
    uint64_t dataSize = 0;
    uint32_t flags = 0;
    uint8_t nameSpace = 0;
    std::u16string name;
};

// Reads the value of a resident $FILE_NAME attribute. It fails when the value is too short to
// reach the name, or when the name length byte asks for more UTF-16 units than the value holds. A
// namespace byte above kMaxNamespace is clamped to it.
std::optional<FileNameValue> ReadFileName(ConstBytes attribute) {
    // The value of an unnamed resident $FILE_NAME always starts at 0x18.
    auto v = bytes::Sub(attribute, ntfs::attr::kResidentValue, attribute.size() > ntfs::attr::kResidentValue
                                                                 ? attribute.size() - ntfs::attr::kResidentValue
                                                                 : 0);
    if (!v || v->size() < ntfs::filename::kName) {
        return std::nullopt;
    }
    FileNameValue f;
    // The mask drops the high bits of the file reference so that only the parent's record number
    // remains.
    f.parent = Le64Or0(*v, ntfs::filename::kParentReference) & ntfs::filename::kReferenceMask;
    f.creation = Le64Or0(*v, ntfs::filename::kCreationTime);
    f.dataSize = Le64Or0(*v, ntfs::filename::kDataSize);
    f.flags = Le32Or0(*v, ntfs::filename::kFlags);
    f.nameSpace = std::min<uint8_t>(U8Or0(*v, ntfs::filename::kNamespace), ntfs::filename::kMaxNamespace);
    const size_t n = U8Or0(*v, ntfs::filename::kNameLength);
    // Example: a length byte of 5 needs 10 bytes from kName on; a value that ends sooner rejects
    // the whole attribute rather than returning a cut name.
    if (!bytes::InRange(v->size(), ntfs::filename::kName, 2 * n)) {
        return std::nullopt;
    }
    for (size_t i = 0; i < n; ++i) {
        f.name.push_back(static_cast<char16_t>(Le16Or0(*v, ntfs::filename::kName + 2 * i)));
    }
    return f;
}

} // namespace

// Walks the $FILE_NAME attributes in the order FindAttribute numbers them (base record first, then
// extension records) and keeps each long name that is not the chosen one. At most 2 *
// kMaxHardLinks + 2 attributes are looked at and at most kMaxHardLinks links are returned; an
// invalid record gives none.
std::vector<NTFSHardLink> OtherHardLinks(const CNTFSParsedRecord& record, uint64_t chosenParent,
                                         const std::u16string& chosenName) {
    std::vector<NTFSHardLink> links;
    if (!record.Valid()) {
        return links;
    }
    // Room for a DOS alias beside every long name, and for the chosen name itself.
    for (int i = 0; links.size() < kMaxHardLinks && i < static_cast<int>(2 * kMaxHardLinks + 2); ++i) {
        const auto a = record.FindAttribute(ntfs::attr::kFileName, i);
        if (!a) {
            break;
        }
        const std::optional<FileNameValue> f = ReadFileName(a->attribute);
        // Empty names, names in the DOS namespace and names whose folder number is below
        // kFirstUserRecord are skipped.
        if (!f || f->name.empty() || f->nameSpace == ntfs::filename::kNamespaceDos ||
            f->parent < ntfs::kFirstUserRecord) {
            continue;
        }
        // The name is cut to kMaxName before comparing, the same cut MakeNTFSFileProperties
        // applies to the chosen name, so that a long chosen name still matches its own attribute.
        const std::u16string name = f->name.substr(0, CEngineFileProperties::kMaxName);
        if (f->parent == chosenParent && name == chosenName) {
            continue;
        }
        // Duplicates are dropped by a linear search of the links found so far, which is bounded by
        // kMaxHardLinks.
        const bool seen = std::any_of(links.begin(), links.end(), [&](const NTFSHardLink& l) {
            return l.parent == f->parent && l.name == name;
        });
        if (!seen) {
            links.push_back({f->parent, name});
        }
    }
    return links;
}

// Name choice: the second $FILE_NAME when it is in the Win32 namespace, else the first, else the
// second; a short DOS alias first and a Win32 name second gives the second. The parent is chosen
// apart from the name: the second's parent when it is at least kFirstUserRecord, else the first's,
// else the chosen name's even when lower. Returns nullptr for an invalid record, when no name
// could be read, or when the chosen name is empty.
std::unique_ptr<CNTFSFileProperties> MakeNTFSFileProperties(const CNTFSParsedRecord& record, uint64_t recordSector,
                                                            uint64_t* parent) {
    if (!record.Valid()) {
        return nullptr;
    }
    std::optional<FileNameValue> f0, f1;
    if (auto a = record.FindAttribute(ntfs::attr::kFileName, 0)) {
        f0 = ReadFileName(a->attribute);
    }
    if (auto a = record.FindAttribute(ntfs::attr::kFileName, 1)) {
        f1 = ReadFileName(a->attribute);
    }
    const FileNameValue* chosen = nullptr;
    if (f1 && f1->nameSpace == ntfs::filename::kNamespaceWin32) {
        chosen = &*f1;
    } else if (f0) {
        chosen = &*f0;
    } else if (f1) {
        chosen = &*f1;
    }
    if (chosen == nullptr || chosen->name.empty()) {
        return nullptr;
    }
    if (parent != nullptr) {
        if (f1 && f1->parent >= ntfs::kFirstUserRecord) {
            *parent = f1->parent;
        } else if (f0 && f0->parent >= ntfs::kFirstUserRecord) {
            *parent = f0->parent;
        } else {
            *parent = chosen->parent;
        }
    }

    FileSummary s;
    s.name = chosen->name.substr(0, CEngineFileProperties::kMaxName);
    if (chosen->flags & ntfs::filename::kFlagDirectory) {
        s.attributes |= kFileAttrDirectory;
    }
    // All three times start from the $FILE_NAME creation time and are replaced by the
    // $STANDARD_INFORMATION times when that value is long enough to hold them.
    s.creationTime = s.modificationTime = s.accessTime = chosen->creation;
    int64_t size = static_cast<int64_t>(chosen->dataSize);

    if (auto si = record.FindAttribute(ntfs::attr::kStandardInformation, 0)) {
        if (si->attribute.size() >= ntfs::attr::kResidentValue + ntfs::stdinfo::kMinValueSize) {
            ConstBytes v = si->attribute.subspan(ntfs::attr::kResidentValue);
            s.creationTime = Le64Or0(v, ntfs::stdinfo::kCreationTime);
            s.modificationTime = Le64Or0(v, ntfs::stdinfo::kModificationTime);
            s.accessTime = Le64Or0(v, ntfs::stdinfo::kAccessTime);
            // Only the kCopiedAttributes bits are taken, ORed onto the directory bit that may
            // already be set.
            s.attributes |= static_cast<uint16_t>(Le32Or0(v, ntfs::stdinfo::kFileAttributes) &
                                                  ntfs::stdinfo::kCopiedAttributes);
        }
    }
    // A record whose in-use flag is clear gives a deleted file; the record still yields its name
    // and extents.
    if (!IsRecordInUse(record.Base())) {
        s.state |= FileStateDeleted;
    }

    std::vector<VcnRun> runs;
    uint64_t validDataLength = ~0ull;
    // A file has at most a few hundred $DATA pieces; the bound only stops a corrupt list.
    constexpr int kMaxDataInstances = 4096;
    // Each unnamed $DATA piece adds its compression and encryption flags. The first resident piece
    // ends the loop and replaces any runs gathered before it. Otherwise the runs of every
    // non-resident piece are collected, in whatever order the pieces come.
    for (int i = 0; i < kMaxDataInstances; ++i) {
        auto d = record.FindAttribute(ntfs::attr::kData, i);
        if (!d) {
            break;
        }
        ConstBytes a = d->attribute;
        if (U8Or0(a, ntfs::attr::kNameLength) != 0) {
            continue; // an alternate data stream
        }
        const uint16_t flags = Le16Or0(a, ntfs::attr::kFlags);
        if (flags & ntfs::attr::kFlagCompressed) {
            s.attributes |= kFileAttrCompressed;
        }
        if (flags & ntfs::attr::kFlagEncrypted) {
            s.attributes |= kFileAttrEncrypted;
        }
        if (U8Or0(a, ntfs::attr::kNonResident) == 0) {
            const uint32_t valueOffset = Le16Or0(a, ntfs::attr::kValueOffset);
            // Resident data lies inside the FILE record itself, so the extent points at the device
            // sector of the record holding the attribute and at the value's byte offset within it.
            s.extents = std::make_unique<CResidentNTFSDataRunList>(d->sector, 1,
                                                                   static_cast<int32_t>(d->offset + valueOffset));
            size = Le32Or0(a, ntfs::attr::kValueLength);
            runs.clear();
            break;
        }
        const uint64_t firstVcn = Le64Or0(a, ntfs::attr::kFirstVcn);
        if (auto rb = RunBytes(a)) {
            auto decoded = DecodeDataRunsWithVcn(*rb, firstVcn);
            runs.insert(runs.end(), decoded.begin(), decoded.end());
        }
        if (firstVcn == 0) {
            // The data size of the first piece is the file's size; the $FILE_NAME copy of it
            // is only updated now and then.
            size = static_cast<int64_t>(Le64Or0(a, ntfs::attr::kDataSize));
            validDataLength = Le64Or0(a, ntfs::attr::kInitializedSize);
        }
    }
    // Resident data has no initialized size of its own, so the valid length is left unlimited.
    if (s.extents && s.extents->IsResident()) {
        validDataLength = ~0ull;
    }
    if (!runs.empty()) {
        // Pieces from extension records need not come in VCN order; sorting by VCN lays the
        // extents out in file order. Runs with a negative LCN are sparse and become
        // kSparseExtentStart extents.
        std::stable_sort(runs.begin(), runs.end(), [](const VcnRun& x, const VcnRun& y) { return x.vcn < y.vcn; });
        auto list = std::make_unique<CNoneResidentNTFSDataRunList>();
        for (const auto& r : runs) {
            list->AppendExtent(Extent{r.lcn < 0 ? kSparseExtentStart : r.lcn, r.length});
        }
        s.extents = std::move(list);
    }
    // A file marked both compressed and encrypted keeps only the encrypted flag.
    if ((s.attributes & kFileAttrCompressed) && (s.attributes & kFileAttrEncrypted)) {
        s.attributes &= static_cast<uint16_t>(~kFileAttrCompressed);
    }
    // A data size of 2^63 or more is stored unchanged here and reads as negative when taken as
    // signed; FixNegativeSize handles that case.
    s.size = static_cast<uint64_t>(size);
    // The engine reference is the device sector of the base record, which GetRecordSector returns.
    s.engineReference = recordSector;
    auto file = std::make_unique<CNTFSFileProperties>(std::move(s));
    file->SetValidDataLength(validDataLength);
    return file;
}

// Replaces a size that is negative as a signed value by the length of the non-resident extents:
// units times sectorsPerCluster times 512 bytes. Example: 100 units with 8 sectors per cluster
// give 409600. When sectorsPerCluster is zero or the product could pass 2^63 − 1, the size becomes
// 0. Resident or absent extents leave the size unchanged.
void FixNegativeSize(CNTFSFileProperties& file, uint32_t sectorsPerCluster) {
    if (static_cast<int64_t>(file.GetFileSize()) >= 0) {
        return;
    }
    IDataRunList* list = file.GetDataRunList();
    if (list == nullptr || list->IsResident()) {
        return;
    }
    const uint64_t units = list->TotalUnits();
    const uint64_t perUnit = static_cast<uint64_t>(sectorsPerCluster) * 512;
    if (perUnit == 0 || units > (std::numeric_limits<uint64_t>::max() >> 1) / perUnit) {
        file.SetFileSize(0);
        return;
    }
    file.SetFileSize(units * perUnit);
}
