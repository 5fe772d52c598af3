#pragma once
// A tree node that stands for a whole volume (or for the "Root" above volumes). It carries
// what is needed to read the files below it (first sector, sectors per cluster, file-system
// kind), the volume label and running statistics of the files below it.

#include "scan/CFileNode.h"
#include "storage/FileSystemKind.h"

#include <array>
#include <string>

struct FileStatistics {
    uint32_t files = 0;
    uint32_t checkedFiles = 0;
    uint64_t bytes = 0;
    uint64_t checkedBytes = 0;
    uint32_t compressedFiles = 0;
    uint32_t checkedCompressedFiles = 0;
    uint32_t encryptedFiles = 0;
    uint32_t checkedEncryptedFiles = 0;
};

// The block handed over by the creator of a volume node; stored and returned whole.
using DeviceDescription = std::array<uint32_t, 16>;

class CFileSystemNode : public CFileNode {
public:
    static constexpr size_t kMaxLabel = 40;

    CFileSystemNode() = default;
    explicit CFileSystemNode(IFileProperties* foundFile) : CFileNode(foundFile) {}
    ~CFileSystemNode() override = default;

    bool IsFileSystemNode() const override { return true; }
    bool GetVolumeInfo(uint64_t& firstSector, uint32_t& sectorsPerCluster) const override;
    FileSystemKind GetFileSystemKind() const override { return kind_; }

    void SetVolumeInfo(uint64_t firstSector, uint32_t sectorsPerCluster);
    void SetFileSystemKind(FileSystemKind kind) { kind_ = kind; }
    int GetDeviceDescription(DeviceDescription& out) const;
    int SetDeviceDescription(const DeviceDescription& in);

    // Checks (2), unchecks (0) or toggles (3) `node` alone or its whole subtree, and keeps the
    // check states of its ancestors and the statistics of every volume node above consistent.
    int SetCheck(CFileNode* node, bool recursive, int state);
    // Forwards to this node's found file; 0 when there is none.
    int SetMarker(int value);
    int GetStatistics(FileStatistics& out) const;
    // Recomputes the statistics over the whole subtree.
    int UpdateStatistics();

    // At most kMaxLabel characters; an empty text clears the label.
    void SetLabel(const std::u16string& label);
    const std::u16string& GetLabel() const { return label_; }

    // Direct access for ApplyCheckChange.
    FileStatistics& Statistics() { return stats_; }

private:
    FileStatistics stats_;
    DeviceDescription description_{};
    uint64_t firstSector_ = 0;
    uint32_t sectorsPerCluster_ = 0;
    FileSystemKind kind_ = FileSystemKind::Unknown;
    std::u16string label_;
};
