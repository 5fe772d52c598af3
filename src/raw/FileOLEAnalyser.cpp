#include "raw/FileOLEAnalyser.h"

#include "raw/CRawReader.h"

#include <algorithm>
#include <array>
#include <string>

namespace {

constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint64_t kUntypedSizeLimit = 0xA00000;
// Extension sectors of the table index that are followed at most; far more than a container
// of the maximal size can have.
constexpr int kMaxExtensionHops = 4096;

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
    auto count = [&](uint32_t entry) {
        if (entry != kFree) {
            ++tableSectors;
            lastTable = entry;
            haveLast = true;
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
    const uint64_t inUse = tableSectors == 0 ? 0 : (tableSectors - 1) * 128 + usedInLast;
    uint64_t size = inUse * kSectorSize + kSectorSize;

    int type = raw::kTypeOLE;
    std::array<uint8_t, kSectorSize> dir{};
    if (!ReadContainerSector(device, info.StartSector, bytes::Le32Or0(header, 48), dir)) {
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
            size += 1024;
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
    if (!SetSize(info, size)) {
        return false;
    }
    info.TypeCode = type;
    return true;
}
