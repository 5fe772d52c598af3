#pragma once
// String ids the engine asks its callbacks for, with their English texts. The user interface
// answers them from its translated string table; engine callers without one use these.

#include <string>

enum EngineStringId : int {
    kStrRoot = 209,
    kStrGetNtfsFileProperties = 1610,
    kStrBuildingNtfsTree = 1702,
    kStrReadingNtfsMeta = 1703,
    kStrLostFiles = 1705,
};

// The English text of an id, or an empty text for an id the engine does not know.
std::u16string DefaultEngineString(int id);
