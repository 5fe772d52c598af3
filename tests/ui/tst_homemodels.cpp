// The home page's list models over drive records: which volumes each mode lists, the texts of
// the columns and the icons.

#include <QtTest>

#include "storage/CMemoryDev.h"
#include "ui/CHomeListModels.h"

class HomeModelsTest : public QObject {
    Q_OBJECT

private slots:
    void volumeRowsPerMode() {
        VolumeList volumes(4);
        const FileSystemKind types[] = {FileSystemKind::NTFS, FileSystemKind::Unknown, FileSystemKind::FAT32,
                                        FileSystemKind::BitLocker};
        for (size_t i = 0; i < volumes.size(); ++i) {
            volumes[i].type = types[i];
            volumes[i].label = u"V" + std::u16string(1, char16_t(u'0' + i));
            volumes[i].information = "Disk Image";
            volumes[i].device = std::make_unique<CMemoryDev>(std::vector<uint8_t>(512 * (i + 1)));
        }
        volumes[2].usb = true;
        // Deleted Recovery leaves out the volume of unknown file system; Full Recovery keeps it.
        std::unique_ptr<CDRPartiListModel> deleted(CDRPartiListModel::BuildVolumes(volumes, true));
        std::unique_ptr<CDRPartiListModel> full(CDRPartiListModel::BuildVolumes(volumes, false));
        QCOMPARE(deleted->GetRowCount(), 3);
        QCOMPARE(full->GetRowCount(), 4);
        QCOMPARE(deleted->At(1).record, &volumes[2]);
        QVERIFY(full->GetCellText(1, 0).contains(QStringLiteral("UNKNOWN")));
        QCOMPARE(full->GetCellText(0, 2), QStringLiteral("Disk Image"));
        QCOMPARE(full->GetCellText(0, 3), QStringLiteral("SCAN"));
        QCOMPARE(full->GetCellNumber(3, 1), int64_t{4 * 512});
        // A volume on a USB disk shows the removable icon.
        QCOMPARE(full->GetRowIcon(2), int{kIconRemovable});
        QCOMPARE(full->GetRowIcon(0), int{kIconVolume});
    }

    void fixedBuses() {
        struct Case { uint32_t bus; bool fixed; };
        const Case cases[] = {{1, true}, {3, true}, {11, true}, {10, true}, {7, false}, {12, false}, {15, false}, {17, false}};
        for (const Case& c : cases) {
            QCOMPARE(IsFixedBus(c.bus), c.fixed);
        }
    }
};

QTEST_MAIN(HomeModelsTest)
#include "tst_homemodels.moc"
