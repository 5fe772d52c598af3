#pragma once
// A volume that the system exposes as a device of its own: opened by path ("/dev/sdb1", the
// decrypted "/dev/dm-3" of an unlocked partition) or by drive letter (through the drive-letter
// map). Opened read-only.

#include "platform/BlockDevice.h"
#include "storage/IStorageDev.h"

#include <memory>
#include <string>

class CVolumeDevice : public IStorageDev {
public:
    explicit CVolumeDevice(const std::string& path);
    // A letter 'A'..'Z' (either case) opens the device behind that letter; any other character
    // leaves the device unopened.
    explicit CVolumeDevice(char driveLetter);
    ~CVolumeDevice() override;

    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
    uint64_t GetSectorCount() override;
    int GetDeviceType() override { return kDevVolume; }
    virtual bool Open(const std::string& path);
    virtual bool Close();

    bool IsOpen() const { return raw_ && raw_->IsOpen(); }
    // Media type of the geometry; 0 when not open or when the request fails.
    uint32_t GetMediaType();
    void SetSectorCount(uint64_t count) { storedCount_ = count; }
    char GetDriveLetter() const { return driveLetter_; }
    std::string GetMediumName() const override { return path_; }

private:
    uint64_t storedCount_ = 0;
    std::unique_ptr<platform::IRawBlockDevice> raw_;
    char driveLetter_ = 0;
    std::string path_;
};
