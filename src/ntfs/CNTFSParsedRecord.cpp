/*
 * Holds a FILE record fixed up in its own buffer, together with the extension records it names,
 * and numbers the attributes of one type across all of them. The constructor validates and fixes
 * up the base record and only then reads the extension records. FindAttribute counts matches in
 * the base record first and continues through the extensions in the order they were added.
 */
#include "ntfs/CNTFSParsedRecord.h"

#include "scan/ExtentReader.h"

CNTFSParsedRecord::CNTFSParsedRecord(std::vector<uint8_t> record, uint64_t sector, IStorageDev* device,
                                     const std::vector<uint64_t>& extensionSectors, uint32_t extensionSize)
    : base_(std::move(record)), sector_(sector) {
    // The record is the constructor's own copy: it is fixed up where it lies.
    if (!ParseFileRecord(base_, base_)) {
        return;
    }
    valid_ = true;
    if (device != nullptr) {
        AddExtensionRecords(*device, extensionSectors, extensionSize);
    }
}

void CNTFSParsedRecord::AddExtensionRecords(IStorageDev& device, const std::vector<uint64_t>& extensionSectors,
                                            uint32_t extensionSize) {
    // Extension records are read only for a valid base record, and only as whole sectors of at
    // least 1024 bytes.
    if (!valid_ || extensionSize < 1024 || extensionSize % kSectorSize != 0) {
        return;
    }
    for (uint64_t s : extensionSectors) {
        std::vector<uint8_t> raw(extensionSize);
        // A sector that cannot be read, fails the record checks or holds a base record is passed
        // over; the others keep their order.
        if (!ReadSectorsOrZero(device, raw.data(), s, extensionSize / kSectorSize)) {
            continue;
        }
        ParsedFileRecord parsed = ParseFileRecord(raw);
        if (!parsed || !IsExtensionRecord(parsed.bytes)) {
            continue;
        }
        extensions_.push_back(Record{std::move(parsed.bytes), s});
    }
}

// Example: with two $FILE_NAME attributes in the base record and three in the first extension
// record, index 3 starts with k = 2, falls in that extension (3 < 2 + 3) and is looked up there as
// its index 1. A negative index finds nothing.
std::optional<CNTFSParsedRecord::Found> CNTFSParsedRecord::FindAttribute(uint32_t type, int index) const {
    if (!valid_ || index < 0) {
        return std::nullopt;
    }
    auto make = [&](ConstBytes rec, uint32_t offset, uint64_t sector) -> std::optional<Found> {
        auto attribute = AttributeAt(rec, offset);
        if (!attribute) {
            return std::nullopt;
        }
        return Found{rec, *attribute, offset, sector};
    };
    if (auto offset = ::FindAttribute(base_, type, index)) {
        return make(base_, *offset, sector_);
    }
    int k = CountAttributes(base_, type);
    for (const auto& ext : extensions_) {
        const int n = CountAttributes(ext.bytes, type);
        if (index < k + n) {
            if (auto offset = ::FindAttribute(ext.bytes, type, index - k)) {
                return make(ext.bytes, *offset, ext.sector);
            }
            // When the counted attribute cannot be found after all, the search stops here rather
            // than going on to later records.
            return std::nullopt;
        }
        k += n;
    }
    return std::nullopt;
}
