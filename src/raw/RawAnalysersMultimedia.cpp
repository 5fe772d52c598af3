// Analysers of audio and video formats and their sizing walks.

#include "raw/CRawReader.h"
#include "raw/RawAnalysers.h"
#include "raw/RawInflate.h"

#include <algorithm>
#include <array>
#include <optional>

using raw::Be16At;
using raw::Be32At;
using raw::Le16At;
using raw::Le32At;
using raw::Le64At;
using raw::TextAt;

namespace {

constexpr uint64_t k4GiB = 0x100000000ULL;

// Box walk of MP4 and 3GP: the first box, then boxes of the accepted top-level types.
bool WalkBoxes(CRawFileInfo& info, IStorageDev& device, uint64_t max, uint64_t& size) {
    static constexpr std::array<const char*, 5> kAccepted{"mdat", "moov", "free", "moof", "mfra"};
    CRawReader r(device, info.StartSector);
    const auto first = r.Be32(0);
    if (!first || *first == 0 || *first == 0xFFFFFFFF) {
        return false;
    }
    uint64_t offset = *first;
    for (int i = 0; i < 500; ++i) {
        if (offset > max) {
            break;
        }
        const uint8_t* box = r.GetAt(offset, 8);
        if (!box) {
            break;
        }
        const uint32_t boxSize = Be32At({box, 8}, 0);
        if (boxSize == 0 || boxSize == 0xFFFFFFFF) {
            break;
        }
        bool accepted = false;
        for (const char* type : kAccepted) {
            accepted = accepted || TextAt({box, 8}, 4, type, true);
        }
        if (!accepted) {
            break;
        }
        offset += boxSize;
    }
    size = offset;
    return offset != 0;
}

bool FtypIs(std::span<const uint8_t> s, std::initializer_list<const char*> brands) {
    for (const char* brand : brands) {
        if (TextAt(s, 4, brand, true)) {
            return true;
        }
    }
    return false;
}

// EBML variable-length integer at `o` of `s`: its length and value (marker bit removed).
bool ReadVint(std::span<const uint8_t> s, size_t o, size_t& length, uint64_t& value,
              bool keepMarker = false) {
    if (o >= s.size() || s[o] == 0) {
        return false;
    }
    length = 1;
    while ((s[o] & (0x80 >> (length - 1))) == 0) {
        ++length;
    }
    if (!bytes::InRange(s.size(), o, length)) {
        return false;
    }
    value = keepMarker ? s[o] : (s[o] & (0xFF >> length));
    for (size_t i = 1; i < length; ++i) {
        value = (value << 8) | s[o + i];
    }
    return true;
}

bool IsAlnum(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

// ---- 3GP ----

File3GPAnalyser::File3GPAnalyser() : CRawAnalyserBase(raw::kType3GP) { AddSignature({0x00, 0x00}); }

bool File3GPAnalyser::Match(std::span<const uint8_t> s, CRawFileInfo& info, CRAWSearchController*) {
    return FindSignature(s) >= 0 && FtypIs(s, {"ftyp3g2a", "ftyp3gp4", "ftyp3gp5"}) &&
           Accept(info, code_);
}

bool File3GPAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    uint64_t size = 0;
    return WalkBoxes(info, device, MaxSize(), size) && SetSize(info, size);
}

// ---- MP4 ----

FileMP4Analyser::FileMP4Analyser() : CRawAnalyserBase(raw::kTypeMP4) { AddSignature({0x00, 0x00}); }

bool FileMP4Analyser::Match(std::span<const uint8_t> s, CRawFileInfo& info, CRAWSearchController*) {
    return FindSignature(s) >= 0 && FtypIs(s, {"ftypisom", "ftypmp42", "ftypM4V "}) &&
           Accept(info, code_);
}

bool FileMP4Analyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    uint64_t size = 0;
    return WalkBoxes(info, device, MaxSize(), size) && SetSize(info, size);
}

// ---- MOV ----

FileMOVAnalyser::FileMOVAnalyser() : CRawAnalyserBase(raw::kTypeMOV) { AddSignature({0x00, 0x00}); }

bool FileMOVAnalyser::Match(std::span<const uint8_t> s, CRawFileInfo& info, CRAWSearchController*) {
    return FindSignature(s) >= 0 &&
           (TextAt(s, 4, "moov") || TextAt(s, 4, "mdat") || TextAt(s, 4, "ftypqt")) &&
           Accept(info, code_);
}

bool FileMOVAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    static constexpr std::array<const char*, 7> kAccepted{"free", "skip", "mdat", "pnot",
                                                          "moov", "wide", "ftyp"};
    CRawReader r(device, info.StartSector);
    const uint64_t max = MaxSize();
    uint64_t offset = 0;
    while (offset <= max) {
        const uint8_t* atom = r.GetAt(offset, 8);
        if (!atom) {
            break;
        }
        uint64_t atomSize = Be32At({atom, 8}, 0);
        if (atomSize == 1) {
            // 64-bit size after the type; it covers its own 16-byte header at least.
            const auto large = r.Be64(offset + 8);
            if (!large || *large < 16) {
                break;
            }
            atomSize = *large;
        } else if (atomSize < 8) {
            break;
        }
        bool accepted = false;
        for (const char* type : kAccepted) {
            accepted = accepted || TextAt({atom, 8}, 4, type);
        }
        if (!accepted || atomSize > max - offset + 1) {
            offset = accepted ? max : offset;
            break;
        }
        offset += atomSize;
    }
    return SetSize(info, offset);
}

// ---- ASF ----

FileASFAnalyser::FileASFAnalyser() : CRawAnalyserBase(raw::kTypeASF) {
    AddSignature({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00,
                  0x62, 0xCE, 0x6C});
}

// The header object, the data object, then every index object that follows (simple index
// objects, one per video stream, index, media-object index and timecode index objects).
bool FileASFAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    static constexpr uint8_t kObjects[2][16] = {
        {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C},
        {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C},
    };
    static constexpr uint8_t kIndexObjects[4][16] = {
        {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11, 0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB},
        {0xD3, 0x29, 0xE2, 0xD6, 0xDA, 0x35, 0xD1, 0x11, 0x90, 0x34, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xBE},
        {0xF8, 0x03, 0xB1, 0xFE, 0xAD, 0x12, 0x64, 0x4C, 0x84, 0x0F, 0x2A, 0x1D, 0x2F, 0x7A, 0xD4, 0x8C},
        {0xD0, 0x3F, 0xB7, 0x3C, 0x4A, 0x0C, 0x03, 0x48, 0x95, 0x3D, 0xED, 0xF7, 0xB6, 0x22, 0x8F, 0x0C},
    };
    constexpr int kMaxIndexObjects = 256;
    CRawReader r(device, info.StartSector);
    const uint64_t max = MaxSize();
    uint64_t offset = 0;
    for (int i = 0; i < 2 + kMaxIndexObjects; ++i) {
        const uint8_t* object = r.GetAt(offset, 24);
        if (!object) {
            if (i < 2) {
                return false;
            }
            break;
        }
        bool expected = false;
        if (i < 2) {
            expected = std::equal(kObjects[i], kObjects[i] + 16, object);
            if (!expected) {
                return false;
            }
        } else {
            for (const auto& guid : kIndexObjects) {
                expected = expected || std::equal(guid, guid + 16, object);
            }
            if (!expected) {
                break;
            }
        }
        const uint64_t objectSize = Le64At({object, 24}, 16);
        if (i >= 2 && (objectSize < 24 || objectSize > r.BytesToDeviceEnd() - std::min(offset, r.BytesToDeviceEnd()))) {
            break; // an index object that cannot be whole here
        }
        if (objectSize > max || offset + objectSize > max) {
            offset = max;
            break;
        }
        offset += objectSize;
    }
    if (offset > k4GiB) {
        offset = max;
    }
    return SetSize(info, offset);
}

// ---- AU ----

FileAUAnalyser::FileAUAnalyser() : CRawAnalyserBase(raw::kTypeAU) { AddSignature(".snd"); }

bool FileAUAnalyser::Match(std::span<const uint8_t> s, CRawFileInfo& info, CRAWSearchController*) {
    if (FindSignature(s) < 0) {
        return false;
    }
    const uint32_t dataOffset = Be32At(s, 4);
    const uint32_t dataSize = Be32At(s, 8);
    if (dataOffset <= 23 || dataSize == 0xFFFFFFFF) {
        return false;
    }
    return Accept(info, code_, uint64_t{dataOffset} + dataSize);
}

// ---- RIFF ----

FileRIFFAnalyser::FileRIFFAnalyser() : CRawAnalyserBase(raw::kTypeRIFF) { AddSignature("RIFF"); }

bool FileRIFFAnalyser::Match(std::span<const uint8_t> s, CRawFileInfo& info, CRAWSearchController*) {
    if (FindSignature(s) < 0) {
        return false;
    }
    auto form = [&](const char* f, const char* chunk) {
        return TextAt(s, 8, f, true) && TextAt(s, 12, chunk, true);
    };
    int type = raw::kTypeRIFF;
    if (form("WAVE", "fmt ")) {
        type = raw::kTypeWAV;
    } else if (form("AVI ", "LIST")) {
        type = raw::kTypeAVI;
    } else if (form("ACON", "LIST") || form("ACON", "anih")) {
        type = raw::kTypeANI;
    } else if (TextAt(s, 8, "CMX1", true) && TextAt(s, 20, "{Corel Binary Meta File}")) {
        type = raw::kTypeCMX;
    } else if (form("CARC", "vrsn")) {
        type = raw::kTypeCorelArc;
    } else if (form("CSL2", "vrsn")) {
        type = raw::kTypeCSL;
    } else {
        for (const char* cdr : {"CDR7", "CDR8", "cdr8", "CDR9", "CDRA", "CDRB", "CDRC"}) {
            if (form(cdr, "vrsn")) {
                type = raw::kTypeCDR;
                break;
            }
        }
    }
    return Accept(info, type, uint64_t{Le32At(s, 4)} + 8);
}

// ---- MIDI ----

FileMIDAnalyser::FileMIDAnalyser() : CRawAnalyserBase(raw::kTypeMID) {
    AddSignature({'M', 'T', 'h', 'd', 0x00, 0x00, 0x00, 0x06});
}

bool FileMIDAnalyser::Match(std::span<const uint8_t> s, CRawFileInfo& info, CRAWSearchController*) {
    return FindSignature(s) >= 0 && Be16At(s, 8) <= 2 && Be16At(s, 10) != 0 && Accept(info, code_);
}

bool FileMIDAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawReader r(device, info.StartSector);
    const uint64_t max = MaxSize();
    uint64_t offset = 14;
    while (offset <= max) {
        const uint8_t* track = r.GetAt(offset, 8);
        if (!track || !TextAt({track, 8}, 0, "MTrk", true)) {
            break;
        }
        offset += 8 + uint64_t{Be32At({track, 8}, 4)};
    }
    return SetSize(info, offset);
}

// ---- MP3 ----

namespace {

// MPEG audio frame headers (MPEG-1, 2 and 2.5; layers I to III).
struct MpegHeader {
    uint32_t raw = 0;
    uint32_t version = 0; // 3 = MPEG-1, 2 = MPEG-2, 0 = MPEG-2.5
    uint32_t layer = 0;   // 3 = layer I, 2 = II, 1 = III
    uint32_t bitrateIndex = 0;
    uint32_t rateIndex = 0;
    bool padding = false;

    // The fields that stay the same in every frame of one stream.
    uint32_t StreamKey() const { return raw & 0xFFFE0C00; }
};

constexpr uint16_t kMpegBitrates[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}, // MPEG-1 layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},    // MPEG-1 layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},     // MPEG-1 layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},    // MPEG-2/2.5 layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},         // MPEG-2/2.5 II, III
};
constexpr uint32_t kMpegRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

// Parses a frame header; bitrate index 0 (free format) is accepted, 15 and the reserved
// version, layer and sample-rate codes are not, nor emphasis code 2.
std::optional<MpegHeader> ParseMpegHeader(uint32_t h) {
    MpegHeader m;
    m.raw = h;
    m.version = (h >> 19) & 3;
    m.layer = (h >> 17) & 3;
    m.bitrateIndex = (h >> 12) & 15;
    m.rateIndex = (h >> 10) & 3;
    m.padding = (h & 0x200) != 0;
    if ((h & 0xFFE00000) != 0xFFE00000 || m.version == 1 || m.layer == 0 || m.bitrateIndex == 15 ||
        m.rateIndex == 3 || (h & 3) == 2) {
        return std::nullopt;
    }
    return m;
}

uint32_t MpegSampleRate(const MpegHeader& m) {
    return kMpegRates[m.version == 3 ? 0 : (m.version == 2 ? 1 : 2)][m.rateIndex];
}

uint32_t MpegPaddingBytes(const MpegHeader& m) { return m.padding ? (m.layer == 3 ? 4 : 1) : 0; }

// Length of a frame of fixed bitrate; 0 for free format.
uint32_t MpegFrameLength(const MpegHeader& m) {
    if (m.bitrateIndex == 0) {
        return 0;
    }
    const bool mpeg1 = m.version == 3;
    const int row = mpeg1 ? static_cast<int>(3 - m.layer) : (m.layer == 3 ? 3 : 4);
    const uint64_t bitrate = uint64_t{kMpegBitrates[row][m.bitrateIndex]} * 1000;
    const uint32_t rate = MpegSampleRate(m);
    if (m.layer == 3) {
        return static_cast<uint32_t>((12 * bitrate / rate) * 4) + MpegPaddingBytes(m);
    }
    const uint64_t factor = (m.layer == 1 && !mpeg1) ? 72 : 144;
    return static_cast<uint32_t>(factor * bitrate / rate) + MpegPaddingBytes(m);
}

// The frame header at `offset` when it belongs to the stream `key` (any stream when 0).
std::optional<MpegHeader> MpegHeaderAt(CRawReader& r, uint64_t offset, uint32_t key) {
    const auto h = r.Be32(offset);
    if (!h) {
        return std::nullopt;
    }
    const auto m = ParseMpegHeader(*h);
    if (!m || (key != 0 && m->StreamKey() != key)) {
        return std::nullopt;
    }
    return m;
}

// Free format: the frame length without padding, from the distance to the next header of the
// same stream (the largest free-format frame is below 4 KiB); 0 when none follows.
uint32_t FreeFormatLength(CRawReader& r, uint64_t offset, const MpegHeader& first) {
    constexpr uint32_t kMinFrame = 24;
    constexpr uint32_t kMaxFrame = 4096;
    const std::span<const uint8_t> s = r.GetUpTo(offset, kMaxFrame + 4);
    for (uint32_t d = kMinFrame; d + 4 <= s.size(); ++d) {
        if (s[d] != 0xFF) {
            continue;
        }
        const auto m = ParseMpegHeader(Be32At(s, d));
        if (m && m->StreamKey() == first.StreamKey() && m->bitrateIndex == 0) {
            return d - MpegPaddingBytes(first);
        }
    }
    return 0;
}

struct FrameWalk {
    uint64_t end = 0;    // offset after the last whole frame
    uint64_t frames = 0; // frames counted
    bool atMax = false;  // the next frame would pass the maximal size
};

// Walks the frames of one stream from `offset`: every frame must lie wholly on the device and
// the next header must belong to the same stream (one stray byte between frames is passed
// over). Stops after `limit` frames; bounded by the maximal size.
FrameWalk WalkMpegFrames(CRawReader& r, uint64_t offset, uint64_t max, uint64_t limit = UINT64_MAX) {
    FrameWalk walk{offset, 0};
    const uint64_t room = r.BytesToDeviceEnd();
    auto first = MpegHeaderAt(r, offset, 0);
    if (!first) {
        return walk;
    }
    const uint32_t key = first->StreamKey();
    const uint32_t freeLength = first->bitrateIndex == 0 ? FreeFormatLength(r, offset, *first) : 0;
    if (first->bitrateIndex == 0 && freeLength == 0) {
        return walk;
    }
    std::optional<MpegHeader> m = first;
    while (m && walk.frames < limit) {
        const uint64_t length = m->bitrateIndex == 0 ? freeLength + MpegPaddingBytes(*m) : MpegFrameLength(*m);
        if (length < 4 || offset + length > room ||
            (m->bitrateIndex == 0) != (first->bitrateIndex == 0)) {
            break;
        }
        if (offset + length > max) {
            walk.atMax = true;
            break;
        }
        offset += length;
        walk.end = offset;
        ++walk.frames;
        m = MpegHeaderAt(r, offset, key);
        if (!m) {
            m = MpegHeaderAt(r, offset + 1, key);
            if (m && MpegHeaderAt(r, offset + 1 + (m->bitrateIndex == 0 ? freeLength : MpegFrameLength(*m)), key)) {
                ++offset;
            } else {
                m.reset();
            }
        }
    }
    return walk;
}

// Size of an ID3v2 tag at `offset` (header, body and footer), 0 when none stands there.
uint64_t Id3v2TagSize(CRawReader& r, uint64_t offset) {
    const std::span<const uint8_t> t = r.GetUpTo(offset, 10);
    if (t.size() < 10 || !TextAt(t, 0, "ID3") || t[3] < 2 || t[3] > 4 || t[4] == 0xFF) {
        return 0;
    }
    uint64_t size = 0;
    for (int i = 6; i < 10; ++i) {
        if ((t[i] & 0x80) != 0) {
            return 0;
        }
        size = (size << 7) | t[i];
    }
    return 10 + size + ((t[3] == 4 && (t[5] & 0x10) != 0) ? 10 : 0);
}

// Decimal digits at `s`[o, o + n), or nullopt when one is not a digit.
std::optional<uint64_t> DecimalAt(std::span<const uint8_t> s, size_t o, size_t n) {
    if (!bytes::InRange(s.size(), o, n)) {
        return std::nullopt;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (s[o + i] < '0' || s[o + i] > '9') {
            return std::nullopt;
        }
        v = v * 10 + (s[o + i] - '0');
    }
    return v;
}

// Size of a tag that may follow the last frame at `offset`: APEv2 (header or footer form),
// Lyrics3 (versions 1 and 2) or ID3v1; 0 when none stands there.
uint64_t TrailingTagSize(CRawReader& r, uint64_t offset) {
    const std::span<const uint8_t> t = r.GetUpTo(offset, 32);
    if (TextAt(t, 0, "APETAGEX") && t.size() >= 32) {
        const uint64_t size = Le32At(t, 12);
        const uint32_t flags = Le32At(t, 20);
        // With a header (flag bit 31) the size counts the items and the footer, not the header.
        if ((flags & 0x80000000U) != 0 && size >= 32) {
            return 32 + size;
        }
        return 32; // a lone footer
    }
    if (TextAt(t, 0, "LYRICSBEGIN")) {
        // Version 2 ends with six digits (the length from LYRICSBEGIN) and "LYRICS200";
        // version 1 ends with "LYRICSEND" within 5100 bytes.
        constexpr uint64_t kSearch = 65536;
        const std::span<const uint8_t> body = r.GetUpTo(offset, kSearch);
        for (size_t i = 11; i + 9 <= body.size(); ++i) {
            if (body[i] != 'L') {
                continue;
            }
            if (TextAt(body, i, "LYRICS200") && i >= 6) {
                const auto length = DecimalAt(body, i - 6, 6);
                if (length && *length + 6 == i) {
                    return i + 9;
                }
            }
            if (TextAt(body, i, "LYRICSEND") && i <= 5100) {
                return i + 9;
            }
        }
        return 0;
    }
    if (TextAt(t, 0, "TAG") && r.GetAt(offset, 128) != nullptr) {
        return 128;
    }
    return 0;
}

// Whether the frames of the stream of `first` run into `start` from the sectors before it:
// then `start` is a sector in the middle of a stream (or of a tagged file's audio), not the
// start of a file. Reads the four sectors before `start` straight from the device.
bool FramesRunInto(IStorageDev& device, uint64_t start, const MpegHeader& first) {
    const uint64_t before = std::min<uint64_t>(start, 4);
    if (before == 0) {
        return false;
    }
    std::array<uint8_t, 4 * kSectorSize> prev{};
    const size_t n = before * kSectorSize;
    if (!device.ReadSectors(prev.data(), start - before, static_cast<uint32_t>(before))) {
        return false;
    }
    const std::span<const uint8_t> s(prev.data(), n);
    for (size_t j = 0; j + 4 <= n; ++j) {
        if (s[j] != 0xFF) {
            continue;
        }
        const auto m = ParseMpegHeader(Be32At(s, j));
        if (m && m->StreamKey() == first.StreamKey() && m->bitrateIndex != 0 && j + MpegFrameLength(*m) == n) {
            return true;
        }
    }
    return false;
}

// The quick tests of a bare stream at `start`, with a few sector reads straight from the
// device (no reader window is loaded for the many candidates that fail): the second frame's
// header belongs to the same stream (free format: one follows within 4 KiB), and the frames
// do not run into `start` from before it.
bool BareStreamStartsAt(IStorageDev& device, uint64_t start) {
    std::array<uint8_t, 9 * kSectorSize> head{};
    const uint64_t room = device.GetSectorCount() - std::min(device.GetSectorCount(), start);
    if (room == 0 || !device.ReadSectors(head.data(), start, 1)) {
        return false;
    }
    const auto first = ParseMpegHeader(Be32At(head, 0));
    if (!first) {
        return false;
    }
    // The sectors that hold the second header (free format: 4 KiB and more).
    const uint32_t length = MpegFrameLength(*first);
    const uint64_t sectors = std::min<uint64_t>(length == 0 ? 9 : (length + 4 + kSectorSize - 1) / kSectorSize, room);
    if (sectors > 1 && !device.ReadSectors(head.data() + kSectorSize, start + 1, sectors - 1)) {
        return false;
    }
    const std::span<const uint8_t> s(head.data(), sectors * kSectorSize);
    bool second = false;
    if (length == 0) {
        for (size_t d = 24; d + 4 <= s.size() && !second; ++d) {
            const auto m = s[d] == 0xFF ? ParseMpegHeader(Be32At(s, d)) : std::nullopt;
            second = m && m->StreamKey() == first->StreamKey() && m->bitrateIndex == 0;
        }
    } else if (length + 4 <= s.size()) {
        const auto m = ParseMpegHeader(Be32At(s, length));
        second = m && m->StreamKey() == first->StreamKey();
    }
    return second && !FramesRunInto(device, start, *first);
}

// Frames in a row that a stream starting with a bare frame header must have.
constexpr uint64_t kMinBareFrames = 6;

} // namespace

FileMP3Analyser::FileMP3Analyser() : CRawAnalyserBase(raw::kTypeMP3) {
    AddSignature("ID3");
    // A stream without a tag starts with a frame sync: FF, then the version and layer bits of
    // MPEG-1, 2 or 2.5 and layers I to III (either protection bit).
    for (unsigned second = 0xE0; second <= 0xFF; ++second) {
        const unsigned version = (second >> 3) & 3;
        const unsigned layer = (second >> 1) & 3;
        if (version != 1 && layer != 0) {
            AddSignature({0xFF, static_cast<uint8_t>(second)});
        }
    }
}

bool FileMP3Analyser::Match(std::span<const uint8_t> s, CRawFileInfo& info, CRAWSearchController*) {
    if (s.size() < kSectorSize) {
        return false;
    }
    if (TextAt(s, 0, "ID3")) {
        return Accept(info, code_);
    }
    if (s[0] != 0xFF) {
        return false;
    }
    // A bare frame: its header must be valid and, when the next frame starts inside the
    // sector, the next header must belong to the same stream.
    const auto m = ParseMpegHeader(Be32At(s, 0));
    if (!m) {
        return false;
    }
    const uint32_t length = MpegFrameLength(*m);
    if (length != 0 && length + 4 <= kSectorSize) {
        const auto next = ParseMpegHeader(Be32At(s, length));
        if (!next || next->StreamKey() != m->StreamKey()) {
            return false;
        }
    }
    return Accept(info, code_);
}

bool FileMP3Analyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawReader r(device, info.StartSector);
    uint64_t offset = 0;
    const bool tagged = r.BytesEqual(0, raw::AsBytes("ID3"));
    if (tagged) {
        // One or more ID3v2 tags, then up to 4 KiB of padding or junk before the first frame.
        for (int i = 0; i < 4; ++i) {
            const uint64_t tag = Id3v2TagSize(r, offset);
            if (tag == 0) {
                break;
            }
            offset += tag;
        }
        if (offset == 0 || offset > MaxSize()) {
            return false;
        }
        const std::span<const uint8_t> gap = r.GetUpTo(offset, 4096 + 4);
        uint64_t skip = 0;
        while (skip + 4 <= gap.size()) {
            if (gap[skip] == 0xFF && ParseMpegHeader(Be32At(gap, skip))) {
                const FrameWalk probe = WalkMpegFrames(r, offset + skip, MaxSize(), 2);
                if (probe.frames >= 2) {
                    break;
                }
            }
            ++skip;
        }
        if (skip + 4 > gap.size()) {
            // No frames: the tag alone (an audio-less file or damaged audio).
            return SetSize(info, offset);
        }
        offset += skip;
    } else if (!BareStreamStartsAt(device, info.StartSector)) {
        return false;
    }
    const FrameWalk walk = WalkMpegFrames(r, offset, MaxSize());
    if (walk.atMax) {
        return SetSize(info, MaxSize());
    }
    if (walk.frames == 0 || (!tagged && walk.frames < kMinBareFrames)) {
        return tagged ? SetSize(info, offset) : false;
    }
    offset = walk.end;
    for (int i = 0; i < 4 && offset <= MaxSize(); ++i) {
        const uint64_t tag = TrailingTagSize(r, offset);
        if (tag == 0) {
            break;
        }
        offset += tag;
    }
    return SetSize(info, offset);
}

// ---- SWF ----

FileSWFAnalyser::FileSWFAnalyser() : CRawAnalyserBase(raw::kTypeSWF) {
    AddSignature("FWS");
    AddSignature("CWS");
    AddSignature("ZWS");
}

// The length at 4 is the length of the whole movie uncompressed: the file's size for "FWS".
// "ZWS" states its LZMA data length at 8, after which come 5 bytes of LZMA properties.
bool FileSWFAnalyser::Match(std::span<const uint8_t> s, CRawFileInfo& info, CRAWSearchController*) {
    const int sig = FindSignature(s);
    const uint32_t length = Le32At(s, 4);
    if (sig < 0 || length <= 8) {
        return false;
    }
    if (sig == 0) {
        return Accept(info, code_, length);
    }
    if (sig == 2) {
        return Accept(info, code_, uint64_t{Le32At(s, 8)} + 17);
    }
    return Accept(info, code_); // sized by inflating
}

// "CWS": the zlib stream after the 8-byte header inflates to the stated length less 8.
bool FileSWFAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawReader r(device, info.StartSector);
    const auto stated = r.Le32(4);
    if (!stated || *stated <= 8) {
        return false;
    }
    const uint64_t max = MaxSize();
    const auto length = raw::CompressedStreamLength(r, 8, raw::InflateFormat::Zlib, max - std::min<uint64_t>(max, 8),
                                                    uint64_t{*stated} - 8);
    // Damaged or cut: the stated (uncompressed) length, a bound of the compressed one.
    return SetSize(info, length ? 8 + *length : *stated);
}

// ---- FLV ----

FileAnalyser_flv::FileAnalyser_flv() : CRawAnalyserBase(raw::kTypeFLV) {
    AddSignature({0x46, 0x4C, 0x56, 0x01});
}

bool FileAnalyser_flv::Match(std::span<const uint8_t> s, CRawFileInfo& info, CRAWSearchController*) {
    return FindSignature(s) >= 0 && (s[4] & 0xFA) == 0 && Be32At(s, 5) >= 9 && Accept(info, code_);
}

bool FileAnalyser_flv::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawReader r(device, info.StartSector);
    const uint64_t max = MaxSize();
    const auto headerSize = r.Be32(5);
    if (!headerSize) {
        return false;
    }
    uint64_t offset = *headerSize;
    uint32_t lastDataSize = 0;
    while (true) {
        const uint8_t* p = r.GetAt(offset, 15);
        if (!p) {
            return false;
        }
        const std::span<const uint8_t> tag(p, 15);
        const uint32_t previous = Be32At(tag, 0);
        const uint32_t expected = lastDataSize + 11;
        if (previous != 0 && previous != expected && Be16At(tag, 0) != expected) {
            return false;
        }
        const uint32_t dataSize = (uint32_t{tag[5]} << 16) | (uint32_t{tag[6]} << 8) | tag[7];
        if (tag[4] > 63 || dataSize == 0 || tag[12] != 0 || tag[13] != 0 || tag[14] != 0) {
            return SetSize(info, offset + 4);
        }
        lastDataSize = dataSize;
        offset += uint64_t{dataSize} + 15;
        if (offset > max) {
            return SetSize(info, max);
        }
    }
}

// ---- Ogg ----

FileAnalyser_ogg::FileAnalyser_ogg() : CRawAnalyserBase(raw::kTypeOGG) {
    AddSignature({'O', 'g', 'g', 'S', 0x00});
}

bool FileAnalyser_ogg::Covers(int typeCode) const {
    return typeCode >= raw::kTypeOGG && typeCode <= raw::kTypeOGV;
}

bool FileAnalyser_ogg::Match(std::span<const uint8_t> s, CRawFileInfo& info, CRAWSearchController*) {
    if (FindSignature(s) < 0 || (s[5] & 0x02) == 0) {
        return false;
    }
    int type = raw::kTypeOGG;
    if (raw::BytesAt(s, 28, {0x80, 't', 'h', 'e', 'o', 'r', 'a'})) {
        type = raw::kTypeOGM;
    } else if (raw::BytesAt(s, 120, {0x80, 't', 'h', 'e', 'o', 'r', 'a'})) {
        type = raw::kTypeOGV;
    }
    return Accept(info, type);
}

bool FileAnalyser_ogg::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawReader r(device, info.StartSector);
    const uint64_t max = MaxSize();
    uint64_t offset = 0;
    while (offset <= max) {
        const uint8_t* page = r.GetAt(offset, 27);
        if (!page || !raw::BytesAt({page, 27}, 0, {'O', 'g', 'g', 'S', 0x00})) {
            break;
        }
        const uint8_t segments = page[26];
        const uint8_t* table = r.GetAt(offset + 27, segments);
        if (!table) {
            break;
        }
        uint64_t length = 27 + uint64_t{segments};
        for (uint8_t i = 0; i < segments; ++i) {
            length += table[i];
        }
        if (length > 65307) {
            break;
        }
        offset += length;
    }
    if (offset < 3072 && offset <= k4GiB) {
        return false;
    }
    return SetSize(info, offset);
}

// ---- Matroska / WebM / EBML ----

FileAnalyser_mkv::FileAnalyser_mkv() : CRawAnalyserBase(raw::kTypeMKV) {
    AddSignature({0x1A, 0x45, 0xDF, 0xA3});
}

bool FileAnalyser_mkv::Covers(int typeCode) const {
    return typeCode >= raw::kTypeMKV && typeCode <= raw::kTypeEBML;
}

bool FileAnalyser_mkv::Match(std::span<const uint8_t> s, CRawFileInfo& info, CRAWSearchController*) {
    return FindSignature(s) >= 0 && Accept(info, raw::kTypeMKV);
}

bool FileAnalyser_mkv::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawReader r(device, info.StartSector);
    const uint8_t* p = r.GetAt(0, kSectorSize);
    if (!p) {
        return false;
    }
    const std::span<const uint8_t> s(p, kSectorSize);
    size_t length = 0;
    uint64_t headerSize = 0;
    if (!ReadVint(s, 4, length, headerSize)) {
        return false;
    }
    const size_t headerStart = 4 + length;
    if (!bytes::InRange(s.size(), headerStart, headerSize)) {
        return false;
    }
    const size_t headerEnd = headerStart + static_cast<size_t>(headerSize);
    if (!raw::BytesAt(s, headerEnd, {0x18, 0x53, 0x80, 0x67})) {
        return false;
    }
    uint64_t segmentSize = 0;
    if (!ReadVint(s, headerEnd + 4, length, segmentSize)) {
        return false;
    }
    if (segmentSize == (uint64_t{1} << (7 * length)) - 1) {
        segmentSize = 0; // unknown size
    }
    const uint64_t segmentStart = headerEnd + 4 + length;
    // The document type element inside the header.
    int type = raw::kTypeEBML;
    const std::span<const uint8_t> header = s.subspan(headerStart, headerEnd - headerStart);
    size_t o = 0;
    for (int guard = 0; guard < 64 && o < header.size(); ++guard) {
        size_t idLength = 0;
        size_t sizeLength = 0;
        uint64_t id = 0;
        uint64_t elementSize = 0;
        if (!ReadVint(header, o, idLength, id, true) ||
            !ReadVint(header, o + idLength, sizeLength, elementSize)) {
            break;
        }
        const size_t data = o + idLength + sizeLength;
        if (!bytes::InRange(header.size(), data, elementSize)) {
            break;
        }
        if (id == 0x4282) {
            const auto text = header.subspan(data, static_cast<size_t>(elementSize));
            if (TextAt(text, 0, "matroska") && (text.size() == 8 || text[8] == 0)) {
                type = raw::kTypeMKV;
            } else if (TextAt(text, 0, "webm") && (text.size() == 4 || text[4] == 0)) {
                type = raw::kTypeWEBM;
            }
            break;
        }
        o = data + static_cast<size_t>(elementSize);
    }
    if (segmentSize == 0) {
        return false;
    }
    info.TypeCode = type;
    return SetSize(info, segmentStart + std::min<uint64_t>(segmentSize, UINT64_MAX - segmentStart));
}

// ---- MLV ----

FileAnalyser_mlv::FileAnalyser_mlv() : CRawAnalyserBase(raw::kTypeMLV) { AddSignature("MLVI"); }

bool FileAnalyser_mlv::Match(std::span<const uint8_t> s, CRawFileInfo& info, CRAWSearchController*) {
    if (FindSignature(s) < 0 || Le32At(s, 4) < 52) {
        return false;
    }
    const uint16_t number = Le16At(s, 24);
    const uint16_t count = Le16At(s, 26);
    return (count > number || (count == 0 && number == 0)) && Accept(info, code_);
}

bool FileAnalyser_mlv::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawReader r(device, info.StartSector);
    const uint64_t max = MaxSize();
    uint64_t offset = 0;
    while (offset <= max) {
        const uint8_t* block = r.GetAt(offset, 8);
        if (!block) {
            return false;
        }
        const uint32_t blockSize = Le32At({block, 8}, 4);
        if (!IsAlnum(block[0]) || !IsAlnum(block[1]) || !IsAlnum(block[2]) ||
            !IsAlnum(block[3]) || blockSize < 16) {
            break;
        }
        offset += blockSize;
    }
    return SetSize(info, offset);
}

// ---- AMR ----

FileAnalyser_amr::FileAnalyser_amr() : CRawAnalyserBase(raw::kTypeAMR) {
    AddSignature("#!AMR\n");
    AddSignature("#!AMR-WB\n");
}

bool FileAnalyser_amr::Match(std::span<const uint8_t> s, CRawFileInfo& info, CRAWSearchController*) {
    const int sig = FindSignature(s);
    const size_t first = sig == 1 ? 9 : 6;
    return sig >= 0 && (s[first] & 0x83) == 0 && Le32At(s, first) != 0 && Accept(info, code_);
}

// Narrow band: the frame header's bits 3 to 5 give the length; the walk stops at a header
// with any of the bits 0x83 or at four zero bytes. Wide band ("#!AMR-WB"): the frame type
// (bits 3 to 6) gives the length (types 10 to 13 are reserved and end the walk), four zero
// bytes end it as well, and every frame must lie whole on the device.
bool FileAnalyser_amr::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    static constexpr uint8_t kFrameLength[8] = {13, 14, 16, 18, 20, 21, 27, 32};
    static constexpr uint8_t kWideFrameLength[16] = {18, 24, 33, 37, 41, 47, 51, 59, 61, 6, 0, 0, 0, 0, 1, 1};
    CRawReader r(device, info.StartSector);
    const uint64_t max = MaxSize();
    if (r.BytesEqual(0, raw::AsBytes("#!AMR-WB\n"))) {
        const uint64_t room = r.BytesToDeviceEnd();
        uint64_t offset = 9;
        while (offset <= max) {
            const auto header = r.U8(offset);
            const auto four = r.Le32(offset);
            if (!header || (*header & 0x83) != 0 || (four && *four == 0)) {
                break;
            }
            const uint8_t length = kWideFrameLength[(*header >> 3) & 15];
            if (length == 0 || offset + length > room) {
                break;
            }
            offset += length;
        }
        return offset > 511 && SetSize(info, offset);
    }
    uint64_t offset = 6;
    while (offset <= max) {
        const uint8_t* frame = r.GetAt(offset, 4);
        if (!frame) {
            return false;
        }
        if ((frame[0] & 0x83) != 0 || Le32At({frame, 4}, 0) == 0) {
            break;
        }
        offset += kFrameLength[(frame[0] >> 3) & 7];
    }
    return offset > 511 && SetSize(info, offset);
}

// ---- FL Studio ----

FileAnalyser_flp::FileAnalyser_flp() : CRawAnalyserBase(raw::kTypeFLP) {
    AddSignature({0x46, 0x4C, 0x68, 0x64, 0x06, 0x00, 0x00, 0x00});
}

bool FileAnalyser_flp::Match(std::span<const uint8_t> s, CRawFileInfo& info, CRAWSearchController*) {
    if (FindSignature(s) < 0 || !TextAt(s, 14, "FLdt") || Le32At(s, 18) == 0) {
        return false;
    }
    return Accept(info, code_, uint64_t{Le32At(s, 18)} + 22);
}
