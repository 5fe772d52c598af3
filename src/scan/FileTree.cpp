/*
 * Builds, walks, filters and tallies trees of CFileNode, in which each node owns its found file.
 * Two walkers drive the rest: breadth-first with a deque and depth-first with an explicit stack.
 * Statistics and recoverability counts visit every node. Check-state updates and DropChildren need
 * post-order, which they get by reversing a depth-first pre-order list. Nodes and their found
 * files are freed only in DestroyTree, which DropChildren calls for each node it removed.
 */
#include "scan/FileTree.h"

#include "scan/CMyFileProperties.h"
#include "scan/IFileFilter.h"

#include <deque>
#include <functional>
#include <vector>

void DestroyTree(CFileNode* node) {
    if (node == nullptr) {
        return;
    }
    // Unlinking first keeps the parent's child list from pointing at freed nodes; the nodes below
    // need no unlinking since all of them are freed.
    if (node->GetParent() != nullptr) {
        RemoveChild(node->GetParent(), node);
    }
    std::vector<CFileNode*> pending{node};
    while (!pending.empty()) {
        CFileNode* n = pending.back();
        pending.pop_back();
        // The children are gathered before n is deleted, since its child list cannot be followed
        // afterwards.
        for (CFileNode* c = n->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
            pending.push_back(c);
        }
        delete n->GetFoundFile();
        delete n;
    }
}

CFileSystemNode* MakeRootNode(const std::u16string& name) {
    return new CFileSystemNode(CMyFileProperties::MakeFolder(name));
}

CFileSystemNode* MakeRootAbove(CFileSystemNode* volume, const std::u16string& name) {
    CFileSystemNode* root = MakeRootNode(name);
    DeviceDescription description{};
    description[1] = 2;
    root->SetDeviceDescription(description);
    uint64_t first = 0;
    uint32_t spc = 0;
    // The new root takes the volume's first sector, sectors per cluster and file-system kind, and
    // counts its statistics only once the volume is attached under it.
    volume->GetVolumeInfo(first, spc);
    root->SetVolumeInfo(first, spc);
    root->SetFileSystemKind(volume->GetFileSystemKind());
    AddChild(root, volume);
    root->UpdateStatistics();
    return root;
}

void WalkBreadthFirst(CFileNode* node, const std::function<bool(CFileNode*)>& visit) {
    std::deque<CFileNode*> queue{node};
    while (!queue.empty()) {
        CFileNode* n = queue.front();
        queue.pop_front();
        // Returning false ends the whole walk at once; the current node's children are then never
        // queued.
        if (!visit(n)) {
            return;
        }
        for (CFileNode* c = n->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
            queue.push_back(c);
        }
    }
}

void WalkDepthFirst(CFileNode* node, const std::function<bool(CFileNode*)>& visit) {
    std::vector<CFileNode*> stack{node};
    std::vector<CFileNode*> children;
    while (!stack.empty()) {
        CFileNode* n = stack.back();
        stack.pop_back();
        if (!visit(n)) {
            return;
        }
        children.clear();
        for (CFileNode* c = n->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
            children.push_back(c);
        }
        // Children are pushed in reverse so that the first child is popped next. Example: children
        // A, B, C are pushed as C, B, A, and A is visited first.
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
}

FileStatistics CollectStatistics(CFileNode* node, int setState) {
    FileStatistics s;
    WalkBreadthFirst(node, [&](CFileNode* n) {
        IFileProperties* f = n->GetFoundFile();
        if (f == nullptr) {
            return true;
        }
        // Folders add nothing to the counts, but their check state is still set below like any
        // file's.
        if (!f->IsFolder()) {
            const bool checked = f->GetCheckState() == kChecked;
            const uint16_t attributes = f->GetAttributes();
            ++s.files;
            s.bytes += f->GetFileSize();
            if (checked) {
                ++s.checkedFiles;
                s.checkedBytes += f->GetFileSize();
            }
            if (attributes & kFileAttrCompressed) {
                ++s.compressedFiles;
                s.checkedCompressedFiles += checked ? 1 : 0;
            }
            if (attributes & kFileAttrEncrypted) {
                ++s.encryptedFiles;
                s.checkedEncryptedFiles += checked ? 1 : 0;
            }
        }
        if (setState >= 0) {
            f->SetCheckState(static_cast<uint8_t>(setState));
        }
        return true;
    });
    return s;
}

void UpdateOneFolderCheckState(CFileNode* folder) {
    IFileProperties* f = folder->GetFoundFile();
    if (f == nullptr || folder->GetFirstChild() == nullptr) {
        return;
    }
    uint32_t n = 0, checked = 0, partly = 0;
    for (CFileNode* c = folder->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
        ++n;
        // A child without a found file counts as unchecked.
        const uint8_t cs = c->GetFoundFile() != nullptr ? c->GetFoundFile()->GetCheckState() : 0;
        checked += cs == kChecked ? 1 : 0;
        partly += cs == kPartlyChecked ? 1 : 0;
    }
    // Example: 3 children all checked give checked; 1 checked and 2 unchecked, or any partly
    // checked child, give partly checked; none of either give unchecked.
    if (checked == 0 && partly == 0) {
        f->SetCheckState(kUnchecked);
    } else if (checked == n) {
        f->SetCheckState(kChecked);
    } else {
        f->SetCheckState(kPartlyChecked);
    }
}

void UpdateFolderCheckStates(CFileNode* folder) {
    // Post-order without recursion: collect folders depth-first, then settle them deepest first.
    std::vector<CFileNode*> order;
    WalkDepthFirst(folder, [&](CFileNode* n) {
        if (n->GetFirstChild() != nullptr) {
            order.push_back(n);
        }
        return true;
    });
    // Walking the pre-order list backwards settles each folder after every folder below it, so a
    // parent sees its children's final states.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        UpdateOneFolderCheckState(*it);
    }
}

void ApplyCheckChange(CFileSystemNode* volume, const FileStatistics& before, bool checked) {
    FileStatistics& v = volume->Statistics();
    if (checked) {
        // Turning on adds only the files that were not yet checked. Example: 10 files with 4
        // checked add 6.
        v.checkedFiles += before.files - before.checkedFiles;
        v.checkedBytes += before.bytes - before.checkedBytes;
        v.checkedCompressedFiles += before.compressedFiles - before.checkedCompressedFiles;
        v.checkedEncryptedFiles += before.encryptedFiles - before.checkedEncryptedFiles;
    } else {
        // Turning off subtracts exactly the files that were checked.
        v.checkedFiles -= before.checkedFiles;
        v.checkedBytes -= before.checkedBytes;
        v.checkedCompressedFiles -= before.checkedCompressedFiles;
        v.checkedEncryptedFiles -= before.checkedEncryptedFiles;
    }
}

namespace {

// Post-order list of the nodes strictly below `top`.
std::vector<CFileNode*> PostOrderBelow(CFileNode* top) {
    std::vector<CFileNode*> pre;
    WalkDepthFirst(top, [&](CFileNode* n) {
        if (n != top) {
            pre.push_back(n);
        }
        return true;
    });
    // Reversed pre-order visits every child before its parent.
    return std::vector<CFileNode*>(pre.rbegin(), pre.rend());
}

// Applies `drop` to the children of every node below and at `top`, deepest nodes first, so
// that a node is judged after its own children were. Each node's children are unlinked in one
// pass: removing many of a large folder's children one by one walked its child list again for
// each of them.
void DropChildren(CFileNode* top, const std::function<bool(const CFileNode*)>& drop) {
    std::vector<CFileNode*> order = PostOrderBelow(top);
    order.push_back(top);
    std::vector<CFileNode*> removed;
    // top comes last in the order, so its own children are tested after everything below them; top
    // itself is never tested.
    for (CFileNode* n : order) {
        if (n->GetFirstChild() == nullptr) {
            continue;
        }
        removed.clear();
        RemoveChildrenIf(n, drop, removed);
        for (CFileNode* r : removed) {
            // Each removed node is freed together with its whole subtree.
            DestroyTree(r);
        }
    }
}

} // namespace

void FilterTree(CFileNode* top, const IFileFilter& filter) {
    DropChildren(top, [&filter](const CFileNode* n) {
        const IFileProperties* f = n->GetFoundFile();
        if (f != nullptr && f->IsFolder()) {
            return n->GetFirstChild() == nullptr; // its children are already filtered
        }
        // A node without a found file is dropped, as is any file the filter rejects.
        return f == nullptr || !filter.Matches(*f);
    });
}

void RemoveZeroSizeFiles(CFileNode* node) {
    DropChildren(node, [](const CFileNode* n) {
        const IFileProperties* f = n->GetFoundFile();
        // Folders are never dropped, even once emptied, so empty folders remain.
        return f != nullptr && !f->IsFolder() && f->GetFileSize() == 0;
    });
}

std::u16string NodePath(const CFileNode* node) {
    std::vector<const CFileNode*> chain;
    // The chain runs from the node up to the top and is then read in reverse. Example: Root, Docs,
    // a.txt give "Root/Docs/a.txt". A nameless node in the middle leaves an empty segment
    // ("Root//a.txt"), while a nameless top adds no leading '/' because the path is still empty.
    for (const CFileNode* n = node; n != nullptr; n = n->GetParent()) {
        chain.push_back(n);
    }
    std::u16string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!path.empty()) {
            path += u'/';
        }
        if ((*it)->GetFoundFile() != nullptr) {
            path += (*it)->GetFoundFile()->GetName();
        }
    }
    return path;
}

RecoverabilityCounts CountRecoverability(const CFileNode* node) {
    RecoverabilityCounts counts;
    if (node == nullptr) {
        return counts;
    }
    std::vector<const CFileNode*> stack{node};
    while (!stack.empty()) {
        const CFileNode* n = stack.back();
        stack.pop_back();
        const IFileProperties* f = n->GetFoundFile();
        // Only files are counted, each under its node's recoverability kind; folders only pass
        // their children on.
        if (f != nullptr && !f->IsFolder()) {
            counts[n->GetRecoverability().kind] += 1;
        }
        for (const CFileNode* c = n->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
            stack.push_back(c);
        }
    }
    return counts;
}
