#pragma once
// Found-file names, labels and engine texts are UTF-16; files, logs and printed lines take
// UTF-8.

#include <string>
#include <string_view>

// UTF-8 of UTF-16 text (an unpaired surrogate becomes U+FFFD).
std::string Utf16ToUtf8(std::u16string_view text);

// The bytes of a file name: as Utf16ToUtf8, except that a lone surrogate U+DC80..U+DCFF stands
// for the single byte 0x80..0xFF of a name that was not valid UTF-8 where it was read, and is
// given back as that byte.
std::string Utf16ToNameBytes(std::u16string_view text);
