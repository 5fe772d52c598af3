#pragma once
// Helpers of the carving tests: a device with a file placed at a sector, followed by zeros or
// random bytes; the analysers of every table type with their signature index; one carving
// step (lookup, then sizing when the match left the size open) at a sector.

#include "base/ScanOptions.h"
#include "raw/CRawAnalyserRegistry.h"
#include "raw/CRawSignatureIndex.h"
#include "raw/RawFileTypes.h"
#include "storage/ByteReader.h"
#include "storage/CMemoryDev.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <algorithm>
#include <initializer_list>
#include <vector>

namespace rawtest {

enum class Fill { Zeros, Random };

inline std::vector<uint8_t> Filler(size_t n, Fill fill, uint32_t seed = 7) {
    std::vector<uint8_t> out(n, 0);
    if (fill == Fill::Random) {
        std::mt19937 rng(seed);
        for (auto& b : out) {
            b = static_cast<uint8_t>(rng());
        }
    }
    return out;
}

// Device bytes: `leadSectors` sectors of filler, the file, filler up to a sector boundary and
// `tailBytes` more filler.
inline std::vector<uint8_t> Embed(const std::vector<uint8_t>& file, uint64_t leadSectors,
                                  size_t tailBytes, Fill fill) {
    std::vector<uint8_t> bytes = Filler(leadSectors * 512, fill, 11);
    bytes.insert(bytes.end(), file.begin(), file.end());
    const size_t pad = (512 - bytes.size() % 512) % 512 + tailBytes;
    const auto tail = Filler(pad, fill, 13);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

inline std::optional<std::vector<uint8_t>> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::string SamplesDir() { return std::string(REKVORA_SHARED_DIR) + "/testdata/carving"; }

// Every analyser of the table, created the way a scan of all six groups creates them, sizing
// files up to `maxSize` bytes (the scan option MaxRawFileSize).
struct AllAnalysers {
    RawAnalyserList list;
    CRawSignatureIndex index;

    explicit AllAnalysers(int64_t maxSize = kDefaultMaxRawFileSize) {
        ScanOptions s;
        raw::FillSelectedFileTypes(s, RecoveryMode::Full);
        CreateAnalysers(raw::SelectedTypeCodes(s), list, maxSize);
        index.Build(list);
    }
    explicit AllAnalysers(const std::vector<int>& codes, int64_t maxSize = kDefaultMaxRawFileSize) {
        CreateAnalysers(codes, list, maxSize);
        index.Build(list);
    }
};

// One carving step at `sector`: the lookup, then sizing when the match left the size at 0.
// Empty when no analyser claims the sector.
inline std::optional<CRawFileInfo> CarveAt(const CRawSignatureIndex& index, CMemoryDev& dev,
                                           uint64_t sector) {
    std::vector<uint8_t> buf(512);
    if (!dev.ReadSectors(buf.data(), sector, 1)) {
        return std::nullopt;
    }
    CRawFileInfo info;
    IRawFileAnalyser* a = index.Lookup(buf, info, nullptr);
    if (a == nullptr) {
        return std::nullopt;
    }
    info.StartSector = sector;
    if (info.Size == 0) {
        a->ComputeSize(info, dev);
    }
    return info;
}

// A byte image built field by field (grows as needed).
class Builder {
public:
    explicit Builder(size_t size = 512) : v_(size, 0) {}
    Builder& Text(size_t o, std::string_view t) {
        Grow(o + t.size());
        std::copy(t.begin(), t.end(), v_.begin() + static_cast<ptrdiff_t>(o));
        return *this;
    }
    Builder& Raw(size_t o, std::initializer_list<uint8_t> b) {
        Grow(o + b.size());
        std::copy(b.begin(), b.end(), v_.begin() + static_cast<ptrdiff_t>(o));
        return *this;
    }
    Builder& U8(size_t o, uint8_t x) { return Put(o, x, 1, false); }
    Builder& Le16(size_t o, uint64_t x) { return Put(o, x, 2, false); }
    Builder& Le32(size_t o, uint64_t x) { return Put(o, x, 4, false); }
    Builder& Le64(size_t o, uint64_t x) { return Put(o, x, 8, false); }
    Builder& Be16(size_t o, uint64_t x) { return Put(o, x, 2, true); }
    Builder& Be32(size_t o, uint64_t x) { return Put(o, x, 4, true); }
    Builder& Fill(size_t o, size_t n, uint8_t b) {
        Grow(o + n);
        std::fill_n(v_.begin() + static_cast<ptrdiff_t>(o), n, b);
        return *this;
    }
    Builder& Resize(size_t n) {
        v_.resize(n, 0);
        return *this;
    }
    const std::vector<uint8_t>& Bytes() const { return v_; }
    size_t Size() const { return v_.size(); }

private:
    void Grow(size_t n) {
        if (v_.size() < n) {
            v_.resize(n, 0);
        }
    }
    Builder& Put(size_t o, uint64_t x, size_t n, bool big) {
        Grow(o + n);
        for (size_t i = 0; i < n; ++i) {
            v_[o + (big ? n - 1 - i : i)] = static_cast<uint8_t>(x >> (8 * i));
        }
        return *this;
    }
    std::vector<uint8_t> v_;
};

} // namespace rawtest
