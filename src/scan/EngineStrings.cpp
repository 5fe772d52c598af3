/*
 * Maps each engine string id to its built-in English text and lists every id, so that a callback
 * without a translated table can still answer GetString and a translation can be checked for
 * completeness.
 */
#include "scan/EngineStrings.h"

// Any id outside the switch yields an empty string; no listed id has an empty text, so callers can
// tell the two apart.
std::u16string DefaultEngineString(int id) {
    switch (id) {
    case kStrRoot: return u"Root";
    case kStrDisposeRawFiles: return u"Dispose RAW files...";
    case kStrRawFiles: return u"Raw Files";
    case kStrReadingPartitionInfo: return u"Reading partition information...";
    case kStrBuildingFATTree: return u"Building FAT directory tree...";
    case kStrBuildingFilesToDirectory: return u"Building files to directory...";
    case kStrReadingFATParameters: return u"Reading FAT partition parameters...";
    case kStrLostDir: return u"LOST DIR";
    case kStrGetNtfsFileProperties: return u"Get NTFS file properties...";
    case kStrBuildingNtfsTree: return u"Building NTFS directory tree...";
    case kStrReadingNtfsMeta: return u"Reading NTFS meta information...";
    case kStrLostFiles: return u"LostFiles";
    default: return {};
    }
}

// Built once on first call as a function-local static and returned by reference; the order follows
// the enum values, which ascend from 209 to 1705.
const std::vector<int>& EngineStringIds() {
    static const std::vector<int> ids = {
        kStrRoot,          kStrDisposeRawFiles,       kStrRawFiles,         kStrReadingPartitionInfo,
        kStrBuildingFATTree, kStrBuildingFilesToDirectory, kStrReadingFATParameters, kStrLostDir,
        kStrGetNtfsFileProperties, kStrBuildingNtfsTree, kStrReadingNtfsMeta,  kStrLostFiles,
    };
    return ids;
}
