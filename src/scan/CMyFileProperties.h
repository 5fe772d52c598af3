#pragma once
// A self-contained found-file record for synthetic folders ("Root" and the like). It owns no
// memory and has no extents; it is filled by copying a prepared image of its fields.

#include "scan/IFileProperties.h"

#include <string>

class CMyFileProperties : public IFileProperties {
public:
    static constexpr int kMaxName = 260;

    // The prepared image the object is filled from.
    struct Image {
        char16_t name[kMaxName] = {};
        int32_t nameLength = 0;
        uint64_t size = 0;
        uint16_t attributes = 0;
        FILETIME creationTime = 0;
        FILETIME modificationTime = 0;
        FILETIME accessTime = 0;
        uint16_t state = 0;
        uint8_t checkState = 0;
        int32_t marker = 0;
        uint32_t validProperties = 0;
        // Copies at most kMaxName - 1 characters of `text` into name and nameLength.
        void SetName(const std::u16string& text);
    };

    explicit CMyFileProperties(const Image& image) : image_(image) {}
    // A folder with the given name (attribute 0x10, valid mask 0), as the tree builders make.
    static CMyFileProperties* MakeFolder(const std::u16string& name, uint16_t state = 0);

    int GetNameLength() const override { return image_.nameLength; }
    const char16_t* GetName() const override { return image_.name; }
    uint64_t GetFileSize() const override { return image_.size; }
    uint16_t GetAttributes() const override { return image_.attributes; }
    FILETIME GetCreationTime() const override { return image_.creationTime; }
    FILETIME GetModificationTime() const override { return image_.modificationTime; }
    FILETIME GetAccessTime() const override { return image_.accessTime; }
    uint16_t GetFileState() const override { return image_.state; }
    uint8_t GetCheckState() const override { return image_.checkState; }
    void SetCheckState(uint8_t state) override { image_.checkState = state; }
    IDataRunList* GetDataRunList() const override { return nullptr; }
    uint32_t GetValidProperties() const override { return image_.validProperties; }
    int GetMarker() const override { return image_.marker; }
    int SetMarker(int value) override {
        int previous = image_.marker;
        image_.marker = value;
        return previous;
    }

private:
    Image image_;
};
