#pragma once
// The two save flows of the file browser: "Recover" (every checked file, through the
// destination dialog) and "Recover file" (one file, through the save-file dialog). Both run
// the destination checks of recover/SaveDestination.h, then the recovery writer on a worker
// thread under their progress dialog.

#include <QString>
#include <functional>

#include "recover/SaveDestination.h"
#include "scan/CFileNode.h"
#include "storage/IStorageDev.h"

class CDRMainFrame;
class QWidget;

namespace ui {

struct SaveTarget {
    CDRMainFrame* frame = nullptr;
    CFileNode* root = nullptr;     // the browser's tree
    IStorageDev* device = nullptr; // the device the tree was built from
    SaveSource source;             // what was scanned (the same-source question)
};

// "Recover": the destination dialog; the save runs from its OK.
void SaveCheckedFiles(const SaveTarget& target);
// "Recover file" of `file`.
void SaveOneFile(const SaveTarget& target, CFileNode* file);

// The box of a refusal (a refused same-source question has none).
void ShowSaveRefusal(QWidget* owner, const SaveCheckResult& result, bool oneFile);

// The query of the destination checks (the machine's unless a test installed one).
const IDestinationQuery& DestinationQuery();

// Tests: a stand-in machine for the destination checks (null restores the real one), and a
// stand-in for the save-file dialog (gets the proposed path and the filter, returns the
// chosen path or empty for Cancel).
void SetDestinationQueryForTests(const IDestinationQuery* query);
void SetSaveFileChooserForTests(std::function<QString(const QString& proposed, const QString& filter)> chooser);

} // namespace ui
