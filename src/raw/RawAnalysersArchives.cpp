// Analysers of archives, mail stores and databases and their sizing walks.

#include "raw/CRawReader.h"
#include "raw/RawAnalysers.h"

using raw::Le16At;
using raw::Le32At;
using raw::Le64At;
using raw::TextAt;

// ---- CAB ----

FileCABAnalyser::FileCABAnalyser() : CRawAnalyserBase(raw::kTypeCAB) { AddSignature("MSCF"); }

bool FileCABAnalyser::Match(std::span<const uint8_t> s, CRawFileInfo& info, CRAWSearchController*) {
    if (FindSignature(s) < 0 || Le32At(s, 4) != 0 || Le32At(s, 12) != 0 || Le32At(s, 20) != 0 ||
        Le16At(s, 24) != 0x0103 || Le32At(s, 8) == 0) {
        return false;
    }
    return Accept(info, code_, Le32At(s, 8));
}

// ---- GZ ----

FileGZAnalyser::FileGZAnalyser() : CRawAnalyserBase(raw::kTypeGZ) { AddSignature({0x1F, 0x8B, 0x08}); }

bool FileGZAnalyser::Match(std::span<const uint8_t> s, CRawFileInfo& info, CRAWSearchController*) {
    // gzip does not state its compressed length: carve the maximal size.
    return FindSignature(s) >= 0 && Accept(info, code_, raw::MaxRawSize());
}

// ---- RAR ----

FileRARAnalyser::FileRARAnalyser() : CRawAnalyserBase(raw::kTypeRAR) {
    AddSignature({'R', 'a', 'r', '!', 0x1A, 0x07, 0x00});
}

namespace {

// Length of the RAR block at `b` (16 bytes: head and the fields after it), or 0 when the
// block is not valid.
uint64_t RarBlockLength(std::span<const uint8_t> b) {
    const uint8_t type = b[2];
    const uint64_t head = Le16At(b, 5);
    if (head <= 6) {
        return 0;
    }
    switch (type) {
    case 0x73:
        return head >= 10 ? head : 0;
    case 0x74: {
        const uint32_t packed = Le32At(b, 7);
        const uint32_t unpacked = Le32At(b, 11);
        return (unpacked >= packed && b[15] < 5) ? head + packed : 0;
    }
    case 0x75:
        return head + Le16At(b, 7);
    case 0x76:
        return head;
    case 0x77:
        return b[13] == 0 ? head + Le32At(b, 7) : 0;
    case 0x78:
    case 0x7A:
    case 0x7B:
        return head >= 10 ? head + Le32At(b, 7) : 0;
    default:
        return 0;
    }
}

} // namespace

bool FileRARAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    static constexpr uint8_t kEndBlock[7] = {0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00};
    CRawReader r(device, info.StartSector);
    const uint64_t max = raw::MaxRawSize();
    uint64_t offset = 7;
    bool first = true;
    while (offset <= max) {
        const uint8_t* b = r.GetAt(offset, 16);
        if (!b) {
            return false;
        }
        const uint64_t length = RarBlockLength({b, 16});
        if (length == 0) {
            if (first) {
                return false;
            }
            break;
        }
        first = false;
        offset += length;
    }
    if (r.BytesEqual(offset, kEndBlock)) {
        offset += 7;
    }
    return SetSize(info, offset);
}

// ---- TAR ----

FileTARAnalyser::FileTARAnalyser() : CRawAnalyserBase(raw::kTypeTAR) { AddSignature("ustar", 257); }

bool FileTARAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawReader r(device, info.StartSector);
    const uint64_t max = raw::MaxRawSize();
    uint64_t offset = 0;
    const uint8_t* h = r.GetAt(0, kSectorSize);
    if (!h) {
        return false;
    }
    while (true) {
        const std::span<const uint8_t> header(h, kSectorSize);
        if (static_cast<int8_t>(header[0]) > 32 && !TextAt(header, 257, "ustar")) {
            if (offset == 0) {
                return false;
            }
            break;
        }
        offset += kSectorSize;
        uint64_t entrySize = 0;
        for (size_t i = 124; i < 135; ++i) {
            const uint8_t c = header[i];
            entrySize = entrySize * 8 + ((c >= '0' && c <= '7') ? c - '0' : 0);
        }
        if (entrySize == 0) {
            break;
        }
        offset += (entrySize + 511) / 512 * 512;
        if (offset > max) {
            break;
        }
        h = r.GetAt(offset, kSectorSize);
        if (!h) {
            break;
        }
    }
    return SetSize(info, offset);
}

// ---- ZIP ----

FileZIPAnalyser::FileZIPAnalyser() : CRawAnalyserBase(raw::kTypeZIP) {
    AddSignature({'P', 'K', 0x03, 0x04});
}

namespace {

// Length of the ZIP record at `offset`, or 0 when none is valid there.
uint64_t ZipRecordLength(CRawReader& r, uint64_t offset) {
    const uint8_t* p = r.GetAt(offset, 4);
    if (!p || p[0] != 'P' || p[1] != 'K') {
        return 0;
    }
    if (p[2] == 0x03 && p[3] == 0x04) {
        const uint8_t* h = r.GetAt(offset, 30);
        if (!h) {
            return 0;
        }
        const std::span<const uint8_t> s(h, 30);
        if (Le16At(s, 8) > 10 || Le16At(s, 26) > 1040) {
            return 0;
        }
        return 30 + uint64_t{Le16At(s, 26)} + Le16At(s, 28) + Le32At(s, 18);
    }
    if (p[2] == 0x01 && p[3] == 0x02) {
        const uint8_t* h = r.GetAt(offset, 46);
        if (!h) {
            return 0;
        }
        const std::span<const uint8_t> s(h, 46);
        return 46 + uint64_t{Le16At(s, 28)} + Le16At(s, 30) + Le16At(s, 32);
    }
    if (p[2] == 0x05 && p[3] == 0x06) {
        return 22; // the archive comment is not counted
    }
    return 0;
}

} // namespace

bool FileZIPAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawReader r(device, info.StartSector);
    const uint64_t max = raw::MaxRawSize();
    uint64_t offset = ZipRecordLength(r, 0);
    if (offset == 0) {
        return false;
    }
    while (offset <= max) {
        const uint64_t length = ZipRecordLength(r, offset);
        if (length == 0) {
            break;
        }
        offset += length;
    }
    return SetSize(info, offset);
}

// ---- 7z ----

File7zAnalyser::File7zAnalyser() : CRawAnalyserBase(raw::kType7Z) {
    AddSignature({0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C});
}

bool File7zAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawReader r(device, info.StartSector);
    const uint8_t* h = r.GetAt(0, 32);
    if (!h) {
        return false;
    }
    const std::span<const uint8_t> s(h, 32);
    const uint64_t nextOffset = Le64At(s, 12);
    const uint64_t nextSize = Le64At(s, 20);
    if (s[6] != 0 || nextSize == 0) {
        return false;
    }
    // The archive must end on the device: offset + size + 32 within the bytes after its start.
    const uint64_t room = r.BytesToDeviceEnd();
    if (nextOffset > room || nextSize > room - nextOffset || 32 > room - nextOffset - nextSize) {
        return false;
    }
    return SetSize(info, nextOffset + nextSize + 32);
}

// ---- DBX ----

FileDBXAnalyser::FileDBXAnalyser() : CRawAnalyserBase(raw::kTypeDBX) {
    AddSignature({0xCF, 0xAD, 0x12, 0xFE, 0xC5, 0xFD, 0x74, 0x6F, 0x66, 0xE3, 0xD1, 0x11, 0x9A,
                  0x4E, 0x00, 0xC0});
    AddSignature({0xCF, 0xAD, 0x12, 0xFE, 0xC6, 0xFD, 0x74, 0x6F, 0x66, 0xE3, 0xD1, 0x11, 0x9A,
                  0x4E, 0x00, 0xC0});
    AddSignature({0xCF, 0xAD, 0x12, 0xFE, 0xC7, 0xFD, 0x74, 0x6F, 0x66, 0xE3, 0xD1, 0x11, 0x9A,
                  0x4E, 0x00, 0xC0});
    AddSignature({0xCF, 0xAD, 0x12, 0xFE, 0x30, 0x9D, 0xFE, 0x26, 0x8F, 0x1A, 0xD2, 0x11, 0xAA,
                  0xBF, 0x00, 0x60});
    AddSignature({'J', 'M', 'F', '6', 0x03, 0x00, 0x10, 0x00});
}

bool FileDBXAnalyser::Match(std::span<const uint8_t> s, CRawFileInfo& info, CRAWSearchController*) {
    return FindSignature(s) >= 0 && Accept(info, code_, Le32At(s, 124));
}

// ---- PST ----

FilePSTAnalyser::FilePSTAnalyser() : CRawAnalyserBase(raw::kTypePST) { AddSignature("!BDN"); }

bool FilePSTAnalyser::Match(std::span<const uint8_t> s, CRawFileInfo& info, CRAWSearchController*) {
    if (FindSignature(s) < 0) {
        return false;
    }
    const uint16_t version = Le16At(s, 10);
    uint64_t size = 1'048'576;
    if (version == 14) {
        size = Le32At(s, 168);
    } else if (version == 23) {
        size = Le32At(s, 184);
    }
    return Accept(info, code_, size);
}

// ---- MDB ----

FileMDBAnalyser::FileMDBAnalyser() : CRawAnalyserBase(raw::kTypeMDB) {
    AddSignature({0x00, 0x01, 0x00, 0x00, 'S', 't', 'a', 'n', 'd', 'a', 'r', 'd', ' ', 'J', 'e',
                  't', ' ', 'D', 'B', 0x00});
}

bool FileMDBAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    constexpr uint64_t kPage = 2048;
    CRawReader r(device, info.StartSector);
    const uint64_t max = raw::MaxRawSize();
    uint64_t offset = kPage;
    while (offset <= 0x63FFFFF && offset <= max) {
        const auto first = r.U8(offset);
        if (!first || static_cast<int8_t>(*first) > 5) {
            break;
        }
        offset += kPage;
    }
    return SetSize(info, offset);
}
