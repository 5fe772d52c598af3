#pragma once
// The found-file record of a carved file and of the carved-file folders ("Raw Files", the
// type folders and the range folders). No time stamps; the extents are in sectors of the
// scanned device.

#include "scan/CRAWDataRunList.h"
#include "scan/IFileProperties.h"

#include <memory>
#include <string>

class CRAWFileProperties : public IFileProperties {
public:
    // A carved file: one extent of ceil(size / 512) sectors at `startSector` (none for size 0).
    static CRAWFileProperties* MakeFile(const std::u16string& name, uint64_t size, uint64_t startSector);
    // A folder of carved files: attributes 0x10, state 0x10 (FileStateRaw), size 0.
    static CRAWFileProperties* MakeFolder(const std::u16string& name);

    CRAWFileProperties(std::u16string name, uint64_t size, uint16_t attributes, uint8_t state);

    int GetNameLength() const override { return static_cast<int>(name_.size()) + 1; } // with terminator
    const char16_t* GetName() const override { return name_.c_str(); }
    uint64_t GetFileSize() const override { return size_; }
    uint16_t GetAttributes() const override { return attributes_; }
    FILETIME GetCreationTime() const override { return 0; }
    FILETIME GetModificationTime() const override { return 0; }
    FILETIME GetAccessTime() const override { return 0; }
    uint16_t GetFileState() const override { return state_; }
    uint8_t GetCheckState() const override { return checkState_; }
    void SetCheckState(uint8_t state) override { checkState_ = state; }
    IDataRunList* GetDataRunList() const override { return extents_.get(); }
    uint32_t GetValidProperties() const override { return kValidPropertiesRaw; }
    int GetMarker() const override { return marker_; }
    int SetMarker(int value) override {
        marker_ = value;
        return 1;
    }

    // Range folders are renamed once the number of files they hold is known.
    void SetName(std::u16string name) { name_ = std::move(name); }

private:
    std::u16string name_;
    uint64_t size_;
    uint16_t attributes_;
    uint8_t checkState_ = 0;
    int marker_ = 0;
    uint8_t state_;
    std::unique_ptr<CRAWDataRunList> extents_;
};
