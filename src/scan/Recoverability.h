#pragma once
// How much of a found file can come back: computed once after a tree is built from what the
// build already holds (the volume's allocation map and the clusters its live files claim),
// without reading the disk again.
//
//   CClusterBitmap inUse = CClusterBitmap::FromBytes(bitmapBytes, clusterCount);
//   AssessRecoverability(volumeNode, std::move(inUse));     // every file below gets a state
//
// A file system plugs in by handing over one bitmap "in use now" in the units of its files'
// extents (NTFS $Bitmap, the FAT's non-zero entries, the exFAT allocation bitmap, ext block
// bitmaps); the clusters of the live files below the volume are added to it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class CFileNode;

enum class Recoverability : uint8_t {
    NotAssessed = 0, // folders, and files of trees built before the assessment ran
    Good,            // none of the file's clusters is in use now (every live file with data)
    Partly,          // some of them are: OverwrittenPercent tells the share of its bytes
    Overwritten,     // all of them are
    Complete,        // carved: the analyser found the file's end
    Truncated,       // carved: cut at the maximal size, the end of the device or a search limit
    None,            // a size without any cluster to read: the save skips it
};
constexpr size_t kRecoverabilityKinds = 7;

struct RecoverabilityState {
    Recoverability kind = Recoverability::NotAssessed;
    uint8_t overwrittenPercent = 0; // 0..100; 1..99 for Partly
};

// The word of the command-line output: "good", "partly", "overwritten", "complete",
// "truncated", "none"; "-" when not assessed.
const char* RecoverabilityWord(Recoverability kind);
// Whether the file is free of overwritten bytes (good, complete or truncated carving): what
// "save only recoverable files" keeps.
inline bool IsRecoverable(Recoverability kind) {
    return kind == Recoverability::Good || kind == Recoverability::Complete || kind == Recoverability::Truncated;
}

// One flag per allocation unit. Units past the map's size count as not in use.
class CClusterBitmap {
public:
    // The most units a map tracks (1 Gi units = 128 MiB); a larger volume is tracked up to it.
    static constexpr uint64_t kMaxUnits = uint64_t{1} << 30;

    CClusterBitmap() = default;
    explicit CClusterBitmap(uint64_t units);
    // Bits in allocation-bitmap order (bit k of byte n is unit 8n + k), as NTFS, exFAT and ext
    // keep them; `units` is cut to the bytes given and to kMaxUnits.
    static CClusterBitmap FromBytes(std::span<const uint8_t> bytes, uint64_t units);

    uint64_t Size() const { return units_; }
    void Set(uint64_t unit) { SetRange(unit, 1); }
    // Marks [first, first + count), cut to the map.
    void SetRange(uint64_t first, uint64_t count);
    bool Test(uint64_t unit) const {
        return unit < units_ && ((words_[static_cast<size_t>(unit >> 6)] >> (unit & 63)) & 1) != 0;
    }
    // Units of [first, first + count) that are set; the part beyond the map counts 0.
    uint64_t Count(uint64_t first, uint64_t count) const;

private:
    uint64_t units_ = 0;
    std::vector<uint64_t> words_;
};

// Gives every file below `volume` (a volume node: extents in its units of sectors per cluster
// x 512 bytes) its state: carved files keep the state their tree gave them, live files are
// Good (None when their entry gives a size but no extent), deleted ones are measured against `inUseNow` plus the clusters every live file below
// `volume` claims. Folders stay NotAssessed. Cost: one walk marking the live files' extents
// and one counting the deleted files' extents (word-wise).
void AssessRecoverability(CFileNode* volume, CClusterBitmap inUseNow);

// The state of one file of `size` bytes whose extents are `extents` (units of `unitBytes`)
// against `inUse`: the share of its bytes in units in use, with the part that no extent
// covers counted as lost. None when nothing of a non-empty file can be read.
RecoverabilityState MeasureExtents(const class IDataRunList* extents, uint64_t size, uint64_t unitBytes,
                                   const CClusterBitmap& inUse);

// Files of a subtree per state (index: the enum's value); folders are not counted.
struct RecoverabilityCounts {
    std::array<uint32_t, kRecoverabilityKinds> files{};
    uint32_t& operator[](Recoverability kind) { return files[static_cast<size_t>(kind)]; }
    uint32_t operator[](Recoverability kind) const { return files[static_cast<size_t>(kind)]; }
    uint32_t Total() const;
};
