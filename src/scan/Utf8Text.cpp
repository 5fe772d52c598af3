/*
 * Converts UTF-16 to UTF-8 by hand: surrogate pairs become one code point, lone surrogates become
 * U+FFFD, and each code point takes one to four bytes. The name variant cuts the text at escaped
 * lone surrogates and converts the runs between them.
 */
#include "scan/Utf8Text.h"

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as
            // four bytes.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string Utf16ToNameBytes(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    // The loop runs to i == size so that the final run is flushed.
    for (size_t i = 0; i <= text.size(); ++i) {
        const bool last = i == text.size();
        const bool high = !last && text[i] >= 0xD800 && text[i] <= 0xDBFF;
        const bool paired = high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
        if (paired) {
            // A pair stays in the current run, where Utf16ToUtf8 combines it.
            ++i;
            continue;
        }
        // A lone surrogate of the escaped range (never the second half of a pair, skipped above).
        const bool escaped = !last && text[i] >= 0xDC80 && text[i] <= 0xDCFF;
        if (last || escaped) {
            out += Utf16ToUtf8(text.substr(from, i - from));
            if (escaped) {
                // For example, U+DCE9 gives back the byte 0xE9.
                out.push_back(static_cast<char>(text[i] - 0xDC00));
            }
            from = i + 1;
        }
    }
    return out;
}
