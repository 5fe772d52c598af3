/*
 * Builds and drives the list of partitions found by a full scan. Each row points to a
 * CSearchedPartitionInfo held by the caller, and each row has a check flag that is mirrored into
 * an optional layout view. BuildPartitionRows fills a model from the scan results. ToggleShowMore
 * rebuilds the model and keeps checked partitions by pointer identity. OpenCheckedPartitions turns
 * every checked row into a volume tree under one root node. Checks must be set through
 * SetRowChecked so that the view and checks_ stay in step.
 */
#include "partitions/FoundPartitions.h"

#include "scan/Utf8Text.h"

#include <cstdio>

// Rows are numbered from 1 in column 0, so row 0 reads "Partition 1 ...". Column 4 rounds the
// confidence to a whole percent, so 0.876 gives "88%". Any other column gives an empty string.
// `row` is not range-checked here.
std::string FullScanPartitionListModel::CellText(size_t row, int column) const {
    const CSearchedPartitionInfo& p = *rows_[row];
    char text[128];
    switch (column) {
    case 0:
        std::snprintf(text, sizeof(text), "Partition %d %s", static_cast<int>(row + 1),
                      FileSystemKindName(p.fileSystemKind));
        return text;
    case 1:
        return Utf16ToUtf8(p.GetDisplayLabel());
    case 2:
        std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(p.GetDisplayFirstSector()));
        return text;
    case 3:
        std::snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(SizeNumber(row)));
        return text;
    case 4:
        std::snprintf(text, sizeof(text), "%d%%", static_cast<int>(p.confidence * 100.0 + 0.5));
        return text;
    case 5:
        return p.GetOptionText();
    case 6:
        std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(p.contentMatches));
        return text;
    case 7:
        std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(p.indexMatches));
        return text;
    default:
        return {};
    }
}

// Saturates at the largest uint64 rather than wrapping. The sector count is compared with ~0ull /
// kSectorSize before the multiplication, so any count above that quotient returns ~0ull.
uint64_t FullScanPartitionListModel::SizeNumber(size_t row) const {
    const uint64_t sectors = rows_[row]->sectorCount;
    return sectors > ~0ull / kSectorSize ? ~0ull : sectors * kSectorSize;
}

PartitionLayoutItem FullScanPartitionListModel::LayoutItem(size_t row) const {
    const CSearchedPartitionInfo& p = *rows_[row];
    PartitionLayoutItem item;
    item.text = CellText(row, 0);
    item.firstSector = p.GetDisplayFirstSector();
    // The end is first sector plus count, one past the last sector. The row index goes with the
    // item so the view can later remove it by row.
    item.endSector = item.firstSector + p.sectorCount;
    item.kind = p.fileSystemKind;
    item.confidence = p.confidence;
    item.row = static_cast<int>(row);
    return item;
}

void FullScanPartitionListModel::SetRowChecked(size_t row, bool checked) {
    if (row >= rows_.size()) {
        return;
    }
    // The view is updated before the flag. A newly checked row is drawn highlighted when it is the
    // current row, and an unchecked row is removed from the view by its index.
    if (view_ != nullptr) {
        if (checked) {
            view_->AddItem(LayoutItem(row), static_cast<int>(row) == currentRow_);
        } else {
            view_->RemoveItem(static_cast<int>(row));
        }
    }
    checks_[row] = checked ? 1 : 0;
}

size_t FullScanPartitionListModel::CheckedCount() const {
    // This sum is a count because SetRowChecked only ever stores 0 or 1.
    size_t n = 0;
    for (uint8_t c : checks_) {
        n += c;
    }
    return n;
}

RgbColour FullScanPartitionListModel::TextColour(size_t row, bool firstColumn) const {
    // Partitions with selected == 1 (the suggestions) show green in the first column only;
    // everything else is dark grey.
    if (firstColumn && rows_[row]->selected == 1) {
        return {0, 160, 0};
    }
    return {30, 30, 30};
}

void FullScanPartitionListModel::CheckAll(bool checked) {
    // The view is cleared first so that re-adding every checked row cannot leave stale items
    // drawn.
    if (view_ != nullptr) {
        view_->Clear();
    }
    for (size_t row = 0; row < rows_.size(); ++row) {
        SetRowChecked(row, checked);
    }
}

std::unique_ptr<FullScanPartitionListModel> BuildPartitionRows(const FoundPartitionList& partitions, bool suggestedOnly,
                                                               bool checkSuggested, IPartitionLayoutView* view) {
    auto model = std::make_unique<FullScanPartitionListModel>(view);
    size_t checkedSuggestions = 0;
    for (const auto& p : partitions) {
        // Stops once kMaxPartitionRows rows exist. Suggested partitions are checked while fewer
        // than kMaxCheckedPartitions have been checked. Once that cap is reached, later
        // suggestions are handled like other rows: skipped when suggestedOnly is set, otherwise
        // added unchecked. When checkSuggested is false the counter stays 0, so every suggestion
        // takes the first branch.
        if (model->RowCount() >= kMaxPartitionRows) {
            break;
        }
        if (p->selected == 1 && checkedSuggestions < kMaxCheckedPartitions) {
            model->AddRow(p.get());
            if (checkSuggested) {
                model->SetRowChecked(model->RowCount() - 1, true);
                ++checkedSuggestions;
            }
        } else if (suggestedOnly) {
            continue;
        } else {
            model->AddRow(p.get());
        }
    }
    return model;
}

std::unique_ptr<FullScanPartitionListModel> ToggleShowMore(const FullScanPartitionListModel& current,
                                                           const FoundPartitionList& partitions, bool showMore,
                                                           IPartitionLayoutView* view) {
    if (view != nullptr) {
        view->Clear();
    }
    // Checked partitions are remembered by pointer because row indices change when rows are shown
    // or hidden. The rebuilt model starts with nothing checked, and any remembered partition still
    // listed is checked again.
    std::vector<const CSearchedPartitionInfo*> remembered;
    for (size_t row = 0; row < current.RowCount(); ++row) {
        if (current.GetCheck(row)) {
            remembered.push_back(current.Partition(row));
        }
    }
    auto model = BuildPartitionRows(partitions, !showMore, false, view);
    for (size_t row = 0; row < model->RowCount(); ++row) {
        for (const auto* p : remembered) {
            if (model->Partition(row) == p) {
                model->SetRowChecked(row, true);
            }
        }
    }
    return model;
}

VolumeTree BuildFoundPartitionTree(const std::vector<IFileSystemSearchController*>& scanners,
                                   CSearchedPartitionInfo& partition, IStorageDev& device, int partitionNumber,
                                   IDIRBuildCallback& callback) {
    // The first non-null scanner that supports the partition's kind builds the tree. The result is
    // nullptr when none does.
    for (IFileSystemSearchController* s : scanners) {
        if (s != nullptr && s->SupportsFileSystem(partition.fileSystemKind)) {
            return s->BuildDirectoryTree(partition, device, partitionNumber, callback);
        }
    }
    return nullptr;
}

OpenPartitionsResult OpenCheckedPartitions(const FullScanPartitionListModel& model,
                                           const std::vector<IFileSystemSearchController*>& scanners,
                                           IStorageDev& device, IDIRBuildCallback& callback,
                                           const Fat32TreeHook& fat32Hook) {
    // The runner builds with the caller's own callback and reports the build as finished unless
    // IsCancelled() returns -1.
    const PartitionBuildRunner sameCallback = [&callback](const std::function<void(IDIRBuildCallback&)>& build) {
        build(callback);
        return callback.IsCancelled() != -1;
    };
    return OpenCheckedPartitions(model, scanners, device, callback.GetString(kStrRoot), sameCallback, fat32Hook);
}

OpenPartitionsResult OpenCheckedPartitions(const FullScanPartitionListModel& model,
                                           const std::vector<IFileSystemSearchController*>& scanners,
                                           IStorageDev& device, const std::u16string& rootName,
                                           const PartitionBuildRunner& run, const Fat32TreeHook& fat32Hook) {
    OpenPartitionsResult result;
    const size_t n = model.CheckedCount();
    // Nothing is built when no row is checked or when more than kMaxCheckedPartitions are checked.
    if (n == 0) {
        result.status = kOpenNoneChecked;
        return result;
    }
    if (n > kMaxCheckedPartitions) {
        result.status = kOpenTooMany;
        return result;
    }
    TreeHandle root(MakeRootNode(rootName));
    int partitionNumber = 0;
    for (size_t row = 0; row < model.RowCount(); ++row) {
        if (!model.GetCheck(row)) {
            continue;
        }
        CSearchedPartitionInfo& p = *model.Partition(row);
        VolumeTree tree;
        // Partitions are numbered 0, 1, ... in the order of the checked rows, not by their row
        // index.
        const int number = partitionNumber++;
        const bool finished = run([&](IDIRBuildCallback& callback) {
            tree = BuildFoundPartitionTree(scanners, p, device, number, callback);
            // The carved files inside an exFAT volume are offered as for FAT32.
            const FileSystemKind kind = tree != nullptr ? tree->GetFileSystemKind() : FileSystemKind::Unknown;
            if ((kind == FileSystemKind::FAT32 || kind == FileSystemKind::exFAT) && fat32Hook) {
                fat32Hook(tree.get(), p);
            }
        });
        if (tree != nullptr) {
            // Children are listed in reverse insertion order; appending as the last child
            // means adding at the front of that list.
            AddChild(root.get(), tree.release());
        }
        // Cancellation is checked after the tree is attached. The cancelled result carries no
        // root, so the trees built so far go out of scope with `root`.
        if (!finished) {
            result.status = kOpenCancelled;
            return result;
        }
    }
    auto* top = static_cast<CFileSystemNode*>(root.get());
    // Statistics are totalled over all attached trees before the emptiness test. When no partition
    // produced a tree, the result is kOpenNoFiles.
    top->UpdateStatistics();
    if (root->GetFirstChild() == nullptr) {
        result.status = kOpenNoFiles;
        return result;
    }
    result.status = kOpenDone;
    result.root = std::move(root);
    return result;
}
