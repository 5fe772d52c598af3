#pragma once
// Names of partition types, for the person choosing a volume: the GPT partition type GUIDs and
// the MBR type bytes that partitioning tools write. A type decides nothing about what a
// partition holds (volume identification reads that); it only names the partition, and a few
// housekeeping types keep a partition out of the volume lists.

#include <cstdint>
#include <span>
#include <string>

// The type GUID of a GPT entry as upper-case text ("C12A7328-F81F-11D2-BA4B-00A0C93EC93B").
std::string GptTypeGuidText(std::span<const uint8_t, 16> guid);

// True when the GUID text is one of the named GPT types.
bool IsKnownGptType(const std::string& guidText);

// "Linux filesystem", "EFI System", ...; an unknown type is named by its GUID text.
std::string GptTypeName(const std::string& guidText);

// Microsoft reserved, LDM metadata and LDM data partitions: housekeeping of Windows and of
// dynamic disks, never a volume of their own.
bool IsHousekeepingGptType(const std::string& guidText);

// "Linux", "Linux swap", "HPFS/NTFS/exFAT", ...; an unknown byte is named "0x%02X".
std::string MbrTypeName(uint8_t type);
