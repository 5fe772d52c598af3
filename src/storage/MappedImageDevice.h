#pragma once
// An image file read together with its rescue map (storage/RescueMap.h): the image of a
// failing disk holds zeros where the disk could not be read, and only the map tells those
// zeros from data. Reads that touch any byte the map does not mark finished fail as a bad
// sector of a disk would (errno EIO), so the read-fault paths log those sectors and name the
// files that touch them instead of taking the zeros for data.

#include "platform/BlockDevice.h"
#include "storage/RescueMap.h"

#include <memory>
#include <string>

class CMappedImageDevice : public platform::IRawBlockDevice {
public:
    // `map` must have been loaded; a device given an empty map (extent 0) reads nothing.
    CMappedImageDevice(std::unique_ptr<platform::IRawBlockDevice> image, rescue::RescueMap map, bool usable = true);

    bool IsOpen() const override { return usable_ && image_ && image_->IsOpen(); }
    bool ReadAt(void* buffer, uint64_t offset, uint64_t length, uint64_t* got) override;
    bool GetGeometry(platform::RawGeometry& geometry) override { return image_->GetGeometry(geometry); }
    // The map's extent when the image file is shorter (a copy whose last sectors could not be
    // read ends with its last copied byte): the disk keeps its size.
    bool GetLength(uint64_t& bytes) override;
    bool ReadCapacity10(int targetId, uint8_t data[8]) override { return image_->ReadCapacity10(targetId, data); }
    bool QueryDescriptor(platform::RawDescriptor& descriptor) override { return image_->QueryDescriptor(descriptor); }

    const rescue::RescueMap& Map() const { return map_; }

private:
    std::unique_ptr<platform::IRawBlockDevice> image_;
    rescue::RescueMap map_;
    bool usable_;
};

// Opens a disk or volume source read-only: an image file with a map beside it
// (rescue::FindMapBeside) is read through CMappedImageDevice, anything else as it is. A map
// that cannot be read leaves the source unopened (logged): without it the image's zeros could
// be taken for data.
std::unique_ptr<platform::IRawBlockDevice> OpenSourceDevice(const std::string& path);
