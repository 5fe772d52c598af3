/*
 * Reads the fields of one FAT directory entry through little-endian readers that give 0 past the
 * end of the view, and decides whether the entry is plausible, what its 8.3 or long-name text is,
 * and whether it is a "." or ".." link. IsValid is the gate that the scanner and the rebuild use.
 * GetShortName and GetLongNamePiece feed name gathering: AnsiToUtf16 turns the stored bytes into
 * UTF-16, and IsUsableLongName decides whether gathered long-name text may replace the short name.
 */
#include "fat/CFATDirEntry.h"

#include "storage/ByteReader.h"

namespace fat {

void CFATDirEntry::Attach(std::span<const uint8_t> entry) {
    // A longer span is cut to exactly one entry, so later reads never see the next entry's bytes;
    // a shorter span is kept as it is, and IsValid rejects it.
    e_ = entry.size() > kDirEntrySize ? entry.first(kDirEntrySize) : entry;
}

uint8_t CFATDirEntry::Byte(size_t offset) const { return bytes::U8Or0(e_, offset); }

uint32_t CFATDirEntry::GetFirstCluster() const {
    // The cluster number is split over two 16-bit fields: a high word of 0x0001 and a low word of
    // 0x0002 give 0x00010002, which is 65538.
    return (uint32_t{bytes::Le16Or0(e_, entry::kFirstClusterHigh)} << 16) | bytes::Le16Or0(e_, entry::kFirstClusterLow);
}
uint32_t CFATDirEntry::GetFileSize() const { return bytes::Le32Or0(e_, entry::kFileSize); }
uint16_t CFATDirEntry::GetCreationTimeWord() const { return bytes::Le16Or0(e_, entry::kCreationTime); }
uint16_t CFATDirEntry::GetCreationDate() const { return bytes::Le16Or0(e_, entry::kCreationDate); }
uint16_t CFATDirEntry::GetAccessDate() const { return bytes::Le16Or0(e_, entry::kAccessDate); }
uint16_t CFATDirEntry::GetModificationTimeWord() const { return bytes::Le16Or0(e_, entry::kModificationTime); }
uint16_t CFATDirEntry::GetModificationDate() const { return bytes::Le16Or0(e_, entry::kModificationDate); }

bool IsPlausibleDosDate(uint16_t date) {
    // An all-zero date stands for an unset field and is accepted.
    if (date == 0) {
        return true;
    }
    // Bits 5-8 hold the month and bits 0-4 the day. For 0x4A21 the month is 1 and the day is 1, so
    // it passes; a month of 13 or a day of 0 fails.
    const unsigned month = (date >> 5) & 0x0F;
    return month >= 1 && month <= 12 && (date & 0x1F) != 0;
}

bool IsPlausibleDosTime(uint16_t time) {
    if (time == 0) {
        return true;
    }
    // Hours sit in bits 11-15, and 0xBFFF caps them at 23. Minutes sit in bits 5-10. Bits 0-4
    // count two-second steps, so 29 (58 s) is the last value allowed.
    return time <= 0xBFFF && ((time >> 5) & 0x3F) < 60 && (time & 0x1F) < 30;
}

namespace {

bool IsBadShortNameByte(uint8_t c) {
    // Control bytes up to 0x19 and the byte 0xFF never appear in a short name. The 0x00 end mark
    // is among them, so an all-zero slot fails IsValid.
    if (c <= 0x19 || c == 0xFF) {
        return true;
    }
    switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        return true;
    default:
        return false;
    }
}

void LowerAsciiLetters(std::span<uint8_t> text) {
    for (uint8_t& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<uint8_t>(c - 'A' + 'a');
        }
    }
}

} // namespace

bool CFATDirEntry::IsValid(bool strict, DirEntryChecks checks) const {
    if (e_.size() < kDirEntrySize) {
        return false;
    }
    const uint8_t attr = Attributes();
    // A long-name piece keeps its text in the name and cluster fields, so none of the later tests
    // apply to it.
    if (attr == kAttrLongName) {
        return true;
    }
    // In strict mode a file must have a size exactly when it has a first cluster. A directory is
    // rejected when both its size field and its high cluster word are nonzero.
    if (strict) {
        const uint32_t size = GetFileSize();
        if (!IsDirectory()) {
            if ((size == 0) != (GetFirstCluster() == 0)) {
                return false;
            }
        } else if (size != 0 && bytes::Le16Or0(e_, entry::kFirstClusterHigh) != 0) {
            return false;
        }
    }
    if (checks.dates) {
        if (!IsPlausibleDosDate(GetCreationDate())) {
            return false;
        }
        if (!IsPlausibleDosDate(GetModificationDate())) {
            return false;
        }
        if (!IsPlausibleDosDate(GetAccessDate())) {
            return false;
        }
    }
    if (checks.times) {
        if (!IsPlausibleDosTime(GetCreationTimeWord()) || !IsPlausibleDosTime(GetModificationTimeWord())) {
            return false;
        }
    }
    // Attribute bits in kAttrRejected fail every entry except a long-name piece, which has already
    // returned.
    if ((attr & kAttrRejected) != 0) {
        return false;
    }
    // A volume label may hold bytes that a file name may not, so the name tests are skipped for
    // it.
    if (attr == kAttrVolumeLabel) {
        return true;
    }
    // A name that starts with a space is rejected; spaces are only trailing padding.
    if (Byte(entry::kName) == ' ') {
        return false;
    }
    // The deleted mark in byte 0 is not in the bad set, so deleted entries pass this test.
    for (size_t i = 0; i < entry::kShortNameSize; ++i) {
        if (IsBadShortNameByte(Byte(entry::kName + i))) {
            return false;
        }
    }
    return true;
}

bool CFATDirEntry::IsDot() const {
    // "." is a dot followed by ten spaces, and only directory entries can match it.
    static constexpr char kDot[entry::kShortNameSize] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    if (!IsDirectory()) {
        return false;
    }
    for (size_t i = 0; i < entry::kShortNameSize; ++i) {
        if (Byte(entry::kName + i) != static_cast<uint8_t>(kDot[i])) {
            return false;
        }
    }
    return true;
}

bool CFATDirEntry::IsDotDot() const {
    static constexpr char kDotDot[entry::kShortNameSize] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    if (!IsDirectory()) {
        return false;
    }
    for (size_t i = 0; i < entry::kShortNameSize; ++i) {
        if (Byte(entry::kName + i) != static_cast<uint8_t>(kDotDot[i])) {
            return false;
        }
    }
    return true;
}

std::u16string AnsiToUtf16(std::span<const uint8_t> text) {
    // Code page 1252: 0x80..0x9F differ from Latin-1; undefined positions map to U+FFFD.
    static constexpr char16_t kHigh[32] = {
        0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    std::u16string out;
    out.reserve(text.size());
    for (uint8_t c : text) {
        // Bytes below 0x80 and from 0xA0 up keep their value as UTF-16; only 0x80-0x9F go through
        // the table.
        out.push_back(c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : static_cast<char16_t>(c));
    }
    return out;
}

std::u16string CFATDirEntry::GetShortName(bool forLabel) const {
    uint8_t name[entry::kNameSize];
    uint8_t ext[entry::kExtensionSize];
    size_t nameLen = entry::kNameSize;
    size_t extLen = entry::kExtensionSize;
    for (size_t i = 0; i < entry::kNameSize; ++i) {
        name[i] = Byte(entry::kName + i);
    }
    for (size_t i = 0; i < entry::kExtensionSize; ++i) {
        ext[i] = Byte(entry::kExtension + i);
    }
    // Trailing spaces pad both fields: "README  " and "TXT" become "README" and "TXT".
    while (nameLen > 0 && name[nameLen - 1] == ' ') {
        --nameLen;
    }
    while (extLen > 0 && ext[extLen - 1] == ' ') {
        --extLen;
    }
    // The lower-case bits apply to each field on its own: with only the extension bit set,
    // "README" and "TXT" give "README.txt".
    if (!forLabel) {
        const uint8_t caseFlags = Byte(entry::kCaseFlags);
        if ((caseFlags & kCaseLowerName) != 0) {
            LowerAsciiLetters(std::span<uint8_t>(name, nameLen));
        }
        if ((caseFlags & kCaseLowerExtension) != 0) {
            LowerAsciiLetters(std::span<uint8_t>(ext, extLen));
        }
    }
    // Deleted names show '#' in place of the mark byte.
    if (nameLen > 0 && name[0] == kDeletedMark) {
        name[0] = '#';
    }
    std::u16string result = AnsiToUtf16(std::span<const uint8_t>(name, nameLen));
    if (extLen > 0) {
        // A label is one 11-character field split 8+3, so its two parts are joined directly.
        if (!forLabel) {
            result.push_back(u'.');
        }
        result += AnsiToUtf16(std::span<const uint8_t>(ext, extLen));
    }
    if (result.size() > 12) {
        result.resize(12);
    }
    return result;
}

std::u16string CFATDirEntry::GetLongNamePiece() const {
    std::u16string piece;
    // Each piece holds its characters at the fixed offsets in kCharOffsets. A NUL ends the text
    // early, so the last piece of a name may give fewer characters.
    for (size_t off : longname::kCharOffsets) {
        const char16_t c = static_cast<char16_t>(bytes::Le16Or0(e_, off));
        if (c == 0) {
            break;
        }
        piece.push_back(c);
    }
    return piece;
}

bool IsUsableLongName(const std::u16string& name) {
    if (name.empty()) {
        return false;
    }
    // Only the listed characters are rejected; control characters pass.
    for (char16_t c : name) {
        switch (c) {
        case u'?': case u'*': case u'|': case u'\\': case u'/': case u':': case u'"': case u'<': case u'>':
            return false;
        default:
            break;
        }
    }
    return true;
}

} // namespace fat
