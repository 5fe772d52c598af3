/*
 * Builds and queries the per-sector signature index. Build gathers every analyser's signatures,
 * drops those shorter than two bytes and splits the rest by offset. It sorts the offset-0 ones by
 * key and sets a presence bit per key. Records point at their analysers, so the list passed to
 * Build must outlive the index's use.
 */
#include "raw/CRawSignatureIndex.h"

#include "storage/IStorageDev.h"

#include <algorithm>

void CRawSignatureIndex::Clear() {
    keyed_.clear();
    offset_.clear();
    keyPresent_.fill(0);
}

void CRawSignatureIndex::Build(const RawAnalyserList& analysers) {
    Clear();
    std::vector<CRawSignature> all;
    for (const auto& analyser : analysers) {
        analyser->RegisterSignatures(all);
    }
    for (const CRawSignature& sig : all) {
        // A key needs two bytes, so such a signature never leads this index to its analyser.
        if (sig.Length < 2) {
            continue; // no key: cannot be looked up
        }
        (sig.Offset == 0 ? keyed_ : offset_).push_back(sig);
    }
    std::stable_sort(keyed_.begin(), keyed_.end(),
                     [](const CRawSignature& a, const CRawSignature& b) { return a.Key() < b.Key(); });
    // One bit per 16-bit key in 1024 words of 64 bits: key 0x4B50 sets bit 16 of word 301.
    for (const CRawSignature& sig : keyed_) {
        keyPresent_[sig.Key() >> 6] |= uint64_t{1} << (sig.Key() & 63);
    }
}

IRawFileAnalyser* CRawSignatureIndex::Lookup(std::span<const uint8_t> sector, CRawFileInfo& info,
                                             CRAWSearchController* controller) const {
    if (sector.size() < kSectorSize) {
        return nullptr;
    }
    // This also bypasses the offset signatures, so a sector whose first four bytes are zero is
    // never matched at all.
    if ((sector[0] | sector[1] | sector[2] | sector[3]) == 0) {
        return nullptr;
    }
    // Only the winner's pointer and code are written into info.
    auto win = [&](IRawFileAnalyser* a) {
        info.Analyser = a;
        info.AnalyserCode = static_cast<uint16_t>(a->Code());
        return a;
    };
    const uint16_t key = static_cast<uint16_t>(sector[0] | (sector[1] << 8));
    // One bit test rejects a key that no signature has before any binary search.
    if ((keyPresent_[key >> 6] >> (key & 63)) & 1) {
        auto it = std::lower_bound(keyed_.begin(), keyed_.end(), key,
                                   [](const CRawSignature& s, uint16_t k) { return s.Key() < k; });
        // After the sort, equal keys sit together and keep registration order, which decides whose
        // Match runs first.
        for (; it != keyed_.end() && it->Key() == key; ++it) {
            if (it->Analyser->Match(sector, info, controller)) {
                return win(it->Analyser);
            }
        }
    }
    for (const CRawSignature& sig : offset_) {
        // As for the keyed records, only a sector that holds the first two signature bytes at
        // the signature's offset is offered (TAR: "us" at 257), sparing a call per sector.
        if (sig.Offset + 2 <= sector.size() &&
            (sector[sig.Offset] != sig.Bytes[0] || sector[sig.Offset + 1] != sig.Bytes[1])) {
            // Reached only when both bytes lie inside the sector and differ. An offset within two
            // bytes of the end skips this prefilter and goes straight to Match.
            continue;
        }
        if (sig.Analyser->Match(sector, info, controller)) {
            return win(sig.Analyser);
        }
    }
    // Nothing claimed the sector, and info's Analyser and AnalyserCode keep whatever the caller
    // passed in.
    return nullptr;
}
