#pragma once
// Common ground of the format analysers: the analyser's own signatures, the default match
// (whole signature at its offset, own type code, size left to ComputeSize) and small readers
// for the fixed header fields that a match looks at. Every match test reads inside the first
// 512 bytes of the sector, and a sector of fewer bytes never matches.

#include "raw/IRawFileAnalyser.h"
#include "raw/RawFileTypes.h"
#include "storage/ByteReader.h"
#include "storage/IStorageDev.h"

#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

class CRawAnalyserBase : public IRawFileAnalyser {
public:
    void RegisterSignatures(std::vector<CRawSignature>& out) override;
    bool Match(std::span<const uint8_t> sector, CRawFileInfo& info,
               CRAWSearchController* controller) override;

    size_t SignatureCount() const { return signatures_.size(); }

protected:
    explicit CRawAnalyserBase(int code) : IRawFileAnalyser(code) {}

    void AddSignature(std::initializer_list<uint8_t> bytes, uint32_t offset = 0);
    void AddSignature(std::string_view text, uint32_t offset = 0);

    // Index of the first own signature standing in the sector, or -1.
    int FindSignature(std::span<const uint8_t> sector) const;

    // Records a match: type code and (limited to the maximal size) the size; returns true.
    bool Accept(CRawFileInfo& info, int type, uint64_t size = 0) const;
    // Records a computed size (limited to the maximal size); false when it is 0.
    bool SetSize(CRawFileInfo& info, uint64_t size) const;

private:
    std::vector<CRawSignature> signatures_;
};

// Field readers over a sector of at least 512 bytes; a field outside the span reads as 0.
namespace raw {

inline uint16_t Le16At(std::span<const uint8_t> s, size_t o) { return bytes::Le16Or0(s, o); }
inline uint32_t Le32At(std::span<const uint8_t> s, size_t o) { return bytes::Le32Or0(s, o); }
inline uint64_t Le64At(std::span<const uint8_t> s, size_t o) { return bytes::Le64Or0(s, o); }
inline uint16_t Be16At(std::span<const uint8_t> s, size_t o) {
    return bytes::InRange(s.size(), o, 2) ? static_cast<uint16_t>((s[o] << 8) | s[o + 1]) : 0;
}
inline uint32_t Be32At(std::span<const uint8_t> s, size_t o) {
    return bytes::Be32(s, o).value_or(0);
}
// True when `text` stands at offset `o` (ASCII case ignored on request).
bool TextAt(std::span<const uint8_t> s, size_t o, std::string_view text, bool ignoreCase = false);
bool BytesAt(std::span<const uint8_t> s, size_t o, std::initializer_list<uint8_t> bytes);

} // namespace raw
