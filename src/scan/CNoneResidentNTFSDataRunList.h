#pragma once
// Extent list of decoded NTFS data runs in VCN order, sparse runs kept; units are clusters.

#include "scan/IDataRunList.h"

class CNoneResidentNTFSDataRunList : public IDataRunList {
public:
    CNoneResidentNTFSDataRunList() = default;
};
