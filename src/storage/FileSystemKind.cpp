/*
 * Maps file-system kinds to display names, and partition-table type bytes to kinds; both functions
 * are plain switches with no state.
 */
#include "storage/FileSystemKind.h"

const char* FileSystemKindName(FileSystemKind kind) {
    switch (kind) {
    case FileSystemKind::FAT12:
        return "FAT12";
    case FileSystemKind::FAT16:
        return "FAT16";
    case FileSystemKind::FAT32:
        return "FAT32";
    case FileSystemKind::NTFS:
        return "NTFS";
    case FileSystemKind::RAW:
        return "RAW";
    case FileSystemKind::exFAT:
        return "exFAT";
    case FileSystemKind::BitLocker:
        return "BITLOCKER";
    case FileSystemKind::EXT2:
        return "EXT2";
    case FileSystemKind::EXT3:
        return "EXT3";
    case FileSystemKind::EXT4:
        return "EXT4";
    // Unknown breaks out of the switch, so it shares the final return with any out-of-range value
    // cast into the enum.
    case FileSystemKind::Unknown:
        break;
    }
    return "UNKNOWN";
}

FileSystemKind FileSystemKindOfPartitionType(uint8_t typeByte) {
    switch (typeByte) {
    case 0x01:
    case 0x11:
        return FileSystemKind::FAT12;
    case 0x04:
    case 0x06:
    case 0x0E:
    case 0x14:
    case 0x16:
    case 0x1E:
        return FileSystemKind::FAT16;
    case 0x0B:
    case 0x0C:
    case 0x1B:
        return FileSystemKind::FAT32;
    case 0x07:
    case 0x17:
        return FileSystemKind::NTFS;
    // Any byte not listed above gives Unknown rather than a guessed kind.
    default:
        return FileSystemKind::Unknown;
    }
}
