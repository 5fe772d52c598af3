/*
 * Holds the file browser's built-in English texts, which UiBuiltinString searches second, after
 * the main table. IDS_BR_TOTAL and IDS_BR_SELECTED carry printf-style placeholders, a string
 * followed by an integer. IDS_BR_EXTENSION_FILE_TYPE carries a single string placeholder. A
 * translated text therefore needs the same placeholders in the same order.
 */
#include "ui/UiStringsBrowser.h"

#include "ui/UiStrings.h"

#include <iterator>

namespace ui {

namespace {

// Texts of the file browser (ids 2200 to 2399).
constexpr UiStringEntry kBrowser[] = {
    {IDS_BR_RECOVER, "Recover"},
    {IDS_BR_RECOVER_TIP, "Check the files you want to recover and click to save."},
    {IDS_BR_THUMBNAIL_TIP, "Toggle files list in Thumbnail mode."},
    {IDS_BR_SEARCH_TIP, "Generate a list of files matching specific criteria."},
    {IDS_BR_SELECT_ALL_TIP, "Select all"},
    {IDS_BR_TAB_FILES, "Files"},
    {IDS_BR_PATH_TREE, "File list by its path"},
    {IDS_BR_TYPE_TREE, "File list by its type"},
    {IDS_BR_PROMPT, "Double click on the file to preview; select files to recover"},
    {IDS_BR_TOTAL, "Total %s in %d files, "},
    {IDS_BR_SELECTED, "Selected %s in %d files."},
    {IDS_BR_COL_NAME, "Name"},
    {IDS_BR_COL_SIZE, "Size"},
    {IDS_BR_COL_TYPE, "File Type"},
    {IDS_BR_COL_MODIFIED, "Modification Time"},
    {IDS_BR_COL_COUNT, "Files Count"},
    {IDS_BR_COL_CREATED, "Create Time"},
    {IDS_BR_COL_ACCESSED, "Last Access Time"},
    {IDS_BR_MENU_RECOVER, "Recover file"},
    {IDS_BR_MENU_PREVIEW, "Preview file"},
    {IDS_BR_MENU_LOCATE, "Locate in the main list"},
    {IDS_BR_GROUP_GRAPHICS, "Graphics"},
    {IDS_BR_GROUP_DOCUMENTS, "Documents"},
    {IDS_BR_GROUP_ARCHIVES, "Archives"},
    {IDS_BR_GROUP_MULTIMEDIA, "Multimedia"},
    {IDS_BR_GROUP_EMAIL, "Email"},
    {IDS_BR_GROUP_DATABASES, "Databases and Financials"},
    {IDS_BR_TYPE_XLSX, "Microsoft Excel XML Documents(.xlsx)"},
    {IDS_BR_TYPE_DOCX, "Microsoft Word Document(.docx)"},
    {IDS_BR_TYPE_WMV, "(.wmv)"},
    {IDS_BR_FOLDER_TYPE, "File folder"},
    {IDS_BR_PLAIN_FILE_TYPE, "File"},
    {IDS_BR_EXTENSION_FILE_TYPE, "%s File"},
};

} // namespace

// The span covers the whole array. Its ids are BrowserStringId values from 2200 up, which stay
// clear of UiStringId's 271 and 2000 to 2075. Browser texts are therefore never shadowed by the
// main table searched before this one.
std::span<const UiStringEntry> UiStringsBrowser() { return {std::begin(kBrowser), std::end(kBrowser)}; }

} // namespace ui
