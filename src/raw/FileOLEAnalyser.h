#pragma once
// The compound-document analyser: one analyser for every format stored in the structured-
// storage container (Word, Excel, PowerPoint, Visio, Publisher, Project, Access projects,
// 3ds Max, Corel/WordPerfect Office). The size comes from the container's allocation table;
// the names of the first directory entries decide the application.

#include "raw/CRawAnalyserBase.h"

class FileOLEAnalyser : public CRawAnalyserBase {
public:
    FileOLEAnalyser();

    bool Covers(int typeCode) const override;
    bool ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
};
