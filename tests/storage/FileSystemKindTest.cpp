/*
 * Checks that each FileSystemKind keeps its numeric code and printed name, that the FAT and ext
 * family tests agree with those codes, and which MBR partition type bytes map to which kind.
 */
#include "storage/FileSystemKind.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace {

TEST(FileSystemKind, CodesAndNamesAreFixed) {
    // The codes are stored with found partitions and volume records; the names are printed.
    const struct {
        FileSystemKind kind;
        int code;
        const char* name;
    } table[] = {
        {FileSystemKind::FAT12, 0, "FAT12"}, {FileSystemKind::FAT16, 1, "FAT16"},
        {FileSystemKind::FAT32, 2, "FAT32"}, {FileSystemKind::NTFS, 3, "NTFS"},
        {FileSystemKind::RAW, 6, "RAW"},     {FileSystemKind::Unknown, 7, "UNKNOWN"},
        {FileSystemKind::exFAT, 8, "exFAT"}, {FileSystemKind::BitLocker, 9, "BITLOCKER"},
        {FileSystemKind::EXT2, 10, "EXT2"},  {FileSystemKind::EXT3, 11, "EXT3"},
        {FileSystemKind::EXT4, 12, "EXT4"},
    };
    for (const auto& c : table) {
        EXPECT_EQ(static_cast<int>(c.kind), c.code) << c.name;
        EXPECT_STREQ(FileSystemKindName(c.kind), c.name);
        // Among the listed kinds the FAT check holds exactly for codes 0 to 2 and the ext check
        // for codes 10 to 12, so NTFS, RAW, Unknown, exFAT and BitLocker fall in neither.
        EXPECT_EQ(IsFatKind(c.kind), c.code <= 2) << c.name;
        EXPECT_EQ(IsExtKind(c.kind), c.code >= 10) << c.name;
    }
    // A value read from elsewhere that names no kind prints as unknown.
    for (int code : {4, 5, 13, 42, -1}) {
        // Codes 4 and 5 lie in the gap between NTFS and RAW, and 13, 42 and -1 lie outside the
        // range; all of them print with the same fallback name as Unknown.
        EXPECT_STREQ(FileSystemKindName(static_cast<FileSystemKind>(code)), "UNKNOWN") << code;
    }
}

TEST(FileSystemKind, PartitionTypeBytesMapToKinds) {
    using K = FileSystemKind;
    const std::pair<uint8_t, K> table[] = {
        {0x01, K::FAT12}, {0x11, K::FAT12},   {0x04, K::FAT16},   {0x06, K::FAT16},
        {0x0E, K::FAT16}, {0x14, K::FAT16},   {0x16, K::FAT16},   {0x1E, K::FAT16},
        {0x0B, K::FAT32}, {0x0C, K::FAT32},   {0x1B, K::FAT32},   {0x07, K::NTFS},
        {0x17, K::NTFS},  {0x83, K::Unknown}, {0x00, K::Unknown}, {0xEE, K::Unknown},
    };
    for (auto [type, kind] : table) {
        // Types outside the FAT and NTFS families, such as 0x83, the empty 0x00 and the protective
        // 0xEE, map to Unknown; the hex manipulator only formats the failure message.
        EXPECT_EQ(FileSystemKindOfPartitionType(type), kind) << "type 0x" << std::hex << int(type);
    }
}

} // namespace
