#pragma once
// Extent list of a FAT cluster chain; units are clusters of the data area.

#include "scan/IDataRunList.h"

class CFATDataRunList : public IDataRunList {
public:
    CFATDataRunList() = default;
};
