#include "scan/EngineStrings.h"

std::u16string DefaultEngineString(int id) {
    switch (id) {
    case kStrRoot: return u"Root";
    case kStrGetNtfsFileProperties: return u"Get NTFS file properties...";
    case kStrBuildingNtfsTree: return u"Building NTFS directory tree...";
    case kStrReadingNtfsMeta: return u"Reading NTFS meta information...";
    case kStrLostFiles: return u"LostFiles";
    default: return {};
    }
}
