/*
 * Builds the home page's drive lists from the volume and disk lists. CDRPartiListModel has one row
 * per volume, or one per disk with the names of its volumes, and caches names and sizes when it is
 * built. FileTypeRecvListModel keeps only kind and pointers per row and works out text, size and
 * icon each time they are asked for. Both give the list control text, a byte count for column 1
 * and a "Scan" label in column 3.
 */
#include "ui/CHomeListModels.h"

#include <QFileInfo>

#include "platform/DiskSources.h"
#include "ui/UiStrings.h"

namespace {

// Sizes are the sector count times 512 bytes; a missing device counts as 0.
uint64_t DeviceBytes(IStorageDev* device) { return device != nullptr ? device->GetSectorCount() * 512 : 0; }

QString VolumeName(const DriveRecord& record) { return QString::fromStdU16String(VolumeDisplayName(record)); }

// The disk's display text; a disk that is an image file shows the file's name instead, so that
// several images can be told apart (the information column still says "Disk Image").
QString DiskName(CDiskDev& disk) {
    const std::string path = platform::GetDiskSourcePath(disk.GetDiskNumber());
    // A source path that is non-empty and does not begin with "/dev/" is taken to be an image
    // file; rfind with position 0 only tests the prefix.
    if (!path.empty() && path.rfind("/dev/", 0) != 0) {
        return QFileInfo(QString::fromStdString(path)).fileName();
    }
    return QString::fromStdString(DiskDisplayText(disk)).trimmed();
}

} // namespace

bool IsFixedBus(uint32_t bus) {
    switch (bus) {
    case 1: case 2: case 3: case 5: case 8: case 10: case 11: return true;
    default: return false;
    }
}

CDRPartiListModel* CDRPartiListModel::BuildVolumes(VolumeList& volumes, bool deletedOnly) {
    auto* model = new CDRPartiListModel;
    for (DriveRecord& v : volumes) {
        // Only mode 0 filters; with deletedOnly false every volume gets a row.
        if (deletedOnly && v.type == FileSystemKind::Unknown) {
            continue;
        }
        Row row;
        row.name = VolumeName(v);
        row.bytes = DeviceBytes(v.device.get());
        row.information = QString::fromStdString(v.information);
        row.record = &v;
        row.icon = (v.usb || v.standAlone) ? kIconRemovable : kIconVolume;
        model->rows_.push_back(std::move(row));
    }
    return model;
}

CDRPartiListModel* CDRPartiListModel::BuildDisks(DiskList& disks, VolumeList& volumes) {
    auto* model = new CDRPartiListModel;
    for (auto& disk : disks) {
        Row row;
        row.name = DiskName(*disk);
        row.bytes = DeviceBytes(disk.get());
        QStringList names;
        for (const DriveRecord& v : volumes) {
            // A volume belongs to the disk of its first extent; volumes with no extents are listed
            // under no disk.
            if (!v.extents.empty() && v.extents.front().disk == disk.get()) {
                names << VolumeName(v);
            }
        }
        row.information = names.join(QStringLiteral("; "));
        row.disk = disk.get();
        // Only bus type 7 gets the removable icon; every other bus shows as a fixed disk.
        row.icon = disk->GetBusType() == 7 ? kIconRemovable : kIconFixedDisk;
        model->rows_.push_back(std::move(row));
    }
    return model;
}

QString CDRPartiListModel::GetCellText(int row, int column) const {
    const Row& r = rows_[static_cast<size_t>(row)];
    switch (column) {
    case 0: return r.name;
    case 1:
    // Columns 1 and 2 share the information text; column 1 also gives the byte count through
    // GetCellNumber.
    case 2: return r.information;
    case 3: return ui::UiText(ui::IDS_SCAN);
    default: return {};
    }
}

int64_t CDRPartiListModel::GetCellNumber(int row, int column) const {
    return column == 1 ? static_cast<int64_t>(rows_[static_cast<size_t>(row)].bytes) : 0;
}

FileTypeRecvListModel* FileTypeRecvListModel::Build(DiskList& disks, VolumeList& volumes) {
    auto* model = new FileTypeRecvListModel;
    // True when any extent lies on a different disk from the first; with no extents the loop never
    // runs and the answer is false.
    auto spansDisks = [](const DriveRecord& v) {
        for (const DriveExtent& e : v.extents) {
            if (e.disk != v.extents.front().disk) {
                return true;
            }
        }
        return false;
    };
    // Rows come in three groups: stand-alone volumes first, then each disk followed by its
    // single-disk volumes, indented, then volumes that span disks, unindented and attached to
    // their first extent's disk. A volume with no extents that is not stand-alone appears in none
    // of the groups.
    for (DriveRecord& v : volumes) {
        if (v.standAlone) {
            model->rows_.push_back({kStandAlone, nullptr, &v});
        }
    }
    for (auto& disk : disks) {
        model->rows_.push_back({kDisk, disk.get(), nullptr});
        for (DriveRecord& v : volumes) {
            if (!v.standAlone && !v.extents.empty() && v.extents.front().disk == disk.get() && !spansDisks(v)) {
                model->rows_.push_back({kVolume, disk.get(), &v, true});
            }
        }
    }
    for (DriveRecord& v : volumes) {
        if (!v.standAlone && spansDisks(v)) {
            model->rows_.push_back({kVolume, v.extents.front().disk, &v});
        }
    }
    return model;
}

QString FileTypeRecvListModel::GetCellText(int row, int column) const {
    const Row& r = rows_[static_cast<size_t>(row)];
    switch (column) {
    case 0:
        return r.kind == kDisk ? DiskName(*r.disk) : VolumeName(*r.record);
    case 2:
        if (r.kind == kDisk) {
            DiskDescription description;
            // A disk whose description cannot be read shows an empty information cell.
            return r.disk->QueryDescription(description) ? QString::fromStdString(DiskDisplayText(description))
                                                         : QString();
        }
        return QString::fromStdString(r.record->information);
    case 3: return ui::UiText(ui::IDS_SCAN);
    default: return {};
    }
}

int64_t FileTypeRecvListModel::GetCellNumber(int row, int column) const {
    if (column != 1) {
        return 0;
    }
    const Row& r = rows_[static_cast<size_t>(row)];
    // Disk rows measure the disk; volume and stand-alone rows measure the volume's own device.
    return static_cast<int64_t>(DeviceBytes(r.kind == kDisk ? static_cast<IStorageDev*>(r.disk) : r.record->device.get()));
}

int FileTypeRecvListModel::GetRowIcon(int row) const {
    const Row& r = rows_[static_cast<size_t>(row)];
    // Stand-alone volumes, and any row without a disk, always get the removable icon, whatever the
    // bus.
    if (r.kind == kStandAlone || r.disk == nullptr) {
        return kIconRemovable;
    }
    const bool fixed = IsFixedBus(r.disk->GetBusType());
    if (r.kind == kDisk) {
        return fixed ? kIconFixedDisk : kIconRemovable;
    }
    return fixed ? kIconVolume : kIconRemovable;
}
