#include "scan/Recoverability.h"

#include "scan/CFileNode.h"
#include "scan/IDataRunList.h"

#include <algorithm>
#include <bit>
#include <utility>
#include <vector>
#include <cstdint>

namespace {

constexpr uint64_t kWordBits = 64;

// Bits [from, to) of one word, from < to <= 64.
uint64_t WordMask(uint64_t from, uint64_t to) {
    const uint64_t high = to == kWordBits ? ~uint64_t{0} : (uint64_t{1} << to) - 1;
    return high & ~((uint64_t{1} << from) - 1);
}

// Visits every node below `volume` (not `volume` itself) in pre-order without allocating,
// passing over the subtrees of nested volume nodes (the carved files of "Raw Files" count in
// sectors, not in the volume's clusters).
template <typename Visit>
void ForEachFileNode(CFileNode* volume, Visit visit) {
    CFileNode* n = volume->GetFirstChild();
    while (n != nullptr) {
        const bool nested = n->IsFileSystemNode();
        if (!nested) {
            visit(n);
        }
        if (!nested && n->GetFirstChild() != nullptr) {
            n = n->GetFirstChild();
            continue;
        }
        while (n != nullptr && n != volume && n->GetNextSibling() == nullptr) {
            n = n->GetParent();
        }
        if (n == nullptr || n == volume) {
            return;
        }
        n = n->GetNextSibling();
    }
}

// Units a file of `size` bytes spans.
uint64_t UnitsOf(uint64_t size, uint64_t unitBytes) { return size == 0 ? 0 : (size - 1) / unitBytes + 1; }

// Counts over a finished map in bounded time: the set units before every block of 4096 are
// kept, so a range costs at most two partial blocks whatever its length (an extent of a
// hostile record may span the whole volume, and thousands of records may repeat it).
class IndexedCount {
public:
    static constexpr uint64_t kBlock = 4096;

    explicit IndexedCount(const CClusterBitmap& map) : map_(map) {
        const uint64_t blocks = map.Size() / kBlock;
        before_.reserve(static_cast<size_t>(blocks) + 1);
        uint64_t sum = 0;
        before_.push_back(0);
        for (uint64_t b = 0; b < blocks; ++b) {
            sum += map.Count(b * kBlock, kBlock);
            before_.push_back(sum);
        }
    }
    bool Test(uint64_t unit) const { return map_.Test(unit); }
    uint64_t Count(uint64_t first, uint64_t count) const {
        if (first >= map_.Size() || count == 0) {
            return 0;
        }
        const uint64_t end = first + std::min(count, map_.Size() - first);
        const uint64_t firstWhole = (first + kBlock - 1) / kBlock; // blocks wholly inside
        const uint64_t endWhole = end / kBlock;
        if (firstWhole >= endWhole) {
            return map_.Count(first, end - first);
        }
        return map_.Count(first, firstWhole * kBlock - first) +
               before_[static_cast<size_t>(endWhole)] - before_[static_cast<size_t>(firstWhole)] +
               map_.Count(endWhole * kBlock, end - endWhole * kBlock);
    }

private:
    const CClusterBitmap& map_;
    std::vector<uint64_t> before_; // set units in the blocks before block b
};

template <typename Map>
RecoverabilityState Measure(const IDataRunList* extents, uint64_t size, uint64_t unitBytes, const Map& inUse) {
    if (size == 0 || (extents != nullptr && extents->IsResident())) {
        return {Recoverability::Good, 0};
    }
    if (extents == nullptr || extents->GetCount() == 0) {
        return {Recoverability::None, 0};
    }
    unitBytes = std::max<uint64_t>(unitBytes, 1);
    const uint64_t needed = UnitsOf(size, unitBytes);
    const uint64_t lastBytes = size - (needed - 1) * unitBytes; // bytes of the file's last unit
    uint64_t covered = 0;                                       // units of the file walked
    uint64_t affectedUnits = 0;
    bool lastAffected = false;
    for (size_t i = 0; i < extents->GetCount() && covered < needed; ++i) {
        const Extent& e = extents->At(i);
        const uint64_t take = std::min(e.length, needed - covered);
        if (e.start >= 0) {
            const uint64_t start = static_cast<uint64_t>(e.start);
            affectedUnits += inUse.Count(start, take);
            if (covered + take == needed) {
                lastAffected = inUse.Test(start + take - 1);
            }
        }
        covered += take;
    }
    if (covered < needed) {
        // The extents end before the file does: the rest cannot be read.
        affectedUnits += needed - covered;
        lastAffected = true;
    }
    // Bytes: whole units, except that the file's last unit holds only lastBytes of it. The
    // product stays below size + unitBytes; near 2^64 it saturates.
    uint64_t affected = affectedUnits > UINT64_MAX / unitBytes ? UINT64_MAX : affectedUnits * unitBytes;
    if (lastAffected && affected >= unitBytes - lastBytes) {
        affected -= unitBytes - lastBytes;
    }
    if (affected == 0) {
        return {Recoverability::Good, 0};
    }
    if (affected >= size) {
        return {Recoverability::Overwritten, 100};
    }
    const auto percent = static_cast<uint64_t>(static_cast<long double>(affected) * 100 / static_cast<long double>(size));
    return {Recoverability::Partly, static_cast<uint8_t>(std::clamp<uint64_t>(percent, 1, 99))};
}

} // namespace

const char* RecoverabilityWord(Recoverability kind) {
    switch (kind) {
    case Recoverability::Good:
        return "good";
    case Recoverability::Partly:
        return "partly";
    case Recoverability::Overwritten:
        return "overwritten";
    case Recoverability::Complete:
        return "complete";
    case Recoverability::Truncated:
        return "truncated";
    case Recoverability::None:
        return "none";
    case Recoverability::NotAssessed:
        break;
    }
    return "-";
}

CClusterBitmap::CClusterBitmap(uint64_t units)
    : units_(std::min(units, kMaxUnits)), words_(static_cast<size_t>((units_ + kWordBits - 1) / kWordBits), 0) {}

CClusterBitmap CClusterBitmap::FromBytes(std::span<const uint8_t> bytes, uint64_t units) {
    CClusterBitmap map(std::min<uint64_t>(units, uint64_t{bytes.size()} * 8));
    const size_t used = static_cast<size_t>((map.units_ + 7) / 8);
    for (size_t i = 0; i < used; ++i) {
        map.words_[i / 8] |= uint64_t{bytes[i]} << (8 * (i % 8));
    }
    // Bits past the last unit stay clear, so that Count never sees them.
    if (map.units_ % kWordBits != 0) {
        map.words_.back() &= WordMask(0, map.units_ % kWordBits);
    }
    return map;
}

void CClusterBitmap::SetRange(uint64_t first, uint64_t count) {
    if (first >= units_ || count == 0) {
        return;
    }
    const uint64_t end = first + std::min(count, units_ - first);
    for (uint64_t u = first; u < end;) {
        const uint64_t word = u / kWordBits;
        const uint64_t stop = std::min(end, (word + 1) * kWordBits);
        words_[static_cast<size_t>(word)] |= WordMask(u % kWordBits, stop - word * kWordBits);
        u = stop;
    }
}

uint64_t CClusterBitmap::Count(uint64_t first, uint64_t count) const {
    if (first >= units_ || count == 0) {
        return 0;
    }
    const uint64_t end = first + std::min(count, units_ - first);
    uint64_t set = 0;
    for (uint64_t u = first; u < end;) {
        const uint64_t word = u / kWordBits;
        const uint64_t stop = std::min(end, (word + 1) * kWordBits);
        set += static_cast<uint64_t>(
            std::popcount(words_[static_cast<size_t>(word)] & WordMask(u % kWordBits, stop - word * kWordBits)));
        u = stop;
    }
    return set;
}

RecoverabilityState MeasureExtents(const IDataRunList* extents, uint64_t size, uint64_t unitBytes,
                                   const CClusterBitmap& inUse) {
    return Measure(extents, size, unitBytes, inUse);
}

void AssessRecoverability(CFileNode* volume, CClusterBitmap inUse) {
    if (volume == nullptr) {
        return;
    }
    uint64_t firstSector = 0;
    uint32_t sectorsPerUnit = 0;
    volume->GetVolumeInfo(firstSector, sectorsPerUnit);
    const uint64_t unitBytes = uint64_t{std::max<uint32_t>(sectorsPerUnit, 1)} * 512;

    // The clusters live files claim are in use now, whatever the allocation map says. The
    // ranges are merged first, so each unit of the map is marked once however often the
    // files' extents repeat it.
    std::vector<std::pair<uint64_t, uint64_t>> claims; // [first, end) inside the map
    ForEachFileNode(volume, [&](CFileNode* n) {
        const IFileProperties* f = n->GetFoundFile();
        if (f == nullptr || f->IsFolder() || (f->GetFileState() & (FileStateDeleted | FileStateRaw)) != 0) {
            return;
        }
        const IDataRunList* list = f->GetDataRunList();
        if (list == nullptr || list->IsResident()) {
            return;
        }
        const uint64_t needed = UnitsOf(f->GetFileSize(), unitBytes);
        uint64_t covered = 0;
        for (size_t i = 0; i < list->GetCount() && covered < needed; ++i) {
            const Extent& e = list->At(i);
            const uint64_t take = std::min(e.length, needed - covered);
            const auto start = static_cast<uint64_t>(e.start);
            if (e.start >= 0 && start < inUse.Size()) {
                claims.emplace_back(start, start + std::min(take, inUse.Size() - start));
            }
            covered += take;
        }
    });
    std::sort(claims.begin(), claims.end());
    for (size_t i = 0; i < claims.size();) {
        uint64_t end = claims[i].second;
        size_t j = i + 1;
        for (; j < claims.size() && claims[j].first <= end; ++j) {
            end = std::max(end, claims[j].second);
        }
        inUse.SetRange(claims[i].first, end - claims[i].first);
        i = j;
    }
    const IndexedCount counted(inUse);

    ForEachFileNode(volume, [&](CFileNode* n) {
        const IFileProperties* f = n->GetFoundFile();
        if (f == nullptr || f->IsFolder()) {
            return;
        }
        const uint16_t state = f->GetFileState();
        if ((state & FileStateRaw) != 0) {
            if (n->GetRecoverability().kind == Recoverability::NotAssessed) {
                n->SetRecoverability({Recoverability::Complete, 0});
            }
            return;
        }
        if ((state & FileStateDeleted) == 0) {
            // A live file reads as the volume keeps it, unless its entry names no data at all.
            const IDataRunList* list = f->GetDataRunList();
            const bool noData = f->GetFileSize() > 0 && (list == nullptr || list->GetCount() == 0);
            n->SetRecoverability({noData ? Recoverability::None : Recoverability::Good, 0});
            return;
        }
        n->SetRecoverability(Measure(f->GetDataRunList(), f->GetFileSize(), unitBytes, counted));
    });
}

uint32_t RecoverabilityCounts::Total() const {
    uint32_t total = 0;
    for (uint32_t n : files) {
        total += n;
    }
    return total;
}
