/*
 * Draws the partitions found on a device as boxes placed along a horizontal line in proportion to
 * their sector ranges. PartitionLanes assigns each item to the first lane where it overlaps
 * nothing, so overlapping candidates stack into extra rows. CPartitionLayoutView keeps one item
 * per row id and an optional highlighted row, scrolls the lanes vertically, and reports clicks by
 * row id. CPartitionLayoutFrame puts a title label above the view.
 */
#include "ui/CPartitionLayoutView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

#include "ui/SizeFormat.h"
#include "ui/UiPictures.h"
#include "ui/UiStrings.h"
#include "ui/UiStringsSearch.h"

namespace ui {

namespace {

QFont SmallFont(int px, bool bold = false) {
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

QLinearGradient Vertical(const QRectF& r, const QColor& top, const QColor& bottom) {
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    return g;
}

} // namespace

// ---- lanes ----

bool PartitionLanes::Overlap(const PartitionLayoutItem& a, const PartitionLayoutItem& b) {
    // Ranges are half-open, so [0,100) and [100,200) touch but do not overlap.
    return a.firstSector < b.endSector && b.firstSector < a.endSector;
}

// Uses first fit. With A [0,100) in lane 0, B [50,150) goes to a new lane 1, and C [100,200) goes
// back into lane 0.
int PartitionLanes::Add(const PartitionLayoutItem& item) {
    for (size_t i = 0; i < lanes_.size(); ++i) {
        bool free = true;
        for (const PartitionLayoutItem& other : lanes_[i]) {
            if (Overlap(item, other)) {
                free = false;
                break;
            }
        }
        if (free) {
            lanes_[i].push_back(item);
            return static_cast<int>(i);
        }
    }
    lanes_.push_back({item});
    return static_cast<int>(lanes_.size()) - 1;
}

bool PartitionLanes::Remove(int row) {
    for (size_t i = 0; i < lanes_.size(); ++i) {
        auto& lane = lanes_[i];
        for (size_t j = 0; j < lane.size(); ++j) {
            if (lane[j].row == row) {
                lane.erase(lane.begin() + static_cast<std::ptrdiff_t>(j));
                if (lane.empty()) {
                    // A lane left empty is erased, so every later lane moves up by one index.
                    lanes_.erase(lanes_.begin() + static_cast<std::ptrdiff_t>(i));
                }
                return true;
            }
        }
    }
    return false;
}

int PartitionLanes::LaneOf(int row) const {
    for (size_t i = 0; i < lanes_.size(); ++i) {
        for (const PartitionLayoutItem& item : lanes_[i]) {
            if (item.row == row) {
                return static_cast<int>(i);
            }
        }
    }
    return -1;
}

const PartitionLayoutItem* PartitionLanes::Find(int row) const {
    const int lane = LaneOf(row);
    if (lane < 0) {
        return nullptr;
    }
    for (const PartitionLayoutItem& item : lanes_[static_cast<size_t>(lane)]) {
        if (item.row == row) {
            return &item;
        }
    }
    return nullptr;
}

QRect LayoutItemRect(uint64_t start, uint64_t end, uint64_t deviceSectors, int laneLeft, int laneRight, int laneTop) {
    // A device of 0 sectors is treated as 1 so that the division stays defined.
    const double n = deviceSectors == 0 ? 1.0 : static_cast<double>(deviceSectors);
    const double span = static_cast<double>(laneRight - laneLeft);
    // x is proportional to the sector. With 1000 sectors and lanes spanning 100 to 600, an item
    // [200,300) gets left 200 and right 250.
    const int left = laneLeft + static_cast<int>(std::trunc(static_cast<double>(start) / n * span));
    int right = laneLeft + static_cast<int>(std::trunc(static_cast<double>(end) / n * span));
    if (right == left) {
        // An item that rounds to zero width is widened to 1 pixel so that it stays visible and
        // clickable.
        right = left + 1;
    }
    QRect r(left, laneTop, right - left, kLaneHeight);
    // Inset 3 pixels top and bottom so that stacked lanes show a gap between them, and 1 pixel on
    // each side only when the box is wider than 3 pixels.
    r.adjust(0, 3, 0, -3);
    if (right - left > 3) {
        r.adjust(1, 0, -1, 0);
    }
    return r;
}

QString PartitionKindName(FileSystemKind kind) {
    switch (static_cast<int>(kind)) {
    case 0: return QStringLiteral("FAT12");
    case 1: return QStringLiteral("FAT16");
    case 2: return QStringLiteral("FAT32");
    case 3: return QStringLiteral("NTFS");
    case 6: return QStringLiteral("RAW");
    case 7: return QStringLiteral("Unknown");
    case 8: return QStringLiteral("exFAT");
    case 10: return QStringLiteral("EXT2");
    case 11: return QStringLiteral("EXT3");
    case 12: return QStringLiteral("EXT4");
    // Values without a name here give an empty string.
    default: return {};
    }
}

// ---- view ----

CPartitionLayoutView::CPartitionLayoutView(QWidget* parent) : QAbstractScrollArea(parent) {
    setObjectName(QStringLiteral("partitionLayoutView"));
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // An opaque viewport is possible because paintEvent fills the whole viewport before drawing
    // anything.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::PointingHandCursor);
    // Scrolling only changes the paint offset, so a repaint is all it needs.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), [this] { viewport()->update(); });
}

void CPartitionLayoutView::SetDevice(uint64_t sectors, const QString& icon, const QString& driveLine) {
    sectors_ = sectors;
    icon_ = icon;
    driveLine_ = driveLine;
    // No Relayout is needed, because the lane count, and with it the scroll range, does not
    // change.
    viewport()->update();
}

void CPartitionLayoutView::Clear() {
    lanes_.Clear();
    highlighted_ = -1;
    Relayout();
}

void CPartitionLayoutView::AddItem(const PartitionLayoutItem& item, bool highlighted) {
    // Removing first keeps one item per row. Re-adding a row can move it to a different lane.
    lanes_.Remove(item.row); // one item per row
    lanes_.Add(item);
    if (highlighted) {
        // A non-highlighted add does not clear an existing highlight.
        highlighted_ = item.row;
    }
    Relayout();
}

void CPartitionLayoutView::RemoveItem(int row) {
    lanes_.Remove(row);
    if (highlighted_ == row) {
        highlighted_ = -1;
    }
    Relayout();
}

void CPartitionLayoutView::Highlight(int row) {
    // A row that is not in the view clears the highlight.
    highlighted_ = lanes_.Find(row) != nullptr ? row : -1;
    viewport()->update();
}

int CPartitionLayoutView::LaneLeft() const { return kDeviceBoxWidth + 8; }

// The right edge stays at least 1 pixel past the left edge, so the span stays positive in a very
// narrow viewport.
int CPartitionLayoutView::LaneRight() const { return std::max(LaneLeft() + 1, viewport()->width() - 6); }

// At least one lane tall, because the device box is drawn even when there are no items.
int CPartitionLayoutView::ContentHeight() const { return std::max(kLaneHeight, kLaneHeight * lanes_.LaneCount()); }

QRect CPartitionLayoutView::ItemRect(int row) const {
    const int lane = lanes_.LaneOf(row);
    const PartitionLayoutItem* item = lanes_.Find(row);
    if (lane < 0 || item == nullptr) {
        return {};
    }
    // The lane top is shifted by the scroll offset, so the rectangle is in viewport coordinates
    // and can be tested directly against mouse positions.
    const int top = kLaneHeight * lane - verticalScrollBar()->value();
    return LayoutItemRect(item->firstSector, item->endSector, sectors_, LaneLeft(), LaneRight(), top);
}

void CPartitionLayoutView::Relayout() {
    QScrollBar* bar = verticalScrollBar();
    const int page = viewport()->height();
    bar->setPageStep(page);
    bar->setSingleStep(kLaneHeight / 3);
    // The maximum is the content height minus one page, and 0 when everything fits.
    bar->setRange(0, std::max(0, ContentHeight() - page));
    viewport()->update();
}

void CPartitionLayoutView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    Relayout();
}

void CPartitionLayoutView::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    // The first hit in lane order wins. A press on no item goes on to the base class.
    for (const auto& lane : lanes_.Lanes()) {
        for (const PartitionLayoutItem& item : lane) {
            // Thin items get a few pixels of grace on each side.
            if (ItemRect(item.row).adjusted(-2, 0, 2, 0).contains(at)) {
                emit itemClicked(item.row);
                return;
            }
        }
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void CPartitionLayoutView::DrawDeviceBox(QPainter& p, int top) {
    // The half-pixel offsets put the 1-pixel outline on whole pixels while antialiasing is on.
    const QRectF box(3.5, top + 3.5, kDeviceBoxWidth - 7, kLaneHeight - 7);
    p.setPen(QColor(183, 183, 183));
    p.setBrush(Vertical(box, QColor(200, 200, 200), QColor(223, 223, 233)));
    p.drawRect(box);
    const QPoint corner(static_cast<int>(box.left()), static_cast<int>(box.top()));
    if (!icon_.isEmpty()) {
        const QRect icon(corner + QPoint(6, 3), QSize(24, 24));
        p.drawPixmap(icon, Picture(icon_, icon.size(), devicePixelRatioF()));
    }
    p.setPen(QColor(40, 40, 40));
    p.setFont(SmallFont(12, true));
    if (!driveLine_.isEmpty()) {
        p.drawText(QRect(corner + QPoint(35, 7), QSize(kDeviceBoxWidth - 45, 18)), Qt::AlignLeft | Qt::AlignVCenter,
                   driveLine_);
    }
    p.setFont(SmallFont(11));
    // The product is clamped to the largest 64-bit value where it would overflow. Sizes here
    // assume 512-byte sectors.
    const uint64_t bytes = sectors_ > ~0ull / 512 ? ~0ull : sectors_ * 512;
    p.drawText(QRect(corner + QPoint(6, 30), QSize(kDeviceBoxWidth - 16, 16)), Qt::AlignLeft | Qt::AlignVCenter,
               UiText(IDS_FP_SIZE) + FormatSize(bytes));
    // The separator that ends the box.
    const QRectF sep(kDeviceBoxWidth + 2.5, top + 2, 1, kLaneHeight - 4);
    p.fillRect(sep, Vertical(sep, QColor(190, 190, 190), QColor(213, 213, 213)));
}

void CPartitionLayoutView::DrawItem(QPainter& p, const PartitionLayoutItem& item, const QRect& r, bool highlighted) {
    const QRectF outer = QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(highlighted ? QColor(207, 148, 22) : QColor(192, 192, 192));
    p.setBrush(Vertical(outer, QColor(243, 243, 243), Qt::white));
    p.drawRect(outer);
    // Detail is dropped as the box narrows. Below 9 pixels only the outline is drawn, below 11
    // pixels no bar or text is drawn, and no bar or text is drawn either once the text area is 4
    // pixels wide or less.
    if (r.width() < 9) {
        return;
    }
    const QRectF body = outer.adjusted(2, 2, -2, -2);
    QLinearGradient g(body.topLeft(), body.bottomLeft());
    if (highlighted) {
        g.setColorAt(0, QColor(231, 207, 121));
        g.setColorAt(1, QColor(251, 228, 157));
    } else {
        g.setColorAt(0, QColor(210, 210, 210));
        g.setColorAt(0.33, QColor(243, 243, 243));
        g.setColorAt(1, QColor(252, 252, 252));
    }
    p.setPen(QPen(QBrush(g), 1));
    p.setBrush(g);
    p.drawRect(body);
    if (r.width() < 11) {
        return;
    }
    const QRectF text = body.adjusted(3, 3, -3, -3);
    if (text.width() <= 4) {
        return;
    }
    const QRectF barBox(text.left(), text.top(), text.width(), 12);
    p.setPen(QColor(110, 188, 72));
    p.setBrush(Vertical(barBox, QColor(171, 225, 159), QColor(187, 248, 192)));
    p.drawRect(barBox);
    const QRectF bar = barBox.adjusted(1, 1, -1, -1);
    if (bar.width() > 0) {
        p.fillRect(bar, Vertical(bar, QColor(128, 213, 114), QColor(74, 176, 64)));
    }
    // Three lines under the bar, clipped to the text area.
    const QString full = QString::fromUtf8(item.text.c_str());
    const qsizetype blank = full.lastIndexOf(QLatin1Char(' '));
    // The name is the text up to its last blank, so "Local Disk X" gives "Local Disk". Text
    // without a blank gives an empty name.
    const QString name = blank < 0 ? QString() : full.left(blank);
    // A reversed or empty range counts as 0 sectors, and the byte count is clamped like the device
    // size.
    const uint64_t sectors = item.endSector > item.firstSector ? item.endSector - item.firstSector : 0;
    const uint64_t bytes = sectors > ~0ull / 512 ? ~0ull : sectors * 512;
    QString rank = UiText(IDS_FP_RANK);
    // The printf-style placeholder in the rank text is filled in by hand with two decimals, so a
    // confidence of 0.875 shows as 87.50%.
    rank.replace(QLatin1String("%.2f%%"), QString::number(item.confidence * 100.0, 'f', 2) + QLatin1Char('%'));
    const QString lines[3] = {name, FormatSize(bytes) + QStringLiteral(", ") + PartitionKindName(item.kind), rank};
    // save and restore keep the clip confined to these three lines.
    p.save();
    p.setClipRect(text);
    p.setPen(QColor(30, 30, 30));
    for (int i = 0; i < 3; ++i) {
        p.setFont(SmallFont(11, i == 0));
        const QRectF line(text.left() + 1, barBox.bottom() + 3 + 14 * i, text.width() - 1, 14);
        p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
    }
    p.restore();
}

void CPartitionLayoutView::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(viewport()->rect(), Qt::white);
    const int scroll = verticalScrollBar()->value();
    // The device box scrolls along with the first lane.
    DrawDeviceBox(p, -scroll);
    // The items, the highlighted one last so that its outline shows.
    const auto& lanes = lanes_.Lanes();
    const PartitionLayoutItem* hot = nullptr;
    for (const auto& lane : lanes) {
        for (const PartitionLayoutItem& item : lane) {
            if (item.row == highlighted_) {
                hot = &item;
                continue;
            }
            DrawItem(p, item, ItemRect(item.row), false);
        }
    }
    if (hot != nullptr) {
        DrawItem(p, *hot, ItemRect(hot->row), true);
    }
}

// ---- frame ----

CPartitionLayoutFrame::CPartitionLayoutFrame(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("partitionLayoutFrame"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("partitionLayoutTitle"));
    title_->setFixedHeight(24);
    title_->setIndent(8);
    // The 24-pixel title bar stays fixed, and the view gets all the remaining height through its
    // stretch factor.
    title_->setStyleSheet(QStringLiteral("QLabel { background: #e9edf1; color: #333; border-bottom: 1px solid #d3d8de; }"));
    view_ = new CPartitionLayoutView(this);
    layout->addWidget(title_);
    layout->addWidget(view_, 1);
}

void CPartitionLayoutFrame::SetTitle(const QString& title) { title_->setText(title); }

} // namespace ui
