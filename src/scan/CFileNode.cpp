/*
 * Node members and tree-editing helpers of the found-file tree. Geometry and kind questions climb
 * parent links to the nearest volume node. AddChild, RemoveChild and RemoveChildrenIf edit the
 * singly linked child list through a pointer to the current link, so unlinking the first child
 * needs no special case.
 */
#include "scan/CFileNode.h"

#include "scan/CFileSystemNode.h"

// Only clears this node's links; neither the children nor the found file are freed here.
CFileNode::~CFileNode() {
    parent_ = nullptr;
    firstChild_ = nullptr;
    nextSibling_ = nullptr;
    lastAdded_ = nullptr;
}

const CFileNode* CFileNode::FindVolumeNode() const {
    for (const CFileNode* n = this; n != nullptr; n = n->parent_) {
        if (n->IsFileSystemNode()) {
            return n;
        }
    }
    return nullptr;
}

bool CFileNode::GetVolumeInfo(uint64_t& firstSector, uint32_t& sectorsPerCluster) const {
    // The search starts at the parent, so a node with no parent, or with no volume above it,
    // reports (0, 0) and false.
    const CFileNode* volume = parent_ != nullptr ? parent_->FindVolumeNode() : nullptr;
    if (volume == nullptr) {
        firstSector = 0;
        sectorsPerCluster = 0;
        return false;
    }
    return volume->GetVolumeInfo(firstSector, sectorsPerCluster);
}

FileSystemKind CFileNode::GetFileSystemKind() const {
    const CFileNode* volume = parent_ != nullptr ? parent_->FindVolumeNode() : nullptr;
    return volume == nullptr ? FileSystemKind::Unknown : volume->GetFileSystemKind();
}

void AddChild(CFileNode* parent, CFileNode* child) {
    child->parent_ = parent;
    // With A added and then B, the children read B, A, and lastAdded_ names B.
    child->nextSibling_ = parent->firstChild_;
    parent->firstChild_ = child;
    parent->lastAdded_ = child;
}

void RemoveChildrenIf(CFileNode* parent, const std::function<bool(const CFileNode*)>& drop,
                      std::vector<CFileNode*>& removed) {
    // link holds the address of the pointer that names the current child (firstChild_, then some
    // nextSibling_), so unlinking is one store.
    CFileNode** link = &parent->firstChild_;
    while (*link != nullptr) {
        CFileNode* child = *link;
        if (!drop(child)) {
            // Advance only past kept children; after an unlink, *link already names the next
            // child.
            link = &child->nextSibling_;
            continue;
        }
        *link = child->nextSibling_;
        // lastAdded_ must not go on naming a node that is no longer a child.
        if (parent->lastAdded_ == child) {
            parent->lastAdded_ = nullptr;
        }
        child->parent_ = nullptr;
        child->nextSibling_ = nullptr;
        removed.push_back(child);
    }
}

bool RemoveChild(CFileNode* parent, CFileNode* child) {
    // The parent_ check rejects a foreign node before any walk of the list.
    if (parent == nullptr || child == nullptr || child->parent_ != parent) {
        return false;
    }
    CFileNode** link = &parent->firstChild_;
    while (*link != nullptr && *link != child) {
        link = &(*link)->nextSibling_;
    }
    if (*link == nullptr) {
        return false;
    }
    *link = child->nextSibling_;
    if (parent->lastAdded_ == child) {
        parent->lastAdded_ = nullptr;
    }
    child->parent_ = nullptr;
    child->nextSibling_ = nullptr;
    return true;
}
