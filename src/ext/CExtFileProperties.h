#pragma once
// The found-file record of an ext inode reached through a directory entry (or through the
// journal): name, size, times, state and the block extents, or the bytes kept inside the
// inode itself (inline data, short symbolic links).

#include "scan/IDataRunList.h"
#include "scan/IFileProperties.h"

#include <memory>
#include <string>
#include <vector>

namespace ext {

// Attribute bit of a symbolic link (a link, read as the text of its target).
constexpr uint16_t kExtLinkAttribute = 0x0400;

// Extent list of an ext file in file-system blocks.
class CExtDataRunList : public IDataRunList {
public:
    CExtDataRunList() = default;
};

// Extent list of data kept inside the inode: one extent {inode number, byte count}; the bytes
// are held by the file's record.
class CExtInlineDataRunList : public IDataRunList {
public:
    CExtInlineDataRunList(uint32_t inode, uint64_t length) { AppendExtent(Extent{inode, length}); }
    bool IsResident() const override { return true; }
};

class CExtFileProperties : public IFileProperties {
public:
    CExtFileProperties() = default;
    ~CExtFileProperties() override = default;

    int GetNameLength() const override { return static_cast<int>(name_.size()); }
    const char16_t* GetName() const override { return name_.c_str(); }
    uint64_t GetFileSize() const override { return size_; }
    uint16_t GetAttributes() const override { return attributes_; }
    FILETIME GetCreationTime() const override { return creationTime_; }
    FILETIME GetModificationTime() const override { return modificationTime_; }
    FILETIME GetAccessTime() const override { return accessTime_; }
    uint16_t GetFileState() const override { return state_; }
    uint8_t GetCheckState() const override { return checkState_; }
    void SetCheckState(uint8_t state) override { checkState_ = state; }
    IDataRunList* GetDataRunList() const override { return extents_.get(); }
    uint32_t GetValidProperties() const override { return kValidPropertiesEngine; }
    int GetMarker() const override { return marker_; }
    int SetMarker(int value) override {
        const int previous = marker_;
        marker_ = value;
        return previous;
    }
    std::optional<std::vector<uint8_t>> ReadResidentData(const CFileNode& node, IStorageDev& device,
                                                         size_t capacity) const override;

    void SetName(std::u16string name) { name_ = std::move(name); }
    void SetSize(uint64_t size) { size_ = size; }
    void SetAttributes(uint16_t attributes) { attributes_ = attributes; }
    void SetTimes(FILETIME creation, FILETIME modification, FILETIME access) {
        creationTime_ = creation;
        modificationTime_ = modification;
        accessTime_ = access;
    }
    void SetState(uint16_t state) { state_ = state; }
    void SetInode(uint32_t inode) { inode_ = inode; }
    uint32_t GetInode() const { return inode_; }
    void SetExtents(std::unique_ptr<IDataRunList> extents) { extents_ = std::move(extents); }
    // The bytes kept in the inode; the extent list becomes the inline one.
    void SetInlineData(std::vector<uint8_t> data);

private:
    std::u16string name_;
    uint64_t size_ = 0;
    uint16_t attributes_ = 0;
    FILETIME creationTime_ = 0;
    FILETIME modificationTime_ = 0;
    FILETIME accessTime_ = 0;
    uint16_t state_ = 0;
    uint8_t checkState_ = 0;
    int marker_ = 0;
    uint32_t inode_ = 0;
    std::unique_ptr<IDataRunList> extents_;
    std::vector<uint8_t> inline_;
};

// UTF-16 of a name's bytes: UTF-8 where it is valid; each byte that is not part of valid UTF-8
// (always 0x80 or above) becomes the lone surrogate U+DC00 + byte, so that the original bytes
// can be told and given back.
std::u16string NameBytesToUtf16(std::string_view bytes);

} // namespace ext
