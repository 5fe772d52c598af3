#pragma once
// Extent list of the stretch of a carved file; units are sectors.

#include "scan/IDataRunList.h"

class CRAWDataRunList : public IDataRunList {
public:
    CRAWDataRunList() = default;
};
