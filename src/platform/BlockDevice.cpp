/*
 * Linux raw disk access. CLinuxBlockDevice wraps one read-only descriptor on a block device or
 * image file. It answers reads, geometry, length, READ CAPACITY(10) through SG_IO, and descriptor
 * texts from sysfs. Free helpers map device numbers and paths to kernel names through /sys, list a
 * disk's kernel partitions, and find a dm-crypt mapping that holds a partition. PreadFull and
 * FdLength serve the class and are also exported.
 */
#include "platform/BlockDevice.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {

namespace {

// Used when HDIO_GETGEO fails or reports zero heads or sectors, and always for image files.
constexpr uint32_t kFallbackHeads = 255;
constexpr uint32_t kFallbackSectorsPerTrack = 63;
constexpr unsigned kReadCapacityTimeoutMs = 4000;

// rfind from position 0 can only match at the start, so this is a prefix test.
bool StartsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// First line of a sysfs attribute, without its newline; empty when absent.
std::string ReadSysText(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    // Drops a trailing carriage return so CRLF text reads the same.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

// False when the attribute is missing or empty, on overflow, or when no digit starts the text;
// trailing text is accepted, so "12 x" gives 12.
bool ReadSysNumber(const std::string& path, uint64_t& value) {
    std::string text = ReadSysText(path);
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str()) {
        return false;
    }
    value = v;
    return true;
}


// Bus type from the device's place in the sysfs tree.
uint32_t BusFromSysfsPath(const std::string& name) {
    char resolved[PATH_MAX];
    std::string link = "/sys/block/" + name;
    // realpath follows the /sys/block symlink into the device hierarchy, whose folder names show
    // the bus.
    if (::realpath(link.c_str(), resolved) == nullptr) {
        return kBusUnknown;
    }
    std::string p(resolved);
    auto has = [&](const char* part) { return p.find(part) != std::string::npos; };
    // Tests run in order, so a USB bridge in front of an ATA disk reports USB because /usb is
    // checked before /ata.
    if (StartsWith(name, "loop")) {
        return kBusFileBacked;
    }
    if (has("/usb")) {
        return kBusUsb;
    }
    if (has("/nvme")) {
        return kBusNvme;
    }
    if (has("/mmc")) {
        return kBusSd;
    }
    if (has("/ata")) {
        return kBusSata;
    }
    if (has("/end_device-") || has("/port-")) {
        return kBusSas;
    }
    // Plain SCSI needs both a host and a target component; either one alone falls through to
    // unknown.
    if (has("/host") && has("/target")) {
        return kBusScsi;
    }
    return kBusUnknown;
}

class CLinuxBlockDevice final : public IRawBlockDevice {
public:
    explicit CLinuxBlockDevice(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            return;
        }
        struct stat st {};
        // When fstat itself fails, st stays zeroed, so errno becomes ENODEV.
        if (::fstat(fd_, &st) != 0 || !(S_ISBLK(st.st_mode) || S_ISREG(st.st_mode))) {
            // Directories, pipes and character devices are not disk sources.
            ::close(fd_);
            fd_ = -1;
            errno = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
            return;
        }
        isBlock_ = S_ISBLK(st.st_mode);
        if (isBlock_) {
            // For image files name_ stays empty, and isBlock_ keeps them off the sysfs paths.
            name_ = NameFromDevNumber(st.st_rdev);
        }
    }
    ~CLinuxBlockDevice() override {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    bool IsOpen() const override { return fd_ >= 0; }

    bool ReadAt(void* buffer, uint64_t offset, uint64_t length, uint64_t* got) override {
        if (fd_ < 0) {
            return false;
        }
        // A short count at the end of the medium still succeeds; only a read error fails.
        int64_t n = PreadFull(fd_, buffer, length, offset);
        if (n < 0) {
            return false;
        }
        *got = static_cast<uint64_t>(n);
        return true;
    }

    bool GetGeometry(RawGeometry& g) override {
        if (fd_ < 0) {
            return false;
        }
        uint64_t length = 0;
        if (!FdLength(fd_, length)) {
            return false;
        }
        uint32_t heads = kFallbackHeads;
        uint32_t sectors = kFallbackSectorsPerTrack;
        uint32_t bytesPerSector = 512;
        g.mediaType = kMediaFixed;
        if (isBlock_) {
            hd_geometry geo {};
            if (::ioctl(fd_, HDIO_GETGEO, &geo) == 0 && geo.heads != 0 && geo.sectors != 0) {
                heads = geo.heads;
                sectors = geo.sectors;
            }
            int ssz = 0;
            if (::ioctl(fd_, BLKSSZGET, &ssz) == 0 && ssz > 0) {
                bytesPerSector = static_cast<uint32_t>(ssz);
            }
            uint64_t removable = 0;
            // Names starting with fd count as 1.44 MB floppies, otherwise sysfs removable=1 marks
            // removable media, and everything else stays fixed.
            if (StartsWith(name_, "fd")) {
                g.mediaType = kMediaFloppy144;
            } else if (ReadSysNumber("/sys/class/block/" + name_ + "/removable", removable) &&
                       removable == 1) {
                g.mediaType = kMediaRemovable;
            }
        }
        g.tracksPerCylinder = heads;
        g.sectorsPerTrack = sectors;
        g.bytesPerSector = bytesPerSector;
        // Cylinders always use 512 bytes per sector, whatever bytesPerSector is: a 1073741824-byte
        // image gives 1073741824 / (255*63*512) = 130, and the remainder is dropped.
        g.cylinders = length / (uint64_t{heads} * sectors * 512);
        return true;
    }

    bool GetLength(uint64_t& bytes) override { return fd_ >= 0 && FdLength(fd_, bytes); }

    bool ReadCapacity10(int /*targetId*/, uint8_t data[8]) override {
        // The Linux SCSI generic request goes to this device; there is no addressing of other
        // targets behind the same adapter, so every target id asks the device itself.
        if (fd_ < 0 || !isBlock_ || StartsWith(name_, "loop") || StartsWith(name_, "nvme")) {
            errno = ENOTTY;
            return false;
        }
        // Opcode 0x25 is READ CAPACITY(10); the other nine CDB bytes stay zero.
        uint8_t cdb[10] = {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        uint8_t sense[32] = {};
        uint8_t reply[8] = {};
        sg_io_hdr_t io {};
        io.interface_id = 'S';
        io.dxfer_direction = SG_DXFER_FROM_DEV;
        io.cmd_len = sizeof cdb;
        io.mx_sb_len = sizeof sense;
        io.dxfer_len = sizeof reply;
        io.dxferp = reply;
        io.cmdp = cdb;
        io.sbp = sense;
        io.timeout = kReadCapacityTimeoutMs;
        if (::ioctl(fd_, SG_IO, &io) != 0) {
            return false;
        }
        // The transfer must be complete: a nonzero resid means fewer than 8 reply bytes arrived,
        // and any status other than OK counts as an I/O error.
        if ((io.info & SG_INFO_OK_MASK) != SG_INFO_OK || io.resid != 0) {
            errno = EIO;
            return false;
        }
        std::memcpy(data, reply, sizeof reply);
        return true;
    }

    bool QueryDescriptor(RawDescriptor& d) override {
        // Reset first so every return path yields a descriptor with no stale texts.
        d = RawDescriptor {};
        if (fd_ < 0) {
            return false;
        }
        if (!isBlock_) {
            d.busType = kBusFileBacked;
            d.product = "Disk Image";
            return true;
        }
        const std::string dev = "/sys/block/" + name_ + "/device/";
        d.busType = BusFromSysfsPath(name_);
        d.vendor = ReadSysText(dev + "vendor");
        d.product = ReadSysText(dev + "model");
        d.revision = ReadSysText(dev + "rev");
        if (d.revision.empty()) {
            d.revision = ReadSysText(dev + "firmware_rev"); // NVMe
        }
        d.serial = ReadSysText(dev + "serial");
        if (d.serial.empty()) {
            d.serial = ReadSysText("/sys/block/" + name_ + "/serial"); // virtio
        }
        if (d.product.empty()) {
            d.product = ReadSysText(dev + "name"); // MMC
        }
        if (StartsWith(d.vendor, "0x")) {
            // A numeric bus vendor id (virtio, MMC) is not a vendor text.
            d.vendor.clear();
        }
        // Trailing spaces are cut before comparing, so "ATA     " matches; an all-space vendor
        // skips the test.
        if (d.vendor.find_first_not_of(' ') != std::string::npos &&
            d.vendor.substr(0, d.vendor.find_last_not_of(' ') + 1) == "ATA") {
            // The kernel's SCSI translation names every ATA disk's vendor "ATA"; the disk
            // itself reports none.
            d.vendor.clear();
        }
        // Loop devices get a fixed product name, and any other device without a model falls back
        // to its kernel name, such as sdb.
        if (d.busType == kBusFileBacked) {
            d.product = "Loop Device";
        } else if (d.product.empty()) {
            d.product = name_;
        }
        return true;
    }

private:
    // Stays -1 when open fails or the constructor rejects a non-disk file; every method checks it
    // first.
    int fd_ = -1;
    bool isBlock_ = false;
    std::string name_;
};

} // namespace

int64_t PreadFull(int fd, void* buffer, uint64_t length, uint64_t offset) {
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t done = 0;
    while (done < length) {
        // Reads in pieces of at most 1 GiB (1<<30), so a 3 GiB request takes at least three pread
        // calls.
        const uint64_t chunk = std::min<uint64_t>(length - done, 1u << 30);
        ssize_t n = ::pread(fd, out + done, chunk, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) {
                // EINTR retries the same piece without advancing.
                continue;
            }
            return -1;
        }
        if (n == 0) {
            break; // end of the medium
        }
        done += static_cast<uint64_t>(n);
    }
    // The bytes read so far are returned when the loop stopped at end of file, so callers see a
    // short count rather than an error.
    return static_cast<int64_t>(done);
}

bool FdLength(int fd, uint64_t& bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return false;
    }
    if (S_ISBLK(st.st_mode)) {
        uint64_t size = 0;
        if (::ioctl(fd, BLKGETSIZE64, &size) != 0) {
            return false;
        }
        bytes = size;
        return true;
    }
    if (S_ISREG(st.st_mode)) {
        bytes = static_cast<uint64_t>(st.st_size);
        return true;
    }
    errno = ENOTTY;
    return false;
}

std::unique_ptr<IRawBlockDevice> OpenRawBlockDevice(const std::string& path) {
    return std::make_unique<CLinuxBlockDevice>(path);
}

std::string NameFromDevNumber(dev_t rdev) {
    char link[64];
    // /sys/dev/block/MAJOR:MINOR links into the device tree, and its last path component is the
    // kernel name, such as sda1.
    std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(rdev), minor(rdev));
    char target[PATH_MAX];
    // readlink does not terminate its output, so one byte is kept free for the terminator added
    // below.
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) {
        return {};
    }
    target[n] = '\0';
    std::string t(target);
    auto slash = t.find_last_of('/');
    return slash == std::string::npos ? t : t.substr(slash + 1);
}

std::string BlockDeviceName(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
        return {};
    }
    return NameFromDevNumber(st.st_rdev);
}

bool ReadKernelPartitions(const std::string& diskPath, std::vector<KernelPartition>& out) {
    out.clear();
    const std::string disk = BlockDeviceName(diskPath);
    if (disk.empty()) {
        errno = ENOTTY;
        return false;
    }
    const std::string base = "/sys/class/block/" + disk + "/";
    DIR* dir = ::opendir(base.c_str());
    if (dir == nullptr) {
        return false;
    }
    // Only children with both a readable partition number and a start attribute are kept; the disk
    // folder's other entries are skipped that way.
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        KernelPartition p;
        uint64_t number = 0;
        if (!ReadSysNumber(base + name + "/partition", number) ||
            !ReadSysNumber(base + name + "/start", p.start) || number > UINT32_MAX) {
            continue;
        }
        p.number = static_cast<uint32_t>(number);
        p.name = name;
        out.push_back(std::move(p));
    }
    ::closedir(dir);
    // readdir order is unspecified, so the list is sorted by partition number.
    std::sort(out.begin(), out.end(),
              [](const KernelPartition& a, const KernelPartition& b) { return a.number < b.number; });
    return true;
}

std::string UnlockedViewOf(const std::string& partitionName) {
    // A name with a slash is refused so the path stays inside /sys/class/block.
    if (partitionName.empty() || partitionName.find('/') != std::string::npos) {
        return {};
    }
    const std::string holders = "/sys/class/block/" + partitionName + "/holders";
    DIR* dir = ::opendir(holders.c_str());
    if (dir == nullptr) {
        return {};
    }
    std::string found;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (!StartsWith(name, "dm-")) {
            continue;
        }
        // dm-crypt (LUKS, BitLocker through cryptsetup) mappings carry a CRYPT- uuid.
        if (StartsWith(ReadSysText("/sys/class/block/" + name + "/dm/uuid"), "CRYPT-")) {
            found = "/dev/" + name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

} // namespace platform
