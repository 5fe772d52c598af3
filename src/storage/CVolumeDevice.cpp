/*
 * Reads a volume the system exposes through a raw block device, opened from a given path or from
 * the device a drive letter maps to. The sector count comes from the device length unless
 * SetSectorCount stored a nonzero value. The media type comes from the device geometry.
 */
#include "storage/CVolumeDevice.h"

#include "base/Log.h"
#include "platform/MountTable.h"
#include "storage/MappedImageDevice.h"

#include <cctype>
#include <cerrno>
#include <cstring>

CVolumeDevice::CVolumeDevice(const std::string& path) { Open(path); }

CVolumeDevice::CVolumeDevice(char driveLetter) {
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(driveLetter)));
    if (upper < 'A' || upper > 'Z') {
        return;
    }
    // A letter the map does not know leaves the device unopened and driveLetter_ unset.
    const std::string path = platform::CurrentDriveLetters().DevicePathOf(upper);
    if (path.empty()) {
        return;
    }
    driveLetter_ = driveLetter;
    Open(path);
}

CVolumeDevice::~CVolumeDevice() { Close(); }

bool CVolumeDevice::Open(const std::string& path) {
    // Reopening releases the previous device first, so one object holds at most one open source.
    Close();
    path_ = path;
    raw_ = OpenSourceDevice(path);
    if (!raw_->IsOpen()) {
        LogA3("open(%s, O_RDONLY) failed: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

bool CVolumeDevice::Close() {
    raw_.reset();
    return true;
}

bool CVolumeDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
    // Both bounds keep first * kSectorSize and (first + count) * kSectorSize within 64 bits.
    if (!IsOpen() || buffer == nullptr || first > UINT64_MAX / kSectorSize ||
        count > (UINT64_MAX - first * kSectorSize) / kSectorSize) {
        return false;
    }
    uint64_t got = 0;
    return raw_->ReadAt(buffer, first * kSectorSize, count * kSectorSize, &got) && got == count * kSectorSize;
}

uint64_t CVolumeDevice::GetSectorCount() {
    if (!IsOpen()) {
        return 0;
    }
    // A stored count wins; zero means none is stored, so it cannot force an empty volume.
    if (storedCount_ != 0) {
        return storedCount_;
    }
    uint64_t length = 0;
    if (!raw_->GetLength(length)) {
        LogA3("length of %s: fstat/ioctl(BLKGETSIZE64) failed: %s", path_.c_str(), std::strerror(errno));
        return 0;
    }
    return length / kSectorSize;
}

uint32_t CVolumeDevice::GetMediaType() {
    platform::RawGeometry geo;
    if (!IsOpen() || !raw_->GetGeometry(geo)) {
        return 0;
    }
    return geo.mediaType;
}
