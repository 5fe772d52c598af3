/*
 * Gives an ext found-file record the bytes kept in its inode and turns raw ext name bytes into
 * UTF-16. SetInlineData replaces the extent list with a single resident extent sized to the stored
 * bytes, and ReadResidentData hands those bytes back whole. NameBytesToUtf16 decodes valid UTF-8
 * and keeps every other byte as a lone low surrogate.
 */
#include "ext/CExtFileProperties.h"

namespace ext {

std::optional<std::vector<uint8_t>> CExtFileProperties::ReadResidentData(const CFileNode& /*node*/,
                                                                         IStorageDev& /*device*/,
                                                                         size_t capacity) const {
    // Data larger than the caller's capacity gives nothing rather than a cut-off prefix; empty
    // inline data gives an empty vector.
    if (inline_.size() > capacity) {
        return std::nullopt;
    }
    return inline_;
}

void CExtFileProperties::SetInlineData(std::vector<uint8_t> data) {
    inline_ = std::move(data);
    // The resident extent's length follows the stored byte count, so the extent list and the bytes
    // always agree.
    extents_ = std::make_unique<CExtInlineDataRunList>(inode_, inline_.size());
}

std::u16string NameBytesToUtf16(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const auto b0 = static_cast<uint8_t>(bytes[i]);
        uint32_t cp = 0;
        size_t len = 0;
        if (b0 < 0x80) {
            cp = b0;
            len = 1;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            cp = b0 & 0x1F;
            len = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            cp = b0 & 0x0F;
            len = 3;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            cp = b0 & 0x07;
            len = 4;
        }
        bool ok = len != 0 && i + len <= bytes.size();
        for (size_t k = 1; ok && k < len; ++k) {
            const auto b = static_cast<uint8_t>(bytes[i + k]);
            if ((b & 0xC0) != 0x80) {
                ok = false;
            } else {
                cp = (cp << 6) | (b & 0x3F);
            }
        }
        // Overlong forms, surrogates and values beyond U+10FFFF are not valid UTF-8.
        if (ok && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                   (cp >= 0xD800 && cp <= 0xDFFF))) {
            ok = false;
        }
        if (!ok) {
            // Byte 0xFF becomes U+DCFF; only this one byte is consumed and the next is tried again
            // as a lead byte.
            out.push_back(static_cast<char16_t>(0xDC00 + b0));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // U+1F600 minus 0x10000 is 0xF600, giving the pair D83D (0xF600 >> 10 = 0x3D) and DE00
            // (0xF600 & 0x3FF = 0x200).
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

} // namespace ext
