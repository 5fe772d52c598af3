#pragma once
// Size, file count and recoverability states of every folder of a found-file tree, all levels below it. The tree does
// not change once built, so the totals are computed once, in one bottom-up pass, and the file
// list reads them per painted row instead of walking the folder's subtree each time.

#include <cstdint>
#include <unordered_map>

#include "scan/CFileSystemNode.h" // FileStatistics
#include "scan/Recoverability.h"

namespace ui {

struct FolderTotal {
    uint64_t bytes = 0;
    uint64_t files = 0;
    RecoverabilityCounts states; // the files below the folder by recoverability state
};

class FolderTotals {
public:
    // Replaces the table with the totals of every folder below `root` (root included), and
    // sets the statistics of every volume node of the tree (files, sizes, checked, compressed
    // and encrypted counts of its subtree) from the same pass.
    void Build(CFileNode* root);
    // The totals of `folder`; zero for a node that is not a folder of the built tree.
    FolderTotal Get(const CFileNode* folder) const;
    size_t FolderCount() const { return totals_.size(); }

private:
    std::unordered_map<const CFileNode*, FolderTotal> totals_;
};

} // namespace ui
