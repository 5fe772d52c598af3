#pragma once
// Operations on whole found-file trees: building "Root", destroying, statistics walks, check
// states, and the filters the recovery flows apply.

#include "scan/CFileSystemNode.h"

#include <functional>
#include <memory>
#include <string>

class IFileFilter;

// Frees every node of the subtree (the node included) with its found file. Iterative, so a
// deep tree cannot exhaust the stack. The subtree is unlinked from its parent first.
void DestroyTree(CFileNode* node);

struct TreeDeleter {
    void operator()(CFileNode* node) const { DestroyTree(node); }
};
// Owns a whole tree.
using TreeHandle = std::unique_ptr<CFileNode, TreeDeleter>;
// Owns a volume node with its whole tree, as the tree builders return it.
using VolumeTree = std::unique_ptr<CFileSystemNode, TreeDeleter>;

// A volume node whose found file is a folder named `name` (attribute 0x10, valid mask 0).
CFileSystemNode* MakeRootNode(const std::u16string& name = u"Root");
// Puts `volume` under a new "Root" node that copies its geometry and kind, and returns it.
CFileSystemNode* MakeRootAbove(CFileSystemNode* volume, const std::u16string& name = u"Root");

// Breadth-first over the subtree, the node itself first. `visit` returns false to stop.
void WalkBreadthFirst(CFileNode* node, const std::function<bool(CFileNode*)>& visit);
// Depth-first, each node before its children, siblings in list order.
void WalkDepthFirst(CFileNode* node, const std::function<bool(CFileNode*)>& visit);

// Statistics of the files of the subtree; when setState >= 0 every visited node's check
// state is set to it afterwards (the statistics are those before the change).
FileStatistics CollectStatistics(CFileNode* node, int setState = -1);

// Bottom-up check state of a folder from its direct children.
void UpdateFolderCheckStates(CFileNode* folder);
// One level of the rule: recompute `folder`'s check state from its direct children.
void UpdateOneFolderCheckState(CFileNode* folder);
// Adjusts the checked totals of volume node `volume` for a subtree whose statistics before
// the change were `before`, now all checked (`checked`) or all unchecked.
void ApplyCheckChange(CFileSystemNode* volume, const FileStatistics& before, bool checked);

// Keeps, below `top`, the files for which `filter` matches and the folders that lead to them;
// every other node below `top` is destroyed. `top` itself always stays.
void FilterTree(CFileNode* top, const IFileFilter& filter);
// Removes every file of size 0 below `node` (folders are never removed).
void RemoveZeroSizeFiles(CFileNode* node);

// Files of the subtree per recoverability state (a folder's line sums its files).
RecoverabilityCounts CountRecoverability(const CFileNode* node);

// Path of `node` from the top of its tree: the names joined by '/'.
std::u16string NodePath(const CFileNode* node);
