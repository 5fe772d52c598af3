#pragma once
// The NTFS found file: the shared engine record (engine reference = device sector of the
// file's FILE record) plus the sectors of the extension records its attribute list names,
// kept so that the record can be parsed again when the file is read.

#include "ntfs/CNTFSParsedRecord.h"
#include "scan/CEngineFileProperties.h"

#include <memory>
#include <vector>

class CNTFSFileProperties : public CEngineFileProperties {
public:
    explicit CNTFSFileProperties(FileSummary&& summary) : CEngineFileProperties(std::move(summary)) {}

    uint64_t GetRecordSector() const { return GetEngineReference(); }
    const std::vector<uint64_t>& GetExtensionSectors() const { return extensionSectors_; }
    void SetExtensionSectors(std::vector<uint64_t> sectors) { extensionSectors_ = std::move(sectors); }
    // Bytes of the data that were ever written (the initialized size of non-resident data);
    // what lies beyond them on the disk is stale and reads as zeros.
    uint64_t GetValidDataLength() const override { return validDataLength_; }
    void SetValidDataLength(uint64_t length) { validDataLength_ = length; }
    // Resident $DATA, LZNT1 compression units and the EFS stream, read by NTFSFileReader.
    std::optional<std::vector<uint8_t>> ReadResidentData(const CFileNode& node, IStorageDev& device,
                                                         size_t capacity) const override;
    int ReadCompressedData(const IDataRunList& extents, const ExtentReadContext& context, IDataSink& sink,
                           uint64_t size) const override;
    std::optional<std::vector<uint8_t>> ReadEncryptionStream(const CFileNode& node, IStorageDev& device,
                                                             size_t capacity) const override;

    // A synthetic NTFS folder ("1 NTFS", "LostFiles", "#Dir1").
    static std::unique_ptr<CNTFSFileProperties> MakeFolder(const std::u16string& name, uint8_t state);

private:
    std::vector<uint64_t> extensionSectors_;
    uint64_t validDataLength_ = ~0ull;
};

// Makes the found file of a parsed record; nullptr without a usable $FILE_NAME. `parent`
// receives the parent record number when one is known. `negativeSize` tells that the size
// found was negative as a signed value (the caller then applies FixNegativeSize).
std::unique_ptr<CNTFSFileProperties> MakeNTFSFileProperties(const CNTFSParsedRecord& record, uint64_t recordSector,
                                                            uint64_t* parent);
// One more name of a file: the folder record holding it and the name there.
struct NTFSHardLink {
    uint64_t parent = 0;
    std::u16string name;
};
// Links are bounded per record; a record carries at most a few hundred names in practice
// (the attribute list spreads them over extension records).
constexpr size_t kMaxHardLinks = 1024;

// The names of a file beyond `chosenName` in folder `chosenParent`: every $FILE_NAME of the
// record (base and extension records) in the POSIX, Win32 or Win32+DOS namespace whose folder
// or name differs, each once. DOS-only names are the short aliases of a long name, not links.
std::vector<NTFSHardLink> OtherHardLinks(const CNTFSParsedRecord& record, uint64_t chosenParent,
                                         const std::u16string& chosenName);

// When the size is negative as a signed 64-bit value and the extents are not resident, the
// size becomes the extents' clusters in bytes.
void FixNegativeSize(CNTFSFileProperties& file, uint32_t sectorsPerCluster);
