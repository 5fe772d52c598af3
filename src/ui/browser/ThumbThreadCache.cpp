/*
 * Paints a scrolling grid of file thumbnails whose pictures are decoded on a background thread.
 * ThumbLoader keeps a deque of pending (row, node) requests, a node-keyed map of results and an
 * LRU list of decoded pictures, all guarded by one timed mutex. Its worker pops the newest
 * request, decodes without holding the lock, stores the result and calls the notify callback. The
 * view turns that callback into a queued OnDecoded repaint of the cell. While painting, the view
 * asks PictureFor for each visible cell, which returns a stored image or queues the node. Reset
 * bumps a generation counter so a decode that finishes after a list change is thrown away.
 */
#include "ui/browser/ThumbThreadCache.h"

#include <QBuffer>
#include <QContextMenuEvent>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <chrono>

#include "base/Log.h"
#include "recover/RecoveryReader.h"
#include "scan/CFileNode.h"
#include "ui/UiPictures.h"
#include "ui/browser/FileListModel.h"
#include "ui/browser/FileTypeInfo.h"

namespace ui {

using namespace std::chrono_literals;

// ---- loader ----

ThumbLoader::ThumbLoader(Decoder decoder, Notify notify)
    : decoder_(std::move(decoder)), notify_(std::move(notify)), worker_([this] { Run(); }) {}

// Taking and releasing the lock after setting stop_ means the worker is either already waiting on
// wake_ or will see stop_ before it waits again, so the notify below is not lost.
ThumbLoader::~ThumbLoader() {
    paused_ = true;
    stop_ = true;
    {
        std::lock_guard<std::timed_mutex> guard(lock_);
    }
    wake_.notify_all();
    worker_.join();
}

// A null node or one without found-file properties is never eligible; neither is a folder, an
// encrypted file or a file over kMaxFileBytes.
bool ThumbLoader::Eligible(const CFileNode* node) {
    if (node == nullptr || node->GetFoundFile() == nullptr) {
        return false;
    }
    const IFileProperties* f = node->GetFoundFile();
    return f->GetFileSize() <= kMaxFileBytes && (f->GetAttributes() & (kFileAttrDirectory | kFileAttrEncrypted)) == 0;
}

// Caller holds lock_. The scan covers at most kMaxQueue queued entries plus the one being decoded,
// so a node cannot be queued twice while it is decoding.
bool ThumbLoader::QueuedLocked(const CFileNode* node) const {
    if (inFlight_ == node) {
        return true;
    }
    for (const Pending& r : queue_) {
        if (r.node == node) {
            return true;
        }
    }
    return false;
}

bool ThumbLoader::Request(int row, CFileNode* node) {
    if (!Eligible(node)) {
        return false;
    }
    std::unique_lock<std::timed_mutex> guard(lock_, std::defer_lock);
    // The UI thread waits at most 50 ms; on timeout the request is dropped, and the next paint of
    // the cell asks again.
    if (!guard.try_lock_for(50ms)) {
        LogA2("single.Lock fail");
        return false;
    }
    // A node with any entry is not queued again, including a failure stored as a null image.
    if (entries_.count(node) != 0 || QueuedLocked(node)) {
        return false;
    }
    // The worker takes from the front, so the newest request is decoded first. The 41st request
    // pushes the oldest off the back.
    queue_.push_front({row, node});
    if (queue_.size() > kMaxQueue) {
        queue_.pop_back();
    }
    // Unlocking before notifying lets the woken worker take the lock at once.
    guard.unlock();
    wake_.notify_one();
    return true;
}

// A stored null image is returned as is, so a failed file falls back to its icon and is not queued
// again.
QImage ThumbLoader::PictureFor(int row, CFileNode* node) {
    {
        std::unique_lock<std::timed_mutex> guard(lock_, std::defer_lock);
        if (!guard.try_lock_for(50ms)) {
            LogA2("single.Lock fail");
            return {};
        }
        auto it = entries_.find(node);
        if (it != entries_.end()) {
            return it->second;
        }
    }
    // The scoped lock is released first because Request locks lock_ itself and a timed_mutex is
    // not recursive.
    Request(row, node);
    return {};
}

// Blocks without a timeout, unlike PictureFor.
ThumbLoader::State ThumbLoader::StateOf(const CFileNode* node) const {
    std::lock_guard<std::timed_mutex> guard(lock_);
    auto it = entries_.find(node);
    if (it != entries_.end()) {
        return it->second.isNull() ? State::Failed : State::Picture;
    }
    return QueuedLocked(node) ? State::Queued : State::None;
}

std::vector<int> ThumbLoader::QueuedRows() const {
    std::lock_guard<std::timed_mutex> guard(lock_);
    std::vector<int> rows;
    for (const Pending& r : queue_) {
        rows.push_back(r.row);
    }
    return rows;
}

void ThumbLoader::Reset() {
    std::lock_guard<std::timed_mutex> guard(lock_);
    queue_.clear();
    entries_.clear();
    pictureOrder_.clear();
    // A decode in flight compares this counter when it ends and drops its result if the value
    // changed.
    ++generation_;
}

// Pausing is not signalled. The worker sees the flag when it next checks the queue, which is
// within 100 ms at most.
void ThumbLoader::SetPaused(bool paused) {
    paused_ = paused;
    if (!paused) {
        wake_.notify_one();
    }
}

// Suspends nest as a counter, so each suspend needs its own resume, and a resume at zero does
// nothing. Suspending returns only once no decode is in flight; the worker signals idle_ after
// each one.
void ThumbLoader::Suspend(bool suspend) {
    std::unique_lock<std::timed_mutex> guard(lock_);
    if (suspend) {
        ++suspended_;
        idle_.wait(guard, [this] { return inFlight_ == nullptr; });
    } else if (suspended_ > 0) {
        --suspended_;
        guard.unlock();
        wake_.notify_one();
    }
}

// Returns false if the queue is still busy when `ms` runs out.
bool ThumbLoader::WaitIdle(int ms) {
    std::unique_lock<std::timed_mutex> guard(lock_);
    return idle_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return queue_.empty() && inFlight_ == nullptr; });
}

// Only real pictures join pictureOrder_, so failure entries are never evicted and do not count
// toward kMaxPictures. Storing the 1001st picture erases the oldest one's entry, and it is decoded
// again the next time it is shown.
void ThumbLoader::StoreLocked(const CFileNode* node, QImage image) {
    const bool picture = !image.isNull();
    entries_[node] = std::move(image);
    if (picture) {
        pictureOrder_.push_back(node);
        while (pictureOrder_.size() > kMaxPictures) {
            entries_.erase(pictureOrder_.front());
            pictureOrder_.pop_front();
        }
    }
}

// The lock is held throughout except while decoding and while calling notify_, so the UI thread
// only waits for short queue and map updates.
void ThumbLoader::Run() {
    std::unique_lock<std::timed_mutex> guard(lock_);
    while (!stop_) {
        if (paused_ || suspended_ > 0 || queue_.empty()) {
            idle_.notify_all();
            // Sleeps at most 100 ms, then looks again (the pause flag is not signalled).
            wake_.wait_for(guard, 100ms);
            continue;
        }
        const Pending request = queue_.front();
        queue_.pop_front();
        // Marking the node in flight keeps QueuedLocked rejecting it and lets Suspend wait for it.
        inFlight_ = request.node;
        const uint64_t generation = generation_;
        // The lock is dropped for the decode so the UI thread can paint and queue meanwhile.
        guard.unlock();
        QImage image;
        // A decoder that throws, or a missing decoder, becomes a failure entry, so the file is not
        // retried.
        try {
            image = decoder_ ? decoder_(request.node) : QImage();
        } catch (...) {
            image = QImage();
        }
        guard.lock();
        inFlight_ = nullptr;
        // After a Reset the row number belongs to the old list, so nothing is stored and no
        // repaint is posted.
        const bool current = generation == generation_;
        if (current) {
            StoreLocked(request.node, std::move(image));
        }
        // Wakes Suspend and WaitIdle, which wait on idle_ for the in-flight slot to clear.
        idle_.notify_all();
        if (current && notify_) {
            // notify_ runs unlocked so the callback never executes while holding the loader's
            // lock.
            guard.unlock();
            notify_(request.row);
            guard.lock();
        }
    }
    inFlight_ = nullptr;
    idle_.notify_all();
}

// A failed or empty read, or a null device or node, gives a null image, which is then stored as a
// failure.
QImage ThumbLoader::DecodeFile(IStorageDev* device, CFileNode* node) {
    std::vector<uint8_t> bytes;
    if (device == nullptr || node == nullptr || !ReadFileToMemory(*device, *node, bytes, kMaxFileBytes) ||
        bytes.empty()) {
        return {};
    }
    // fromRawData wraps the vector without copying, so `bytes` must outlive the reader; both are
    // locals of this call.
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(128); // MiB: a hostile header cannot make the decoder allocate more
    const QSize box(kBoxWidth, kBoxHeight);
    const QSize full = reader.size();
    // Asking the handler for the scaled size lets a large picture decode straight at box size. For
    // 4000 x 3000, the height factor 93/3000 is the smaller, giving 124 x 93.
    if (full.isValid() && (full.width() > box.width() || full.height() > box.height()) &&
        reader.supportsOption(QImageIOHandler::ScaledSize)) {
        reader.setScaledSize(full.scaled(box, Qt::KeepAspectRatio));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return {};
    }
    // This covers handlers that ignore ScaledSize. Smaller pictures are left unscaled, never
    // enlarged.
    if (image.width() > box.width() || image.height() > box.height()) {
        image = image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// ---- model ----

int FileThumbnailModel::GetRowCount() const { return list_ != nullptr ? list_->GetRowCount() : 0; }

// Without a list there are zero rows and every node is null.
CFileNode* FileThumbnailModel::Node(int row) const { return list_ != nullptr ? list_->Node(row) : nullptr; }

// ---- view ----

namespace {
constexpr int kCheckSize = 13;
}

// The notify lambda runs on the worker, so it only queues OnDecoded onto this object's thread.
ThumbThreadCache::ThumbThreadCache(IStorageDev* device, QWidget* parent) : QAbstractScrollArea(parent) {
    loader_ = std::make_unique<ThumbLoader>([device](CFileNode* node) { return ThumbLoader::DecodeFile(device, node); },
                                            [this](int row) {
                                                // Worker thread: only post the repaint.
                                                QMetaObject::invokeMethod(this, [this, row] { OnDecoded(row); },
                                                                          Qt::QueuedConnection);
                                            });
    setFrameShape(QFrame::NoFrame);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    verticalScrollBar()->setSingleStep(kCellHeight / 5);
    horizontalScrollBarPolicy();
    // Columns() fits whole cells to the viewport width, so there is never horizontal content to
    // scroll to.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

ThumbThreadCache::~ThumbThreadCache() {
    // Joins the worker before the view (the target of its repaint requests) goes away.
    loader_.reset();
}

// The loader is reset before the model changes, so queued rows of the old list are dropped and a
// decode still in flight is discarded.
void ThumbThreadCache::SetListModel(FileListModel* model) {
    loader_->Reset();
    model_ = FileThumbnailModel(model);
    current_ = -1;
    verticalScrollBar()->setValue(0);
    UpdateScrollBars();
    viewport()->update();
}

void ThumbThreadCache::RefreshRows() {
    UpdateScrollBars();
    viewport()->update();
}

// Any out-of-range row clears the selection. If the cell sticks out above, the view scrolls up by
// that amount; if it sticks out below, by the overhang past the viewport's bottom.
void ThumbThreadCache::SetCurrentRow(int row) {
    current_ = row >= 0 && row < model_.GetRowCount() ? row : -1;
    if (current_ >= 0) {
        const QRect r = CellRect(current_);
        if (r.top() < 0) {
            verticalScrollBar()->setValue(verticalScrollBar()->value() + r.top());
        } else if (r.bottom() > viewport()->height()) {
            verticalScrollBar()->setValue(verticalScrollBar()->value() + r.bottom() - viewport()->height());
        }
    }
    viewport()->update();
}

// There is always at least one column: 600 px wide gives 600/172 = 3, while 150 px still gives 1.
int ThumbThreadCache::Columns() const { return std::max(1, viewport()->width() / kCellWidth); }

// With 3 columns, row 7 is column 1 of grid row 2, at x 172 and y 250 minus the scroll offset.
QRect ThumbThreadCache::CellRect(int row) const {
    const int columns = Columns();
    return QRect((row % columns) * kCellWidth, (row / columns) * kCellHeight - verticalScrollBar()->value(), kCellWidth,
                 kCellHeight);
}

// Clicks in the leftover strip right of the last whole column, above the content or past the last
// row give -1.
int ThumbThreadCache::RowAt(const QPoint& pos) const {
    if (pos.x() < 0 || pos.x() >= Columns() * kCellWidth) {
        return -1;
    }
    const int y = pos.y() + verticalScrollBar()->value();
    if (y < 0) {
        return -1;
    }
    const int row = (y / kCellHeight) * Columns() + pos.x() / kCellWidth;
    return row < model_.GetRowCount() ? row : -1;
}

// The 13 px box sits 6 px in from the left of the 22 px band that starts 100 px below the cell
// top, centred vertically at top + 104.
QRect ThumbThreadCache::CheckRect(const QRect& cell) const {
    return QRect(cell.left() + 6, cell.top() + 100 + (22 - kCheckSize) / 2, kCheckSize, kCheckSize);
}

bool ThumbThreadCache::ShowsPicture(int row) {
    CFileNode* node = model_.Node(row);
    return node != nullptr && loader_->StateOf(node) == ThumbLoader::State::Picture;
}

// Rounds the grid rows up: 10 files in 3 columns are 4 rows, 500 px. The range is 0 when
// everything fits.
void ThumbThreadCache::UpdateScrollBars() {
    const int rows = (model_.GetRowCount() + Columns() - 1) / Columns();
    const int total = rows * kCellHeight;
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, std::max(0, total - viewport()->height()));
}

// The row is checked against the current count because the model may have changed since the
// repaint was posted.
void ThumbThreadCache::OnDecoded(int row) {
    if (row >= 0 && row < model_.GetRowCount()) {
        viewport()->update(CellRect(row));
    }
}

// Shows a 34 px pill when a percentage is given, otherwise a 12 px dot, 2 px in from the box's
// top-right corner.
QRect RecoverabilityBadgeRect(const QRect& box, int percent) {
    const int width = percent >= 0 ? 34 : 12;
    return QRect(box.right() - width - 2, box.top() + 2, width, 12);
}

void PaintRecoverabilityBadge(QPainter& p, const QRect& box, const QColor& colour, int percent) {
    if (!colour.isValid()) {
        return;
    }
    const QRect badge = RecoverabilityBadgeRect(box, percent);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(badge), 6, 6);
    if (percent >= 0) {
        QFont f = p.font();
        f.setPixelSize(9);
        f.setBold(true);
        p.setFont(f);
        p.drawText(badge, Qt::AlignCenter, QStringLiteral("%1%").arg(percent));
    }
    p.restore();
}

void ThumbThreadCache::paintEvent(QPaintEvent* event) {
    // The worker takes no new file while the UI thread paints.
    loader_->SetPaused(true);
    QPainter p(viewport());
    p.fillRect(event->rect(), Qt::white);
    const int count = model_.GetRowCount();
    FileListModel* list = model_.List();
    if (count > 0 && list != nullptr) {
        const qreal dpr = devicePixelRatioF();
        const int columns = Columns();
        const int top = verticalScrollBar()->value() + event->rect().top();
        const int bottom = verticalScrollBar()->value() + event->rect().bottom();
        // The first row of the grid row holding the damaged top; a scroll of 300 with the rect at
        // 0 starts at grid row 2, so row 2 x columns.
        const int firstRow = std::max(0, top / kCellHeight) * columns;
        const int lastRow = std::min(count - 1, (bottom / kCellHeight + 1) * columns - 1);
        QFont font = p.font();
        font.setPixelSize(12);
        p.setFont(font);
        const QFontMetrics fm(font);
        for (int row = firstRow; row <= lastRow; ++row) {
            const QRect cell = CellRect(row);
            if (!cell.intersects(event->rect())) {
                continue;
            }
            CFileNode* node = model_.Node(row);
            const QRect inner = cell.adjusted(2, 2, -2, -2);
            if (row == current_) {
                p.fillRect(inner, hasFocus() ? QColor(204, 228, 247) : QColor(226, 232, 238));
            }
            // The box is centred across the cell, (172 - 157) / 2 = 7 px in, and 5 px down from
            // the cell's top.
            const QRect box(cell.left() + (kCellWidth - ThumbLoader::kBoxWidth) / 2, cell.top() + 5,
                            ThumbLoader::kBoxWidth, ThumbLoader::kBoxHeight);
            // A null result means not yet decoded, failed, or ineligible; in each case the icon is
            // drawn instead, and eligible new files get queued.
            const QImage picture = loader_->PictureFor(row, node);
            if (!picture.isNull()) {
                const QSize s = picture.size();
                // Decoded pictures are at most box size and are centred in it.
                p.drawImage(QRect(box.left() + (box.width() - s.width()) / 2, box.top() + (box.height() - s.height()) / 2,
                                  s.width(), s.height()),
                            picture);
            } else {
                const QRect icon(box.center().x() - 15, box.center().y() - 15, 32, 32);
                p.drawPixmap(icon, Picture(FileIconName(list->GetRowIcon(row)), icon.size(), dpr));
                const int overlay = list->GetRowOverlay(row);
                if (overlay >= 0) {
                    static const char* const kOverlays[] = {"state-lost", "state-deleted", "state-raw"};
                    const QRect o(icon.right() - 11, icon.bottom() - 11, 14, 14);
                    p.drawPixmap(o, Picture(QString::fromLatin1(kOverlays[overlay]), o.size(), dpr));
                }
            }
            // A percentage is passed only for a partly recoverable file; otherwise -1 selects the
            // plain dot.
            PaintRecoverabilityBadge(p, box, list->GetCellMark(row, FileListModel::kColRecoverability),
                                     node != nullptr && node->GetRecoverability().kind == Recoverability::Partly
                                         ? node->GetRecoverability().overwrittenPercent
                                         : -1);
            const QRect check = CheckRect(cell);
            // Clamping keeps the state within the three check pictures, check-0 to check-2.
            const int state = std::clamp(list->GetRowCheckState(row), 0, 2);
            p.drawPixmap(check, Picture(QStringLiteral("check-%1").arg(state), check.size(), dpr));
            const QRect text(check.right() + 5, check.top() - 4, cell.right() - check.right() - 10, check.height() + 8);
            p.setPen(list->GetTextColor(row, 0));
            // The name is elided in the middle to the width left of the cell after the check box.
            p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                       fm.elidedText(list->GetCellText(row, FileListModel::kColName), Qt::ElideMiddle, text.width()));
        }
    }
    loader_->SetPaused(false);
}

void ThumbThreadCache::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
}

// Cell positions come from the scroll value, so any scroll repaints the whole viewport.
void ThumbThreadCache::scrollContentsBy(int, int) { viewport()->update(); }

void ThumbThreadCache::mousePressEvent(QMouseEvent* event) {
    const int row = RowAt(event->position().toPoint());
    if (row < 0) {
        return;
    }
    // The check box's hit area is grown by 3 px on each side; a click there toggles the check
    // without moving the current row.
    if (event->button() == Qt::LeftButton && CheckRect(CellRect(row)).adjusted(-3, -3, 3, 3).contains(event->position().toPoint())) {
        emit checkToggled(row);
        return;
    }
    SetCurrentRow(row);
}

// A double-click on the enlarged check area does not open the row.
void ThumbThreadCache::mouseDoubleClickEvent(QMouseEvent* event) {
    const int row = RowAt(event->position().toPoint());
    if (row >= 0 && event->button() == Qt::LeftButton &&
        !CheckRect(CellRect(row)).adjusted(-3, -3, 3, 3).contains(event->position().toPoint())) {
        emit rowActivated(row);
    }
}

void ThumbThreadCache::keyPressEvent(QKeyEvent* event) {
    const int count = model_.GetRowCount();
    const int columns = Columns();
    switch (event->key()) {
    case Qt::Key_Space:
        if (current_ >= 0) emit checkToggled(current_);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (current_ >= 0) emit rowActivated(current_);
        return;
    case Qt::Key_Backspace:
        emit backspacePressed();
        return;
    case Qt::Key_Left: SetCurrentRow(std::max(0, current_ - 1)); return;
    case Qt::Key_Right: SetCurrentRow(std::min(count - 1, current_ + 1)); return;
    case Qt::Key_Up: SetCurrentRow(std::max(0, current_ - columns)); return;
    // With no current row, Down lands on row columns - 1 (row 2 with 3 columns) and Right on row
    // 0. With zero rows both give -1, which clears the selection.
    case Qt::Key_Down: SetCurrentRow(std::min(count - 1, std::max(0, current_ + columns))); return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void ThumbThreadCache::contextMenuEvent(QContextMenuEvent* event) {
    const int row = RowAt(event->pos());
    if (row >= 0) {
        // The clicked row becomes current before the signal, so the menu acts on what the user
        // sees selected.
        SetCurrentRow(row);
        emit contextMenuRequested(row, event->globalPos());
    }
}

} // namespace ui
