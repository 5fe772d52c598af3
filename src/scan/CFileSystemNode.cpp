/*
 * Volume-node members. Geometry, device description and label are stored and handed back as given.
 * Statistics are recomputed over the subtree by CollectStatistics. SetCheck carries a recursive
 * check change upward through UpdateOneFolderCheckState and ApplyCheckChange.
 */
#include "scan/CFileSystemNode.h"

#include "scan/FileTree.h"

bool CFileSystemNode::GetVolumeInfo(uint64_t& firstSector, uint32_t& sectorsPerCluster) const {
    firstSector = firstSector_;
    sectorsPerCluster = sectorsPerCluster_;
    return true;
}

void CFileSystemNode::SetVolumeInfo(uint64_t firstSector, uint32_t sectorsPerCluster) {
    firstSector_ = firstSector;
    sectorsPerCluster_ = sectorsPerCluster;
}

int CFileSystemNode::GetDeviceDescription(DeviceDescription& out) const {
    out = description_;
    return 1;
}

int CFileSystemNode::SetDeviceDescription(const DeviceDescription& in) {
    description_ = in;
    return 1;
}

int CFileSystemNode::SetMarker(int value) {
    IFileProperties* file = GetFoundFile();
    return file == nullptr ? 0 : file->SetMarker(value);
}

int CFileSystemNode::GetStatistics(FileStatistics& out) const {
    out = stats_;
    return 1;
}

int CFileSystemNode::UpdateStatistics() {
    stats_ = CollectStatistics(this);
    return 1;
}

void CFileSystemNode::SetLabel(const std::u16string& label) {
    label_ = label.substr(0, kMaxLabel);
}

int CFileSystemNode::SetCheck(CFileNode* node, bool recursive, int state) {
    if (node == nullptr || node->GetFoundFile() == nullptr) {
        return 1;
    }
    int newState = state;
    // State 3 toggles: a checked file becomes unchecked, and a file in any other state becomes
    // checked.
    if (state == 3) {
        newState = node->GetFoundFile()->GetCheckState() == kChecked ? kUnchecked : kChecked;
    }
    // A single-file change leaves the ancestors' check states and every volume's statistics
    // untouched.
    if (!recursive) {
        node->GetFoundFile()->SetCheckState(static_cast<uint8_t>(newState));
        return 1;
    }
    // The subtree's statistics are collected once, with the new state passed in. That one result
    // is handed to the node itself when it is a volume, and to every volume ancestor.
    const FileStatistics before = CollectStatistics(node, newState);
    if (node->IsFileSystemNode()) {
        ApplyCheckChange(static_cast<CFileSystemNode*>(node), before, newState == kChecked);
    }
    // Nearest ancestor first, up to the root, so each folder's check state is updated after the
    // level below it.
    for (CFileNode* a = node->GetParent(); a != nullptr; a = a->GetParent()) {
        UpdateOneFolderCheckState(a);
        if (a->IsFileSystemNode()) {
            ApplyCheckChange(static_cast<CFileSystemNode*>(a), before, newState == kChecked);
        }
    }
    return 1;
}
