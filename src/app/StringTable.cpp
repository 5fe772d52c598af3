/*
 * Looks up the built-in English texts by numeric id in a compile-time table kept sorted by id.
 * Lookups use binary search, and the static_assert makes the order a build-time rule, so an entry
 * added out of order stops compilation instead of breaking lookups.
 */
#include "app/StringTable.h"

#include <algorithm>
#include <iterator>

namespace app {

namespace {

struct Entry {
    int id;
    const char* text;
};

// Sorted by id.
constexpr Entry kEnglish[] = {
    {IDS_REQUIRES_WINDOWS, "Program requires Windows!"},
    {IDS_MAINWND_CREATE_FAIL, "m_pMainWnd->Create Fail"},
    {IDS_WRONG_PLATFORM, "Program should be running under Windows 2000/XP/2003/VISTA/7/8!"},
    {IDS_ALREADY_RUNNING, "This program is already running!"},
    {IDS_NEED_ADMIN, "You must have administrator rights to run this program."},
    {IDS_REPORT_CAPTION, "Error Report"},
    {IDS_REPORT_INTRO,
     "The program ended unexpectedly. The crash reports and log files below can help us find "
     "the cause; please send them to our support."},
    {IDS_REPORT_OPEN_FOLDER, "Open Folder"},
    {IDS_REPORT_CLOSE, "Close"},
    {IDS_REPORT_NO_FILES, "No crash reports or log files were found."},
    {IDS_LANGUAGE_LOAD_FAILED, "The language could not be loaded."},
};

// std::is_sorted is constexpr, so an out-of-order entry fails the build.
static_assert(std::is_sorted(std::begin(kEnglish), std::end(kEnglish),
                             [](const Entry& a, const Entry& b) { return a.id < b.id; }));

} // namespace

// lower_bound finds the first entry whose id is not below the requested one; a request for 312
// lands on the 332 entry, fails the equality check and returns nullptr.
const char* BuiltinString(int id) {
    auto it = std::lower_bound(std::begin(kEnglish), std::end(kEnglish), id,
                               [](const Entry& e, int value) { return e.id < value; });
    return (it != std::end(kEnglish) && it->id == id) ? it->text : nullptr;
}

int BuiltinStringCount() { return static_cast<int>(std::size(kEnglish)); }

// Because the table is sorted, indexes 0 to count-1 give the ids in ascending order; any other
// index gives -1.
int BuiltinStringIdAt(int index) {
    return (index >= 0 && index < BuiltinStringCount()) ? kEnglish[index].id : -1;
}

} // namespace app
