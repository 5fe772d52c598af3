#pragma once
// The one description of every found file and synthetic folder (NTFS, FAT, carved files,
// "Root", partition and lost folders). The tree, the lists, the filters, the preview and the
// recovery writer see files only through this interface.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class CFileNode;
class IDataRunList;
class IDataSink;
class IStorageDev;
struct ExtentReadContext;

// 100 ns intervals since 1601-01-01 UTC.
using FILETIME = uint64_t;

// Attribute bits (Windows values, except that 0x40 means encrypted).
enum FileAttributeBits : uint16_t {
    kFileAttrReadOnly = 0x0001,
    kFileAttrHidden = 0x0002,
    kFileAttrSystem = 0x0004,
    kFileAttrDirectory = 0x0010,
    kFileAttrArchive = 0x0020,
    kFileAttrEncrypted = 0x0040,
    kFileAttrCompressed = 0x0800,
};

// State bits: how a file was found.
enum FileStateBits : uint16_t {
    FileStateDeleted = 0x01,
    FileStateLostRoot = 0x08,
    FileStateRaw = 0x10,
    FileStateLostFolder = 0x20,
};

// Valid-properties mask bits.
enum ValidPropertyBits : uint32_t {
    kValidName = 0x001,
    kValidSize = 0x002,
    kValidAttributes = 0x004,
    kValidCreationTime = 0x008,
    kValidModificationTime = 0x010,
    kValidAccessTime = 0x020,
    kValidState = 0x040,
    kValidEngine = 0x080,
    kValidRaw = 0x100,
};
constexpr uint32_t kValidPropertiesEngine = 0xFF; // NTFS and FAT files
constexpr uint32_t kValidPropertiesRaw = 0x1C7;   // carved files: no time stamps

// Check states.
enum CheckState : uint8_t { kUnchecked = 0, kPartlyChecked = 1, kChecked = 2 };

class IFileProperties {
public:
    virtual ~IFileProperties() = default;
    virtual int GetNameLength() const = 0;
    // NUL-terminated UTF-16 name, without a path.
    virtual const char16_t* GetName() const = 0;
    virtual uint64_t GetFileSize() const = 0;
    virtual uint16_t GetAttributes() const = 0;
    virtual FILETIME GetCreationTime() const = 0;
    virtual FILETIME GetModificationTime() const = 0;
    virtual FILETIME GetAccessTime() const = 0;
    virtual uint16_t GetFileState() const = 0;
    virtual uint8_t GetCheckState() const = 0;
    virtual void SetCheckState(uint8_t state) = 0;
    // Owned by the properties object; nullptr for folders and files without data.
    virtual IDataRunList* GetDataRunList() const = 0;
    virtual uint32_t GetValidProperties() const = 0;
    virtual int GetMarker() const = 0;
    virtual int SetMarker(int value) = 0;

    // Data that a file system keeps in its own form (NTFS: valid data length, data inside the
    // file record, compression, the encryption stream). The recovery writer and the preview
    // read it here; file systems without such data keep these defaults.

    // Bytes from the start that hold written data; the rest up to the size reads as zeros.
    virtual uint64_t GetValidDataLength() const { return ~0ull; }
    // The data value kept inside the file's record, read again from `device` (`node` is this
    // file's node); nullopt when there is none or it exceeds `capacity`.
    virtual std::optional<std::vector<uint8_t>> ReadResidentData(const CFileNode& /*node*/, IStorageDev& /*device*/,
                                                                 size_t /*capacity*/) const {
        return std::nullopt;
    }
    // Writes `size` bytes of the compressed data described by `extents` to `sink`: 0 done,
    // 1 failed, 2 cancelled (the values of ReadResult). Files that are never compressed fail.
    virtual int ReadCompressedData(const IDataRunList& /*extents*/, const ExtentReadContext& /*context*/,
                                   IDataSink& /*sink*/, uint64_t /*size*/) const {
        return 1;
    }
    // The encryption metadata stream of an encrypted file; nullopt when there is none or it
    // exceeds `capacity`.
    virtual std::optional<std::vector<uint8_t>> ReadEncryptionStream(const CFileNode& /*node*/, IStorageDev& /*device*/,
                                                                     size_t /*capacity*/) const {
        return std::nullopt;
    }

    bool IsFolder() const { return (GetAttributes() & kFileAttrDirectory) != 0; }

protected:
    IFileProperties() = default;
    IFileProperties(const IFileProperties&) = default;
    IFileProperties& operator=(const IFileProperties&) = default;
};
