#pragma once
// Reading the bytes of NTFS found files: resident values from the file record, compressed data
// through 16-cluster compression units (LZNT1), whole attribute values and the EFS stream of
// encrypted files. Ordinary non-resident data is read by ReadExtents (scan/ExtentReader.h).

#include "ntfs/NTFSRecord.h"
#include "scan/CFileNode.h"
#include "scan/ExtentReader.h"
#include "storage/IStorageDev.h"

#include <cstdint>
#include <optional>
#include <vector>

// The value of the file's unnamed resident $DATA, read again from its record; nullopt when the
// node is not an NTFS file, is a folder, has no resident data, or the value exceeds `capacity`.
std::optional<std::vector<uint8_t>> ReadResidentData(const CFileNode& node, IStorageDev& device, size_t capacity);

// Writes `size` bytes of a compressed file to `sink`. 0 done, 1 failed (destination, clusters
// above 4 KiB, or cancelled while the units were cut), 2 cancelled.
int ReadCompressedData(const IDataRunList& extents, const ExtentReadContext& context, IDataSink& sink,
                       uint64_t size);

// Decompresses one LZNT1 chunk (the bytes after its header) into `out` (at most 4096 bytes).
// A back-reference before the start of the chunk's output produces zero bytes.
void Lznt1DecompressChunk(const uint8_t* data, size_t length, std::vector<uint8_t>& out);

// The whole value of one attribute (resident: copied when it fits; non-resident: read run by
// run while the runs fit `capacity`), cut to the initialized size. nullopt on a malformed
// attribute.
std::optional<std::vector<uint8_t>> ReadAttributeData(ConstBytes attribute, uint64_t baseSector,
                                                      uint32_t sectorsPerCluster, IStorageDev& device,
                                                      size_t capacity);

// The EFS metadata stream ($LOGGED_UTILITY_STREAM) of an encrypted file; valid only when its
// first 8 bytes equal the attribute's declared size.
std::optional<std::vector<uint8_t>> ReadEfsStream(const CFileNode& node, IStorageDev& device, size_t capacity);
