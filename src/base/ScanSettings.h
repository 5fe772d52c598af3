#pragma once
// The process-wide scan options. Created with fixed defaults on first access and never
// persisted; only SelectedFileTypes changes afterwards (the wizard's SetMode rewrites it while
// no scan runs). Scans read the values current when they start.

#include <cstdint>
#include <string>
#include <vector>

// One entry of the carving file-type table: numeric type code, extension, description and
// the index of its group (0 "Multimedia", ...). The table itself lives with the carving engine.
struct FileTypeEntry {
    uint32_t code = 0;
    std::string extension;
    std::u16string description;
    int group = 0;
};

struct ScanSettings {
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
    int64_t MaxRawFileSize = 50'000'000;
    std::vector<FileTypeEntry> SelectedFileTypes;
};

// The one record, created on the first call (thread-safe) and alive until exit.
ScanSettings& GetScanSettings();
