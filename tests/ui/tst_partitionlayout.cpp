// The found-partition layout view: lane rules (overlap, touching, removal), item rectangles on
// large disks and for a one-sector partition, scrolling and clicks, and the layout frame's
// title of each kind of target.

#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include "ui/CFullScanPartitionPage.h"
#include "ui/CPartitionLayoutView.h"

namespace {

// Builds a layout item for the given row and half-open sector range; confidence and text are fixed
// so that only row, range and kind differ between items.
PartitionLayoutItem Item(int row, uint64_t first, uint64_t end, FileSystemKind kind = FileSystemKind::NTFS) {
    PartitionLayoutItem item;
    item.row = row;
    item.firstSector = first;
    item.endSector = end;
    item.kind = kind;
    item.confidence = 0.736;
    item.text = "Partition " + std::to_string(row + 1) + " NTFS";
    return item;
}

} // namespace

class PartitionLayoutTest : public QObject {
    Q_OBJECT

private slots:
    void lanesFollowOverlapTouchingAndRemoval() {
        ui::PartitionLanes lanes;
        // Each item goes into the first lane where it overlaps nothing: row 1 (500..1500) overlaps
        // row 0 and drops to lane 1, while row 2 (2000..3000) fits back in lane 0.
        QCOMPARE(lanes.Add(Item(0, 0, 1000)), 0);
        QCOMPARE(lanes.Add(Item(1, 500, 1500)), 1);   // overlaps row 0
        QCOMPARE(lanes.Add(Item(2, 2000, 3000)), 0);  // overlaps neither: first lane
        // Row 3 (1000..2000) shares only its end sectors with rows 0 and 2 and still gets lane 0,
        // so an end sector counts as outside its item.
        QCOMPARE(lanes.Add(Item(3, 1000, 2000)), 0);  // touches rows 0 and 2 only at the ends
        QCOMPARE(lanes.LaneCount(), 2);
        // Removing the only item of a lane deletes it; the lanes below move up.
        ui::PartitionLanes three;
        three.Add(Item(0, 0, 100));
        three.Add(Item(1, 50, 150));
        three.Add(Item(2, 60, 160));
        // Three mutually overlapping items stack in lanes 0, 1 and 2.
        QCOMPARE(three.LaneOf(2), 2);
        QVERIFY(three.Remove(0));
        QCOMPARE(three.LaneCount(), 2);
        QCOMPARE(three.LaneOf(1), 0);
        QCOMPARE(three.LaneOf(2), 1);
        // Removing a row that was never added reports false.
        QVERIFY(!three.Remove(7));
    }

    void sixtyOverlappingRowsTakeAsManyLanesAsNeeded() {
        ui::PartitionLanes same, chain;
        for (int i = 0; i < 60; ++i) {
            same.Add(Item(i, 100, 200));                                  // all on top of each other
            // Item i spans 100i..100i+150, so it overlaps only i-1 and i+1; item i+2 starts at
            // 100i+200, past its end, so alternating two lanes suffice.
            chain.Add(Item(i, uint64_t(i) * 100, uint64_t(i) * 100 + 150)); // each overlaps its neighbours
        }
        QCOMPARE(same.LaneCount(), 60);
        QCOMPARE(chain.LaneCount(), 2);
    }

    void itemRectangles() {
        struct Case {
            const char* what;
            uint64_t start, end, sectors;
            int left, width;
        };
        const uint64_t huge = (uint64_t{1} << 34) + 12345; // more than 2^32 sectors
        // Each case expects a left edge and width for a 1000-pixel band from x 100 to 1100; an
        // item wider than three pixels loses one pixel on each side, so the whole disk gives left
        // 101 and width 998.
        const Case cases[] = {
            {"one sector of 1e9 stays one pixel wide", 500000000, 500000001, 1000000000, 100 + 500, 1},
            {"one sector at the very end", 999999999, 1000000000, 1000000000, 100 + 999, 1},
            {"whole disk, shrunk one pixel each side", 0, 1000, 1000, 101, 998},
            {"half of a disk beyond 2^32 sectors", huge / 2, huge, huge, 100 + 499 + 1, 499},
            {"one sector in the middle of a disk beyond 2^32", huge / 2, huge / 2 + 1, huge, 100 + 499, 1},
            {"three pixels are not shrunk at the sides", 0, 3, 1000, 100, 3},
        };
        for (const Case& c : cases) {
            const QRect r = ui::LayoutItemRect(c.start, c.end, c.sectors, 100, 1100, 73);
            QVERIFY2(r.left() == c.left && r.width() == c.width,
                     qPrintable(QStringLiteral("%1: got left %2 width %3").arg(QLatin1String(c.what)).arg(r.left()).arg(r.width())));
            // Each rectangle sits 3 pixels inside the 73-pixel height: top 76, height 67.
            QCOMPARE(r.top(), 73 + 3);
            QCOMPARE(r.height(), 73 - 6);
        }
    }

    void viewScrollsHighlightsAndReportsClicks() {
        ui::CPartitionLayoutView view;
        view.resize(800, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.SetDevice(10000, QStringLiteral("disk-3"), QStringLiteral("Disk 0"));
        view.AddItem(Item(0, 0, 5000), false);
        view.AddItem(Item(1, 2000, 6000), true);
        view.AddItem(Item(2, 6000, 10000), false);
        // Row 0 (0..5000) and row 2 (6000..10000) share lane 0, because row 2 only touches row 1's
        // end at sector 6000; row 1 overlaps row 0 and takes lane 1.
        QCOMPARE(view.Lanes().LaneCount(), 2);
        // Passing true to AddItem makes that row the highlighted one.
        QCOMPARE(view.HighlightedRow(), 1);
        QCOMPARE(view.ItemRect(1).top() - view.ItemRect(0).top(), ui::kLaneHeight);
        // Two lanes fit in the 200-pixel view, so the scroll bar is either hidden or has no range.
        QVERIFY(!view.verticalScrollBar()->isVisible() || view.verticalScrollBar()->maximum() == 0);
        // Unchecking the only item of the first... here: removing row 0 and 2 empties lane 0; row 1
        // moves up by one lane.
        const int before = view.ItemRect(1).top();
        view.RemoveItem(0);
        view.RemoveItem(2);
        QCOMPARE(view.Lanes().LaneCount(), 1);
        QCOMPARE(before - view.ItemRect(1).top(), ui::kLaneHeight);
        // Highlighting an absent row clears the highlight instead of keeping row 1.
        view.Highlight(5); // no such item
        QCOMPARE(view.HighlightedRow(), -1);
        // Many lanes: the scroll bar's range is the content height minus the page.
        for (int i = 10; i < 20; ++i) {
            // Each full-disk item overlaps row 1 and every other added item, giving 1 + 10 = 11
            // lanes.
            view.AddItem(Item(i, 0, 10000), false);
        }
        QCOMPARE(view.ContentHeight(), ui::kLaneHeight * 11);
        QCOMPARE(view.verticalScrollBar()->maximum(), view.ContentHeight() - view.viewport()->height());
        QSignalSpy clicked(&view, &ui::CPartitionLayoutView::itemClicked);
        // Row 1 now sits in lane 0; the click lands at its centre and the signal must carry its
        // row number.
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.ItemRect(1).center());
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(clicked.first().first().toInt(), 1);
        view.Clear();
        QCOMPARE(view.Lanes().LaneCount(), 0);
        // An empty view still reports one lane of content height, not zero.
        QCOMPARE(view.ContentHeight(), ui::kLaneHeight);
    }

    void frameTitles() {
        DriveRecord volume;
        volume.driveLetter = 'E';
        volume.label = u"PHOTOS";
        volume.type = FileSystemKind::FAT32;
        PartitionPageTarget onVolume;
        onVolume.item = &volume;
        // A volume title shows drive letter, label and file system kind.
        QCOMPARE(CFullScanPartitionPage::LayoutTitle(onVolume),
                 QStringLiteral("Partitions layout on the partition \"E: PHOTOS (FAT32)\":"));
        // A zero drive letter is shown as an asterisk.
        volume.driveLetter = 0;
        QCOMPARE(CFullScanPartitionPage::LayoutTitle(onVolume),
                 QStringLiteral("Partitions layout on the partition \"*: PHOTOS (FAT32)\":"));
        struct Dummy : IStorageDev {
            bool ReadSectors(void*, uint64_t, uint64_t) override { return false; }
            uint64_t GetSectorCount() override { return 1; }
            int GetDeviceType() override { return 0; }
        } disk;
        // A disk target takes its title from diskName, not from the device.
        PartitionPageTarget onDisk;
        onDisk.device = &disk;
        onDisk.diskName = QStringLiteral("ACME Disk [image]");
        QCOMPARE(CFullScanPartitionPage::LayoutTitle(onDisk),
                 QStringLiteral("Partitions layout on the disk \"ACME Disk [image]\":"));
        // A target with neither a volume nor a device gives an empty title.
        QCOMPARE(CFullScanPartitionPage::LayoutTitle(PartitionPageTarget{}), QString());
        QCOMPARE(ui::PartitionKindName(FileSystemKind::Unknown), QStringLiteral("Unknown"));
        // Unknown has a display name but BitLocker has none.
        QCOMPARE(ui::PartitionKindName(FileSystemKind::BitLocker), QString());
    }
};

QTEST_MAIN(PartitionLayoutTest)
#include "tst_partitionlayout.moc"
