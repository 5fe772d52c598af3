#include "raw/CRawReader.h"

#include "storage/ByteReader.h"
#include "storage/IReadAheadCache.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The buffer shared by the readers of one thread, and who filled it last.
struct SharedWindow {
    std::vector<uint8_t> bytes;
    uint64_t serial = 0;
};

SharedWindow& Shared() {
    thread_local SharedWindow window;
    if (window.bytes.empty()) {
        window.bytes.resize(CRawReader::kBufferBytes);
    }
    return window;
}

} // namespace

CRawReader::CRawReader(IStorageDev& device, uint64_t startSector)
    : device_(device), start_(startSector), total_(device.GetSectorCount()) {}

uint8_t* CRawReader::Buffer() { return Shared().bytes.data(); }

bool CRawReader::Covers(uint64_t offset, uint64_t needed) const {
    if (winBytes_ == 0 || offset < winOffset_ || (view_ == nullptr && loadSerial_ != Shared().serial)) {
        return false;
    }
    const uint64_t rel = offset - winOffset_;
    return rel <= winBytes_ && needed <= winBytes_ - rel;
}

bool CRawReader::Load(uint64_t fileSector, uint64_t needBytes) {
    winBytes_ = 0;
    if (start_ > total_ || fileSector >= total_ - start_) {
        return false;
    }
    const uint64_t absolute = start_ + fileSector;
    const uint64_t count = std::min<uint64_t>(kBufferSectors, total_ - absolute);
    view_ = nullptr;
    cut_ = false;
    if (const IReadAheadCache* cache = device_.GetReadAheadCache()) {
        // During a combined scan the window usually lies in a filled slot of the cache: read
        // it in place instead of copying half a megabyte per carved file.
        const uint8_t* p = cache->PeekSectors(absolute, count);
        uint64_t n = count;
        if (p == nullptr) {
            // A window that crosses the end of the cache's batch is cut there instead of
            // copied, when the cut window still holds what the caller needs.
            const uint64_t batch = cache->BatchSectors();
            n = std::min<uint64_t>(count, batch - absolute % batch);
            if (n < count && n * kSectorSize >= needBytes) {
                p = cache->PeekSectors(absolute, n);
            }
        }
        if (p != nullptr) {
            view_ = p;
            cut_ = n < count;
            winOffset_ = fileSector * kSectorSize;
            winBytes_ = n * kSectorSize;
            return true;
        }
    }
    SharedWindow& shared = Shared();
    ++shared.serial;
    if (!device_.ReadSectors(shared.bytes.data(), absolute, count)) {
        return false;
    }
    loadSerial_ = shared.serial;
    winOffset_ = fileSector * kSectorSize;
    winBytes_ = count * kSectorSize;
    return true;
}

bool CRawReader::Ensure(uint64_t offset, uint64_t needed) {
    if (needed > kBufferBytes) {
        return false;
    }
    const uint64_t windowSector = offset / kWindowBytes * kWindowSectors;
    if (Load(windowSector, offset + needed - windowSector * kSectorSize) && Covers(offset, needed)) {
        return true;
    }
    // A range that crosses the end of its window: read a window that begins at its sector.
    const uint64_t ownSector = offset / kSectorSize;
    if (ownSector != windowSector && Load(ownSector, offset + needed - ownSector * kSectorSize) &&
        Covers(offset, needed)) {
        return true;
    }
    return false;
}

std::span<const uint8_t> CRawReader::GetUpTo(uint64_t offset, uint64_t wanted) {
    wanted = std::min<uint64_t>(wanted, kBufferBytes - kSectorSize);
    if (const uint8_t* p = GetAt(offset, wanted)) {
        return {p, static_cast<size_t>(wanted)};
    }
    if (!Covers(offset, 1) && !Ensure(offset, 1)) {
        return {};
    }
    uint64_t available = winBytes_ - (offset - winOffset_);
    if (available < wanted && (winOffset_ != offset / kSectorSize * kSectorSize || cut_) &&
        Load(offset / kSectorSize, offset % kSectorSize + wanted)) {
        available = winBytes_ - (offset - winOffset_);
    }
    if (!Covers(offset, 1)) {
        return {};
    }
    return {Data() + (offset - winOffset_), static_cast<size_t>(std::min(available, wanted))};
}

std::optional<uint8_t> CRawReader::U8(uint64_t offset) {
    const uint8_t* p = GetAt(offset, 1);
    return p ? std::optional<uint8_t>(*p) : std::nullopt;
}

namespace {

template <typename T, bool kBigEndian>
std::optional<T> Decode(const uint8_t* p) {
    if (!p) {
        return std::nullopt;
    }
    return kBigEndian ? bytes::LoadBeUnchecked<T>(p) : bytes::LoadLeUnchecked<T>(p);
}

} // namespace

std::optional<uint16_t> CRawReader::Le16(uint64_t o) { return Decode<uint16_t, false>(GetAt(o, 2)); }
std::optional<uint32_t> CRawReader::Le32(uint64_t o) { return Decode<uint32_t, false>(GetAt(o, 4)); }
std::optional<uint64_t> CRawReader::Le64(uint64_t o) { return Decode<uint64_t, false>(GetAt(o, 8)); }
std::optional<uint16_t> CRawReader::Be16(uint64_t o) { return Decode<uint16_t, true>(GetAt(o, 2)); }
std::optional<uint32_t> CRawReader::Be32(uint64_t o) { return Decode<uint32_t, true>(GetAt(o, 4)); }
std::optional<uint64_t> CRawReader::Be64(uint64_t o) { return Decode<uint64_t, true>(GetAt(o, 8)); }

bool CRawReader::BytesEqual(uint64_t offset, std::span<const uint8_t> text, bool ignoreCase) {
    const uint8_t* p = GetAt(offset, text.size());
    if (!p) {
        return false;
    }
    return ignoreCase ? raw::EqualIgnoreCase({p, text.size()}, text)
                      : std::memcmp(p, text.data(), text.size()) == 0;
}

uint64_t CRawReader::BytesToDeviceEnd() const {
    return start_ >= total_ ? 0 : (total_ - start_) * kSectorSize;
}

namespace raw {

bool EqualIgnoreCase(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

std::span<const uint8_t> AsBytes(const char* text) {
    return {reinterpret_cast<const uint8_t*>(text), std::strlen(text)};
}

bool FindEndMarker(CRawFileInfo& info, IStorageDev& device, std::span<const uint8_t> marker,
                   uint64_t limit, uint64_t maxSize, bool ignoreCase) {
    if (marker.empty()) {
        return false;
    }
    limit = std::min(limit, maxSize);
    const size_t len = marker.size();
    CRawReader reader(device, info.StartSector);
    const uint8_t first = ignoreCase ? ToLowerAscii(marker[0]) : marker[0];
    // Whole spans of the reader's window are searched at once; a position s is examined only
    // when its `len` bytes are readable, as a byte-by-byte reader would require.
    uint64_t s = 0;
    while (s < limit) {
        const std::span<const uint8_t> span = reader.GetUpTo(s, std::min<uint64_t>(limit - s + len - 1, CRawReader::kWindowBytes));
        if (span.size() < len) {
            return false;
        }
        const size_t positions = std::min<uint64_t>(span.size() - len + 1, limit - s);
        const uint8_t* p = span.data();
        if (!ignoreCase) {
            // One substring search over the span (markers whose first byte is frequent, such
            // as a line end, would stop a byte search at every line).
            const void* hit = memmem(p, positions + len - 1, marker.data(), len);
            if (hit != nullptr) {
                info.Size = std::min(s + static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - p) + len, maxSize);
                return true;
            }
            s += positions;
            continue;
        }
        for (size_t i = 0; i < positions; ++i) {
            if (ToLowerAscii(p[i]) == first && EqualIgnoreCase({p + i, len}, marker)) {
                info.Size = std::min(s + i + len, maxSize);
                return true;
            }
        }
        s += positions;
    }
    info.Size = limit;
    info.Truncated = true;
    return true;
}

} // namespace raw
