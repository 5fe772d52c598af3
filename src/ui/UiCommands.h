#pragma once
// Command ids of the main window, its pages and head bars. Pages receive them through
// CBasePage::OnCommand; the numbers are the ones the translation documents and tests use.

namespace ui {

enum Command : int {
    kCmdModeDeleted = 137,
    kCmdModeFull = 138,
    kCmdModePartition = 139,
    kCmdModeMedia = 140,

    kCmdThumbnail = 163,  // browser: list / thumbnail toggle of the current tab
    kCmdSearch = 164,     // browser: "Search Files"
    kCmdFindFile = 165,   // browser: find a file by name
    kCmdUp = 167,         // browser: parent folder
    kCmdCheckAll = 168,   // found-partition page: every row checked
    kCmdSelectAll = 169,  // browser: select all / deselect all

    kCmdHome = 7001,
    kCmdBack = 7002,
    kCmdNext = 7003,
    kCmdDeepScan = 7007,

    kCmdLanguage = 49156,
    kCmdRefresh = 49157,
    kCmdRateUs = 49158,
    kCmdMore = 49159,
};

} // namespace ui
