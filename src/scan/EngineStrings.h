#pragma once
// String ids the engine asks its callbacks for, with their English texts. The user interface
// answers them from its translated string table; engine callers without one use these.

#include <string>
#include <vector>

enum EngineStringId : int {
    kStrRoot = 209,
    kStrDisposeRawFiles = 1501,
    kStrRawFiles = 1502,
    kStrReadingPartitionInfo = 1601,
    kStrBuildingFATTree = 1602,
    kStrBuildingFilesToDirectory = 1604,
    kStrReadingFATParameters = 1607,
    kStrLostDir = 1608,
    kStrGetNtfsFileProperties = 1610,
    kStrBuildingNtfsTree = 1702,
    kStrReadingNtfsMeta = 1703,
    kStrLostFiles = 1705,
};

// The English text of an id, or an empty text for an id the engine does not know.
std::u16string DefaultEngineString(int id);

// Every id above, in ascending order (for the check that each translation carries them).
const std::vector<int>& EngineStringIds();
