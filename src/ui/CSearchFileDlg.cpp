/*
 * Builds and runs the modal file-search dialog over a recovered file tree. The constructor lays
 * out the name and location fields and five optional sections, each shown by its own check box
 * whose slot in sections_ is the index of its bit. The Location folder list is collected on a
 * worker thread and swapped in by TakeLocations. The Type list is built once per process on the
 * global thread pool and polled for. On accept, BuildCriteria turns the controls into a
 * SearchCriteria, the tree under the chosen folder is walked with the event loop running, matches
 * are optionally checked, and results_ keeps them.
 */
#include "ui/CSearchFileDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeDatabase>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QThread>
#include <QThreadPool>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <unordered_map>

#include "base/Log.h"
#include "scan/FileTree.h"
#include "ui/UiMessages.h"
#include "ui/UiStrings.h"
#include "ui/UiStringsRecoverability.h"
#include "ui/UiStringsSearch.h"
#include "ui/WorkerRun.h"
#include "ui/browser/BrowserTrees.h"
#include "ui/browser/FileTypeInfo.h"
#include "ui/browser/FolderTotals.h"

namespace ui {

namespace {

// Only a log line depends on this: a type's joined mask list longer than this many characters is
// still kept whole.
constexpr int kMaskListLimit = 1024;

// A node without a found-file record counts as a folder, as does a record that says it is one.
bool IsFolderNode(const CFileNode* node) {
    const IFileProperties* f = node->GetFoundFile();
    return f == nullptr || f->IsFolder();
}

// Checks every result that is not checked: the volume statistics above each file take its
// size, then the folders above the results settle their states bottom-up (each folder once), as
// the recursive check of every file would leave them.
void CheckResults(const std::vector<CFileNode*>& results) {
    // Each folder above a result is kept once with its count of ancestors (root 0, a child of root
    // 1), so it can be settled after every folder below it.
    std::unordered_map<CFileNode*, int> folders; // folder -> depth
    for (CFileNode* node : results) {
        IFileProperties* f = node->GetFoundFile();
        // Nodes without a record and results already checked are skipped, so their statistics are
        // not counted again.
        if (f == nullptr || f->GetCheckState() == kChecked) {
            continue;
        }
        // The statistics are taken before the state changes, so each file-system ancestor applies
        // the change from the old state.
        const FileStatistics before = CollectStatistics(node);
        f->SetCheckState(kChecked);
        for (CFileNode* up = node->GetParent(); up != nullptr; up = up->GetParent()) {
            if (up->IsFileSystemNode()) {
                ApplyCheckChange(static_cast<CFileSystemNode*>(up), before, true);
            }
        }
        // Ancestors are gathered upward only until one is already known; its own ancestors were
        // gathered when it was added.
        if (CFileNode* parent = node->GetParent(); parent != nullptr && !folders.contains(parent)) {
            for (CFileNode* up = parent; up != nullptr && !folders.contains(up); up = up->GetParent()) {
                int depth = 0;
                for (CFileNode* a = up->GetParent(); a != nullptr; a = a->GetParent()) {
                    ++depth;
                }
                folders.emplace(up, depth);
            }
        }
    }
    std::vector<std::pair<int, CFileNode*>> order;
    order.reserve(folders.size());
    for (const auto& [folder, depth] : folders) {
        order.emplace_back(depth, folder);
    }
    // Deepest first: for results under root/a/b, b (depth 2) is settled before a (1) and root (0),
    // so each folder reads children that are already final.
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& entry : order) {
        UpdateOneFolderCheckState(entry.second);
    }
}

QLabel* Label(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    // Plain text keeps names and captions from being read as rich-text markup.
    l->setTextFormat(Qt::PlainText);
    return l;
}

} // namespace

FILETIME FileTimeOf(const QDateTime& time) {
    // kEpochDiff is the count of 100-nanosecond ticks between the FILETIME epoch (1601-01-01 UTC)
    // and the Unix epoch.
    constexpr int64_t kEpochDiff = 116444736000000000LL;
    // The date and time fields are taken as UTC as they stand, without converting from the time's
    // own zone; BuildCriteria passes now.toUTC() for the present moment, while the From and Up-to
    // fields are used as entered.
    const QDateTime asGiven(time.date(), time.time(), Qt::UTC);
    const int64_t ms = asGiven.toMSecsSinceEpoch();
    // Milliseconds times 10000 gives ticks, so 1970-01-01 00:00 UTC becomes exactly kEpochDiff; a
    // time before 1601 would be negative and is clamped to 0.
    const int64_t ft = ms * 10000 + kEpochDiff;
    return ft < 0 ? 0 : static_cast<FILETIME>(ft);
}

namespace {

std::vector<SearchFileType> BuildSearchFileTypes(const QString& allFiles, const QString& unknown) {
    std::vector<SearchFileType> out;
    // The first entry pairs the all-files text with the mask "*".
    out.push_back({allFiles, QStringLiteral("*")});
    // Extension globs only ("*.jpg"), grouped under each type's description.
    static const QRegularExpression extensionGlob(QStringLiteral("^\\*\\.[^*?\\[\\];]+$"));
    // Types are grouped by their trimmed description; the map keeps each description once and
    // orders the groups by code unit before the locale-aware sort below.
    std::map<QString, QStringList> grouped;
    const QMimeDatabase db;
    for (const QMimeType& type : db.allMimeTypes()) {
        QStringList masks;
        for (const QString& glob : type.globPatterns()) {
            // The pattern accepts "*." followed by characters other than * ? [ ] ;. So "*.jpg" and
            // "*.tar.gz" are kept, while "*.[ch]" or a whole file name are dropped; kept masks are
            // lowered.
            if (extensionGlob.match(glob).hasMatch()) {
                masks.push_back(glob.toLower());
            }
        }
        if (masks.isEmpty()) {
            continue;
        }
        QString name = type.comment().trimmed();
        if (name.isEmpty()) {
            name = unknown;
        }
        QStringList& list = grouped[name];
        for (const QString& m : masks) {
            // Two MIME types with the same description can share a glob, so each mask is added to
            // its group once.
            if (!list.contains(m)) {
                list.push_back(m);
            }
        }
    }
    std::vector<SearchFileType> sorted;
    for (auto& [name, masks] : grouped) {
        // Masks are joined with ';', the form the Type combo's data carries to TypeMatcher in
        // BuildCriteria.
        QString joined = masks.join(QLatin1Char(';'));
        if (joined.size() > kMaskListLimit) {
            LogA2("ext name is too more.");
        }
        sorted.push_back({name, joined});
    }
    // The stable sort keeps the map's order for names the locale ranks equal.
    std::stable_sort(sorted.begin(), sorted.end(), [](const SearchFileType& a, const SearchFileType& b) {
        return QString::localeAwareCompare(a.name, b.name) < 0;
    });
    out.insert(out.end(), sorted.begin(), sorted.end());
    return out;
}

// The Type list is built once, on a thread of the application's pool (reading the MIME
// database takes a good part of a second the first time; the application waits for its pool
// before it ends); the texts are taken on the calling thread. The state is never freed, so no
// thread can meet it destroyed at exit.
struct TypeListState {
    // once guards the single start of the build.
    std::once_flag once;
    std::mutex mutex;
    std::condition_variable done;
    // ready is also read without the mutex by SearchFileTypesReady; it is set under the mutex, so
    // a waiter checking the predicate cannot miss the notification.
    std::atomic<bool> ready{false};
    std::vector<SearchFileType> types;
};

TypeListState& TypeList() {
    // The pointer is set once by the static's initialisation; call_once then starts exactly one
    // pool task however many callers race here.
    static TypeListState* state = new TypeListState;
    std::call_once(state->once, [] {
        QThreadPool::globalInstance()->start(
            [allFiles = UiText(IDS_SF_ALL_FILES), unknown = UiText(IDS_SF_UNKNOWN_TYPE)] {
                std::vector<SearchFileType> types = BuildSearchFileTypes(allFiles, unknown);
                TypeListState& s = *state;
                {
                    // types and ready change together under the lock, and the notification follows
                    // after it is released.
                    std::lock_guard<std::mutex> lock(s.mutex);
                    s.types = std::move(types);
                    s.ready.store(true);
                }
                s.done.notify_all();
            });
    });
    return *state;
}

} // namespace

const std::vector<SearchFileType>& SearchFileTypes() {
    TypeListState& s = TypeList();
    std::unique_lock<std::mutex> lock(s.mutex);
    // Blocks until the pool task has stored the list; the reference stays valid because the list
    // is set only once and the state is never freed.
    s.done.wait(lock, [&s] { return s.ready.load(); });
    return s.types;
}

// Starts the build early, so a dialog opened later finds the list ready instead of polling.
void PrefetchSearchFileTypes() { (void)TypeList(); }

// Does not block, and also starts the build when it is the first call.
bool SearchFileTypesReady() { return TypeList().ready.load(); }

CSearchFileDlg::CSearchFileDlg(QWidget* parent, CFileNode* root, CFileNode* start) : QDialog(parent), root_(root) {
    setObjectName(QStringLiteral("searchFileDialog"));
    setWindowTitle(UiText(IDS_SF_CAPTION));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 12);
    layout->setSpacing(6);

    layout->addWidget(Label(UiText(IDS_SF_NAME), this));
    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("searchName"));
    layout->addWidget(name_);
    autoSelect_ = new QCheckBox(UiText(IDS_SF_AUTO_SELECT), this);
    autoSelect_->setObjectName(QStringLiteral("searchAutoSelect"));
    layout->addWidget(autoSelect_);

    layout->addSpacing(4);
    layout->addWidget(Label(UiText(IDS_SF_LOCATION), this));
    location_ = new QComboBox(this);
    location_->setObjectName(QStringLiteral("searchLocation"));
    // Thousands of entries: the width comes from a fixed length, not from measuring every entry,
    // and the drop-down gives every row the same height.
    location_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    location_->setMinimumContentsLength(30);
    location_->setMaxVisibleItems(20);
    if (auto* view = qobject_cast<QListView*>(location_->view())) {
        view->setUniformItemSizes(true);
    }
    location_->addItem(UiText(IDS_SF_ANYWHERE));
    // Until the whole folder list is ready, the folder the dialog opened with stands alone
    // after "(Anywhere)", chosen.
    if (root_ != nullptr && start != nullptr && start != root_ && IsFolderNode(start)) {
        int depth = 0;
        for (CFileNode* up = start->GetParent(); up != nullptr && up != root_; up = up->GetParent()) {
            ++depth;
        }
        folders_.push_back(start);
        location_->addItem(QString(depth * 3, QLatin1Char(' ')) + NodeName(start));
        location_->setCurrentIndex(1);
    }
    // Without a tree there is nothing to collect, so only "(Anywhere)" is offered and the list
    // counts as loaded.
    if (root_ != nullptr) {
        StartLocationLoad(start);
    } else {
        locationsLoaded_ = true;
    }
    layout->addWidget(location_);

    layout->addSpacing(4);
    auto* additional = Label(UiText(IDS_SF_ADDITIONAL), this);
    QFont bold = additional->font();
    bold.setBold(true);
    additional->setFont(bold);
    layout->addWidget(additional);

    // Type.
    auto* typeBox = new QWidget(this);
    auto* typeRow = new QHBoxLayout(typeBox);
    typeRow->setContentsMargins(22, 0, 0, 0);
    type_ = new QComboBox(typeBox);
    type_->setObjectName(QStringLiteral("searchType"));
    type_->setMaxVisibleItems(20);
    type_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    type_->setMinimumContentsLength(30);
    // Until the list of types is ready (the first time only), "(All Files)" stands alone.
    type_->addItem(UiText(IDS_SF_ALL_FILES), QStringLiteral("*"));
    // The poll timer, parented to the dialog, checks every 20 ms and deletes itself once the list
    // is in; it goes with the dialog if that closes first.
    if (SearchFileTypesReady()) {
        FillTypes();
    } else {
        auto* poll = new QTimer(this);
        poll->setInterval(20);
        connect(poll, &QTimer::timeout, this, [this, poll] {
            if (SearchFileTypesReady()) {
                poll->stop();
                poll->deleteLater();
                FillTypes();
            }
        });
        poll->start();
    }
    typeRow->addWidget(type_, 1);
    AddSection(layout, search::kSectionType, UiText(IDS_SF_TYPE), typeBox);

    // Date.
    auto* dateBox = new QWidget(this);
    auto* dateGrid = new QGridLayout(dateBox);
    dateGrid->setContentsMargins(22, 0, 0, 0);
    dateGrid->setHorizontalSpacing(6);
    dateKind_ = new QComboBox(dateBox);
    dateKind_->setObjectName(QStringLiteral("searchDateKind"));
    dateKind_->addItem(UiText(IDS_SF_MODIFIED), search::kDateModified);
    dateKind_->addItem(UiText(IDS_SF_CREATED), search::kDateCreated);
    dateKind_->addItem(UiText(IDS_SF_ACCESSED), search::kDateAccessed);
    dateGrid->addWidget(dateKind_, 0, 0, 1, 2);
    // Rows 0 and 1 share the "in last" text: the first counts months, the second days, and the
    // second is the default choice.
    dateChoice_[0] = new QRadioButton(UiText(IDS_SF_IN_LAST), dateBox);
    dateChoice_[1] = new QRadioButton(UiText(IDS_SF_IN_LAST), dateBox);
    dateChoice_[2] = new QRadioButton(UiText(IDS_SF_FROM), dateBox);
    dateChoice_[1]->setChecked(true);
    months_ = new QSpinBox(dateBox);
    // Up to 1200 months or 36500 days back; From defaults to 30 days before today at midnight, and
    // Up to defaults to today at 23:59:59.
    months_->setRange(1, 1200);
    months_->setValue(1);
    days_ = new QSpinBox(dateBox);
    days_->setRange(1, 36500);
    days_->setValue(7);
    const QDateTime now = QDateTime::currentDateTime();
    fromDate_ = new QDateEdit(now.date().addDays(-30), dateBox);
    fromTime_ = new QTimeEdit(QTime(0, 0), dateBox);
    toDate_ = new QDateEdit(now.date(), dateBox);
    toTime_ = new QTimeEdit(QTime(23, 59, 59), dateBox);
    for (QDateEdit* d : {fromDate_, toDate_}) {
        d->setCalendarPopup(true);
        d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    }
    for (QTimeEdit* t : {fromTime_, toTime_}) {
        t->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    }
    dateGrid->addWidget(dateChoice_[0], 1, 0);
    dateGrid->addWidget(months_, 1, 1);
    dateGrid->addWidget(Label(UiText(IDS_SF_MONTHS), dateBox), 1, 2);
    dateGrid->addWidget(dateChoice_[1], 2, 0);
    dateGrid->addWidget(days_, 2, 1);
    dateGrid->addWidget(Label(UiText(IDS_SF_DAYS), dateBox), 2, 2);
    dateGrid->addWidget(dateChoice_[2], 3, 0);
    dateGrid->addWidget(fromDate_, 3, 1);
    dateGrid->addWidget(fromTime_, 3, 2);
    dateGrid->addWidget(Label(UiText(IDS_SF_UP_TO), dateBox), 4, 0, Qt::AlignRight);
    dateGrid->addWidget(toDate_, 4, 1);
    dateGrid->addWidget(toTime_, 4, 2);
    dateGrid->setColumnStretch(3, 1);
    AddSection(layout, search::kSectionDate, UiText(IDS_SF_DATE), dateBox);

    // Size.
    auto* sizeBox = new QWidget(this);
    auto* sizeRow = new QHBoxLayout(sizeBox);
    sizeRow->setContentsMargins(22, 0, 0, 0);
    sizeRelation_ = new QComboBox(sizeBox);
    sizeRelation_->setObjectName(QStringLiteral("searchSizeRelation"));
    sizeRelation_->addItem(UiText(IDS_SF_SMALLER), search::kSizeSmaller);
    sizeRelation_->addItem(UiText(IDS_SF_BIGGER), search::kSizeBigger);
    size_ = new QSpinBox(sizeBox);
    size_->setObjectName(QStringLiteral("searchSize"));
    // The limit is in KB; BuildCriteria multiplies by 1024 in 64 bits, so even the top value
    // 2147483647 does not overflow.
    size_->setRange(0, 2147483647);
    size_->setValue(0);
    sizeRow->addWidget(sizeRelation_);
    sizeRow->addWidget(size_, 1);
    sizeRow->addWidget(Label(UiText(IDS_SF_KB), sizeBox));
    AddSection(layout, search::kSectionSize, UiText(IDS_SF_SIZE), sizeBox);

    // Other parameters ("Include encrypted files" stays hidden, so it stays on).
    auto* otherBox = new QWidget(this);
    auto* otherRow = new QVBoxLayout(otherBox);
    otherRow->setContentsMargins(22, 0, 0, 0);
    caseSensitive_ = new QCheckBox(UiText(IDS_SF_CASE), otherBox);
    // BuildCriteria reads this box only while the Other section is on; otherwise encrypted files
    // are included.
    encrypted_ = new QCheckBox(UiText(IDS_SF_ENCRYPTED), otherBox);
    encrypted_->setChecked(true);
    encrypted_->hide();
    otherRow->addWidget(caseSensitive_);
    otherRow->addWidget(encrypted_);
    AddSection(layout, search::kSectionOther, UiText(IDS_SF_OTHER), otherBox);

    // Recoverability: which states the found files must have.
    auto* statesBox = new QWidget(this);
    auto* statesRow = new QHBoxLayout(statesBox);
    statesRow->setContentsMargins(22, 0, 0, 0);
    states_ = new QComboBox(statesBox);
    states_->setObjectName(QStringLiteral("searchStates"));
    // int{} stores each state as an int so BuildCriteria's toInt reads it back; index 1, not
    // overwritten, is the default.
    states_->addItem(UiText(IDS_RC_FILTER_ANY), int{search::kStatesAny});
    states_->addItem(UiText(IDS_RC_FILTER_NOT_OVERWRITTEN), int{search::kStatesNotOverwritten});
    states_->addItem(UiText(IDS_RC_FILTER_WHOLE), int{search::kStatesWhole});
    states_->addItem(UiText(IDS_RC_FILTER_DAMAGED), int{search::kStatesDamaged});
    states_->setCurrentIndex(1);
    statesRow->addWidget(states_);
    statesRow->addStretch(1);
    AddSection(layout, search::kSectionRecoverability, UiText(IDS_RC_FILTER), statesBox);

    layout->addStretch(1);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(UiText(IDS_SF_OK), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("searchOk"));
    ok->setDefault(true);
    buttons->addButton(UiText(IDS_CANCEL), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("searchCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    setMinimumWidth(440);
    // The fixed-size constraint lets adjustSize shrink or grow the dialog as sections are shown or
    // hidden.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// The bit must be a single set bit 1 << n with n below 5, the range SectionBox and BuildCriteria
// read. For a bit of 8, n is 3 and the box is named searchSection8. The content starts hidden and
// follows its box.
QWidget* CSearchFileDlg::AddSection(QVBoxLayout* layout, int bit, const QString& title, QWidget* content) {
    int n = 0;
    while ((1 << n) != bit) {
        ++n;
    }
    auto* box = new QCheckBox(title, this);
    box->setObjectName(QStringLiteral("searchSection%1").arg(bit));
    sections_[n] = box;
    layout->addWidget(box);
    layout->addWidget(content);
    content->setVisible(false);
    connect(box, &QCheckBox::toggled, content, [this, content](bool on) {
        content->setVisible(on);
        adjustSize();
    });
    return content;
}

// Returns null for any value that is not 1 << n with n from 0 to 4.
QCheckBox* CSearchFileDlg::SectionBox(int section) const {
    for (int n = 0; n < 5; ++n) {
        if ((1 << n) == section) {
            return sections_[n];
        }
    }
    return nullptr;
}

void CSearchFileDlg::SetRange(const QDateTime& from, const QDateTime& to) {
    // Switches the date filter to the explicit range; the Date section's own box is not checked
    // here.
    dateChoice_[2]->setChecked(true);
    fromDate_->setDate(from.date());
    fromTime_->setTime(from.time());
    toDate_->setDate(to.date());
    toTime_->setTime(to.time());
}

// The hooks run on the UI thread right before and after the search walk in accept; either may be
// empty.
void CSearchFileDlg::SetWalkHooks(std::function<void()> before, std::function<void()> after) {
    beforeWalk_ = std::move(before);
    afterWalk_ = std::move(after);
}

QString CSearchFileDlg::NameText() const { return name_->text(); }
bool CSearchFileDlg::AutoSelect() const { return autoSelect_->isChecked(); }

// A set message hook takes the text instead of a box; otherwise the box goes over the parent
// window when there is one.
void CSearchFileDlg::Tell(const QString& text) {
    if (messageHook_) {
        messageHook_(text);
        return;
    }
    ShowMessageBox(parentWidget() != nullptr ? parentWidget() : this, text);
}

bool CSearchFileDlg::BuildCriteria(search::SearchCriteria& out, const QDateTime& now) const {
    const QString text = name_->text();
    // A non-empty name that IsValidSearchText rejects makes the whole criteria invalid; an empty
    // name is allowed.
    if (!text.isEmpty() && !search::IsValidSearchText(text.toStdU16String())) {
        return false;
    }
    // Slot 3 is read as the Other section: while it is off, matching is not case-sensitive and
    // encrypted files are included.
    const bool other = sections_[3]->isChecked();
    out = search::SearchCriteria::Make(text.toStdU16String(), other && caseSensitive_->isChecked(),
                                       !other || encrypted_->isChecked());
    uint32_t sections = 0;
    // sections gets bit n for each checked box in slot n, the same bits AddSection mapped to
    // slots.
    for (int n = 0; n < 5; ++n) {
        if (sections_[n]->isChecked()) {
            sections |= 1u << n;
        }
    }
    out.sections = sections;
    if (sections & search::kSectionType) {
        out.type = search::TypeMatcher(type_->currentData().toString().toStdU16String());
    }
    if (sections & search::kSectionDate) {
        out.dateKind = dateKind_->currentData().toInt();
        // nowTime is in UTC; the relative choices count back from it, clamping at 0.
        const FILETIME nowTime = FileTimeOf(now.toUTC());
        if (dateChoice_[0]->isChecked()) {
            // A month counts as 30 days, so 2 months go back 60 times kFileTimeDay.
            const FILETIME back = static_cast<FILETIME>(months_->value()) * 30 * search::kFileTimeDay;
            out.from = nowTime > back ? nowTime - back : 0;
            out.to = nowTime;
        } else if (dateChoice_[1]->isChecked()) {
            const FILETIME back = static_cast<FILETIME>(days_->value()) * search::kFileTimeDay;
            out.from = nowTime > back ? nowTime - back : 0;
            out.to = nowTime;
        } else {
            // The explicit range uses the edit fields as entered, read as UTC by FileTimeOf.
            out.from = FileTimeOf(QDateTime(fromDate_->date(), fromTime_->time()));
            out.to = FileTimeOf(QDateTime(toDate_->date(), toTime_->time()));
        }
    }
    if (sections & search::kSectionSize) {
        out.sizeRelation = sizeRelation_->currentData().toInt();
        // KB to bytes: 100 becomes 102400.
        out.sizeLimit = static_cast<uint64_t>(size_->value()) * 1024;
    }
    if (sections & search::kSectionRecoverability) {
        out.states = states_->currentData().toInt();
    }
    return true;
}

CSearchFileDlg::~CSearchFileDlg() {
    // The worker writes pending_ and the other pending fields through this pointer, so it is
    // stopped and joined before any member goes away. A model it finished whose queued hand-over
    // never ran is freed next.
    StopLocationLoad();
    pending_.reset(); // a list that was collected but never taken
}

void CSearchFileDlg::StopLocationLoad() {
    // The worker checks the flag only once every 256 nodes, and join waits for it to leave; a
    // worker already past its loop still finishes and posts its hand-over.
    loadCancel_.store(true);
    if (loader_.joinable()) {
        loader_.join();
    }
}

void CSearchFileDlg::StartLocationLoad(CFileNode* start) {
    // The folders of the tree in the path tree's order (each folder's sub-folders by name),
    // indented by depth, collected on a worker thread into a model of their own: a tree of
    // ten thousand folders takes a good part of a second to walk, sort and name. The dialog
    // takes the model over in one step when it is complete. The tree does not change while the
    // dialog is open (it is modal over the browser); the worker only reads names and links.
    QThread* uiThread = thread();
    const QString anywhere = UiText(IDS_SF_ANYWHERE);
    // The worker captures this and reads root_; StopLocationLoad in the destructor keeps it from
    // outliving the dialog.
    loader_ = std::thread([this, start, uiThread, anywhere] {
        auto model = std::make_unique<QStandardItemModel>();
        std::vector<CFileNode*> folders;
        QList<QStandardItem*> items;
        items.push_back(new QStandardItem(anywhere));
        int selected = 0;
        // Depth-first with an explicit stack: root_ enters at depth -1, so its children get depth
        // 0 and root_ itself is not listed.
        std::vector<std::pair<CFileNode*, int>> stack{{root_, -1}};
        std::vector<CFileNode*> children;
        size_t visited = 0;
        while (!stack.empty()) {
            // On cancel, the items not yet placed in the model are deleted, and the empty model is
            // freed by its unique_ptr.
            if ((++visited & 0xFF) == 0 && loadCancel_.load()) {
                qDeleteAll(items);
                return;
            }
            const auto [node, depth] = stack.back();
            stack.pop_back();
            if (node != root_) {
                folders.push_back(node);
                items.push_back(new QStandardItem(QString(depth * 3, QLatin1Char(' ')) + NodeName(node)));
                if (node == start) {
                    // folders.size() after the push is the start folder's combo row, since row 0
                    // is "(Anywhere)"; if the start folder is never met, selected stays 0.
                    selected = static_cast<int>(folders.size());
                }
            }
            children.clear();
            for (CFileNode* c = node->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
                if (IsFolderNode(c)) {
                    children.push_back(c);
                }
            }
            // Siblings are sorted by name ignoring case and pushed in reverse, so the first by
            // name is popped first and the list reads as a pre-order walk.
            std::stable_sort(children.begin(), children.end(), [](const CFileNode* a, const CFileNode* b) {
                return NodeNameView(a).compare(NodeNameView(b), Qt::CaseInsensitive) < 0;
            });
            for (auto it = children.rbegin(); it != children.rend(); ++it) {
                stack.push_back({*it, depth + 1});
            }
        }
        model->invisibleRootItem()->appendRows(items);
        // The model was made on this thread with no parent; it is moved to the UI thread before
        // the hand-over so the combo box can own it.
        model->moveToThread(uiThread);
        pending_ = std::move(model);
        pendingFolders_ = std::move(folders);
        pendingSelected_ = selected;
        // The hand-over runs TakeLocations on the dialog's thread through its event queue.
        QMetaObject::invokeMethod(this, &CSearchFileDlg::TakeLocations, Qt::QueuedConnection);
    });
}

void CSearchFileDlg::TakeLocations() {
    // Joining here also makes the worker's writes to the pending fields visible before they are
    // read.
    if (loader_.joinable()) {
        loader_.join(); // it has handed over its result and is ending
    }
    // Nothing is done once a list is in place or when no model is pending.
    if (locationsLoaded_ || !pending_) {
        return;
    }
    // The user's choice so far: "(Anywhere)" stays; the opening folder is found in the list.
    const bool anywhere = location_->currentIndex() == 0;
    QStandardItemModel* model = pending_.release();
    model->setParent(location_);
    location_->setModel(model); // the combo box frees the model it made itself
    folders_ = std::move(pendingFolders_);
    // Otherwise the start folder's row in the new list is chosen, or row 0 if it was not found.
    location_->setCurrentIndex(anywhere ? 0 : pendingSelected_);
    locationsLoaded_ = true;
}

void CSearchFileDlg::FillTypes() {
    // The current row is kept: before the list arrives only "(All Files)" exists at row 0, which
    // is also row 0 of the full list; -1 becomes 0.
    const int chosen = type_->currentIndex();
    auto* model = new QStandardItemModel(type_);
    QList<QStandardItem*> items;
    for (const SearchFileType& t : SearchFileTypes()) {
        auto* item = new QStandardItem(t.name);
        // The masks go under Qt::UserRole, the role currentData reads by default in BuildCriteria.
        item->setData(t.masks, Qt::UserRole);
        items.push_back(item);
    }
    model->invisibleRootItem()->appendRows(items);
    type_->setModel(model);
    type_->setCurrentIndex(std::max(chosen, 0));
    typesLoaded_ = true;
}

void CSearchFileDlg::accept() {
    // The walk uses the list as it is: a folder list still being collected is given up.
    if (!locationsLoaded_) {
        StopLocationLoad();
    }
    search::SearchCriteria criteria;
    // Invalid name text is reported with the none-found message and ends the dialog as rejected.
    if (!BuildCriteria(criteria, QDateTime::currentDateTimeUtc())) {
        Tell(UiText(IDS_SF_NONE_FOUND));
        QDialog::reject();
        return;
    }
    CFileNode* top = root_;
    const int location = location_->currentIndex();
    // Row 0, or a row beyond folders_, searches from root_; otherwise row n starts at
    // folders_[n-1].
    if (location > 0 && static_cast<size_t>(location) <= folders_.size()) {
        top = folders_[static_cast<size_t>(location - 1)];
    }
    const bool autoSelect = autoSelect_->isChecked();
    std::vector<CFileNode*> results;
    // The dialog is disabled and shows the wait cursor while the walk runs with the event loop
    // still turning.
    setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (beforeWalk_) {
        beforeWalk_();
    }
    QElapsedTimer clock;
    clock.start();
    RunWithEventLoop([&] {
        results = search::SearchTree(top, criteria);
        // Auto-select checks the matches inside the same run as the walk.
        if (autoSelect && !results.empty()) {
            CheckResults(results);
        }
    });
    // walkMs_ keeps the walk's time in milliseconds, including any auto-selection.
    walkMs_ = clock.elapsed();
    if (afterWalk_) {
        afterWalk_();
    }
    QApplication::restoreOverrideCursor();
    setEnabled(true);
    // When nothing matches, the message is shown, the dialog ends rejected, and results_ is left
    // untouched.
    if (results.empty()) {
        Tell(UiText(IDS_SF_NONE_FOUND));
        QDialog::reject();
        return;
    }
    // Only with at least one match does the dialog end accepted, with results_ holding the
    // matches.
    results_ = std::move(results);
    QDialog::accept();
}

} // namespace ui
