#pragma once
// A node of the found-file tree: one found file or folder, linked to its parent, its first
// child and its next sibling. CFileSystemNode (CFileSystemNode.h) stands for a whole volume
// and answers the geometry questions of the files below it.
//
// Ownership: a node owns its found file, but neither the destructor nor RemoveChild frees
// anything; DestroyTree (FileTree.h) frees a subtree with its found files.

#include "scan/IFileProperties.h"
#include "scan/Recoverability.h"
#include "storage/FileSystemKind.h"

#include <cstdint>
#include <functional>
#include <vector>

class CFileNode {
public:
    CFileNode() = default;
    explicit CFileNode(IFileProperties* foundFile) : foundFile_(foundFile) {}
    virtual ~CFileNode();
    CFileNode(const CFileNode&) = delete;
    CFileNode& operator=(const CFileNode&) = delete;

    virtual bool IsFileSystemNode() const { return false; }
    // The nearest volume ancestor's first sector and sectors per cluster; false (0, 0) when
    // there is none.
    virtual bool GetVolumeInfo(uint64_t& firstSector, uint32_t& sectorsPerCluster) const;
    // The nearest volume ancestor's file-system kind; Unknown when there is none.
    virtual FileSystemKind GetFileSystemKind() const;

    CFileNode* GetParent() const { return parent_; }
    CFileNode* GetFirstChild() const { return firstChild_; }
    CFileNode* GetNextSibling() const { return nextSibling_; }
    CFileNode* GetLastAddedChild() const { return lastAdded_; }
    IFileProperties* GetFoundFile() const { return foundFile_; }
    void SetFoundFile(IFileProperties* file) { foundFile_ = file; }
    void* GetRecordInfo() const { return recordInfo_; }
    void SetRecordInfo(void* info) { recordInfo_ = info; }

    // The nearest ancestor (or this node) that is a volume node, or nullptr.
    const CFileNode* FindVolumeNode() const;

    // How much of the file can come back (AssessRecoverability, Recoverability.h).
    RecoverabilityState GetRecoverability() const { return recoverability_; }
    void SetRecoverability(RecoverabilityState state) { recoverability_ = state; }

private:
    friend void AddChild(CFileNode* parent, CFileNode* child);
    friend bool RemoveChild(CFileNode* parent, CFileNode* child);
    friend void RemoveChildrenIf(CFileNode* parent, const std::function<bool(const CFileNode*)>& drop,
                                 std::vector<CFileNode*>& removed);

    CFileNode* parent_ = nullptr;
    CFileNode* firstChild_ = nullptr;
    CFileNode* nextSibling_ = nullptr;
    IFileProperties* foundFile_ = nullptr;
    void* recordInfo_ = nullptr;
    CFileNode* lastAdded_ = nullptr;
    RecoverabilityState recoverability_;
};

// Puts `child` at the front of `parent`'s children (children list in reverse insertion order).
void AddChild(CFileNode* parent, CFileNode* child);
// Unlinks `child` from `parent`; false when it is not a child of `parent`.
bool RemoveChild(CFileNode* parent, CFileNode* child);
// Unlinks, in one pass over `parent`'s children, every child that `drop` names, keeping the
// order of the others; the unlinked children are appended to `removed` (not freed).
void RemoveChildrenIf(CFileNode* parent, const std::function<bool(const CFileNode*)>& drop,
                      std::vector<CFileNode*>& removed);
