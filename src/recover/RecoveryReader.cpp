#include "recover/RecoveryReader.h"

#include "scan/ExtentReader.h"
#include "scan/IDataRunList.h"

#include <algorithm>

namespace {

constexpr size_t kResidentCapacity = 4096;
constexpr uint32_t kMaxCompressedSectorsPerUnit = 8;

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
    CMemorySink sink(static_cast<size_t>(size));
    const int result = (attributes & kFileAttrCompressed) != 0 ? file->ReadCompressedData(*extents, context, sink, size)
                                                               : ReadExtents(*extents, context, sink, size);
    if (result != kReadDone) {
        return false;
    }
    out = sink.Data();
    // Stale bytes after the valid data length read as zeros, as the file system shows them.
    if ((attributes & kFileAttrCompressed) == 0) {
        const uint64_t valid = file->GetValidDataLength();
        if (valid < out.size()) {
            std::fill(out.begin() + static_cast<std::ptrdiff_t>(valid), out.end(), uint8_t{0});
        }
    }
    return true;
}
