#pragma once
// Found-file names, labels and engine texts are UTF-16; files, logs and printed lines take
// UTF-8.

#include <string>
#include <string_view>

// UTF-8 of UTF-16 text (an unpaired surrogate becomes U+FFFD).
std::string Utf16ToUtf8(std::u16string_view text);
