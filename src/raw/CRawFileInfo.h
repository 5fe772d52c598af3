#pragma once
// One carved file: where it starts, how long it is and what it is.

#include <cstdint>

class IRawFileAnalyser;

struct CRawFileInfo {
    uint64_t StartSector = 0;          // absolute sector of the file's first byte
    uint64_t Size = 0;                 // bytes; 0 while unknown or when sizing failed
    int32_t TypeCode = 0;              // file type, set by the analyser that matched
    uint16_t AnalyserCode = 0xFFFF;    // own type code of that analyser
    bool Truncated = false;            // sized by a cut (maximal size, search limit, device end),
                                       // not by the file's own end
    IRawFileAnalyser* Analyser = nullptr; // not owned
};
