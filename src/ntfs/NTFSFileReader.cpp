/*
 * Reads the bytes of NTFS found files from the device. ReadResidentData and ReadEfsStream re-read
 * the file's record through ReadParsed and take a value out of one of its attributes.
 * ReadAttributeData returns one attribute's value, either resident or run by run.
 * ReadCompressedData cuts the extent list into compression units of ntfs::kCompressionUnitClusters
 * clusters and hands each unit to CompressedWriter. CompressedWriter reads the clusters, expands
 * LZNT1 chunks through Lznt1DecompressChunk and writes to the sink until exactly `size` bytes have
 * gone out.
 */
#include "ntfs/NTFSFileReader.h"

#include "ntfs/CNTFSFileProperties.h"
#include "ntfs/CNTFSParsedRecord.h"
#include "ntfs/NTFSStructs.h"
#include "storage/ByteReader.h"

#include <algorithm>
#include <cstring>

using bytes::Le16Or0;
using bytes::Le32Or0;
using bytes::Le64Or0;
using bytes::U8Or0;

namespace {

constexpr uint32_t kRecordReadSectors = 16; // 8 KiB: the record and what follows it

const CNTFSFileProperties* NtfsFile(const CFileNode& node) {
    return dynamic_cast<const CNTFSFileProperties*>(node.GetFoundFile());
}

// Reads kRecordReadSectors sectors from the record's sector, zero-filling any it cannot read, and
// hands them to CNTFSParsedRecord with the device and the extension sectors. Returns nullopt when
// the parser rejects the bytes.
std::optional<CNTFSParsedRecord> ReadParsed(const CNTFSFileProperties& file, IStorageDev& device) {
    std::vector<uint8_t> buffer(kRecordReadSectors * kSectorSize);
    ReadSectorsOrZero(device, buffer.data(), file.GetRecordSector(), kRecordReadSectors);
    CNTFSParsedRecord parsed(std::move(buffer), file.GetRecordSector(), &device, file.GetExtensionSectors());
    if (!parsed.Valid()) {
        return std::nullopt;
    }
    return parsed;
}

} // namespace

std::optional<std::vector<uint8_t>> ReadResidentData(const CFileNode& node, IStorageDev& device, size_t capacity) {
    const CNTFSFileProperties* file = NtfsFile(node);
    if (file == nullptr || file->IsFolder()) {
        return std::nullopt;
    }
    auto parsed = ReadParsed(*file, device);
    if (!parsed) {
        return std::nullopt;
    }
    // The $DATA instances are visited by index, with 4096 as a bound. Named streams are skipped.
    // The first unnamed instance decides the result: if it is not resident or is larger than
    // `capacity`, the result is nullopt and no later instance is tried.
    constexpr int kMaxDataInstances = 4096;
    for (int i = 0; i < kMaxDataInstances; ++i) {
        auto d = parsed->FindAttribute(ntfs::attr::kData, i);
        if (!d) {
            break;
        }
        if (U8Or0(d->attribute, ntfs::attr::kNameLength) != 0) {
            continue;
        }
        auto value = ResidentValue(d->attribute);
        if (!value || value->size() > capacity) {
            return std::nullopt;
        }
        return std::vector<uint8_t>(value->begin(), value->end());
    }
    return std::nullopt;
}

// Each flag byte governs the next eight items. A clear bit copies one literal byte; a set bit
// reads a two-byte back-reference token. A token cut off by the end of the input ends the chunk.
void Lznt1DecompressChunk(const uint8_t* data, size_t length, std::vector<uint8_t>& out) {
    constexpr size_t kChunk = 4096;
    out.clear();
    size_t i = 0;
    while (i < length && out.size() < kChunk) {
        const uint8_t flags = data[i++];
        for (int bit = 0; bit < 8 && i < length && out.size() < kChunk; ++bit) {
            if ((flags & (1u << bit)) == 0) {
                out.push_back(data[i++]);
                continue;
            }
            if (i + 1 >= length) {
                return;
            }
            const uint16_t token = static_cast<uint16_t>(data[i] | (data[i + 1] << 8));
            i += 2;
            // The split between length and offset bits depends on the output position.
            int k = 0;
            // Example: with 100 bytes already out, p starts at 99 and shrinks to 49, 24, 12, so k
            // = 3. That gives 9 length bits: count is the low 9 bits + 3 and offset is the top 7
            // bits + 1, reaching up to 128. At output 0, all 12 low bits are length bits.
            for (size_t p = out.size() == 0 ? 0 : out.size() - 1; p >= 0x10; p >>= 1) {
                ++k;
            }
            const int lengthBits = 12 - k;
            const size_t count = (token & ((1u << lengthBits) - 1)) + 3;
            const size_t offset = (static_cast<size_t>(token) >> lengthBits) + 1;
            // The copy goes byte by byte, so a reference whose offset is smaller than its count
            // repeats the bytes it has just written.
            for (size_t n = 0; n < count && out.size() < kChunk; ++n) {
                const size_t pos = out.size();
                out.push_back(offset <= pos ? out[pos - offset] : 0);
            }
        }
    }
}

namespace {

// `start` is a cluster number relative to the context's base, and `count` is a number of clusters.
struct Piece {
    int64_t start; // -1 sparse
    uint64_t count;
    int kind;      // 0 stored, 1 compressed, 2 all zero
};

// missing_ counts the bytes still owed to the sink. Every Emit is cut to it, so the output stops
// at exactly `size` even though units are whole clusters.
class CompressedWriter {
public:
    CompressedWriter(const ExtentReadContext& context, IDataSink& sink, uint64_t size)
        : context_(context), sink_(sink), missing_(size),
          clusterBytes_(static_cast<uint64_t>(context.sectorsPerUnit) * kSectorSize),
          buffer_(ntfs::kCompressionUnitClusters * clusterBytes_) {}

    uint64_t Missing() const { return missing_; }

    // Delivers one unit's pieces (all of one kind). Returns a read result.
    int Deliver(const std::vector<Piece>& pieces) {
        if (pieces.empty() || missing_ == 0) {
            return kReadDone;
        }
        const int kind = pieces.front().kind;
        if (kind == 1) {
            return DeliverCompressed(pieces);
        }
        // ReadCompressedData never gives one unit pieces that total more than
        // kCompressionUnitClusters clusters, so each piece fits buffer_.
        for (const Piece& p : pieces) {
            if (missing_ == 0) {
                break;
            }
            const uint64_t bytes = p.count * clusterBytes_;
            if (kind == 2 || p.start < 0) {
                std::memset(buffer_.data(), 0, static_cast<size_t>(bytes));
            } else {
                ReadClusters(p, buffer_.data());
            }
            if (int r = Emit(buffer_.data(), bytes); r != kReadDone) {
                return r;
            }
        }
        return kReadDone;
    }

private:
    // Zero-fills the clusters when there is no device or the cluster cannot be mapped to a sector.
    void ReadClusters(const Piece& p, uint8_t* into) {
        const uint64_t sectors = p.count * context_.sectorsPerUnit;
        uint64_t sector = 0;
        if (context_.device == nullptr || !UnitToSector(context_.base, p.start, context_.sectorsPerUnit, 0, sector)) {
            std::memset(into, 0, static_cast<size_t>(sectors * kSectorSize));
            return;
        }
        ReadSectorsOrZero(*context_.device, into, sector, sectors, context_.unreadable);
    }

    // A sink failure returns kReadFailed. A callback answer of -1 returns kReadCancelled, after
    // the bytes have already been written and counted.
    int Emit(const uint8_t* data, uint64_t count) {
        const uint64_t n = std::min(count, missing_);
        if (n == 0) {
            return kReadDone;
        }
        if (!sink_.Write(data, static_cast<size_t>(n))) {
            return kReadFailed;
        }
        missing_ -= n;
        if (context_.callback != nullptr && context_.callback->OnBytesWritten(n) == -1) {
            return kReadCancelled;
        }
        return kReadDone;
    }

    // The stored clusters of the unit are packed in order into the zeroed buffer and sparse pieces
    // are skipped. The compressed stream is therefore the unit's stored clusters laid end to end,
    // with zeros after them.
    int DeliverCompressed(const std::vector<Piece>& pieces) {
        std::fill(buffer_.begin(), buffer_.end(), 0);
        uint64_t stored = 0;
        for (const Piece& p : pieces) {
            if (p.start < 0) {
                continue;
            }
            const uint64_t take = std::min<uint64_t>(p.count, ntfs::kCompressionUnitClusters - stored);
            ReadClusters(Piece{p.start, take, 1}, buffer_.data() + stored * clusterBytes_);
            stored += take;
            if (stored >= ntfs::kCompressionUnitClusters) {
                break;
            }
        }
        const uint64_t unitBytes = ntfs::kCompressionUnitClusters * clusterBytes_;
        // When the first chunk header is zero, the unit is written out as its raw buffer.
        if (Le16Or0(buffer_, 0) == 0) {
            return Emit(buffer_.data(), unitBytes);
        }
        // Every chunk stands for 4096 bytes of the unit; a short chunk and the part of the unit
        // after the last chunk are zeros.
        const size_t storedBytes = static_cast<size_t>(stored * clusterBytes_);
        std::vector<uint8_t> unit;
        unit.reserve(static_cast<size_t>(unitBytes));
        std::vector<uint8_t> chunk;
        size_t pos = 0;
        while (pos + 2 <= storedBytes && unit.size() < unitBytes) {
            const uint16_t header = Le16Or0(buffer_, pos);
            if (header == 0) {
                break;
            }
            // The low 12 bits hold the data length minus one, and bit 15 marks a compressed chunk.
            // Example: header 0xB123 is 0x124 = 292 bytes of compressed data. The end is clipped
            // to the bytes actually stored.
            const size_t dataLength = (header & 0x0FFFu) + 1;
            const size_t begin = pos + 2;
            const size_t end = std::min(begin + dataLength, storedBytes);
            if (header & 0x8000u) {
                Lznt1DecompressChunk(buffer_.data() + begin, end - begin, chunk);
            } else {
                chunk.assign(buffer_.begin() + static_cast<long>(begin), buffer_.begin() + static_cast<long>(end));
            }
            chunk.resize(4096, 0);
            unit.insert(unit.end(), chunk.begin(), chunk.end());
            pos = begin + dataLength;
        }
        unit.resize(static_cast<size_t>(unitBytes), 0);
        return Emit(unit.data(), unitBytes);
    }

    const ExtentReadContext& context_;
    IDataSink& sink_;
    uint64_t missing_;
    uint64_t clusterBytes_;
    std::vector<uint8_t> buffer_;
};

} // namespace

// u is the number of clusters still needed to finish the current unit. Extents shorter than u wait
// in `pending`. An extent that reaches u closes the unit. If its closing slice is stored, the
// whole unit is raw (kind 0). If the slice is sparse and the unit had no stored pieces (u ==
// kUnit), it is all zero (kind 2); otherwise it is compressed (kind 1). Example: 10 stored
// clusters leave u = 6. A sparse extent of 20 then closes a compressed unit, and its remaining 14
// sparse clusters stay pending with u = 2.
int ReadCompressedData(const IDataRunList& extents, const ExtentReadContext& context, IDataSink& sink,
                       uint64_t size) {
    if (context.sectorsPerUnit == 0 || context.sectorsPerUnit > ntfs::kMaxCompressedSectorsPerCluster) {
        return kReadFailed;
    }
    CompressedWriter writer(context, sink, size);
    constexpr uint64_t kUnit = ntfs::kCompressionUnitClusters;
    uint64_t u = kUnit;
    std::vector<Piece> pending;
    std::vector<Piece> unit;
    for (size_t i = 0; i < extents.GetCount() && writer.Missing() > 0; ++i) {
        if (context.callback != nullptr && context.callback->CheckCancel() == -1) {
            return kReadFailed;
        }
        const Extent& e = extents.At(i);
        const bool sparse = e.start < 0;
        uint64_t c = e.length;
        while (c >= u && writer.Missing() > 0) {
            const int64_t start = sparse ? -1 : e.start + static_cast<int64_t>(e.length - c);
            const int kind = !sparse ? 0 : (u == kUnit ? 2 : 1);
            unit.clear();
            for (Piece p : pending) {
                p.kind = kind;
                unit.push_back(p);
            }
            pending.clear();
            unit.push_back(Piece{start, u, kind});
            if (int r = writer.Deliver(unit); r != kReadDone) {
                return r;
            }
            c -= u;
            u = kUnit;
        }
        if (c > 0 && writer.Missing() > 0) {
            pending.push_back(Piece{sparse ? -1 : e.start + static_cast<int64_t>(e.length - c), c, 0});
            u -= c;
        }
    }
    // A partial unit left at the end of the extents is written as stored data.
    for (Piece& p : pending) {
        p.kind = 0;
    }
    return writer.Deliver(pending);
}

// Non-resident runs are decoded from VCN 0 and appended as whole clusters. Sparse runs and runs
// that cannot be mapped stay zero.
std::optional<std::vector<uint8_t>> ReadAttributeData(ConstBytes attribute, uint64_t baseSector,
                                                      uint32_t sectorsPerCluster, IStorageDev& device,
                                                      size_t capacity) {
    if (U8Or0(attribute, ntfs::attr::kNonResident) == 0) {
        auto value = ResidentValue(attribute);
        if (!value || value->size() > capacity) {
            return std::nullopt;
        }
        return std::vector<uint8_t>(value->begin(), value->end());
    }
    auto runBytes = RunBytes(attribute);
    if (!runBytes || sectorsPerCluster == 0) {
        return std::nullopt;
    }
    const uint64_t clusterBytes = static_cast<uint64_t>(sectorsPerCluster) * kSectorSize;
    std::vector<uint8_t> out;
    for (const VcnRun& r : DecodeDataRunsWithVcn(*runBytes, 0)) {
        // The check is written as a division so the product cannot overflow. out never exceeds
        // capacity, so capacity - out.size() cannot wrap. Reading stops at the first run that
        // would pass capacity.
        if (r.length > (capacity - out.size()) / clusterBytes) {
            break;
        }
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(r.length * clusterBytes), 0);
        uint64_t sector = 0;
        if (r.lcn >= 0 && UnitToSector(baseSector, r.lcn, sectorsPerCluster, 0, sector)) {
            ReadSectorsOrZero(device, out.data() + at, sector, r.length * sectorsPerCluster);
        }
    }
    const uint64_t initialized = Le64Or0(attribute, ntfs::attr::kInitializedSize);
    // Cutting to the initialized size drops cluster slack and any part that was allocated but
    // never written.
    out.resize(static_cast<size_t>(std::min<uint64_t>({initialized, capacity, out.size()})));
    return out;
}

// The volume's base sector and cluster size come from the node, and only the first
// $LOGGED_UTILITY_STREAM instance is read. The declared size is the value length for a resident
// attribute and the data size for a non-resident one.
std::optional<std::vector<uint8_t>> ReadEfsStream(const CFileNode& node, IStorageDev& device, size_t capacity) {
    const CNTFSFileProperties* file = NtfsFile(node);
    uint64_t base = 0;
    uint32_t spc = 0;
    if (file == nullptr || !node.GetVolumeInfo(base, spc) || spc == 0) {
        return std::nullopt;
    }
    auto parsed = ReadParsed(*file, device);
    if (!parsed) {
        return std::nullopt;
    }
    auto a = parsed->FindAttribute(ntfs::attr::kLoggedUtilityStream, 0);
    if (!a) {
        return std::nullopt;
    }
    auto data = ReadAttributeData(a->attribute, base, spc, device, capacity);
    if (!data || data->size() < 8) {
        return std::nullopt;
    }
    const uint64_t declared = U8Or0(a->attribute, ntfs::attr::kNonResident) == 0
                                  ? Le32Or0(a->attribute, ntfs::attr::kValueLength)
                                  : Le64Or0(a->attribute, ntfs::attr::kDataSize);
    if (Le64Or0(*data, 0) != declared) {
        return std::nullopt;
    }
    return data;
}
