#pragma once
// The carving analysers of one file-type group: the input is a device with a file's head at
// sector 0. The signature index recognises it (or not) exactly as the RAW scanner does, then
// the recognising analyser sizes the file by reading the device. Each group has its own target
// (raw_carve_<group>.cpp) so that the fuzzer's effort is shared fairly among the formats.

#include "FuzzSupport.h"
#include "base/ScanOptions.h"
#include "raw/CRawAnalyserRegistry.h"
#include "raw/CRawSignatureIndex.h"
#include "raw/RawFileTypes.h"

namespace fuzz {

class GroupAnalysers {
public:
    explicit GroupAnalysers(raw::RawFileGroup group) {
        std::vector<int> codes;
        for (const raw::RawFileType& t : raw::FileTypeTable()) {
            if (t.group == group) {
                codes.push_back(t.code);
            }
        }
        CreateAnalysers(codes, list_);
        index_.Build(list_);
    }
    const CRawSignatureIndex& Index() const { return index_; }

private:
    RawAnalyserList list_;
    CRawSignatureIndex index_;
};

inline int CarveOne(const GroupAnalysers& analysers, const uint8_t* data, size_t size) {
    InitEngineOnce();
    CMemoryDev device(SectorBytes(data, size));
    std::vector<uint8_t> sector(kSectorSize);
    device.ReadSectors(sector.data(), 0, 1);
    CRawFileInfo info;
    IRawFileAnalyser* analyser = analysers.Index().Lookup(sector, info, nullptr);
    if (analyser == nullptr) {
        return 0;
    }
    info.StartSector = 0;
    if (info.Size == 0) {
        analyser->ComputeSize(info, device);
    }
    // A size is never larger than the scan's maximal carved-file size.
    if (info.Size > static_cast<uint64_t>(kDefaultMaxRawFileSize)) {
        __builtin_trap();
    }
    return 0;
}

} // namespace fuzz

#define REKVORA_RAW_CARVE_TARGET(group)                                                  \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {           \
        static const fuzz::GroupAnalysers analysers(group);                              \
        return fuzz::CarveOne(analysers, data, size);                                    \
    }
