#pragma once
// Parsing of NTFS boot sectors, FILE records, attributes and data runs from byte buffers.
// Nothing here touches a device except ReadNTFSVolumeName; nothing throws or logs. Every
// function returns false, nullopt or -1 on a structure that fails its test.

#include "scan/IDataRunList.h"
#include "storage/IStorageDev.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

using ConstBytes = std::span<const uint8_t>;
using MutableBytes = std::span<uint8_t>;

// ---- Boot sector -----------------------------------------------------------------------------
bool IsNTFSBootSector(ConstBytes sector);
bool HasNTFSOemId(ConstBytes sector);
// Record size in bytes from the byte at 0x40; -1 when it cannot be a record size (a shift
// beyond 2^30, or a positive factor giving more than 1 MiB).
int GetMftRecordSize(ConstBytes boot);
uint64_t GetMftCluster(ConstBytes boot);
uint64_t GetMftMirrorCluster(ConstBytes boot);
// Bytes per file-system sector (512 to 4096; 0 when not one of those) and the 512-byte device
// sectors each one spans.
uint32_t GetBytesPerSector(ConstBytes boot);
uint32_t GetDeviceSectorsPerSector(ConstBytes boot);
// Cluster size and volume length in 512-byte device sectors, whatever the volume's sector size
// (the length excludes the backup boot sector after the volume's last sector).
uint32_t GetSectorsPerCluster(ConstBytes boot);
uint32_t GetVolumeSectorCount(ConstBytes boot); // the low 32 bits of the 64-bit count
uint64_t GetVolumeSectorCount64(ConstBytes boot);
uint64_t GetVolumeSerial(ConstBytes boot);

// ---- FILE record -----------------------------------------------------------------------------
bool IsFileRecordHeaderValid(ConstBytes record);
bool CheckFixups(ConstBytes record);
bool ApplyFixups(MutableBytes record);
void UndoFixups(MutableBytes record);

// Why a buffer is not a usable FILE record.
enum class FileRecordFault : uint8_t {
    kNone,           // a record
    kTooShort,       // less than one sector, or the output cannot take it
    kNotFileRecord,  // no "FILE" signature
    kBadHeader,      // update-sequence offset or count outside their limits
    kBadAttribute,   // an attribute header, value or run list that does not fit the record
    kBadFileName,    // a $FILE_NAME value that fails its test
};
const char* FileRecordFaultText(FileRecordFault fault);

struct FileRecordParse {
    FileRecordFault fault = FileRecordFault::kNone;
    // False for an accepted record whose sector ends do not carry the update sequence number
    // (a torn write): its bytes are kept as read.
    bool fixedUp = false;
    explicit operator bool() const { return fault == FileRecordFault::kNone; }
};

// The one parse of a FILE record, the test every reader uses before trusting one: copies
// `raw` into the first raw.size() bytes of `out`, applies the fixups there and checks the
// header and every attribute up to the end marker. `raw` is never changed; `out` holds the
// fixed-up record when accepted (its content is unspecified otherwise). `raw` and `out` may
// be the same buffer. `strictNames` (the scan's evidence) also refuses the Windows-reserved
// characters " * : < > ? \ | in names of the POSIX namespace, which Linux drivers write.
FileRecordParse ParseFileRecord(ConstBytes raw, MutableBytes out, bool strictNames = false);

// A parsed record that owns its bytes.
struct ParsedFileRecord {
    std::vector<uint8_t> bytes; // fixed up when accepted
    FileRecordParse parse;
    explicit operator bool() const { return static_cast<bool>(parse); }
};
ParsedFileRecord ParseFileRecord(ConstBytes raw);

// Whether ParseFileRecord accepts `record`; the buffer is not changed.
bool ValidateFileRecord(ConstBytes record);

uint16_t GetRecordFlags(ConstBytes record);
bool IsRecordInUse(ConstBytes record);
bool IsRecordDirectory(ConstBytes record);
bool IsExtensionRecord(ConstBytes record);
// The size of a FILE record as its header states it: 4096 when the allocated size is 4096 and
// the update sequence protects its 8 strides of 512 bytes (the records of volumes with
// 4096-byte sectors), else 1024, the size every other header is tested as. Reads the first
// 0x20 bytes only.
uint32_t FileRecordBytes(ConstBytes header);
// The record number of the newer header, or nullopt for the older one.
std::optional<uint64_t> GetHeaderRecordNumber(ConstBytes record);
// Where the attribute walk stops: 1016 for a 1024-byte record, (record size - 8) for a larger
// one (size from the update-sequence count), never beyond the buffer.
uint32_t AttributeWalkLimit(ConstBytes record);

// ---- Attributes ------------------------------------------------------------------------------
// Byte offset of the index-th (0-based) attribute of `type` in a fixed-up record.
std::optional<uint32_t> FindAttribute(ConstBytes record, uint32_t type, int index = 0);
int CountAttributes(ConstBytes record, uint32_t type);
bool IsAttributeSane(ConstBytes attribute, uint64_t bytesLeft);
bool IsFileNameAttributeSane(ConstBytes attribute, uint64_t bytesLeft, bool strictNames = false);
// The attribute at `offset`, bounded by its length and by the record.
std::optional<ConstBytes> AttributeAt(ConstBytes record, uint32_t offset);
// The value of a resident attribute (by its value offset and length), bounded by the attribute.
std::optional<ConstBytes> ResidentValue(ConstBytes attribute);
// The run bytes of a non-resident attribute.
std::optional<ConstBytes> RunBytes(ConstBytes attribute);

// ---- Data runs -------------------------------------------------------------------------------
bool AreDataRunsSane(ConstBytes runs);
int64_t CountRunClusters(ConstBytes runs);
void DecodeDataRuns(ConstBytes runs, IDataRunList& list);

// One decoded run with its position in the file.
struct VcnRun {
    int64_t lcn = -1; // -1: sparse
    uint64_t vcn = 0;
    uint64_t length = 0;
};
// Decodes runs starting at `firstVcn`; VCNs wrap no further than 2^64 (a run that would
// overflow ends the decoding).
std::vector<VcnRun> DecodeDataRunsWithVcn(ConstBytes runs, uint64_t firstVcn);

// ---- System files and labels -----------------------------------------------------------------
// Id of the first $FILE_NAME's name in the system-file table, -1 when not there.
int GetSystemFileId(ConstBytes record);
bool IsSystemFileRecord(ConstBytes record, const std::u16string& name);
bool IsMftRecord(ConstBytes record);
bool IsSystemFile(ConstBytes record);
// The label held by a $Volume record (as read from the disk, fixups not yet applied).
bool ReadVolumeLabel(ConstBytes record, std::u16string& label);
bool IsDirectoryWithIndexAllocation(ConstBytes record);

// Reads the NTFS volume name of the volume starting at `startSector` of `device` from its
// $Volume record (record 3 of the MFT). False when there is no NTFS boot sector there or the
// record cannot be read or trusted; an empty name is a valid answer.
bool ReadNTFSVolumeName(IStorageDev& device, uint64_t startSector, std::u16string& name);

// The first $FILE_NAME's name of a fixed-up record (for diagnostics and the system table).
std::optional<std::u16string> FirstFileName(ConstBytes record);
