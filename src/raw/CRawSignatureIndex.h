#pragma once
// The per-sector signature lookup of carving. Signatures at offset 0 are kept in a vector
// sorted by their 16-bit key (first two bytes, little-endian; a stable sort keeps the
// registration order among equal keys); signatures at other offsets (TAR's "ustar" at 257)
// in a second vector that is tried only when no keyed signature claims the sector. A bitmap
// of the keys present lets most sectors go after one bit test.

#include "raw/CRawAnalyserRegistry.h"
#include "raw/IRawFileAnalyser.h"

#include <array>
#include <span>
#include <vector>

class CRawSignatureIndex {
public:
    // Empties the index and asks every analyser, in list order, to register its signatures.
    void Build(const RawAnalyserList& analysers);
    void Clear();

    // Offers the sector to the analysers whose signature key equals its first two bytes, in
    // order, then to the offset signatures; the first Match that succeeds wins. Returns the
    // winning analyser (with info's type, size, analyser and analyser code set) or nullptr.
    // A sector whose first 32-bit word is 0 is skipped before any lookup, as is a sector of
    // fewer than 512 bytes.
    IRawFileAnalyser* Lookup(std::span<const uint8_t> sector, CRawFileInfo& info,
                             CRAWSearchController* controller) const;

    // Asks the processor to fetch the bytes that Lookup reads of a sector first (its first
    // bytes and the first bytes of every offset signature), ahead of the lookup.
    void Prefetch(const uint8_t* sector) const {
        __builtin_prefetch(sector);
        for (const CRawSignature& sig : offset_) {
            __builtin_prefetch(sector + sig.Offset);
        }
    }

    const std::vector<CRawSignature>& Keyed() const { return keyed_; }
    const std::vector<CRawSignature>& OffsetSignatures() const { return offset_; }

private:
    std::vector<CRawSignature> keyed_;
    std::vector<CRawSignature> offset_;
    std::array<uint64_t, 1024> keyPresent_{}; // one bit per 16-bit key
};
