#pragma once
// Sector-level tests of the NTFS scan: the built-in reference images of the default $AttrDef
// content and the default up-case table, $LogFile restart and log pages, directory index
// blocks, and the cluster-size estimate of a non-resident attribute. Pure functions over byte
// buffers; each rejects on its first failing field so that every sector of a disk can pass
// through them cheaply.

#include "ntfs/NTFSRecord.h"

#include <cstdint>
#include <optional>

namespace ntfs_scan {

constexpr uint64_t kAttrDefSectors = 5;     // 2560 bytes
constexpr uint64_t kUpCaseSectors = 256;    // 65536 UTF-16 values
constexpr uint64_t kRestartPageSectors = 8; // 4096 bytes
constexpr uint64_t kLogPageSectors = 8;
constexpr uint64_t kIndexBlockSectors = 8;

// True when `sector` (512 bytes) equals one of the 5 sectors of the default $AttrDef image.
bool MatchesAttrDefSector(ConstBytes sector);
// True when `sector` equals the sector of the default up-case image that its byte 1 selects
// (sector k starts with a value whose high byte is k, except where that value is upper-cased).
bool MatchesUpCaseSector(ConstBytes sector);
// A quick filter on a sector's first 8 bytes (little-endian): false when the sector can match
// neither a default $AttrDef sector nor a default up-case sector.
bool MayMatchDefaultImages(uint64_t firstEightBytes);
// The default images themselves (2560 and 131072 bytes), for tests and fixtures.
ConstBytes DefaultAttrDefImage();
ConstBytes DefaultUpCaseImage();

// A $LogFile restart page at the start of `window`: "RSTR", the UTF-16 text "NTFS" at 0x90
// and the word at 0x1E repeated as the last word of each of its 8 sectors. Needs 4096 bytes.
bool IsRestartPage(ConstBytes window);
// A $LogFile log page: "RCRD", update-sequence offset 40, count 9, and the word at 40
// repeated as the last word of each of its 8 sectors. Needs 4096 bytes.
bool IsLogPage(ConstBytes window);

// An accepted directory index block: the directory (parent reference of its first entry) and
// its VCN.
struct IndexBlockInfo {
    uint64_t directory = 0;
    uint64_t vcn = 0;
};
// Tests the 4096-byte index block at the start of `window` (at most `window.size()` bytes are
// looked at): header limits against the window, fixups over a copy, every entry up to the
// last-entry flag naming the same parent. nullopt when it is not one.
std::optional<IndexBlockInfo> ParseIndexBlock(ConstBytes window);

// Sectors per cluster estimated from a non-resident attribute: initialized size / clusters of
// (its runs x 512), rounded up to 1, 2, 4, ..., 128; nullopt without runs or sizes, or above 128.
std::optional<uint32_t> EstimateSectorsPerCluster(ConstBytes attribute);

} // namespace ntfs_scan
