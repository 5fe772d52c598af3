#pragma once
// The options of one scan: made once by the caller (the window from the chosen recovery mode,
// rekvora-cli from its mode argument) and handed to every flow and scanner of that scan, which
// keep their own copy of what they read. A plain value: copyable and comparable, so a scan
// session can store it and a later session can restore it.

#include <cstdint>
#include <string>
#include <vector>

// The four recovery modes as the engine knows them. The window keeps its own mode indexes for
// its list rows and converts them in one place (CDRRecModeController).
enum class RecoveryMode : int {
    Deleted = 0,
    Full = 1,
    Partition = 2,
    DigitalMedia = 3,
};

// One entry of the carving file-type table: numeric type code, extension, description and
// the index of its group (0 "Multimedia", ...). The table itself lives with the carving engine.
struct FileTypeEntry {
    uint32_t code = 0;
    std::string extension;
    std::u16string description;
    int group = 0;

    bool operator==(const FileTypeEntry&) const = default;
};

// The default of MaxRawFileSize: the largest size a carving analyser gives a file, in bytes.
constexpr int64_t kDefaultMaxRawFileSize = 50'000'000;

struct ScanOptions {
    int32_t SearchBootSectors = 1;
    int32_t CheckDates = 1;
    int32_t CheckTimes = 1;
    int32_t UseFirstFAT = 1;
    int32_t UseSecondFAT = 1;
    int32_t UseNTFSBitmap = 1;
    int32_t GroupNumbering = 1;
    int32_t GroupOnly = 0;
    int32_t RecoverRawFiles = 1;
    int32_t RawFilesOnly = 0;
    int64_t MaxRawFileSize = kDefaultMaxRawFileSize;
    // The file types carving looks for and Digital Media Recovery keeps; empty until the mode
    // fills it (raw::FillSelectedFileTypes).
    std::vector<FileTypeEntry> SelectedFileTypes;
    RecoveryMode Mode = RecoveryMode::Full;

    bool operator==(const ScanOptions&) const = default;
};
