/*
 * Carves files from raw sectors during the combined scan. BeginSearch rebuilds the analysers and
 * the signature index. SearchSectors reads the device in bounded chunks and passes them to
 * CarveBuffer, which offers each non-blank sector to the index, stores each winning header as a
 * record keyed by start sector, sizes it, and clamps the size to the device end. EndSearch can
 * dump the records to a text file. CRawResultSet owns the records, refuses duplicate start
 * sectors, and answers lookups from the other scanners.
 */
#include "raw/CRAWSearchController.h"

#include "base/Log.h"
#include "raw/RawFileTypes.h"
#include "scan/ScanChunk.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

bool CRawResultSet::Insert(std::unique_ptr<CRawFileInfo> record) {
    if (!record) {
        return false;
    }
    // release happens only after the set has taken the pointer. On a duplicate, the unique_ptr
    // still owns the record and frees it on return.
    auto [it, added] = records_.insert(record.get());
    (void)it;
    if (added) {
        record.release();
    }
    return added;
}

const CRawFileInfo* CRawResultSet::Find(uint64_t sector) const {
    // The comparator reads only StartSector, so a stack key with just that field finds the record.
    CRawFileInfo key;
    key.StartSector = sector;
    auto it = records_.find(&key);
    return it == records_.end() ? nullptr : *it;
}

bool CRawResultSet::HasCarvedFileAt(uint64_t startSector, int32_t typeCode) const {
    const CRawFileInfo* r = Find(startSector);
    return r != nullptr && (typeCode < 0 || r->TypeCode == typeCode);
}

void CRawResultSet::Clear() {
    for (CRawFileInfo* r : records_) {
        delete r;
    }
    records_.clear();
}

std::string DefaultRawDiagnosticsFolder() {
    const char* env = std::getenv("REKVORA_RAW_DIAGNOSTICS");
    // An unset variable gives an empty folder, which means no dump.
    return env != nullptr ? std::string(env) : std::string();
}

void CRAWSearchController::SetScanOptions(const ScanOptions& options) {
    selected_ = raw::SelectedTypeCodes(options);
    maxSize_ = options.MaxRawFileSize;
}

// readFailures_ and the index are reset with the analysers. SetMaxSize is applied after creation,
// so factory-made analysers get the scan's limit too. The index is built last because it is made
// from the finished list.
void CRAWSearchController::BeginSearch() {
    analysers_.clear();
    index_.Clear();
    readFailures_ = 0;
    const std::vector<int>& codes = selectedOverride_.empty() ? selected_ : selectedOverride_;
    if (factory_) {
        factory_(codes, analysers_);
    } else {
        CreateAnalysers(codes, analysers_, maxSize_);
    }
    for (const auto& a : analysers_) {
        a->SetMaxSize(maxSize_);
    }
    index_.Build(analysers_);
}

void CRAWSearchController::EndSearch() {
    if (diagnosticsFolder_.empty()) {
        return;
    }
    struct stat st{};
    if (::stat(diagnosticsFolder_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return; // the folder normally does not exist: nothing is written, nothing reported
    }
    const std::string path = diagnosticsFolder_ + "/raw_result.txt";
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        return;
    }
    for (const CRawFileInfo* r : results_.Records()) {
        // Records come out in start-sector order, one "start, size, type" line each.
        std::fprintf(f, "%lld, %lld, %d\n", static_cast<long long>(r->StartSector), static_cast<long long>(r->Size),
                     r->TypeCode);
    }
    std::fclose(f);
}

int CRAWSearchController::SearchSectors(uint64_t first, uint64_t count, CScanStatistics& statistics) {
    if (analysers_.empty() || device_ == nullptr || count == 0) {
        return 1;
    }
    // With 512-byte sectors, 65536 sectors are 32 MiB. A count of 100000 is read as 65536 sectors
    // and then 34464.
    constexpr uint64_t kMaxChunk = 1u << 16; // sectors held at once (32 MiB)
    for (uint64_t done = 0; done < count;) {
        const uint64_t n = std::min(count - done, kMaxChunk);
        const uint8_t* data = ReadScanChunk(*device_, first + done, n, chunk_, readFailures_, "RAW");
        CarveBuffer(data, first + done, n, statistics);
        done += n;
    }
    return 1;
}

void CRAWSearchController::CarveBuffer(const uint8_t* data, uint64_t first, uint64_t count,
                                       CScanStatistics& statistics) {
    if (analysers_.empty()) {
        return;
    }
    std::unique_ptr<CRawFileInfo> spare;
    // The chunk was written by the read-ahead thread on the other core: the bytes that the
    // lookup reads are fetched a little ahead of it.
    constexpr uint64_t kPrefetchSectors = 64;
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* sector = data + i * kSectorSize;
        if (i + kPrefetchSectors < count) {
            index_.Prefetch(sector + kPrefetchSectors * kSectorSize);
        }
        // A sector whose first four bytes are all zero is passed over without a lookup.
        if ((sector[0] | sector[1] | sector[2] | sector[3]) == 0) {
            continue;
        }
        // spare is kept across sectors until a lookup wins. Moving it into Insert leaves it empty
        // whether or not the insert succeeds, so the next hit allocates a fresh record.
        if (!spare) {
            spare = std::make_unique<CRawFileInfo>();
        }
        IRawFileAnalyser* winner = index_.Lookup({sector, kSectorSize}, *spare, this);
        if (winner == nullptr) {
            continue;
        }
        spare->StartSector = first + i;
        spare->Analyser = winner;
        spare->AnalyserCode = static_cast<uint16_t>(winner->Code());
        // The raw pointer is taken before the move and is used only when Insert succeeds, that is,
        // when the set owns the record.
        CRawFileInfo* record = spare.get();
        if (!results_.Insert(std::move(spare))) {
            continue; // a record with this start sector exists already
        }
        statistics.counter(kCarvedFilesCounter) += 1;
        statistics.counter(kEntriesCounter) += 1;
        // Sizing runs only when the lookup left the size at 0. If it throws, the record is kept
        // with whatever size it has.
        if (record->Size == 0 && device_ != nullptr) {
            try {
                (void)winner->ComputeSize(*record, *device_);
            } catch (...) {
                LogA2("carving: sizing of the file at sector %llu failed\n", static_cast<unsigned long long>(first + i));
            }
        }
        // A size taken from a header can run past the end of the device (a file cut short):
        // only the bytes up to the device end exist, and only they can be saved.
        if (device_ != nullptr) {
            const uint64_t deviceSectors = device_->GetSectorCount();
            // With a 1000-sector device and a start of 998, room is 2 * 512 = 1024 bytes, so a
            // size of 4096 becomes 1024. A start at or beyond the end gives room 0.
            const uint64_t room = record->StartSector < deviceSectors ? (deviceSectors - record->StartSector) * kSectorSize : 0;
            if (record->Size > room) {
                record->Size = room;
                record->Truncated = true;
            }
        }
        // A size at the analyser's maximum is where the sizing stopped, not the file's end.
        if (record->Size != 0 && record->Size >= winner->MaxSize()) {
            record->Truncated = true;
        }
    }
}
