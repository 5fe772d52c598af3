/*
 * Pairs rebuilt FAT32 files with carved files whose start sector agrees in its low 16 bits.
 * CollectCarvedInPartition filters the carved list and sorts it by that key, the order that
 * AddToFolder's binary search relies on. AddFAT32Alternatives walks the folders with a work stack.
 * AddToFolder clones a matching file with one extent at the carved location and a "#2" name, then
 * rebuilds the child list so each clone follows its source.
 */
#include "fat/FATAlternatives.h"

#include "fat/CFATFileProperties.h"
#include "scan/CFileNode.h"

#include <algorithm>
#include <memory>

namespace fat {

std::vector<CarvedRef> CollectCarvedInPartition(uint64_t dataAreaStart, uint64_t partitionEnd,
                                                const std::vector<CarvedRef>& resultSet) {
    std::vector<CarvedRef> out;
    for (const CarvedRef& c : resultSet) {
        if (c.startSector > dataAreaStart && c.startSector <= partitionEnd) {
            out.push_back(c);
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const CarvedRef& a, const CarvedRef& b) {
        // Only the low 16 bits are compared, so sectors 0x10005 and 0x20005 share a key;
        // stable_sort keeps them in input order.
        return (a.startSector & 0xFFFF) < (b.startSector & 0xFFFF);
    });
    return out;
}

namespace {

std::u16string AlternativeName(const std::u16string& name) {
    const size_t dot = name.rfind(u'.');
    if (dot == std::u16string::npos) {
        return name;
    }
    // "photo.tar.gz" becomes "photo.tar#2.gz"; a name without a dot comes back unchanged.
    return name.substr(0, dot) + u"#2" + name.substr(dot);
}

// Rebuilds `folder`'s child list in `order` (children list in reverse insertion order).
void SetChildOrder(CFileNode* folder, const std::vector<CFileNode*>& order) {
    std::vector<CFileNode*> current;
    for (CFileNode* c = folder->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
        current.push_back(c);
    }
    for (CFileNode* c : current) {
        RemoveChild(folder, c);
    }
    // Each add lands at the head of the list, so adding from the back leaves order[0] first.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        AddChild(folder, *it);
    }
}

void AddToFolder(CFileNode* folder, const std::vector<CarvedRef>& carved, const TypeOfExtension& typeOf,
                 uint64_t dataStart, uint32_t spc, std::vector<CFileNode*>& subfolders) {
    std::vector<CFileNode*> order;
    bool inserted = false;
    for (CFileNode* child = folder->GetFirstChild(); child != nullptr; child = child->GetNextSibling()) {
        order.push_back(child);
        IFileProperties* f = child->GetFoundFile();
        // Nodes with children, without file properties, or marked as folders are queued for the
        // walk instead of being matched. Carved-file folders (RAW nodes) keep their place but are
        // not entered.
        if (child->GetFirstChild() != nullptr || f == nullptr || f->IsFolder()) {
            if (!(child->IsFileSystemNode() && child->GetFileSystemKind() == FileSystemKind::RAW)) {
                subfolders.push_back(child);
            }
            continue;
        }
        auto* props = dynamic_cast<CFATFileProperties*>(f);
        const IDataRunList* runs = f->GetDataRunList();
        if (props == nullptr || runs == nullptr || runs->GetCount() == 0 || runs->At(0).start < 0) {
            continue;
        }
        const std::u16string name(f->GetName());
        const size_t dot = name.rfind(u'.');
        // The type code comes from the text after the last dot, or is 0 without a dot or lookup;
        // it must equal the carved file's code.
        const int32_t type = typeOf && dot != std::u16string::npos ? typeOf(name.substr(dot + 1)) : 0;
        // Extents count clusters from the data area start, so cluster 100 with 8 sectors per
        // cluster starts at dataStart + 800.
        const uint64_t start = dataStart + uint64_t{spc} * static_cast<uint64_t>(runs->At(0).start);
        CarvedRef key{start, 0};
        // Needs `carved` sorted by the same low-16-bit key, as CollectCarvedInPartition leaves it,
        // so that equal_range finds every match.
        auto range = std::equal_range(carved.begin(), carved.end(), key, [](const CarvedRef& a, const CarvedRef& b) {
            return (a.startSector & 0xFFFF) < (b.startSector & 0xFFFF);
        });
        const uint64_t clusterBytes = uint64_t{spc} * 512;
        for (auto it = range.first; it != range.second; ++it) {
            // A carved file at the file's own start is the same data and is skipped.
            if (it->startSector == start || it->typeCode != type || it->startSector < dataStart) {
                continue;
            }
            auto alt = props->CloneWithoutExtents();
            alt->SetName(AlternativeName(name));
            auto list = std::make_unique<CFATDataRunList>();
            const uint64_t size32 = f->GetFileSize() & 0xFFFFFFFF;
            // The size's low 32 bits are rounded up to whole clusters: 10000 bytes with 4096-byte
            // clusters gives 3.
            list->AddExtent(Extent{static_cast<int64_t>((it->startSector - dataStart) / spc),
                                   (size32 + clusterBytes - 1) / clusterBytes});
            alt->SetExtents(std::move(list));
            // The clone goes right after its source in `order`, outside the list being walked, so
            // it is neither matched nor queued.
            order.push_back(new CFileNode(alt.release()));
            inserted = true;
        }
    }
    if (inserted) {
        SetChildOrder(folder, order);
    }
}

} // namespace

void AddFAT32Alternatives(CFileNode* folder, const std::vector<CarvedRef>& carved, const TypeOfExtension& typeOf) {
    if (folder == nullptr || carved.empty()) {
        return;
    }
    uint64_t dataStart = 0;
    uint32_t spc = 0;
    // Zero sectors per cluster stops here, before AddToFolder divides by it.
    if (!folder->GetVolumeInfo(dataStart, spc) || spc == 0) {
        return;
    }
    std::vector<CFileNode*> work{folder};
    while (!work.empty()) {
        CFileNode* f = work.back();
        work.pop_back();
        std::vector<CFileNode*> subfolders;
        AddToFolder(f, carved, typeOf, dataStart, spc, subfolders);
        work.insert(work.end(), subfolders.begin(), subfolders.end());
    }
}

} // namespace fat
