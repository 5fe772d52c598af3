#include "raw/FileOLEAnalyser.h"

#include "raw/CRawReader.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using raw::Le16At;
using raw::Le32At;
using raw::Le64At;

namespace {

constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint64_t kUntypedSizeLimit = 0xA00000;
// Extension sectors of the table index that are followed at most; far more than a container
// of the maximal size can have.
constexpr int kMaxExtensionHops = 4096;
// Table sectors remembered for the structured sizing (a file of 512 MiB has 8192).
constexpr size_t kMaxIndexEntries = 1 << 20;

// Reads container sector `n` (the file's sector n + 1) with one device read.
bool ReadContainerSector(IStorageDev& device, uint64_t start, uint32_t n,
                         std::array<uint8_t, kSectorSize>& out) {
    const uint64_t sector = start + uint64_t{n} + 1;
    if (sector < start || sector >= device.GetSectorCount()) {
        return false;
    }
    return device.ReadSectors(out.data(), sector, 1);
}

// Name of directory entry `k` of a directory sector: UTF-16, up to the first NUL of 32 units.
std::u16string EntryName(const std::array<uint8_t, kSectorSize>& dir, int k) {
    std::u16string name;
    for (size_t i = 0; i < 32; ++i) {
        const uint16_t c = bytes::Le16Or0(dir, size_t(k) * 128 + i * 2);
        if (c == 0) {
            break;
        }
        name.push_back(static_cast<char16_t>(c));
    }
    return name;
}

// The container's sector geometry and allocation table, read through the stream reader.
class CompoundTable {
public:
    CompoundTable(CRawReader& r, uint32_t shift, std::vector<uint32_t> tableSectors)
        : r_(r), shift_(shift), tables_(std::move(tableSectors)) {}

    uint64_t SectorBytes() const { return uint64_t{1} << shift_; }
    uint64_t EntriesPerTable() const { return SectorBytes() / 4; }
    uint64_t EntryCount() const { return tables_.size() * EntriesPerTable(); }
    // File offset of container sector n (the header takes the first sector's room).
    uint64_t SectorOffset(uint64_t n) const { return (n + 1) << shift_; }

    // Entry n of the allocation table; nullopt when it cannot be read.
    std::optional<uint32_t> Entry(uint64_t n) {
        if (n >= EntryCount()) {
            return std::nullopt;
        }
        const uint64_t table = tables_[n / EntriesPerTable()];
        return r_.Le32(SectorOffset(table) + (n % EntriesPerTable()) * 4);
    }

    // Highest entry that is in use (neither free nor 0, which no chain's tail holds); nullopt
    // when none is or a table sector cannot be read.
    std::optional<uint64_t> LastUsed() {
        for (size_t t = tables_.size(); t-- > 0;) {
            const uint8_t* p = r_.GetAt(SectorOffset(tables_[t]), SectorBytes());
            if (p == nullptr) {
                return std::nullopt;
            }
            const std::span<const uint8_t> s(p, SectorBytes());
            for (size_t i = EntriesPerTable(); i-- > 0;) {
                const uint32_t v = Le32At(s, i * 4);
                if (v != kFree && v != 0) {
                    return t * EntriesPerTable() + i;
                }
            }
        }
        return std::nullopt;
    }

    // Last sector of the chain from `start` of `sectors` sectors (at least 1), within the
    // step budget; nullopt when the chain leaves the table, ends early or runs out of budget.
    std::optional<uint64_t> ChainEnd(uint32_t start, uint64_t sectors, uint64_t& budget) {
        uint64_t n = start;
        for (uint64_t k = 1; k < sectors; ++k) {
            if (budget == 0) {
                return std::nullopt;
            }
            --budget;
            const auto next = Entry(n);
            if (!next || *next >= EntryCount()) {
                return std::nullopt;
            }
            n = *next;
        }
        if (n >= EntryCount()) {
            return std::nullopt;
        }
        return n;
    }

private:
    static constexpr uint32_t kFree = 0xFFFFFFFF;
    CRawReader& r_;
    uint32_t shift_;
    std::vector<uint32_t> tables_;
};

// Size from the container's own structure: the header's sector size, the allocation table's
// highest used entry, and the chains of the directory, the mini-stream table and every stream
// the directory lists (the mini stream included), so that a table whose tail is damaged
// cannot cut a stream. 0 when the structure does not hold together.
//
// `rootNames` receives the names of the root storage's own entries (its children in the
// directory's tree), for the type of a container whose document stream is not among the
// first four entries.
uint64_t StructuredCompoundSize(CRawReader& r, std::span<const uint8_t> header,
                                const std::vector<uint32_t>& indexEntries, std::vector<std::u16string>& rootNames,
                                uint64_t max) {
    const uint32_t shift = Le16At(header, 30);
    if ((shift != 9 && shift != 12) || (shift == 12) != (Le16At(header, 26) == 4)) {
        return 0;
    }
    const uint32_t declared = Le32At(header, 44);
    if (declared == 0 || declared > indexEntries.size()) {
        return 0;
    }
    if ((uint64_t{declared} << (2 * shift - 2)) > max + (uint64_t{1} << (2 * shift - 2))) {
        return 0; // more table sectors than a file of the maximal size needs
    }
    CompoundTable table(r, shift, {indexEntries.begin(), indexEntries.begin() + declared});
    const auto lastUsed = table.LastUsed();
    if (!lastUsed) {
        return 0;
    }
    uint64_t last = *lastUsed;
    uint64_t budget = 1 << 18;
    auto cover = [&](uint32_t start, uint64_t sectors) {
        if (start >= table.EntryCount() || sectors == 0) {
            return;
        }
        if (const auto end = table.ChainEnd(start, sectors, budget)) {
            last = std::max(last, *end);
        }
    };
    const uint64_t sectorBytes = table.SectorBytes();
    // The directory: its chain and the streams it lists.
    const uint32_t cutoff = Le32At(header, 56);
    struct Entry {
        std::u16string name;
        uint32_t left;
        uint32_t right;
    };
    constexpr size_t kMaxNamedEntries = 1 << 14;
    std::vector<Entry> entries;
    uint32_t rootChild = kFree;
    uint64_t dirSector = Le32At(header, 48);
    for (uint64_t hops = 0; hops < 4096 && dirSector < table.EntryCount() && budget > 0; ++hops, --budget) {
        last = std::max(last, dirSector);
        const uint8_t* p = r.GetAt(table.SectorOffset(dirSector), sectorBytes);
        if (p == nullptr) {
            break;
        }
        const std::span<const uint8_t> dir(p, sectorBytes);
        for (size_t e = 0; e + 128 <= dir.size(); e += 128) {
            const uint8_t type = dir[e + 66];
            if (entries.size() < kMaxNamedEntries) {
                if (entries.empty()) {
                    rootChild = Le32At(dir, e + 76);
                }
                Entry named{{}, Le32At(dir, e + 68), Le32At(dir, e + 72)};
                const size_t units = std::min<size_t>(Le16At(dir, e + 64) / 2, 32);
                for (size_t i = 0; i < units; ++i) {
                    const uint16_t c = Le16At(dir, e + i * 2);
                    if (c == 0) {
                        break;
                    }
                    named.name.push_back(static_cast<char16_t>(c));
                }
                entries.push_back(std::move(named));
            }
            const uint64_t size = shift == 12 ? Le64At(dir, e + 120) : Le32At(dir, e + 120);
            if ((type == 5 || (type == 2 && size >= cutoff)) && size <= max) {
                cover(Le32At(dir, e + 116), (size + sectorBytes - 1) / sectorBytes);
            }
        }
        const auto next = table.Entry(dirSector);
        if (!next) {
            break;
        }
        dirSector = *next;
    }
    // The root's children: the tree of left and right siblings under its child, each entry
    // visited once (a damaged tree can neither loop nor reach the root again).
    std::vector<bool> seen(entries.size(), false);
    std::vector<uint32_t> pending{rootChild};
    while (!pending.empty()) {
        const uint32_t k = pending.back();
        pending.pop_back();
        if (k == 0 || k >= entries.size() || seen[k]) {
            continue;
        }
        seen[k] = true;
        rootNames.push_back(entries[k].name);
        pending.push_back(entries[k].left);
        pending.push_back(entries[k].right);
    }
    cover(Le32At(header, 60), Le32At(header, 64)); // the mini-stream table
    if (last + 2 > max / sectorBytes + 2) {
        return 0;
    }
    return (last + 2) * sectorBytes;
}

} // namespace

FileOLEAnalyser::FileOLEAnalyser() : CRawAnalyserBase(raw::kTypeOLEAnalyser) {
    AddSignature({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1});
}

bool FileOLEAnalyser::Covers(int code) const {
    switch (code) {
    case 2: case 20: case 34: case 38: case 42: case 43: case 47: case 48: case 52: case 56:
    case 61: case 63: case 64: case 66:
        return true;
    default:
        return false;
    }
}

bool FileOLEAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawReader reader(device, info.StartSector);
    const uint8_t* h = reader.GetAt(0, kSectorSize);
    if (!h) {
        return false;
    }
    std::array<uint8_t, kSectorSize> header{};
    std::copy_n(h, kSectorSize, header.begin());

    uint64_t tableSectors = 0;
    bool haveLast = false;
    uint32_t lastTable = 0;
    std::vector<uint32_t> indexEntries;
    auto count = [&](uint32_t entry) {
        if (entry != kFree) {
            ++tableSectors;
            lastTable = entry;
            haveLast = true;
            if (indexEntries.size() < kMaxIndexEntries) {
                indexEntries.push_back(entry);
            }
        }
    };
    for (size_t i = 0; i < 109; ++i) {
        count(bytes::Le32Or0(header, 76 + i * 4));
    }
    std::array<uint8_t, kSectorSize> sector{};
    uint32_t extension = bytes::Le32Or0(header, 68);
    // 0xFFFFFFFF (a free-sector mark) names no sector either.
    for (int hop = 0; extension != kEndOfChain && extension != kFree; ++hop) {
        if (hop >= kMaxExtensionHops ||
            !ReadContainerSector(device, info.StartSector, extension, sector)) {
            return false;
        }
        for (size_t i = 0; i < 127; ++i) {
            count(bytes::Le32Or0(sector, i * 4));
        }
        const uint32_t next = bytes::Le32Or0(sector, 127 * 4);
        if (next == kFree || next <= extension) {
            break;
        }
        extension = next;
    }
    uint64_t usedInLast = 0;
    if (haveLast) {
        if (!ReadContainerSector(device, info.StartSector, lastTable, sector)) {
            return false;
        }
        for (size_t i = 128; i-- > 0;) {
            if (bytes::Le32Or0(sector, i * 4) != kFree) {
                usedInLast = i + 1;
                break;
            }
        }
    }
    // The size the container's structure gives; when that does not hold together, every
    // 512-byte sector up to the last used entry of the last table sector.
    std::vector<std::u16string> rootNames;
    uint64_t size = StructuredCompoundSize(reader, header, indexEntries, rootNames, MaxSize());
    const bool structured = size != 0;
    if (!structured) {
        const uint64_t inUse = tableSectors == 0 ? 0 : (tableSectors - 1) * 128 + usedInLast;
        size = inUse * kSectorSize + kSectorSize;
    }

    int type = raw::kTypeOLE;
    std::array<uint8_t, kSectorSize> dir{};
    // The first four directory entries; with the container's own sector size when its
    // structure holds together.
    bool dirRead = false;
    if (structured) {
        const uint64_t dirOffset = (uint64_t{Le32At(header, 48)} + 1) << Le16At(header, 30);
        if (const uint8_t* d = reader.GetAt(dirOffset, kSectorSize)) {
            std::copy_n(d, kSectorSize, dir.begin());
            dirRead = true;
        }
    } else {
        dirRead = ReadContainerSector(device, info.StartSector, bytes::Le32Or0(header, 48), dir);
    }
    if (!dirRead) {
        if (size > kUntypedSizeLimit) {
            return false;
        }
    } else {
        const std::u16string e0 = EntryName(dir, 0);
        const std::u16string e1 = EntryName(dir, 1);
        const std::u16string e2 = EntryName(dir, 2);
        const std::u16string e3 = EntryName(dir, 3);
        if (e0 == u"WordDocument" || e1 == u"WordDocument" || e2 == u"WordDocument" ||
            e3 == u"WordDocument") {
            type = raw::kTypeDOC;
        }
        if (e1 == u"Workbook" || e1 == u"Book" || e2 == u"Workbook" || e2 == u"Book") {
            type = raw::kTypeXLS;
        }
        if (e1 == u"PowerPoint Document" || e2 == u"PowerPoint Document" ||
            e3 == u"PowerPoint Document") {
            type = raw::kTypePPT;
        }
        if (e1.starts_with(u"Pictures")) {
            type = raw::kTypePPT;
        }
        if (e1 == u"PP40") {
            type = raw::kTypePPT;
        }
        if (e1 == u"Scene") {
            type = raw::kTypeMAX;
        }
        if (e1 == u"VisioDocument") {
            type = raw::kTypeVSD;
            if (!structured) {
                size += 1024;
            }
        }
        if (e1 == u"PerfectOffice_MAIN" && e2 == u"PerfectOffice_OBJECTS") {
            const bool zeroClass = std::all_of(dir.begin() + 80, dir.begin() + 96,
                                               [](uint8_t b) { return b == 0; });
            if (e3 == u"\u0005SummaryInformation") {
                type = raw::kTypeQuattroSummary;
            } else if (zeroClass) {
                type = raw::kTypePerfectOfficeNoClass;
            } else {
                type = raw::kTypePerfectOffice;
            }
        }
        if (e1 == u"Objects" && e2 == u"Quill" && e3 == u"Escher") {
            type = raw::kTypePUB;
        }
        if (e1 == u"NativeContent_MAIN") {
            type = raw::kTypeCorelOffice;
        }
        if (e1 == u"\u0001CompObj" && e2 == u"   19" && e3 == u"   29") {
            type = raw::kTypeMPP;
        }
        if (e1 == u"PropData" && e2 == u"Forms" && e3 == u"Reports") {
            type = raw::kTypeADP;
        }
    }
    // Writers that put other streams first (LibreOffice puts the document stream sixth or
    // seventh): the document stream among the root's own entries names the type.
    if (type == raw::kTypeOLE) {
        const auto has = [&](std::u16string_view name) {
            return std::find(rootNames.begin(), rootNames.end(), name) != rootNames.end();
        };
        if (has(u"WordDocument")) {
            type = raw::kTypeDOC;
        } else if (has(u"PowerPoint Document")) {
            type = raw::kTypePPT;
        } else if (has(u"Workbook") || has(u"Book")) {
            type = raw::kTypeXLS;
        }
    }
    if (!SetSize(info, size)) {
        return false;
    }
    info.TypeCode = type;
    return true;
}
