/*
 * Presents a flat list of found-file tree nodes as table rows, answering each cell query (text,
 * numbers, times, icons, colours, tooltips) by row index. Rows are raw node pointers kept in
 * display order. Node() checks each row's bounds, and every getter returns an empty, zero or -1
 * value for a bad row. Folder rows take their size, file count and recoverability from the shared
 * FolderTotals table, and type names and icons come from the FileTypeInfo cache; either pointer
 * may be null and is then treated as absent. Sort reorders rows_ in place, so row indices given
 * afterwards refer to the new order.
 */
#include "ui/browser/FileListModel.h"

#include <algorithm>
#include <numeric>
#include <string_view>

#include <QHash>
#include <QStringList>

#include "scan/CFileNode.h"
#include "ui/UiStrings.h"
#include "ui/UiStringsBrowser.h"
#include "ui/browser/FileTypeInfo.h"
#include "ui/browser/FolderTotals.h"
#include "ui/browser/RecoverabilityText.h"
#include "ui/UiStringsRecoverability.h"

namespace ui {

namespace {

// A node without found-file properties counts as a folder, so nodes that only group children are
// shown and sorted with the folders.
bool IsFolderNode(const CFileNode* node) {
    const IFileProperties* f = node->GetFoundFile();
    return f == nullptr || f->IsFolder();
}

} // namespace

FileListModel::FileListModel(std::vector<CFileNode*> rows, const FolderTotals* totals, FileTypeInfo* types)
    : rows_(std::move(rows)), totals_(totals), types_(types) {
    // Null entries are dropped because the getters and Sort dereference every stored pointer once
    // Node() has passed its bounds check.
    rows_.erase(std::remove(rows_.begin(), rows_.end(), nullptr), rows_.end());
    // sorted_ is still false here, so this call always performs the name sort even though
    // sortColumn_ already equals kColName.
    Sort(kColName, true);
}

// Entry i describes Column value i, so a new column must take the same position here and in the
// enum. The last field sets whether the column starts visible.
std::vector<ListColumn> FileListModel::Columns() {
    return {
        {UiText(IDS_BR_COL_NAME), 200, ListColumnKind::Text, true},
        {UiText(IDS_BR_COL_SIZE), 68, ListColumnKind::Size, true},
        {UiText(IDS_BR_COL_TYPE), 114, ListColumnKind::Text, true},
        {UiText(IDS_BR_COL_MODIFIED), 122, ListColumnKind::Time, true},
        {UiText(IDS_BR_COL_COUNT), 75, ListColumnKind::Count, true},
        {UiText(IDS_BR_COL_CREATED), 120, ListColumnKind::Time, false},
        {UiText(IDS_BR_COL_ACCESSED), 120, ListColumnKind::Time, false},
        {UiText(IDS_RC_COLUMN), 150, ListColumnKind::Text, true},
    };
}

CFileNode* FileListModel::Node(int row) const {
    return row >= 0 && row < GetRowCount() ? rows_[static_cast<size_t>(row)] : nullptr;
}

// Linear search over all rows on each call.
int FileListModel::RowOf(const CFileNode* node) const {
    auto it = std::find(rows_.begin(), rows_.end(), node);
    return it == rows_.end() ? -1 : static_cast<int>(it - rows_.begin());
}

bool FileListModel::IsFolderRow(int row) const {
    const CFileNode* n = Node(row);
    return n != nullptr && IsFolderNode(n);
}

// Returns zero for a bad row. A folder returns its subtree total, or zero when there are no totals
// or the folder is not in them. A file returns its own size.
uint64_t FileListModel::RowBytes(int row) const {
    const CFileNode* n = Node(row);
    if (n == nullptr) {
        return 0;
    }
    if (IsFolderNode(n)) {
        return totals_ != nullptr ? totals_->Get(n).bytes : 0;
    }
    return n->GetFoundFile()->GetFileSize();
}

QString FileListModel::GetCellText(int row, int column) const {
    const CFileNode* n = Node(row);
    if (n == nullptr) {
        return {};
    }
    if (column == kColName) {
        return NodeName(n);
    }
    // When types_ is null the Type column falls through to the empty string.
    if (column == kColType && types_ != nullptr) {
        return types_->Lookup(NodeNameView(n), IsFolderNode(n)).typeName;
    }
    if (column == kColRecoverability) {
        // A folder shows its per-state file counts, or nothing when there are no totals.
        if (IsFolderNode(n)) {
            return totals_ != nullptr ? RecoverabilityCountsText(totals_->Get(n).states) : QString();
        }
        return RecoverabilityText(n->GetRecoverability());
    }
    return {};
}

QColor FileListModel::GetCellMark(int row, int column) const {
    const CFileNode* n = Node(row);
    if (column != kColRecoverability || n == nullptr) {
        return {};
    }
    if (IsFolderNode(n)) {
        // For example, a folder with 5 good files and 1 overwritten file gets Overwritten from
        // WorstState and so a red mark. A folder with no assessed files gets an invalid colour.
        return totals_ != nullptr ? RecoverabilityColour(WorstState(totals_->Get(n).states)) : QColor();
    }
    return RecoverabilityColour(n->GetRecoverability().kind);
}

QString FileListModel::GetCellToolTip(int row, int column) const {
    const CFileNode* n = Node(row);
    // Only file rows have a tooltip; folders show none.
    if (column != kColRecoverability || n == nullptr || IsFolderNode(n)) {
        return {};
    }
    return RecoverabilityToolTip(n->GetRecoverability());
}

int64_t FileListModel::GetCellNumber(int row, int column) const {
    if (column != kColSize || Node(row) == nullptr) {
        return 0;
    }
    // The clamp keeps a total above INT64_MAX from turning negative in the signed cast.
    return static_cast<int64_t>(std::min<uint64_t>(RowBytes(row), INT64_MAX));
}

int64_t FileListModel::GetCellCount(int row, int column) const {
    const CFileNode* n = Node(row);
    // Only folders have a count; file rows report 0.
    if (column != kColCount || n == nullptr || !IsFolderNode(n) || totals_ == nullptr) {
        return 0;
    }
    return static_cast<int64_t>(totals_->Get(n).files);
}

FILETIME FileListModel::GetCellTime(int row, int column) const {
    const CFileNode* n = Node(row);
    // Nodes without properties have no times, so all three time columns read 0 for them.
    if (n == nullptr || n->GetFoundFile() == nullptr) {
        return 0;
    }
    const IFileProperties* f = n->GetFoundFile();
    switch (column) {
    case kColModified: return f->GetModificationTime();
    case kColCreated: return f->GetCreationTime();
    case kColAccessed: return f->GetAccessTime();
    default: return 0;
    }
}

int FileListModel::GetRowIcon(int row) const {
    const CFileNode* n = Node(row);
    if (n == nullptr) {
        return -1;
    }
    if (IsFolderNode(n)) {
        return kIconFolder;
    }
    // The folder case is handled first, so Lookup is asked only about files. Without a type cache,
    // files get the generic icon.
    return types_ != nullptr ? types_->Lookup(NodeNameView(n), false).icon : kIconGeneric;
}

// The checks run in priority order: a state with both the lost-root and deleted bits shows overlay
// 0.
int FileListModel::OverlayOfState(uint16_t state) {
    if (state & FileStateLostRoot) {
        return 0;
    }
    if (state & FileStateDeleted) {
        return 1;
    }
    if (state & (FileStateRaw | 0x02)) {
        return 2;
    }
    return -1;
}

int FileListModel::GetRowOverlay(int row) const {
    const CFileNode* n = Node(row);
    // Nodes without properties get -1, meaning no overlay.
    return n == nullptr || n->GetFoundFile() == nullptr ? -1 : OverlayOfState(n->GetFoundFile()->GetFileState());
}

// Returns -1 for a row without properties; otherwise it passes on the found file's check state
// unchanged.
int FileListModel::GetRowCheckState(int row) const {
    const CFileNode* n = Node(row);
    return n == nullptr || n->GetFoundFile() == nullptr ? -1 : n->GetFoundFile()->GetCheckState();
}

// Compressed takes precedence, so a file that is both compressed and encrypted is drawn blue.
QColor FileListModel::ColourOfAttributes(uint16_t attributes) {
    if (attributes & kFileAttrCompressed) {
        return QColor(0, 0, 255);
    }
    if (attributes & kFileAttrEncrypted) {
        return QColor(0, 160, 0);
    }
    return QColor(30, 30, 30);
}

QColor FileListModel::GetTextColor(int row, int) const {
    const CFileNode* n = Node(row);
    // The column is ignored, so a whole row shares one colour. Nodes without properties use
    // attributes 0 and are drawn near black.
    return ColourOfAttributes(n == nullptr || n->GetFoundFile() == nullptr ? 0 : n->GetFoundFile()->GetAttributes());
}

// An out-of-range column returns false and leaves both the order and the remembered sort settings
// untouched.
bool FileListModel::Sort(int column, bool ascending) {
    if (column < 0 || column >= kColumnCount) {
        return false;
    }
    if (sorted_ && column == sortColumn_ && ascending == sortAscending_) {
        return true; // the rows never change, so the order still holds
    }
    // The settings are stored before sorting so that SortColumn and SortAscending report this
    // request.
    sorted_ = true;
    sortColumn_ = column;
    sortAscending_ = ascending;
    // Folders first, each group keeping its relative order, then each group sorted (stable) by
    // a key computed once per row.
    auto middle = std::stable_partition(rows_.begin(), rows_.end(), [](const CFileNode* n) { return IsFolderNode(n); });
    // Folder rows now occupy [0, folders) and file rows [folders, n).
    const size_t folders = static_cast<size_t>(middle - rows_.begin());
    const size_t n = rows_.size();

    // Computes each row's key once into (key, node) pairs, sorts them stably and writes the nodes
    // back into the same range. Descending order swaps the comparator's arguments instead of
    // reversing the result, so rows with equal keys keep their previous relative order either way.
    // For example, a descending size sort after a name sort leaves equal-sized files in name
    // order.
    auto sortRange = [&](size_t first, size_t last, auto key, auto less) {
        using Key = decltype(key(first));
        std::vector<std::pair<Key, CFileNode*>> keyed;
        keyed.reserve(last - first);
        for (size_t i = first; i < last; ++i) {
            keyed.emplace_back(key(i), rows_[i]);
        }
        if (ascending) {
            std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) { return less(a.first, b.first); });
        } else {
            std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) { return less(b.first, a.first); });
        }
        for (size_t i = first; i < last; ++i) {
            rows_[i] = keyed[i - first].second;
        }
    };
    // Shared comparator for every numeric key below.
    auto numberLess = [](uint64_t a, uint64_t b) { return a < b; };

    // Each group is sorted on its own, so folder keys and file keys are never compared. For
    // recoverability this matters: folder keys are per-million shares, while file keys are
    // rank*1000+percent.
    for (auto [first, last] : {std::pair<size_t, size_t>{0, folders}, {folders, n}}) {
        // A group of 0 or 1 rows is already in order.
        if (last - first < 2) {
            continue;
        }
        switch (column) {
        case kColName: {
            // Case-folded copies of the names in one buffer; rows compare by code units.
            std::vector<char16_t> pool;
            // Each entry is an (offset, length) pair into pool, one per row in this group. The key
            // lambda builds its views only after pool is complete, because push_back may
            // reallocate the buffer.
            std::vector<std::pair<size_t, size_t>> spans;
            spans.reserve(last - first);
            for (size_t i = first; i < last; ++i) {
                const QStringView name = NodeNameView(rows_[i]);
                spans.emplace_back(pool.size(), static_cast<size_t>(name.size()));
                for (QChar c : name) {
                    const char16_t u = c.unicode();
                    // ASCII capitals are folded by adding 32 ('Q' 0x51 becomes 'q' 0x71) without
                    // calling Qt. Other code units are folded one at a time through
                    // QChar::toCaseFolded.
                    pool.push_back(u < 0x80 ? (u >= u'A' && u <= u'Z' ? char16_t(u + 32) : u) : QChar(u).toCaseFolded().unicode());
                }
            }
            sortRange(first, last,
                      [&](size_t i) {
                          const auto& span = spans[i - first];
                          return std::u16string_view(pool.data() + span.first, span.second);
                      },
                      [](std::u16string_view a, std::u16string_view b) { return a < b; });
            break;
        }
        case kColType: {
            // Each distinct type name gets its rank once; rows compare by rank.
            std::vector<QString> rowTypes;
            rowTypes.reserve(last - first);
            QHash<QString, int> rank;
            for (size_t i = first; i < last; ++i) {
                // Each row's type name is looked up once and stored at the row's position in the
                // group.
                rowTypes.push_back(types_->Lookup(NodeNameView(rows_[i]), IsFolderNode(rows_[i])).typeName);
                // Inserting with a placeholder rank collects the distinct type names.
                rank.insert(rowTypes.back(), 0);
            }
            QStringList names = rank.keys();
            // Ranks follow the case-insensitive order of the distinct names. For example, "Text
            // document" and "JPEG image" get ranks 1 and 0.
            std::sort(names.begin(), names.end(),
                      [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
            for (qsizetype r = 0; r < names.size(); ++r) {
                rank[names[r]] = static_cast<int>(r);
            }
            sortRange(first, last,
                      [&](size_t i) { return static_cast<uint64_t>(rank.value(rowTypes[i - first])); }, numberLess);
            break;
        }
        case kColSize:
        case kColCount:
            sortRange(first, last,
                      [&](size_t i) -> uint64_t {
                          const CFileNode* node = rows_[i];
                          if (IsFolderNode(node)) {
                              // A folder missing from the totals gets zero bytes and zero files.
                              const FolderTotal t = totals_ != nullptr ? totals_->Get(node) : FolderTotal{};
                              return column == kColSize ? t.bytes : t.files;
                          }
                          // Files have no count, so under the Count column all files tie at 0 and
                          // keep their previous order.
                          return column == kColSize ? node->GetFoundFile()->GetFileSize() : 0;
                      },
                      numberLess);
            break;
        case kColRecoverability:
            sortRange(first, last,
                      [&](size_t i) -> uint64_t {
                          const CFileNode* node = rows_[i];
                          if (IsFolderNode(node)) {
                              // Folders without totals get the largest key and sort after every
                              // other folder in ascending order.
                              return totals_ != nullptr ? RecoverabilitySortKey(totals_->Get(node).states) : UINT64_MAX;
                          }
                          return RecoverabilitySortKey(node->GetRecoverability());
                      },
                      numberLess);
            break;
        default:
            sortRange(first, last,
                      [&](size_t i) -> uint64_t {
                          const IFileProperties* f = rows_[i]->GetFoundFile();
                          if (f == nullptr) return 0;
                          // The default branch covers the three time columns; nodes without
                          // properties sort as time 0.
                          return column == kColModified ? f->GetModificationTime()
                               : column == kColCreated  ? f->GetCreationTime()
                                                        : f->GetAccessTime();
                      },
                      numberLess);
            break;
        }
    }
    return true;
}

} // namespace ui
