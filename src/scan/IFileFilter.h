#pragma once
// A yes/no test on one found file, used by the search and by the recovery flows.

#include "scan/IFileProperties.h"

class IFileFilter {
public:
    virtual ~IFileFilter() = default;
    virtual bool Matches(const IFileProperties& file) const = 0;

protected:
    IFileFilter() = default;
};
