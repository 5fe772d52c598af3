/*
 * Turns a scan's carved-file records into a browsable tree. RawTreeBuilder walks the records and
 * drops any that are unselected, unknown to the type table, empty or starting in a used cluster.
 * Each remaining record becomes a file under a per-type folder below one root. The builder keeps a
 * counter and a current folder per type, so numbering and range-folder splitting follow record
 * order, and Finish must run after the last Add. BuildRAWTree is the entry point, and the
 * result-set overload only supplies an iterator.
 */
#include "raw/RawFileTree.h"

#include "raw/CRAWFileProperties.h"
#include "raw/CRAWSearchController.h"
#include "raw/RawFileTypes.h"
#include "scan/FileTree.h"

#include <array>

namespace raw {

// Sectors before the data area count as used, so Build never lists a record starting there.
bool CClusterUseBitMap::IsClusterUsed(uint64_t sector) const {
    if (sector < start_) {
        return true;
    }
    // Example: with start 100 and 8 sectors per cluster, sector 117 gives cluster 17/8 = 2. A
    // cluster past the end of the vector also counts as used.
    const uint64_t cluster = (sector - start_) / spc_;
    return cluster >= used_.size() || used_[static_cast<size_t>(cluster)];
}

RawTreeOptions RawTreeOptionsOf(const ScanOptions& options) {
    RawTreeOptions o;
    o.recoverRawFiles = options.RecoverRawFiles != 0;
    o.selectedTypes = SelectedTypeCodes(options);
    return o;
}

namespace {

// Widens each char to one char16_t, which suits the ASCII names and extensions built here.
std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::u16string RangeName(uint64_t from, uint64_t to) {
    return Ascii(std::to_string(from) + "-" + std::to_string(to));
}

// Does nothing when the node's found file is not a CRAWFileProperties, so the old name stays.
void Rename(CFileNode* node, const std::u16string& name) {
    if (auto* p = dynamic_cast<CRAWFileProperties*>(node->GetFoundFile())) {
        p->SetName(name);
    }
}

class RawTreeBuilder {
public:
    RawTreeBuilder(const RawTreeOptions& options, IDIRBuildCallback* callback)
        : callback_(callback) {
        // Codes outside 0..kMaxTypeCode are dropped, which keeps every later index into the
        // per-type arrays in range.
        for (int code : options.selectedTypes) {
            if (code >= 0 && code <= kMaxTypeCode) {
                selected_[static_cast<size_t>(code)] = true;
            }
        }
    }

    CFileSystemNode* Build(IIterator<CRawFileInfo*>& records, const IIsClusterUsed* used) {
        // Falls back to the built-in string when there is no callback or it returns empty text.
        std::u16string rootName = callback_ != nullptr ? callback_->GetString(kStrRawFiles) : std::u16string();
        if (rootName.empty()) {
            rootName = DefaultEngineString(kStrRawFiles);
        }
        root_ = new CFileSystemNode(CRAWFileProperties::MakeFolder(rootName));
        root_->SetVolumeInfo(0, 1);
        root_->SetFileSystemKind(FileSystemKind::RAW);

        // This first pass only sizes the progress phase. It counts every record not starting in a
        // used cluster, whatever its type or size, and relies on First() restarting the iterator
        // for the second pass.
        if (callback_ != nullptr) {
            uint64_t count = 0;
            for (records.First(); !records.IsDone(); records.Next()) {
                if (used == nullptr || !used->IsClusterUsed(records.Current()->StartSector)) {
                    ++count;
                }
            }
            std::u16string text = callback_->GetString(kStrDisposeRawFiles);
            if (text.empty()) {
                text = DefaultEngineString(kStrDisposeRawFiles);
            }
            callback_->BeginPhase(text, count);
        }
        for (records.First(); !records.IsDone(); records.Next()) {
            // A cancel breaks out but still reaches Finish, so the files added so far get
            // correctly named range folders.
            if (callback_ != nullptr && callback_->IsCancelled() == -1) {
                break;
            }
            const CRawFileInfo* r = records.Current();
            // The range check comes before indexing selected_. A code missing from the type table
            // is skipped because NewTypeFolder and Add dereference its entry.
            if (r->TypeCode < 0 || r->TypeCode > kMaxTypeCode || !selected_[static_cast<size_t>(r->TypeCode)] ||
                FindFileType(r->TypeCode) == nullptr) {
                continue;
            }
            if (used != nullptr && used->IsClusterUsed(r->StartSector)) {
                continue;
            }
            if (r->Size == 0) {
                continue;
            }
            Add(*r);
            // Progress advances only for files actually added.
            if (callback_ != nullptr && callback_->Step(1) == -1) {
                break;
            }
        }
        Finish();
        return root_;
    }

private:
    // The folder of a type is named "%s" with its description: the caller's (translated) text
    // of the description's string id, else the English description, else the extension.
    CFileNode* NewTypeFolder(int type) {
        // t is non-null here, because Build only calls Add for codes that FindFileType knows.
        const RawFileType* t = FindFileType(type);
        std::u16string name;
        // Id 0 means the type has no description string, so the callback is not asked.
        if (const int id = DescriptionStringId(type); id != 0 && callback_ != nullptr) {
            name = callback_->GetString(id);
        }
        if (name.empty() && t->description != nullptr) {
            name = t->description;
        }
        if (name.empty()) {
            name = Ascii(t->extension);
        }
        auto* folder = new CFileNode(CRAWFileProperties::MakeFolder(name));
        AddChild(root_, folder);
        return folder;
    }

    void Add(const CRawFileInfo& r) {
        const size_t t = static_cast<size_t>(r.TypeCode);
        if (folders_[t] == nullptr) {
            folders_[t] = NewTypeFolder(r.TypeCode);
        }
        // The counter is per type and starts at 1. With n = 7 and extension JPG the name is
        // FILE007.JPG; above 999 the number just widens, as in FILE1234.JPG.
        const uint32_t n = ++counters_[t];
        char name[32];
        std::snprintf(name, sizeof name, "FILE%03u.%s", n, FindFileType(r.TypeCode)->extension);
        auto* node = new CFileNode(CRAWFileProperties::MakeFile(Ascii(name), r.Size, r.StartSector));
        node->SetRecoverability({r.Truncated ? Recoverability::Truncated : Recoverability::Complete, 0});
        CFileNode* parent = folders_[t];
        // From the 301st file on, files go into the type folder's first child, taken as the newest
        // range folder. This depends on AddChild placing the newest child first.
        if (n > kRangeFolderFiles && parent->GetFirstChild() != nullptr) {
            parent = parent->GetFirstChild(); // the newest range folder
        }
        AddChild(parent, node);
        // Trace: file 300 lands in the plain type folder. That folder is moved under a fresh
        // folder of the same name and renamed 1-300, and an empty 301-600 folder is added. File
        // 600 fills 301-600 and adds 601-900.
        if (n % kRangeFolderFiles == 0) {
            if (n == kRangeFolderFiles) {
                // The first 300 files become the folder "1-300" inside a new type folder.
                CFileNode* old = folders_[t];
                RemoveChild(root_, old);
                Rename(old, RangeName(1, kRangeFolderFiles));
                folders_[t] = NewTypeFolder(r.TypeCode);
                AddChild(folders_[t], old);
            }
            // Widening n to 64 bits keeps n + 300 from wrapping.
            AddChild(folders_[t], new CFileNode(CRAWFileProperties::MakeFolder(
                                      RangeName(uint64_t{n} + 1, uint64_t{n} + kRangeFolderFiles))));
        }
    }

    // Names the newest range folder of every type by the files it holds. When a type's count
    // is a multiple of 300 that folder was made in advance and stayed empty: it is removed.
    void Finish() {
        for (size_t t = 0; t < folders_.size(); ++t) {
            const uint32_t n = counters_[t];
            // Types with fewer than 300 files have no range folders to name.
            if (n < kRangeFolderFiles || folders_[t] == nullptr) {
                continue;
            }
            CFileNode* newest = folders_[t]->GetFirstChild();
            if (newest == nullptr) {
                continue;
            }
            if (newest->GetFirstChild() == nullptr) {
                DestroyTree(newest);
                continue;
            }
            // Example: 450 files give 450/300*300+1 = 301, so the 301-600 folder becomes 301-450.
            Rename(newest, RangeName(uint64_t{n} / kRangeFolderFiles * kRangeFolderFiles + 1, n));
        }
    }

    IDIRBuildCallback* callback_;
    CFileSystemNode* root_ = nullptr;
    // All three arrays are indexed by type code. folders_ holds each type's current top-level
    // folder and stays null until that type's first file.
    std::array<bool, kMaxTypeCode + 1> selected_{};
    std::array<uint32_t, kMaxTypeCode + 1> counters_{};
    std::array<CFileNode*, kMaxTypeCode + 1> folders_{};
};

} // namespace

VolumeTree BuildRAWTree(IStorageDev* /*device*/, IIterator<CRawFileInfo*>& records, const IIsClusterUsed* used,
                        IDIRBuildCallback* callback, const RawTreeOptions& options) {
    // Returns an empty tree without reading the records when carved-file recovery is off.
    if (!options.recoverRawFiles) {
        return nullptr;
    }
    return VolumeTree(RawTreeBuilder(options, callback).Build(records, used));
}

VolumeTree BuildRAWTree(IStorageDev* device, const CRawResultSet& results, const IIsClusterUsed* used,
                        IDIRBuildCallback* callback, const RawTreeOptions& options) {
    CRawResultSet::Iterator it = results.Iterate();
    return BuildRAWTree(device, it, used, callback, options);
}

} // namespace raw
