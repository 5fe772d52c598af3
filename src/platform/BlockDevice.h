#pragma once
// Raw access to one disk source: a whole-disk block device or a disk-image file, opened
// read-only. The storage layer's physical disk (CDiskDev) reads and sizes the disk only
// through IRawBlockDevice, so tests can hand it a fake device that answers the geometry,
// length and READ CAPACITY queries as a real bridge or disk would.

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// Media types of the disk geometry (the values of the Windows MEDIA_TYPE enumeration that the
// drive lists use).
enum MediaType : uint32_t {
    kMediaUnknown = 0,
    kMediaFloppy144 = 2, // 3.5" 1.44 MB floppy
    kMediaRemovable = 11,
    kMediaFixed = 12,
};

// Bus types (STORAGE_BUS_TYPE values).
enum BusType : uint32_t {
    kBusUnknown = 0,
    kBusScsi = 1,
    kBusAtapi = 2,
    kBusAta = 3,
    kBus1394 = 4,
    kBusSsa = 5,
    kBusFibre = 6,
    kBusUsb = 7,
    kBusRaid = 8,
    kBusSas = 10,
    kBusSata = 11,
    kBusSd = 12,
    kBusFileBacked = 15,
    kBusNvme = 17,
};

// The 24-byte DISK_GEOMETRY of the drive lists.
struct RawGeometry {
    uint64_t cylinders = 0;
    uint32_t mediaType = kMediaUnknown;
    uint32_t tracksPerCylinder = 0;
    uint32_t sectorsPerTrack = 0;
    uint32_t bytesPerSector = 0;
};

// Descriptor texts as the device reports them (not yet cleaned) and the bus type.
struct RawDescriptor {
    uint32_t busType = kBusUnknown;
    std::string vendor;
    std::string product;
    std::string revision;
    std::string serial;
};

class IRawBlockDevice {
public:
    virtual ~IRawBlockDevice() = default;
    IRawBlockDevice(const IRawBlockDevice&) = delete;
    IRawBlockDevice& operator=(const IRawBlockDevice&) = delete;

    virtual bool IsOpen() const = 0;
    // Reads up to `length` bytes at byte `offset`; `*got` receives the bytes delivered (short
    // at the end of the medium). False on an I/O error.
    virtual bool ReadAt(void* buffer, uint64_t offset, uint64_t length, uint64_t* got) = 0;
    virtual bool GetGeometry(RawGeometry& geometry) = 0;
    // Length in bytes.
    virtual bool GetLength(uint64_t& bytes) = 0;
    // SCSI READ CAPACITY(10) addressed to target id `targetId` (path 0, LUN 0); `data`
    // receives the 8 reply bytes (big-endian last block address, block length).
    virtual bool ReadCapacity10(int targetId, uint8_t data[8]) = 0;
    virtual bool QueryDescriptor(RawDescriptor& descriptor) = 0;

protected:
    IRawBlockDevice() = default;
};

// Opens a disk source read-only (O_RDONLY | O_CLOEXEC). Never null; check IsOpen(). A
// regular file is an image: geometry 255 heads / 63 sectors, media fixed, bus file-backed,
// length from fstat, no READ CAPACITY.
std::unique_ptr<IRawBlockDevice> OpenRawBlockDevice(const std::string& path);

// Reads exactly `length` bytes at `offset` from `fd` with pread, retrying on EINTR and short
// reads; returns the bytes read (less at end of file), or -1 on an error.
int64_t PreadFull(int fd, void* buffer, uint64_t length, uint64_t offset);

// Length in bytes of an open block device (BLKGETSIZE64) or regular file (fstat).
bool FdLength(int fd, uint64_t& bytes);

// One partition of a block device as the kernel knows it: first sector (512-byte units),
// partition number and kernel name (e.g. "sda2", "nvme0n1p1").
struct KernelPartition {
    uint64_t start = 0;
    uint32_t number = 0;
    std::string name;
};

// The kernel's partition layout of the disk at `diskPath`, from
// /sys/class/block/<disk>/<part>/{start,partition}, sorted by partition number. False (errno
// set) when the source is not a block device or the layout cannot be read.
bool ReadKernelPartitions(const std::string& diskPath, std::vector<KernelPartition>& out);

// Kernel name of the whole disk or partition behind a block device number ("sda1"); empty
// when sysfs does not know it.
std::string NameFromDevNumber(dev_t rdev);

// Kernel name of a block device path ("/dev/sda" -> "sda"); empty when not a block device.
std::string BlockDeviceName(const std::string& path);

// The decrypted view of a partition opened by the system: a device-mapper crypt device that
// holds `partitionName` (found through /sys/class/block/<name>/holders). Returns its /dev
// path, or an empty string when the partition is not unlocked.
std::string UnlockedViewOf(const std::string& partitionName);

} // namespace platform
