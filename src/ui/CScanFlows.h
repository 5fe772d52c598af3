#pragma once
// The flows of the recovery modes on the desktop: each runs the engine's shared flow
// (src/partitions, the same code rekvora-cli runs) on a worker thread under its progress
// dialog, keeps the window responsive, and hands back the "Root" tree to show. Message boxes
// for the cases that end without a tree are shown here.

#include "partitions/FullScanFlow.h"
#include "partitions/MediaFlow.h"
#include "scan/FileTree.h"
#include "storage/DriveList.h"
#include "ui/CFullScanPartitionPage.h"

#include <functional>

class CDRMainFrame;
class CDRFileBrowserPage;

namespace ui {

// Deleted Recovery of `volume` (mode 0). Null when a box was shown or the build was cancelled.
TreeHandle RunDeletedFlow(CDRMainFrame* frame, DriveRecord& volume);

// The combined scan of `device` under the scan dialog. False when it could not start (a box
// was shown) or was cancelled.
bool RunCombinedScanDialog(CDRMainFrame* frame, IStorageDev& device, FullScanSession& session, bool borderless);

// Runs `build` on a worker thread under a "Building directory tree" dialog over the disabled
// pages; false when the user cancelled it.
bool RunBuildDialog(CDRMainFrame* frame, bool borderless, const std::function<void(IDIRBuildCallback&)>& build);

// Full Recovery of a volume (mode 1) or Partition Recovery of a disk (mode 2): the scan, then,
// when it found partitions, the found-partition page over them is pushed (and null returned);
// otherwise the carved files as one tree.
TreeHandle RunFullFlow(CDRMainFrame* frame, IStorageDev& device, bool wholeDisk, const PartitionPageTarget& target);

// Digital Media Recovery (mode 3) of `device` whose existing volumes are `target`.
TreeHandle RunMediaFlow(CDRMainFrame* frame, IStorageDev& device, const MediaTarget& target);

// The deep scan of the browser's volume (command 7007 in mode 0): the combined scan with the
// bordered dialog, handled as Digital Media Recovery's result; the new browser goes on top.
void RunDeepScan(CDRFileBrowserPage* page);

} // namespace ui
