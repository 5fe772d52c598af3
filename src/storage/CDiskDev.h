#pragma once
// A physical disk: disk number N (0..31) is entry N of the disk-source list (a whole-disk block
// device or an image file). Sizes follow the disk's own reports: geometry, length, and, when
// the length is below the geometry (some USB bridges), READ CAPACITY within one cylinder.

#include "platform/BlockDevice.h"
#include "storage/IStorageDev.h"

#include <cstdint>
#include <memory>
#include <string>

// The 24-byte DISK_GEOMETRY.
using DiskGeometry = platform::RawGeometry;

// Texts describing a disk, each at most 259 characters.
struct DiskDescription {
    static constexpr size_t kTextMax = 259;
    uint32_t busType = 0;
    std::string vendor;
    std::string product;
    std::string revision;
    std::string serial;
    std::string busName;
};

class CDiskDev : public IStorageDev {
public:
    // Opens disk source `diskNumber` read-only; numbers outside 0..31 leave it unopened.
    explicit CDiskDev(int diskNumber);
    // Over a given raw device (tests use a fake one).
    CDiskDev(int diskNumber, std::unique_ptr<platform::IRawBlockDevice> raw, std::string path = {});
    ~CDiskDev() override = default;

    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
    uint64_t GetSectorCount() override;
    int GetDeviceType() override { return kDevPhysicalDisk; }
    virtual uint32_t GetBusType() { return busType_; }

    bool IsOpen() const { return raw_ && raw_->IsOpen(); }
    // The disk number, or -1 when it is outside 0..32.
    int GetDiskNumber() const;
    bool GetGeometry(DiskGeometry& geometry);
    // 4096 for a disk whose logical blocks are 4096 bytes (a 4Kn disk), else 512.
    uint32_t GetLogicalSectorSize() override;
    bool QueryDescription(DiskDescription& description);
    // Path of the disk source ("/dev/sda", an image file).
    const std::string& GetPath() const { return path_; }
    std::string GetMediumName() const override { return path_; }

    // Descriptor text cleaning: leading blanks are skipped, then the text is cut after the
    // first blank of its first run of two or more blanks.
    static std::string CleanDescriptorText(const std::string& text);
    // Bus table: bus type -> bus name (empty for other values).
    static const char* BusName(uint32_t busType);

private:
    std::unique_ptr<platform::IRawBlockDevice> raw_;
    uint32_t busType_ = 0;
    int diskNumber_;
    uint64_t sectorCount_ = 0;
    std::string path_;
};
