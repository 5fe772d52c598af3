#pragma once
// The list models of the home page: volumes (modes 0 and 1) or disks (mode 2), and the
// disks-with-volumes list of mode 3. Rows point into the drive lists, which outlive the model.

#include <vector>

#include "storage/DriveList.h"
#include "ui/IListModel.h"

// Icon indexes of the drive rows (pictures "disk-0" ... "disk-3").
enum DriveIcon : int { kIconVolume = 0, kIconRemovable = 1, kIconOptical = 2, kIconFixedDisk = 3 };

class CDRPartiListModel : public IListModel {
public:
    struct Row {
        QString name;
        uint64_t bytes = 0;
        QString information;
        DriveRecord* record = nullptr; // volume rows
        CDiskDev* disk = nullptr;      // disk rows
        int icon = kIconVolume;
    };

    // Volumes of the list; with `deletedOnly` (mode 0) volumes of unknown file system are left out.
    static CDRPartiListModel* BuildVolumes(VolumeList& volumes, bool deletedOnly);
    // Disks, each with the names of the volumes on it.
    static CDRPartiListModel* BuildDisks(DiskList& disks, VolumeList& volumes);

    int GetRowCount() const override { return static_cast<int>(rows_.size()); }
    QString GetCellText(int row, int column) const override;
    int64_t GetCellNumber(int row, int column) const override;
    int GetRowIcon(int row) const override { return rows_[static_cast<size_t>(row)].icon; }
    const Row& At(int row) const { return rows_[static_cast<size_t>(row)]; }

private:
    std::vector<Row> rows_;
};

class FileTypeRecvListModel : public IListModel {
public:
    enum Kind { kDisk = 0, kVolume = 1, kStandAlone = 2 };
    struct Row {
        int kind = kVolume;
        CDiskDev* disk = nullptr;      // disk rows, and the disk of a volume row
        DriveRecord* record = nullptr; // volume rows
        bool underDisk = false;        // a volume row listed under its disk's row
    };

    static FileTypeRecvListModel* Build(DiskList& disks, VolumeList& volumes);

    int GetRowCount() const override { return static_cast<int>(rows_.size()); }
    bool IsGroupRow(int row) const override { return rows_[static_cast<size_t>(row)].kind == kDisk; }
    QString GetCellText(int row, int column) const override;
    int64_t GetCellNumber(int row, int column) const override;
    int GetRowIcon(int row) const override;
    int GetRowIndent(int row) const override { return rows_[static_cast<size_t>(row)].underDisk ? 1 : 0; }
    const Row& At(int row) const { return rows_[static_cast<size_t>(row)]; }

private:
    std::vector<Row> rows_;
};

// Whether a disk's bus counts as fixed (SCSI, ATAPI, ATA, SSA, RAID, SAS, SATA).
bool IsFixedBus(uint32_t busType);
