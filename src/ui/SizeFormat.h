#pragma once
// The size format of every size shown to the user: 1024-based units B, KB, MB, GB, TB with three
// significant digits or more, no space before the unit (0.000B, 1.500KB, 465.76GB).

#include <QString>
#include <cstdint>

namespace ui {

QString FormatSize(uint64_t bytes);

} // namespace ui
