#pragma once
// The interface of every carving format analyser, and the signature record an analyser
// registers for the per-sector lookup.

#include "base/ScanOptions.h"
#include "raw/CRawFileInfo.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

class IStorageDev;
class CRAWSearchController;
class IRawFileAnalyser;

// One signature: up to 27 leading bytes of a format, the analyser that registered it, and the
// byte offset of the bytes inside the sector (0 for every format except TAR).
struct CRawSignature {
    static constexpr size_t kMaxBytes = 27;

    std::array<uint8_t, kMaxBytes> Bytes{};
    uint8_t Length = 0;
    IRawFileAnalyser* Analyser = nullptr; // not owned
    uint32_t Offset = 0;

    // The lookup key: the first two signature bytes as a little-endian 16-bit value.
    uint16_t Key() const { return static_cast<uint16_t>(Bytes[0] | (Bytes[1] << 8)); }
    std::span<const uint8_t> View() const { return {Bytes.data(), Length}; }
};

class IRawFileAnalyser {
public:
    virtual ~IRawFileAnalyser() = default;
    IRawFileAnalyser(const IRawFileAnalyser&) = delete;
    IRawFileAnalyser& operator=(const IRawFileAnalyser&) = delete;

    // Appends one record per signature of this analyser, in the analyser's own order.
    virtual void RegisterSignatures(std::vector<CRawSignature>& out) = 0;

    // Determines the size of a matched file by reading beyond its first sector through the
    // device. False (size left as it was) when the structure cannot be read or is invalid.
    virtual bool ComputeSize(CRawFileInfo& info, IStorageDev& device) {
        (void)info;
        (void)device;
        return true;
    }

    // Decides whether a file of this format starts in `sector` (the sector's bytes; at least
    // 512 are expected, fewer only make the test fail). On success sets the type code and,
    // when the header alone tells it, the size. A failed match leaves `info` untouched.
    virtual bool Match(std::span<const uint8_t> sector, CRawFileInfo& info,
                       CRAWSearchController* controller) = 0;

    // Whether a selected type code needs no analyser of its own once this one exists.
    virtual bool Covers(int typeCode) const { return typeCode == code_; }

    int Code() const { return code_; }

    // The largest size this analyser gives a carved file (the scan option MaxRawFileSize; a
    // negative option counts as 0). Set once when the scan creates its analysers.
    uint64_t MaxSize() const { return maxSize_; }
    void SetMaxSize(int64_t max) { maxSize_ = max > 0 ? static_cast<uint64_t>(max) : 0; }

protected:
    explicit IRawFileAnalyser(int code = -1) : code_(code) {}

    int code_;
    uint64_t maxSize_ = static_cast<uint64_t>(kDefaultMaxRawFileSize);
};
