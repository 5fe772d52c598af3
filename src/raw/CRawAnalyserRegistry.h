#pragma once
// Creates the analysers for a selection of file types.

#include "raw/IRawFileAnalyser.h"

#include <memory>
#include <vector>

using RawAnalyserList = std::vector<std::unique_ptr<IRawFileAnalyser>>;

// For each selected type code in order, unless an analyser already in `list` covers it,
// creates the analyser(s) for that code and appends them (the list owns them). Codes without
// an analyser create nothing. The new analysers size files up to `maxSize` bytes (the scan
// option MaxRawFileSize).
void CreateAnalysers(const std::vector<int>& selectedCodes, RawAnalyserList& list,
                     int64_t maxSize = kDefaultMaxRawFileSize);

// The analysers created for one code on an empty list (for tests and tools).
RawAnalyserList CreateAnalysersForCode(int code);
