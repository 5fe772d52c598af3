// The ext journal: the input's first 1024 bytes as the journal superblock (v1/v2, features,
// tag size), then each following 1024 bytes as a descriptor block whose tags are read; and the
// whole input as a small volume whose Deleted Recovery reads its journal.
#include "FuzzSupport.h"
#include "ext/ExtJournal.h"
#include "ext/ExtTreeBuilder.h"
#include "scan/IDIRBuildCallback.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InitEngineOnce();
    if (size >= 1024) {
        if (auto js = ext::ParseJournalSuperblock(std::span<const uint8_t>(data, 1024), 1024)) {
            for (size_t at = 1024; at + 1024 <= size; at += 1024) {
                ext::ParseDescriptorTags(std::span<const uint8_t>(data + at, 1024), *js);
            }
        }
    }
    CMemoryDev volume(fuzz::SectorBytes(data, size, 4), kDevVolume);
    CNullDIRBuildCallback callback;
    ext::BuildExtTree(volume, 0, &callback);
    return 0;
}
