#pragma once
// The picture under the found-partition list: where the checked partitions lie on the scanned
// device. Items sit in lanes 73 pixels high; an item goes into the first lane where it overlaps
// no other, else into a new lane. A device box at the left shows the device and its size.
// Geometry is computed by pure functions (PartitionLanes, LayoutItemRect) that tests call;
// paintEvent only draws what they computed.

#include <QAbstractScrollArea>
#include <QLabel>
#include <QRect>
#include <vector>

#include "partitions/FoundPartitions.h"

namespace ui {

constexpr int kLaneHeight = 73;
constexpr int kDeviceBoxWidth = 150;

// The lanes of the view and their items (no drawing).
class PartitionLanes {
public:
    // Two items overlap when each one's start is below the other's end.
    static bool Overlap(const PartitionLayoutItem& a, const PartitionLayoutItem& b);

    // Into the first lane where it overlaps nothing, else a new lane; returns the lane index.
    int Add(const PartitionLayoutItem& item);
    // Removes the item of `row`; a lane left empty is deleted (the lanes below move up).
    bool Remove(int row);
    void Clear() { lanes_.clear(); }
    int LaneCount() const { return static_cast<int>(lanes_.size()); }
    const std::vector<std::vector<PartitionLayoutItem>>& Lanes() const { return lanes_; }
    // The lane holding the item of `row`, or -1.
    int LaneOf(int row) const;
    const PartitionLayoutItem* Find(int row) const;

private:
    std::vector<std::vector<PartitionLayoutItem>> lanes_;
};

// The rectangle of an item in a lane spanning [laneLeft, laneRight] horizontally and
// [laneTop, laneTop + kLaneHeight) vertically, on a device of `deviceSectors` sectors (taken in
// full, 64 bits): at least one pixel wide, shrunk by 3 pixels at top and bottom and by one at
// each side when wider than 3.
QRect LayoutItemRect(uint64_t start, uint64_t end, uint64_t deviceSectors, int laneLeft, int laneRight, int laneTop);

// The file-system names of the page: FAT12, FAT16, FAT32, NTFS, RAW, Unknown, exFAT; empty for
// any other kind.
QString PartitionKindName(FileSystemKind kind);

class CPartitionLayoutView : public QAbstractScrollArea, public IPartitionLayoutView {
    Q_OBJECT
public:
    explicit CPartitionLayoutView(QWidget* parent = nullptr);

    // The device: its sector count, icon picture and the two lines of the device box.
    void SetDevice(uint64_t sectors, const QString& icon, const QString& driveLine);

    // IPartitionLayoutView.
    void Clear() override;
    void AddItem(const PartitionLayoutItem& item, bool highlighted) override;
    void RemoveItem(int row) override;
    // Highlights the item of `row` (-1: none).
    void Highlight(int row);

    int HighlightedRow() const { return highlighted_; }
    const PartitionLanes& Lanes() const { return lanes_; }
    uint64_t DeviceSectors() const { return sectors_; }
    // The lane area's horizontal span and an item's rectangle in viewport coordinates (for tests
    // and clicks); an invalid rectangle when the row has no item.
    int LaneLeft() const;
    int LaneRight() const;
    QRect ItemRect(int row) const;
    int ContentHeight() const;

signals:
    void itemClicked(int row);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void Relayout();
    void DrawDeviceBox(QPainter& p, int top);
    void DrawItem(QPainter& p, const PartitionLayoutItem& item, const QRect& r, bool highlighted);

    PartitionLanes lanes_;
    int highlighted_ = -1;
    uint64_t sectors_ = 0;
    QString icon_;
    QString driveLine_;
};

// The frame below the list: a title line and the layout view.
class CPartitionLayoutFrame : public QWidget {
    Q_OBJECT
public:
    explicit CPartitionLayoutFrame(QWidget* parent = nullptr);
    void SetTitle(const QString& title);
    QString Title() const { return title_->text(); }
    CPartitionLayoutView* View() const { return view_; }

private:
    QLabel* title_;
    CPartitionLayoutView* view_;
};

} // namespace ui
