/*
 * Implements the shared analyser behaviour and the header helpers. AddSignature stores up to
 * kMaxBytes bytes with an offset and its owner, RegisterSignatures hands them to the index, and
 * Match succeeds when FindSignature finds any of them in a sector of at least kSectorSize bytes.
 * On success Match records the analyser's own code through Accept. Accept and SetSize clamp every
 * size to MaxSize().
 */
#include "raw/CRawAnalyserBase.h"

#include "raw/CRawReader.h"

#include <algorithm>
#include <cstring>

void CRawAnalyserBase::AddSignature(std::initializer_list<uint8_t> bytes, uint32_t offset) {
    CRawSignature sig;
    // Input longer than kMaxBytes is silently cut, so only its leading bytes are stored and
    // compared.
    sig.Length = static_cast<uint8_t>(std::min(bytes.size(), CRawSignature::kMaxBytes));
    std::copy_n(bytes.begin(), sig.Length, sig.Bytes.begin());
    sig.Analyser = this;
    sig.Offset = offset;
    signatures_.push_back(sig);
}

void CRawAnalyserBase::AddSignature(std::string_view text, uint32_t offset) {
    CRawSignature sig;
    sig.Length = static_cast<uint8_t>(std::min(text.size(), CRawSignature::kMaxBytes));
    std::memcpy(sig.Bytes.data(), text.data(), sig.Length);
    sig.Analyser = this;
    sig.Offset = offset;
    signatures_.push_back(sig);
}

// Appends rather than replaces: the index gathers all analysers into one vector, so the order here
// is the registration order.
void CRawAnalyserBase::RegisterSignatures(std::vector<CRawSignature>& out) {
    out.insert(out.end(), signatures_.begin(), signatures_.end());
}

int CRawAnalyserBase::FindSignature(std::span<const uint8_t> sector) const {
    if (sector.size() < kSectorSize) {
        return -1;
    }
    for (size_t i = 0; i < signatures_.size(); ++i) {
        // Signatures are short: a plain byte loop beats a library compare call here, which
        // runs for every sector whose key has analysers.
        const CRawSignature& sig = signatures_[i];
        // A signature whose offset plus length passes the sector end is skipped instead of being
        // read out of bounds.
        if (!bytes::InRange(sector.size(), sig.Offset, sig.Length)) {
            continue;
        }
        const uint8_t* p = sector.data() + sig.Offset;
        size_t k = 0;
        while (k < sig.Length && p[k] == sig.Bytes[k]) {
            ++k;
        }
        // Only a full-length match counts, and the first matching signature in registration order
        // wins.
        if (k == sig.Length) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool CRawAnalyserBase::Match(std::span<const uint8_t> sector, CRawFileInfo& info,
                             CRAWSearchController* /*controller*/) {
    // Accept's default size of 0 leaves the record unsized; any signature hit is enough to claim
    // the sector.
    return FindSignature(sector) >= 0 && Accept(info, code_);
}

bool CRawAnalyserBase::Accept(CRawFileInfo& info, int type, uint64_t size) const {
    info.TypeCode = type;
    info.Size = std::min(size, MaxSize());
    return true;
}

bool CRawAnalyserBase::SetSize(CRawFileInfo& info, uint64_t size) const {
    // Clamping comes first: 900 against a MaxSize() of 500 stores 500. Only a computed 0 fails,
    // and info.Size is then left untouched.
    size = std::min(size, MaxSize());
    if (size == 0) {
        return false;
    }
    info.Size = size;
    return true;
}

namespace raw {

bool TextAt(std::span<const uint8_t> s, size_t o, std::string_view text, bool ignoreCase) {
    if (!bytes::InRange(s.size(), o, text.size())) {
        return false;
    }
    const std::span<const uint8_t> want(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (ignoreCase) {
        return EqualIgnoreCase(s.subspan(o, text.size()), want);
    }
    return std::memcmp(s.data() + o, text.data(), text.size()) == 0;
}

bool BytesAt(std::span<const uint8_t> s, size_t o, std::initializer_list<uint8_t> bytes) {
    // The range check short-circuits, so std::equal never reads past the span.
    return bytes::InRange(s.size(), o, bytes.size()) &&
           std::equal(bytes.begin(), bytes.end(), s.begin() + static_cast<ptrdiff_t>(o));
}

} // namespace raw
