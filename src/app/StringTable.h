#pragma once
// The built-in English string table: the texts the program shows, by numeric id. A loaded
// translation document replaces entries by the same ids (see the UI's string table); the
// supervisor, which loads no translation, shows these texts as they stand.

namespace app {

enum StringId : int {
    IDS_REQUIRES_WINDOWS = 214,      // "Program requires Windows!"
    IDS_MAINWND_CREATE_FAIL = 216,   // "m_pMainWnd->Create Fail"
    IDS_WRONG_PLATFORM = 310,        // platform check of the supervisor
    IDS_ALREADY_RUNNING = 311,       // "This program is already running!"
    IDS_NEED_ADMIN = 332,            // rights check of the supervisor
    // Error-report dialog of the "-report" mode.
    IDS_REPORT_CAPTION = 1710,
    IDS_REPORT_INTRO = 1711,
    IDS_REPORT_OPEN_FOLDER = 1712,
    IDS_REPORT_CLOSE = 1713,
    IDS_REPORT_NO_FILES = 1714,
    IDS_LANGUAGE_LOAD_FAILED = 1715,
};

// English text of `id` (UTF-8), or nullptr when the table has no such id.
const char* BuiltinString(int id);

// Every id of the built-in table, ascending (for tests and for translators' tools).
int BuiltinStringCount();
int BuiltinStringIdAt(int index);

} // namespace app
