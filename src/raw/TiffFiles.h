#pragma once
// The raw-camera-image analyser for little-endian TIFF-based formats: CR2 (69), DNG (70),
// ARW (71) and SR2 (72); one instance per selected code. The maker text can retype a file
// while it is sized; the size is the furthest end of any data that the directories point to.

#include "raw/CRawAnalyserBase.h"

class TiffFiles : public CRawAnalyserBase {
public:
    explicit TiffFiles(int code);

    bool Match(std::span<const uint8_t> sector, CRawFileInfo& info,
               CRAWSearchController* controller) override;
    bool ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
};
