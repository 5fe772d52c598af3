/*
 * Turns a byte count into 1024-based text whose precision keeps at least three significant digits.
 */
#include "ui/SizeFormat.h"

#include <cstdio>

namespace ui {

QString FormatSize(uint64_t bytes) {
    static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    // For 1536 bytes, one division gives 1.5, so "%.3f" prints 1.500KB. The loop stops at TB, so
    // 2^51 bytes prints 2048TB.
    const char* format = value < 10.0 ? "%.3f%s" : value < 100.0 ? "%.2f%s" : value < 1000.0 ? "%.1f%s" : "%.0f%s";
    char text[64];
    std::snprintf(text, sizeof text, format, value, kUnits[unit]);
    return QString::fromLatin1(text);
}

} // namespace ui
