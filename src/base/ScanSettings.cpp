#include "base/ScanSettings.h"

ScanSettings& GetScanSettings() {
    static ScanSettings settings; // function-local static: created once, thread-safe
    return settings;
}
