// The destination volume's file-system name from its boot sector, and the drive kinds of mounts.

#include "platform/DestinationVolume.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace {

using Sector = std::array<uint8_t, 512>;

// Put16: stores v little-endian, low byte first. For example, 512 becomes 00 02.
void Put16(Sector& s, size_t at, uint32_t v) {
    s[at] = uint8_t(v);
    s[at + 1] = uint8_t(v >> 8);
}

// Put32: stores the low 16 bits at `at` and the high 16 bits two bytes later, giving little-endian
// order overall.
void Put32(Sector& s, size_t at, uint32_t v) {
    Put16(s, at, v & 0xFFFF);
    Put16(s, at + 2, v >> 16);
}

// A FAT boot sector with the given geometry (fat16Size 0 means a FAT32 layout).
Sector FatSector(uint32_t sectorsPerCluster, uint32_t reserved, uint32_t rootEntries, uint32_t total,
                 uint32_t fat16Size, uint32_t fat32Size) {
    // Fills the standard boot-sector fields: bytes per sector at 11, sectors per cluster at 13,
    // reserved sectors at 14, two FATs at 16, root entries at 17, the FAT16 size at 22 and the
    // FAT32 size at 36.
    Sector s {};
    s[0] = 0xEB;
    Put16(s, 11, 512);
    s[13] = uint8_t(sectorsPerCluster);
    Put16(s, 14, reserved);
    s[16] = 2;
    Put16(s, 17, rootEntries);
    // Totals of 65536 or more do not fit the 16-bit field at 19. They go to the 32-bit field at
    // 32, and the 16-bit field stays zero.
    if (total < 65536) {
        Put16(s, 19, total);
    } else {
        Put32(s, 32, total);
    }
    Put16(s, 22, fat16Size);
    Put32(s, 36, fat32Size);
    // 0xAA55 written little-endian puts 55 at byte 510 and AA at 511.
    Put16(s, 510, 0xAA55);
    return s;
}

TEST(DestinationVolume, FileSystemNameOfBootSectorTable) {
    Sector ntfs {};
    std::memcpy(&ntfs[3], "NTFS    ", 8);
    Sector exfat {};
    std::memcpy(&exfat[3], "EXFAT   ", 8);
    // A valid FAT16 layout whose signature is cleared, so only the signature check can reject it.
    Sector noSignature = FatSector(4, 1, 512, 40000, 40, 0);
    Put16(noSignature, 510, 0);
    struct Case {
        const char* what;
        Sector sector;
        std::string name;
    };
    // FAT12 and FAT16 are both named "FAT", and a zero FAT16 size with a FAT32 size gives "FAT32".
    // In "metadata beyond the end", the reserved sector and two FATs of 200 sectors already exceed
    // the 100-sector total.
    const Case cases[] = {
        {"NTFS", ntfs, "NTFS"},
        {"exFAT", exfat, "exFAT"},
        {"FAT12 floppy", FatSector(1, 1, 224, 2880, 9, 0), "FAT"},
        {"FAT16", FatSector(8, 1, 512, 400000, 200, 0), "FAT"},
        {"FAT32", FatSector(8, 32, 0, 4194304, 0, 4096), "FAT32"},
        {"no 55AA", noSignature, ""},
        {"zero sectors per cluster", FatSector(0, 1, 512, 40000, 40, 0), ""},
        {"no FAT size", FatSector(4, 1, 512, 40000, 0, 0), ""},
        {"metadata beyond the end", FatSector(4, 1, 512, 100, 200, 0), ""},
        {"zeros", Sector {}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::FileSystemNameOfBootSector(c.sector), c.name) << c.what;
    }
    // Only the first 100 bytes are passed, which is too short to reach the signature, so the name
    // is empty.
    EXPECT_EQ(platform::FileSystemNameOfBootSector(std::span<const uint8_t>(ntfs.data(), 100)), "") << "short";
}

TEST(DestinationVolume, DriveKindOfMountTable) {
    using platform::DriveKind;
    struct Case {
        const char* type;
        const char* source;
        DriveKind kind;
    };
    // tmpfs and ramfs map to RamDisk, optical file systems to CdRom, and network and sshfs mounts
    // to Remote. Overlay falls through to Fixed.
    const Case cases[] = {{"tmpfs", "tmpfs", DriveKind::RamDisk},   {"ramfs", "none", DriveKind::RamDisk},
                          {"iso9660", "/dev/sr0", DriveKind::CdRom}, {"udf", "/dev/sr0", DriveKind::CdRom},
                          {"nfs4", "srv:/x", DriveKind::Remote},     {"cifs", "//srv/share", DriveKind::Remote},
                          {"fuse.sshfs", "u@h:", DriveKind::Remote}, {"overlay", "overlay", DriveKind::Fixed}};
    for (const Case& c : cases) {
        EXPECT_EQ(platform::DriveKindOfMount(c.type, c.source), c.kind) << c.type;
    }
}

// A path that does not exist is resolved through its nearest existing folder, here "/", so it
// reports the root's mount point and size.
TEST(DestinationVolume, QueryOfAMissingPathUsesItsNearestFolder) {
    const platform::DestinationVolume root = platform::QueryDestinationVolume("/");
    ASSERT_TRUE(root.found);
    const platform::DestinationVolume missing = platform::QueryDestinationVolume("/no/such/folder/anywhere");
    EXPECT_TRUE(missing.found);
    EXPECT_EQ(missing.mountPoint, root.mountPoint);
    EXPECT_EQ(missing.totalBytes, root.totalBytes);
    EXPECT_TRUE(platform::QueryDestinationVolume("/proc").mountType == "proc");
}

} // namespace
