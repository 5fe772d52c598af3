#pragma once
// The carved-file tree: the "Raw Files" folder made from a scan's carved-file result set,
// one folder per file type, files named "FILE%03d.EXT" by their number within the type, and
// range folders of 300 files ("1-300", "301-600", ...) for a type with more than 300 files.
//
//   VolumeTree files = raw::BuildRAWTree(&device, it, nullptr, &callback);
//   if (files) AddChild(root, files.release());      // the caller owns the tree

#include "base/ScanOptions.h"
#include "raw/CRawFileInfo.h"
#include "scan/CFileSystemNode.h"
#include "scan/EngineStrings.h"
#include "scan/FileTree.h"
#include "scan/IDIRBuildCallback.h"
#include "scan/IIterator.h"
#include "storage/IStorageDev.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CRawResultSet;

namespace raw {

constexpr uint32_t kRangeFolderFiles = 300;

// Whether the cluster holding a sector is used by a live file of a rebuilt volume. A sector
// before the volume's data area or beyond the map counts as used.
class IIsClusterUsed {
public:
    virtual ~IIsClusterUsed() = default;
    virtual bool IsClusterUsed(uint64_t sector) const = 0;

protected:
    IIsClusterUsed() = default;
};

// A cluster-use map over a data area: one flag per cluster.
class CClusterUseBitMap : public IIsClusterUsed {
public:
    CClusterUseBitMap(uint64_t dataAreaStart, uint32_t sectorsPerCluster, std::vector<bool> used)
        : start_(dataAreaStart), spc_(sectorsPerCluster == 0 ? 1 : sectorsPerCluster), used_(std::move(used)) {}
    bool IsClusterUsed(uint64_t sector) const override;

private:
    uint64_t start_;
    uint32_t spc_;
    std::vector<bool> used_;
};

// Adapts a function (sector -> used) to IIsClusterUsed.
class CClusterUseQuery : public IIsClusterUsed {
public:
    explicit CClusterUseQuery(std::function<bool(uint64_t)> query) : query_(std::move(query)) {}
    bool IsClusterUsed(uint64_t sector) const override { return query_(sector); }

private:
    std::function<bool(uint64_t)> query_;
};

// Which carved files the tree lists.
struct RawTreeOptions {
    bool recoverRawFiles = true;    // scan option RecoverRawFiles
    std::vector<int> selectedTypes; // type codes (scan option SelectedFileTypes)
};
// The tree options of a scan's options.
RawTreeOptions RawTreeOptionsOf(const ScanOptions& options);

// Builds the "Raw Files" root (a RAW volume node whose extents are device sectors: data
// area at 0, one sector per cluster) from the records of `records`, in start-sector order:
// records of unselected types, of size 0 or (with `used`) starting in a used cluster are
// skipped. `device` is not read (kept for the interface). `callback` may be null; a cancel
// keeps the files added so far. Runs on the caller's thread. Null when RecoverRawFiles is off.
// The caller owns the tree.
VolumeTree BuildRAWTree(IStorageDev* device, IIterator<CRawFileInfo*>& records, const IIsClusterUsed* used,
                        IDIRBuildCallback* callback, const RawTreeOptions& options);

// Same over a whole result set.
VolumeTree BuildRAWTree(IStorageDev* device, const CRawResultSet& results, const IIsClusterUsed* used,
                        IDIRBuildCallback* callback, const RawTreeOptions& options);

} // namespace raw
