/*
 * Wraps an image file so that reads succeed only over ranges its rescue map marks finished.
 * OpenSourceDevice checks whether a map lies beside the path and builds the wrapper when one does.
 * The wrapper passes geometry, capacity and descriptor queries straight to the image.
 */
#include "storage/MappedImageDevice.h"

#include "base/Log.h"

#include <cerrno>

CMappedImageDevice::CMappedImageDevice(std::unique_ptr<platform::IRawBlockDevice> image, rescue::RescueMap map,
                                       bool usable)
    : image_(std::move(image)), map_(std::move(map)), usable_(usable) {}

bool CMappedImageDevice::ReadAt(void* buffer, uint64_t offset, uint64_t length, uint64_t* got) {
    *got = 0;
    if (!IsOpen()) {
        errno = EBADF;
        return false;
    }
    // Past the map's end nothing is finished either.
    if (!map_.IsFinished(offset, length)) {
        errno = EIO;
        return false;
    }
    return image_->ReadAt(buffer, offset, length, got);
}

bool CMappedImageDevice::GetLength(uint64_t& bytes) {
    if (!image_->GetLength(bytes)) {
        return false;
    }
    // A shorter image file is widened to the map's extent, so sectors past the copied end still
    // exist and then fail with EIO in ReadAt.
    if (bytes < map_.Extent()) {
        bytes = map_.Extent();
    }
    return true;
}

std::unique_ptr<platform::IRawBlockDevice> OpenSourceDevice(const std::string& path) {
    auto raw = platform::OpenRawBlockDevice(path);
    const std::string mapPath = rescue::FindMapBeside(path);
    if (mapPath.empty() || !raw->IsOpen()) {
        return raw;
    }
    rescue::RescueMap map;
    std::string error;
    if (!map.Load(mapPath, &error)) {
        LogA2("image %s: its map %s cannot be used (%s); the image is not read", path.c_str(), mapPath.c_str(),
              error.c_str());
        // A map that fails to load still yields a device, but an unusable one: IsOpen is false and
        // nothing is read from the image.
        return std::make_unique<CMappedImageDevice>(std::move(raw), rescue::RescueMap {}, false);
    }
    LogA2("image %s read with its map %s: %llu bytes finished of %llu", path.c_str(), mapPath.c_str(),
          static_cast<unsigned long long>(map.BytesWith(rescue::kFinished)),
          static_cast<unsigned long long>(map.Extent()));
    return std::make_unique<CMappedImageDevice>(std::move(raw), std::move(map));
}
