/*
 * Builds found-file records for carved files and their folders. A file gets an extent list
 * covering its bytes rounded up to whole sectors, while a folder has no extent list at all.
 */
#include "raw/CRAWFileProperties.h"

#include "storage/IStorageDev.h"

CRAWFileProperties::CRAWFileProperties(std::u16string name, uint64_t size, uint16_t attributes, uint8_t state)
    : name_(std::move(name)), size_(size), attributes_(attributes), state_(state) {}

CRAWFileProperties* CRAWFileProperties::MakeFile(const std::u16string& name, uint64_t size, uint64_t startSector) {
    auto* p = new CRAWFileProperties(name, size, kFileAttrArchive, 0);
    p->extents_ = std::make_unique<CRAWDataRunList>();
    // Rounds up to whole sectors: a size of 1000 gives 1 + 1 = 2 sectors. The list object is
    // created even for size 0, so GetDataRunList is non-null for every file.
    const uint64_t sectors = size / kSectorSize + (size % kSectorSize != 0 ? 1 : 0);
    if (sectors != 0) {
        p->extents_->AppendExtent({static_cast<int64_t>(startSector), sectors});
    }
    return p;
}

CRAWFileProperties* CRAWFileProperties::MakeFolder(const std::u16string& name) {
    // No extents_ is made, so GetDataRunList returns null for folders.
    return new CRAWFileProperties(name, 0, kFileAttrDirectory, FileStateRaw);
}
