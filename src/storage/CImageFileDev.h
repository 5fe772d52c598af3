#pragma once
// A device over an image file (a volume or whole-disk image), opened read-only. Reads follow
// the disk's end rules: a read that runs past the end is shortened and succeeds, a read that
// starts at or past the end fails.

#include "storage/IStorageDev.h"

#include <string>

class CImageFileDev : public IStorageDev {
public:
    explicit CImageFileDev(const std::string& path, int deviceType = kDevVolume);
    ~CImageFileDev() override;

    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
    uint64_t GetSectorCount() override { return sectorCount_; }
    int GetDeviceType() override { return deviceType_; }
    bool IsOpen() const { return fd_ >= 0; }
    std::string GetMediumName() const override { return path_; }

private:
    std::string path_;
    int fd_ = -1;
    int deviceType_;
    uint64_t sectorCount_ = 0;
};
