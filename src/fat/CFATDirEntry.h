#pragma once
// A view over one 32-byte FAT directory entry held in a caller-owned buffer: validity tests,
// short and long names, the fields that the rebuild uses.

#include "base/ScanOptions.h"
#include "fat/FATStructs.h"

#include <cstdint>
#include <span>
#include <string>

namespace fat {

// The optional plausibility tests of a directory entry: the scan options CheckDates and
// CheckTimes (both on by default).
struct DirEntryChecks {
    bool dates = true;
    bool times = true;

    static DirEntryChecks Of(const ScanOptions& options) {
        return {options.CheckDates != 0, options.CheckTimes != 0};
    }
    bool operator==(const DirEntryChecks&) const = default;
};

class CFATDirEntry {
public:
    CFATDirEntry() = default;
    explicit CFATDirEntry(std::span<const uint8_t> entry) { Attach(entry); }

    // Takes the first 32 bytes of `entry`; a shorter span gives an entry whose bytes read as 0.
    void Attach(std::span<const uint8_t> entry);

    // Lenient (strict = false) or strict plausibility test of the entry; the dates and times
    // are tested as `checks` asks.
    bool IsValid(bool strict, DirEntryChecks checks = {}) const;
    bool IsLongNamePiece() const { return Attributes() == kAttrLongName; }
    bool IsDeleted() const { return Byte(entry::kName) == kDeletedMark; }
    bool IsDirectory() const { return (Attributes() & kAttrDirectory) != 0; }
    bool IsVolumeLabel() const { return Attributes() == kAttrVolumeLabel; }
    bool IsDot() const;
    bool IsDotDot() const;
    bool IsEndMarker() const { return Byte(entry::kName) == 0; }

    uint8_t Byte(size_t offset) const;
    uint8_t Attributes() const { return Byte(entry::kAttributes); }
    uint32_t GetFirstCluster() const;
    uint32_t GetFileSize() const;
    uint16_t GetCreationTimeWord() const;
    // The creation time's fine resolution: 10 ms units (0..199, up to 1.99 s beyond the
    // 2-second DOS time) as stored; values from 200 up are not valid.
    uint8_t GetCreationFine() const { return Byte(entry::kCreationFine); }
    uint16_t GetCreationDate() const;
    uint16_t GetAccessDate() const;
    uint16_t GetModificationTimeWord() const;
    uint16_t GetModificationDate() const;

    // 8.3 name with trailing spaces cut; 0xE5 in byte 0 shows as '#'. The lower-case flags of
    // byte 12 turn the letters A-Z of the name or the extension to lower case. With `forLabel`
    // the extension is joined without a dot and the flags are not applied (an 11-character
    // volume label).
    std::u16string GetShortName(bool forLabel) const;
    // The 13 UTF-16 characters of a long-name piece, cut at the first NUL.
    std::u16string GetLongNamePiece() const;

private:
    std::span<const uint8_t> e_;
};

// Date and time plausibility used by the entry tests (0 always passes).
bool IsPlausibleDosDate(uint16_t date);
bool IsPlausibleDosTime(uint16_t time);

// A gathered long name may stand for the entry: non-empty and none of ? * | \ / : " < >.
bool IsUsableLongName(const std::u16string& name);

// Narrow short-name bytes (code page 1252) to UTF-16.
std::u16string AnsiToUtf16(std::span<const uint8_t> text);

} // namespace fat
