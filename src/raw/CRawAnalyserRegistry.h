#pragma once
// Creates the analysers for a selection of file types.

#include "raw/IRawFileAnalyser.h"

#include <memory>
#include <vector>

using RawAnalyserList = std::vector<std::unique_ptr<IRawFileAnalyser>>;

// For each selected type code in order, unless an analyser already in `list` covers it,
// creates the analyser(s) for that code and appends them (the list owns them). Codes without
// an analyser create nothing.
void CreateAnalysers(const std::vector<int>& selectedCodes, RawAnalyserList& list);

// The analysers created for one code on an empty list (for tests and tools).
RawAnalyserList CreateAnalysersForCode(int code);
