#include "fat/CFATFileProperties.h"

#include "fat/CFATDirEntry.h"
#include "fat/CFATTable.h"
#include "fat/DosTime.h"

namespace fat {

void CFATFileProperties::SetName(std::u16string name) {
    if (name.size() > 0xFFFF) {
        name.resize(0xFFFF);
    }
    name_ = std::move(name);
}

void CFATFileProperties::SetCreationTime(uint16_t date, uint16_t time, uint8_t fine10ms) {
    creationTime_ = FATCreationTimeToFileTimeOr0(date, time, fine10ms);
}
void CFATFileProperties::SetModificationTime(uint16_t date, uint16_t time) {
    modificationTime_ = DosToFileTimeOr0(date, time);
}
void CFATFileProperties::SetAccessTime(uint16_t date) { accessTime_ = DosToFileTimeOr0(date, 0); }

std::unique_ptr<CFATFileProperties> CFATFileProperties::CloneWithoutExtents() const {
    auto copy = std::make_unique<CFATFileProperties>();
    copy->name_ = name_;
    copy->size_ = size_;
    copy->attributes_ = attributes_;
    copy->creationTime_ = creationTime_;
    copy->modificationTime_ = modificationTime_;
    copy->accessTime_ = accessTime_;
    copy->state_ = state_;
    copy->marker_ = marker_;
    copy->firstCluster_ = firstCluster_;
    copy->parentCluster_ = parentCluster_;
    return copy;
}

std::unique_ptr<CFATFileProperties> CreateFATFileProperties(std::span<const uint8_t> entries) {
    std::u16string longName;
    bool haveLong = false;
    for (size_t off = 0; off + kDirEntrySize <= entries.size(); off += kDirEntrySize) {
        CFATDirEntry e(entries.subspan(off, kDirEntrySize));
        if (e.IsLongNamePiece()) {
            // Disk order is last piece first: each piece goes in front of the text so far.
            longName = e.GetLongNamePiece() + longName;
            haveLong = true;
            continue;
        }
        auto props = std::make_unique<CFATFileProperties>();
        props->SetName(haveLong && IsUsableLongName(longName) ? longName : e.GetShortName(false));
        props->SetSize(e.GetFileSize());
        props->SetAttributes(e.Attributes());
        props->SetCreationTime(e.GetCreationDate(), e.GetCreationTimeWord(), e.GetCreationFine());
        props->SetModificationTime(e.GetModificationDate(), e.GetModificationTimeWord());
        props->SetAccessTime(e.GetAccessDate());
        props->SetState(e.IsDeleted() ? FileStateDeleted : 0);
        props->SetFirstCluster(e.GetFirstCluster());
        return props;
    }
    return nullptr;
}

namespace {

void MarkClusters(const FATExtentContext& ctx, const CFATDataRunList& list) {
    if (ctx.clusterUse == nullptr) {
        return;
    }
    std::vector<bool>& bits = *ctx.clusterUse;
    for (size_t i = 0; i < list.GetCount(); ++i) {
        const Extent& x = list.At(i);
        if (x.start < 0) {
            continue;
        }
        for (uint64_t k = 0; k < x.length; ++k) {
            const uint64_t bit = static_cast<uint64_t>(x.start) + k;
            if (bit >= bits.size()) {
                break;
            }
            bits[static_cast<size_t>(bit)] = true;
        }
    }
}

} // namespace

std::unique_ptr<CFATDataRunList> BuildFATExtents(const FATExtentContext& ctx, uint32_t firstCluster, uint64_t size,
                                                 bool deleted) {
    const uint64_t spc = ctx.sectorsPerCluster == 0 ? 1 : ctx.sectorsPerCluster;
    const uint64_t clusterBytes = spc * 512;
    auto list = std::make_unique<CFATDataRunList>();
    if (deleted) {
        // Clusters are taken in order from the first one. When the first cluster is free, the
        // clusters the FAT marks as used belong to other files and are passed over: a file
        // written after a deleted neighbour's hole continues in the next free clusters. When
        // the first cluster is in use again, the file's clusters were reused and the guess
        // stays contiguous, passing over only the all-ones end of some live chain. The walk
        // stays inside the data area.
        const bool firstReused = ctx.fat != nullptr && firstCluster >= 2 && ctx.fat->GetNextCluster(firstCluster) != 0;
        uint64_t gathered = 0;
        for (uint64_t cluster = firstCluster; gathered < size && cluster >= 2; ++cluster) {
            const uint64_t index = cluster - 2;
            if (index >= ctx.dataClusters) {
                break;
            }
            if (ctx.partitionLength < (uint64_t{1} << 32) && index * spc >= ctx.partitionLength) {
                break;
            }
            if (ctx.fat != nullptr) {
                const uint32_t next = ctx.fat->GetNextCluster(static_cast<uint32_t>(cluster));
                if (firstReused ? next == kClusterAllOnes : next != 0) {
                    continue;
                }
            }
            list->AddExtent(Extent{static_cast<int64_t>(index), 1});
            gathered += clusterBytes;
        }
        if (list->GetCount() == 0) {
            return nullptr;
        }
        return list;
    }

    // Live file: follow the chain; the last run covers the rest of the file.
    Extent cur{static_cast<int64_t>(firstCluster) - 2, 1};
    uint64_t gathered = 0;
    uint32_t c = firstCluster;
    // A chain cannot be longer than the data area; the limit ends loops in unchecked tables.
    const uint64_t maxHops = ctx.dataClusters + 2;
    for (uint64_t hops = 0;; ++hops) {
        const uint32_t next = ctx.fat != nullptr ? ctx.fat->GetNextCluster(c) : 0;
        if (next < 2 || next > kClusterLastValid || hops > maxHops) {
            const uint64_t remaining = size > gathered ? size - gathered : 0;
            cur.length = (remaining + clusterBytes - 1) / clusterBytes;
            if (cur.start < 0 ||
                (static_cast<uint64_t>(cur.start) + cur.length) * spc > ctx.partitionLength) {
                return nullptr;
            }
            if (cur.length > 0) {
                list->AddExtent(cur);
            }
            break;
        }
        if (next == c + 1) {
            ++cur.length;
        } else {
            if (cur.start < 0 || (static_cast<uint64_t>(cur.start) + cur.length) * spc > ctx.partitionLength) {
                return nullptr;
            }
            list->AddExtent(cur);
            gathered += cur.length * clusterBytes;
            if (gathered >= size) {
                break;
            }
            cur = Extent{static_cast<int64_t>(next) - 2, 1};
        }
        c = next;
    }
    if (list->GetCount() == 0) {
        return nullptr;
    }
    MarkClusters(ctx, *list);
    return list;
}

} // namespace fat
