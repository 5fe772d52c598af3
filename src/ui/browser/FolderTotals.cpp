/*
 * Computes, for every folder of a found-file tree, the total size, file count and per-state
 * recoverability counts of all files below it, and keys them by node pointer. Build collects
 * folders breadth-first and sums each folder's direct files. It then adds each entry into its
 * parent, walking from the end of the list. Get reads the resulting table and returns zeros for
 * unknown nodes.
 */
#include "ui/browser/FolderTotals.h"

#include <vector>

#include "scan/CFileNode.h"

namespace ui {

namespace {

void Add(FileStatistics& to, const FileStatistics& s) {
    to.files += s.files;
    to.checkedFiles += s.checkedFiles;
    to.bytes += s.bytes;
    to.checkedBytes += s.checkedBytes;
    to.compressedFiles += s.compressedFiles;
    to.checkedCompressedFiles += s.checkedCompressedFiles;
    to.encryptedFiles += s.encryptedFiles;
    to.checkedEncryptedFiles += s.checkedEncryptedFiles;
}

void AddFile(FileStatistics& s, const IFileProperties& f) {
    // Only the exact kChecked state counts as checked; any other state counts as unchecked.
    const bool checked = f.GetCheckState() == kChecked;
    const uint16_t attributes = f.GetAttributes();
    const uint64_t size = f.GetFileSize();
    ++s.files;
    s.bytes += size;
    if (checked) {
        ++s.checkedFiles;
        s.checkedBytes += size;
    }
    // A file that is both compressed and encrypted is counted in both groups.
    if (attributes & kFileAttrCompressed) {
        ++s.compressedFiles;
        s.checkedCompressedFiles += checked ? 1 : 0;
    }
    if (attributes & kFileAttrEncrypted) {
        ++s.encryptedFiles;
        s.checkedEncryptedFiles += checked ? 1 : 0;
    }
}

} // namespace

void FolderTotals::Build(CFileNode* root) {
    totals_.clear();
    if (root == nullptr) {
        return;
    }
    // Breadth-first list of the nodes that have children or are folders: every parent comes
    // before its children, so walking the list backwards adds each folder into its parent after
    // everything below it was added into it.
    std::vector<CFileNode*> folders{root};
    std::vector<FileStatistics> sums;
    std::vector<RecoverabilityCounts> states;
    // parentSlot[i] is the index in folders of folders[i]'s parent. The root's entry is never
    // read, because the backward loop stops before index 0.
    std::vector<size_t> parentSlot{0};
    for (size_t i = 0; i < folders.size(); ++i) {
        FileStatistics own;
        RecoverabilityCounts ownStates;
        for (CFileNode* c = folders[i]->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
            const IFileProperties* f = c->GetFoundFile();
            const bool isFolder = f == nullptr || f->IsFolder();
            if (!isFolder) {
                AddFile(own, *f);
                ownStates[c->GetRecoverability().kind] += 1;
            }
            // A file that has children is also queued. Files below it are summed into it and then
            // into its ancestors, while the file itself is counted as a file of its parent.
            if (isFolder || c->GetFirstChild() != nullptr) {
                folders.push_back(c);
                parentSlot.push_back(i);
            }
        }
        sums.push_back(own);
        states.push_back(ownStates);
    }
    // Example: the root holds a 5-byte file and folder A, which holds files of 10 and 20 bytes.
    // The own sums are root {1 file, 5 bytes} and A {2, 30}; adding A into root gives root {3,
    // 35}.
    for (size_t i = folders.size(); i-- > 1;) {
        Add(sums[parentSlot[i]], sums[i]);
        // Add carries only FileStatistics, so the per-state counts are summed in this separate
        // loop.
        for (size_t k = 0; k < kRecoverabilityKinds; ++k) {
            states[parentSlot[i]].files[k] += states[i].files[k];
        }
    }
    totals_.reserve(folders.size());
    for (size_t i = 0; i < folders.size(); ++i) {
        totals_.emplace(folders[i], FolderTotal{sums[i].bytes, sums[i].files, states[i]});
        if (folders[i]->IsFileSystemNode()) {
            // Volume nodes receive the whole-subtree statistics, including the checked, compressed
            // and encrypted counts.
            static_cast<CFileSystemNode*>(folders[i])->Statistics() = sums[i];
        }
    }
}

FolderTotal FolderTotals::Get(const CFileNode* folder) const {
    auto it = totals_.find(folder);
    return it == totals_.end() ? FolderTotal{} : it->second;
}

} // namespace ui
