#pragma once
// Narrow ("ANSI") bytes as text in a code page of the user-interface languages (1252, 1250,
// 1254, 936, 950): bytes below 0x80 are ASCII, the others are converted with iconv. A byte
// sequence the code page does not define becomes U+FFFD, so no input is ever dropped silently.

#include <QChar>
#include <QString>
#include <cstddef>
#include <cstdint>

namespace ui {

QString CodePageToText(const uint8_t* data, size_t size, int codePage);

// The character of one byte alone (the hex view's text column): for a double-byte code page a
// lead byte gives U+FFFD.
QChar CodePageByteChar(uint8_t byte, int codePage);

} // namespace ui
