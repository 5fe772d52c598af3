#pragma once
// The list of partitions a full scan found, as the found-partition page shows it: which
// partitions get rows and in which order, which rows are checked at first, the text of every
// column, the per-row options, the "Show More" toggle, and the opening of the checked
// partitions as one found-file tree under "Root". No drawing here; the page and rekvora-cli
// both use this.

#include "scan/CFileSystemNode.h"
#include "scan/FileTree.h"
#include "scan/IFileSystemSearchController.h"
#include "storage/IStorageDev.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

constexpr size_t kMaxPartitionRows = 60;
constexpr size_t kMaxCheckedPartitions = 8;

// What the page hands to its layout view for every checked row.
struct PartitionLayoutItem {
    std::string text; // the row's "Partition" text
    uint64_t firstSector = 0;
    uint64_t endSector = 0;
    FileSystemKind kind = FileSystemKind::Unknown;
    double confidence = 0.0;
    int row = 0;
};

class IPartitionLayoutView {
public:
    virtual ~IPartitionLayoutView() = default;
    virtual void Clear() = 0;
    virtual void AddItem(const PartitionLayoutItem& item, bool highlighted) = 0;
    virtual void RemoveItem(int row) = 0;

protected:
    IPartitionLayoutView() = default;
};

struct RgbColour {
    uint8_t r, g, b;
    bool operator==(const RgbColour&) const = default;
};

class FullScanPartitionListModel {
public:
    // `view` may be null; it is not owned.
    explicit FullScanPartitionListModel(IPartitionLayoutView* view) : view_(view) {}

    void AddRow(CSearchedPartitionInfo* partition) {
        rows_.push_back(partition);
        checks_.push_back(0);
    }
    size_t RowCount() const { return rows_.size(); }
    CSearchedPartitionInfo* Partition(size_t row) const { return rows_[row]; }
    // Column texts (UTF-8): 0 "Partition %d %s", 1 label, 2 start LBA, 3 size in bytes, 4 "%d%%",
    // 5 option items, 6 files match, 7 folders match.
    std::string CellText(size_t row, int column) const;
    uint64_t SizeNumber(size_t row) const;
    int GetOptionValue(size_t row) const { return rows_[row]->GetOptionValue(); }
    void SetOptionValue(size_t row, int value) { rows_[row]->SetOptionValue(value); }
    bool GetCheck(size_t row) const { return checks_[row] != 0; }
    void SetRowChecked(size_t row, bool checked);
    size_t CheckedCount() const;
    RgbColour TextColour(size_t row, bool firstColumn) const;
    PartitionLayoutItem LayoutItem(size_t row) const;
    void SetCurrentRow(int row) { currentRow_ = row; }

    // Commands 168 and 169: every row checked / unchecked (the layout view is emptied first).
    void CheckAll(bool checked);

private:
    IPartitionLayoutView* view_;
    std::vector<CSearchedPartitionInfo*> rows_;
    std::vector<uint8_t> checks_;
    int currentRow_ = -1;
};

// Rows for the partitions in list order, at most 60: suggested ones (the first 8 of them,
// checked when `checkSuggested`) and, unless `suggestedOnly`, the others unchecked.
std::unique_ptr<FullScanPartitionListModel> BuildPartitionRows(const FoundPartitionList& partitions, bool suggestedOnly,
                                                               bool checkSuggested, IPartitionLayoutView* view = nullptr);

// "Show More" toggled to `showMore`: rebuilds the rows (all partitions, or the suggested ones)
// and checks again the partitions that were checked before.
std::unique_ptr<FullScanPartitionListModel> ToggleShowMore(const FullScanPartitionListModel& current,
                                                           const FoundPartitionList& partitions, bool showMore,
                                                           IPartitionLayoutView* view = nullptr);

// The tree of one found partition, built by the first scanner (in list order) that supports
// its kind; null when none does or nothing was found.
VolumeTree BuildFoundPartitionTree(const std::vector<IFileSystemSearchController*>& scanners,
                                         CSearchedPartitionInfo& partition, IStorageDev& device, int partitionNumber,
                                         IDIRBuildCallback& callback);

enum OpenPartitionsStatus : int {
    kOpenDone = 0,      // `root` holds the trees
    kOpenNoneChecked,   // "Please check the partitions you want to recover."
    kOpenTooMany,       // "Please select no more than %d partitions." with 8
    kOpenCancelled,     // a build was cancelled; nothing is kept
    kOpenNoFiles,       // "No files found"
};

struct OpenPartitionsResult {
    int status = kOpenNoFiles;
    TreeHandle root;
};

// What a tree of a FAT32 or exFAT partition receives besides its own files (the carved files inside
// it); set by whoever owns the carving engine. May be empty.
using Fat32TreeHook = std::function<void(CFileSystemNode* tree, CSearchedPartitionInfo& partition)>;

// Builds the trees of the checked rows in row order, numbered from 0, under one "Root", all
// under the one progress `callback`; a build after which the callback reports a cancel
// discards everything.
OpenPartitionsResult OpenCheckedPartitions(const FullScanPartitionListModel& model,
                                           const std::vector<IFileSystemSearchController*>& scanners,
                                           IStorageDev& device, IDIRBuildCallback& callback,
                                           const Fat32TreeHook& fat32Hook = {});

// Runs the build of one partition under a progress callback of its own (the desktop shows one
// "Building directory tree" dialog per partition, the build on a worker thread). Returns
// false when the user cancelled that build.
using PartitionBuildRunner = std::function<bool(const std::function<void(IDIRBuildCallback&)>& build)>;

// As above, each partition's build (and the FAT32 hook) run through `run`; the "Root" folder is
// named `rootName`.
OpenPartitionsResult OpenCheckedPartitions(const FullScanPartitionListModel& model,
                                           const std::vector<IFileSystemSearchController*>& scanners,
                                           IStorageDev& device, const std::u16string& rootName,
                                           const PartitionBuildRunner& run, const Fat32TreeHook& fat32Hook = {});
