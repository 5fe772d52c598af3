#include "recover/RecoveryReader.h"

#include "scan/ExtentReader.h"
#include "scan/IDataRunList.h"

#include <algorithm>
#include <cstdint>
#include <sys/mman.h>

namespace {

constexpr size_t kResidentCapacity = 4096;
constexpr uint32_t kMaxCompressedSectorsPerUnit = 8;

// Asks for huge pages over the 2 MiB-aligned inside of a large buffer: filling 80 MiB in
// 4 KiB pages takes 20,000 page faults, a good part of a preview's reading time. Only advice:
// a refusal changes nothing.
void AdviseHugePages(uint8_t* data, size_t bytes) {
    constexpr uintptr_t kHuge = uintptr_t {2} << 20;
    if (bytes < 2 * kHuge) {
        return;
    }
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHuge - 1);
    if (end > begin) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
}

// Appends to a vector reserved for the whole file: every byte is copied once, with no regrowth
// and no copy at the end (an 80 MiB preview spent most of its reading time on those).
class CReservedSink : public IDataSink {
public:
    CReservedSink(std::vector<uint8_t>& out, size_t capacity) : out_(out), capacity_(capacity) {
        out_.reserve(capacity);
        AdviseHugePages(out_.data(), capacity);
    }
    bool Write(const uint8_t* data, size_t count) override {
        if (count > capacity_ - out_.size()) {
            return false;
        }
        out_.insert(out_.end(), data, data + count);
        return true;
    }

private:
    std::vector<uint8_t>& out_;
    size_t capacity_;
};

} // namespace

bool ReadFileToMemory(IStorageDev& device, CFileNode& node, std::vector<uint8_t>& out, uint64_t maxBytes) {
    out.clear();
    IFileProperties* file = node.GetFoundFile();
    if (file == nullptr || file->IsFolder()) {
        return false;
    }
    const uint16_t attributes = file->GetAttributes();
    const uint64_t size = file->GetFileSize();
    if ((attributes & kFileAttrEncrypted) != 0 || size > maxBytes) {
        return false;
    }
    if (size == 0) {
        return true;
    }
    uint64_t base = 0;
    uint32_t sectorsPerUnit = 1;
    if (!node.GetVolumeInfo(base, sectorsPerUnit) || sectorsPerUnit == 0) {
        return false;
    }
    IDataRunList* extents = file->GetDataRunList();
    if (extents == nullptr) {
        return false;
    }
    if (extents->IsResident()) {
        auto value = file->ReadResidentData(node, device, std::min<uint64_t>(kResidentCapacity, maxBytes));
        if (!value) {
            return false;
        }
        out = std::move(*value);
        return true;
    }
    if ((attributes & kFileAttrCompressed) != 0 && sectorsPerUnit > kMaxCompressedSectorsPerUnit) {
        return false;
    }
    const ExtentReadContext context{nullptr, &device, base, sectorsPerUnit};
    // `size` is at most `maxBytes`, so the reservation is bounded by the caller's limit.
    CReservedSink sink(out, static_cast<size_t>(size));
    const int result = (attributes & kFileAttrCompressed) != 0 ? file->ReadCompressedData(*extents, context, sink, size)
                                                               : ReadExtents(*extents, context, sink, size);
    if (result != kReadDone) {
        out.clear();
        return false;
    }
    // Stale bytes after the valid data length read as zeros, as the file system shows them.
    if ((attributes & kFileAttrCompressed) == 0) {
        const uint64_t valid = file->GetValidDataLength();
        if (valid < out.size()) {
            std::fill(out.begin() + static_cast<std::ptrdiff_t>(valid), out.end(), uint8_t{0});
        }
    }
    return true;
}
