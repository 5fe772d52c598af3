#pragma once
// "Search files": a name mask, auto select, a location among the tree's folders and four
// sections (Type, Date, Size, Other parameters, Recoverability), each switched on by its check box. OK walks the
// tree below the location on a worker thread (wait cursor), optionally checks the results, and
// closes with OK when anything was found.

#include <QDateTime>
#include <QDialog>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "search/SearchCriteria.h"

class CFileNode;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QStandardItemModel;
class QTimeEdit;
class QVBoxLayout;

namespace ui {

// One entry of the Type list: a description and its ";"-separated "*.ext" masks.
struct SearchFileType {
    QString name;
    QString masks;
};

// The Type list: "(All Files)" (mask "*") first, then the shared MIME database's types: each
// type's comment with its "*.ext" globs, types of the same comment grouped into one entry,
// sorted by description. Built once, on a thread of its own; this waits for it.
const std::vector<SearchFileType>& SearchFileTypes();
// Starts building the Type list if it is not built yet, without waiting.
void PrefetchSearchFileTypes();
bool SearchFileTypesReady();

class CSearchFileDlg : public QDialog {
    Q_OBJECT
public:
    // `root` is the found-file tree; `start` the folder selected in the path tree (or null).
    // `beforeWalk` / `afterWalk` (may be empty) run on the UI thread around the worker's walk.
    CSearchFileDlg(QWidget* parent, CFileNode* root, CFileNode* start);
    ~CSearchFileDlg() override;

    // True once the location list holds every folder of the tree (it is collected on a worker
    // thread after the dialog opens; until then it offers "(Anywhere)" and the opening folder)
    // and the Type list every type (the first time it is read after the dialog opens; until
    // then it offers "(All Files)").
    bool ListsLoaded() const { return locationsLoaded_ && typesLoaded_; }

    // Runs on the UI thread before and after the worker's walk (the browser stops painting the
    // tree while the worker may change check states).
    void SetWalkHooks(std::function<void()> before, std::function<void()> after);
    // Replaces the message boxes (tests).
    void SetMessageHook(std::function<void(const QString&)> hook) { messageHook_ = std::move(hook); }

    const std::vector<CFileNode*>& Results() const { return results_; }
    QString NameText() const;
    bool AutoSelect() const;
    // Wall-clock milliseconds of the last walk.
    qint64 WalkMilliseconds() const { return walkMs_; }

    // The controls, for tests and screenshots.
    QLineEdit* NameEdit() const { return name_; }
    QCheckBox* AutoSelectBox() const { return autoSelect_; }
    QComboBox* LocationBox() const { return location_; }
    QCheckBox* SectionBox(int section) const; // 1 Type, 2 Date, 4 Size, 8 Other, 16 Recoverability
    QComboBox* RecoverabilityBox() const { return states_; }
    QComboBox* TypeBox() const { return type_; }
    QComboBox* DateKindBox() const { return dateKind_; }
    QRadioButton* DateChoice(int n) const { return dateChoice_[n]; } // 0 months, 1 days, 2 range
    QSpinBox* MonthsBox() const { return months_; }
    QSpinBox* DaysBox() const { return days_; }
    void SetRange(const QDateTime& from, const QDateTime& to);
    QComboBox* SizeRelationBox() const { return sizeRelation_; }
    QSpinBox* SizeBox() const { return size_; }
    QCheckBox* CaseBox() const { return caseSensitive_; }

    // The criteria the fields give (false with a refused name text). `now` is the current time.
    bool BuildCriteria(search::SearchCriteria& out, const QDateTime& now) const;

    void accept() override;

private:
    QWidget* AddSection(QVBoxLayout* layout, int bit, const QString& title, QWidget* content);
    void Tell(const QString& text);
    void StartLocationLoad(CFileNode* start);
    void StopLocationLoad();
    void TakeLocations();
    void FillTypes();

    CFileNode* root_;
    std::vector<CFileNode*> folders_; // location entries after "(Anywhere)"
    QLineEdit* name_ = nullptr;
    QCheckBox* autoSelect_ = nullptr;
    QComboBox* location_ = nullptr;
    QCheckBox* sections_[5] = {};
    QComboBox* type_ = nullptr;
    QComboBox* dateKind_ = nullptr;
    QRadioButton* dateChoice_[3] = {};
    QSpinBox* months_ = nullptr;
    QSpinBox* days_ = nullptr;
    QDateEdit* fromDate_ = nullptr;
    QTimeEdit* fromTime_ = nullptr;
    QDateEdit* toDate_ = nullptr;
    QTimeEdit* toTime_ = nullptr;
    QComboBox* sizeRelation_ = nullptr;
    QSpinBox* size_ = nullptr;
    QCheckBox* caseSensitive_ = nullptr;
    QCheckBox* encrypted_ = nullptr;
    QComboBox* states_ = nullptr;
    std::vector<CFileNode*> results_;
    std::function<void()> beforeWalk_;
    std::function<void()> afterWalk_;
    std::function<void(const QString&)> messageHook_;
    qint64 walkMs_ = 0;
    std::thread loader_;
    std::atomic<bool> loadCancel_{false};
    bool locationsLoaded_ = false;
    bool typesLoaded_ = false;
    // Written by the loader before it posts TakeLocations, read by it on the UI thread.
    std::unique_ptr<QStandardItemModel> pending_;
    std::vector<CFileNode*> pendingFolders_;
    int pendingSelected_ = 0;
};

// FILETIME of a date and time taken as they are (no time-zone conversion).
FILETIME FileTimeOf(const QDateTime& time);

} // namespace ui
