#pragma once
// The mode "media" (Digital Media Recovery) of `scan` and `recover`: a volume or a whole disk
// is scanned with the picture and audio/video types selected; found partitions that match the
// target's existing volumes are opened and pruned to those types, else the carved files are
// listed under "Raw Files".

#include "cli/CliScanDeleted.h"

#include <string>

namespace cli {

// `scan media --volume N | --disk-number N [--json]` after the mode was taken out of `args`.
int RunScanMediaMode(ArgList& args, bool json);

// For `recover media`: scans and builds as RunScanMediaMode does and hands the target and the
// "Root" tree over for saving.
void ScanMediaForRecover(ArgList& args, DriveLists& lists, DeletedScan& scan);

} // namespace cli
