/*
 * Opens the numbered disk source, works out its sector count, reads whole sectors from it, and
 * builds a text description from its descriptor. ReadSectors is bounded by sectorCount_, which in
 * this file only GetSectorCount sets, so the count must be worked out before any sector can be
 * read. QueryDescription also records the bus type in busType_.
 */
#include "storage/CDiskDev.h"

#include "base/Log.h"
#include "platform/DiskSources.h"
#include "storage/MappedImageDevice.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr int kDiskNumberLimit = 32;

// Reads the most significant byte first, with no bounds check; the caller passes an eight-byte
// buffer. Bytes 00 00 FF FF give 65535.
uint32_t Be32(const uint8_t* p) {
    return (uint32_t {p[0]} << 24) | (uint32_t {p[1]} << 16) | (uint32_t {p[2]} << 8) | p[3];
}

// Applied after cleaning, so the limit counts the cleaned text.
std::string CutText(std::string s) {
    if (s.size() > DiskDescription::kTextMax) {
        s.resize(DiskDescription::kTextMax);
    }
    return s;
}

} // namespace

CDiskDev::CDiskDev(int diskNumber) : diskNumber_(diskNumber) {
    // A number out of range, or one with no source path, leaves the device unopened. A failed open
    // is logged, but the object is kept.
    if (diskNumber < 0 || diskNumber >= kDiskNumberLimit) {
        return;
    }
    path_ = platform::GetDiskSourcePath(diskNumber);
    if (path_.empty()) {
        return;
    }
    raw_ = OpenSourceDevice(path_);
    if (!raw_->IsOpen()) {
        LogA3("open(%s, O_RDONLY) failed: %s", path_.c_str(), std::strerror(errno));
    }
}

CDiskDev::CDiskDev(int diskNumber, std::unique_ptr<platform::IRawBlockDevice> raw, std::string path)
    : raw_(std::move(raw)), diskNumber_(diskNumber), path_(std::move(path)) {}

int CDiskDev::GetDiskNumber() const {
    return diskNumber_ < 0 || diskNumber_ > kDiskNumberLimit ? -1 : diskNumber_;
}

uint32_t CDiskDev::GetLogicalSectorSize() {
    DiskGeometry geometry;
    // Only a geometry of exactly 4096 bytes per sector gives 4096. Any other size, or a failed
    // query, gives kSectorSize.
    return GetGeometry(geometry) && geometry.bytesPerSector == 4096 ? 4096 : kSectorSize;
}

bool CDiskDev::GetGeometry(DiskGeometry& geometry) {
    if (!IsOpen()) {
        return false;
    }
    if (!raw_->GetGeometry(geometry)) {
        LogA3("geometry of %s: fstat/ioctl(BLKGETSIZE64) failed: %s", path_.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

uint64_t CDiskDev::GetSectorCount() {
    if (!IsOpen()) {
        return 0;
    }
    DiskGeometry geo;
    if (!GetGeometry(geo)) {
        sectorCount_ = 0;
        return 0;
    }
    const uint64_t perCylinder = uint64_t {geo.tracksPerCylinder} * geo.sectorsPerTrack;
    const uint64_t chs = geo.cylinders * perCylinder;
    uint64_t length = 0;
    if (raw_->GetLength(length) && length / kSectorSize >= chs) {
        sectorCount_ = length / kSectorSize;
        return sectorCount_;
    }
    // The length is missing or below the geometry: ask the disk itself, on target ids 0 and 1.
    uint64_t capacity[2] = {0, 0};
    for (int target = 0; target < 2; ++target) {
        uint8_t data[8] = {};
        if (raw_->ReadCapacity10(target, data)) {
            // The value read plus one becomes the count, so 0x0000FFFF gives 65536.
            capacity[target] = uint64_t {Be32(data)} + 1;
        }
    }
    // A reported capacity is used only when it exceeds the geometry count by less than one
    // cylinder. With 1000 cylinders of 255 tracks of 63 sectors, chs is 16065000 and the window
    // ends at 16081065: 16070000 is taken, while 16065000 or 16090000 leaves chs.
    const uint64_t window = chs + perCylinder;
    auto inWindow = [&](uint64_t c) { return chs < c && c < window; };
    uint64_t count = chs;
    // When both targets agree, only that value is tried. When they differ, target 0 is preferred
    // over target 1.
    if (capacity[0] == capacity[1] && capacity[0] != 0) {
        if (inWindow(capacity[0])) {
            count = capacity[0];
        }
    } else if (capacity[0] != 0 || capacity[1] != 0) {
        if (inWindow(capacity[0])) {
            count = capacity[0];
        } else if (inWindow(capacity[1])) {
            count = capacity[1];
        }
    }
    sectorCount_ = count;
    return sectorCount_;
}

bool CDiskDev::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
    if (first >= sectorCount_) {
        return false;
    }
    // A read running past the last sector is shortened rather than refused. A first sector at or
    // past the count fails, and so does every read while the count is 0.
    if (count > sectorCount_ - first) {
        count = sectorCount_ - first;
    }
    if (!IsOpen() || buffer == nullptr) {
        return false;
    }
    uint64_t got = 0;
    if (!raw_->ReadAt(buffer, first * kSectorSize, count * kSectorSize, &got)) {
        LogA3("pread(%s) of %llu sectors at sector %llu failed: %s", path_.c_str(),
              static_cast<unsigned long long>(count), static_cast<unsigned long long>(first),
              std::strerror(errno));
        return false;
    }
    // A short read returns false even though part of the buffer was filled.
    return got / kSectorSize == count;
}

std::string CDiskDev::CleanDescriptorText(const std::string& text) {
    // Leading blanks go first, so that a right-aligned text (serial numbers often are) keeps
    // its content instead of being cut at its leading run of blanks.
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    std::string s = text.substr(first);
    // The text is cut at its first double blank, keeping one blank: "  ST1000  X" becomes "ST1000
    // ". An all-blank or empty text gives an empty string.
    const auto run = s.find("  ");
    if (run != std::string::npos) {
        s.resize(run + 1);
    }
    return s;
}

const char* CDiskDev::BusName(uint32_t busType) {
    switch (busType) {
    case 1: return "SCSI Disk Device";
    case 2: return "ATAPI Bus";
    case 3: return "ATA Bus";
    case 4: return "1394 Disk Device";
    case 5: return "SSA Disk Device";
    case 6: return "FIBER Disk Device";
    case 7: return "USB Device";
    case 8: return "RAID Disk Device";
    default: return "";
    }
}

bool CDiskDev::QueryDescription(DiskDescription& d) {
    // Cleared first, so a failed query leaves a default description.
    d = DiskDescription {};
    if (!IsOpen()) {
        return false;
    }
    platform::RawDescriptor raw;
    if (!raw_->QueryDescriptor(raw)) {
        LogA3("description of %s: reading /sys/block failed: %s", path_.c_str(), std::strerror(errno));
        return false;
    }
    d.busType = raw.busType;
    busType_ = raw.busType;
    d.busName = BusName(raw.busType);
    d.product = CutText(CleanDescriptorText(raw.product));
    d.revision = CutText(CleanDescriptorText(raw.revision));
    d.vendor = CutText(CleanDescriptorText(raw.vendor));
    d.serial = CutText(CleanDescriptorText(raw.serial));
    if (!d.vendor.empty() && d.vendor[0] == '(') {
        d.vendor.clear();
    }
    return true;
}
