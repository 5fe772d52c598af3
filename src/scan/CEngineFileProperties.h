#pragma once
// The record shared by the NTFS and FAT found-file objects: name, size, attributes, three
// times, state, check state, marker, an engine reference (NTFS: sector of the file's record;
// FAT: two 32-bit values) and the owned extent list. Both engines fill a FileSummary while
// parsing and copy it into the object in one step.

#include "scan/IDataRunList.h"
#include "scan/IFileProperties.h"

#include <memory>
#include <string>

struct FileSummary {
    std::u16string name; // at most 260 characters
    uint64_t size = 0;
    uint16_t attributes = 0;
    FILETIME creationTime = 0;
    FILETIME modificationTime = 0;
    FILETIME accessTime = 0;
    uint8_t state = 0;
    uint64_t engineReference = 0;
    std::unique_ptr<IDataRunList> extents;
};

class CEngineFileProperties : public IFileProperties {
public:
    static constexpr size_t kMaxName = 260;

    // Takes the summary's extent list; the name is cut to kMaxName characters.
    explicit CEngineFileProperties(FileSummary&& summary);
    ~CEngineFileProperties() override = default;

    int GetNameLength() const override { return static_cast<int>(name_.size()); }
    // Another name of the same file (a hard link); cut to kMaxName characters.
    void SetName(std::u16string name) {
        name_ = std::move(name);
        if (name_.size() > kMaxName) {
            name_.resize(kMaxName);
        }
    }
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
    // Returns the previous marker (the FAT class overrides this to return 1).
    int SetMarker(int value) override {
        int previous = marker_;
        marker_ = static_cast<uint8_t>(value);
        return previous;
    }

    uint64_t GetEngineReference() const { return engineReference_; }
    void SetFileSize(uint64_t size) { size_ = size; }
    void SetAttributes(uint16_t attributes) { attributes_ = attributes; }

private:
    std::u16string name_;
    uint64_t size_;
    uint16_t attributes_;
    FILETIME creationTime_;
    FILETIME modificationTime_;
    FILETIME accessTime_;
    uint8_t state_;
    uint8_t checkState_ = 0;
    uint8_t marker_ = 0;
    uint64_t engineReference_;
    std::unique_ptr<IDataRunList> extents_;
};
