#pragma once
// The thumbnail view of a file list: a grid of 172 x 125 cells, each showing the file's picture
// fitted into 157 x 93 with its name below, or its 32 x 32 icon when there is no picture.
//
// Pictures are decoded on one worker thread (ThumbLoader). The UI thread asks for a cell's
// picture while painting; a file that has none yet is queued when it is at most 15 MiB and is
// neither a folder nor encrypted. The newest request goes to the front of the queue and the
// queue keeps at most 40 requests (the oldest is dropped), so fast scrolling builds no backlog.
// A file that cannot be read or decoded is remembered (an empty entry) and never tried again.
// The worker does not start a new file while the UI thread paints, decodes outside the lock
// (the lock guards only the map and the queue, so painting never waits for a decode), and only
// posts repaint requests to the UI thread.

#include <QAbstractScrollArea>
#include <QImage>
#include <QPainter>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

class CFileNode;
class IStorageDev;

namespace ui {

class FileListModel;

// The recoverability badge of a thumbnail: in the top-right corner of the picture box, a dot of
// the state's colour, widened to show the share for a partly overwritten file (`percent` >= 0).
QRect RecoverabilityBadgeRect(const QRect& box, int percent);
// Paints it; nothing for an invalid colour (a folder or a file not assessed).
void PaintRecoverabilityBadge(QPainter& p, const QRect& box, const QColor& colour, int percent);

class ThumbLoader {
public:
    static constexpr uint64_t kMaxFileBytes = 15728640;
    static constexpr size_t kMaxQueue = 40;
    static constexpr int kBoxWidth = 157;
    static constexpr int kBoxHeight = 93;
    // Decoded pictures kept at once; older ones are dropped and decoded again when shown.
    static constexpr size_t kMaxPictures = 1000;

    // Reads and decodes one file on the worker thread; a null image marks a failure.
    using Decoder = std::function<QImage(CFileNode*)>;
    // Called on the worker thread after a row's entry was stored.
    using Notify = std::function<void(int row)>;

    ThumbLoader(Decoder decoder, Notify notify);
    // Sets the stop flag, wakes the worker and joins it.
    ~ThumbLoader();
    ThumbLoader(const ThumbLoader&) = delete;
    ThumbLoader& operator=(const ThumbLoader&) = delete;

    enum class State { None, Queued, Picture, Failed };

    // Whether a file may be decoded at all (size, folder and encryption rules).
    static bool Eligible(const CFileNode* node);
    // UI thread, for a cell being drawn: the picture when decoded (null otherwise); queues the
    // row when it has no entry, is not queued and is eligible.
    QImage PictureFor(int row, CFileNode* node);
    // The queue rule alone: true when the row was put at the front.
    bool Request(int row, CFileNode* node);
    State StateOf(const CFileNode* node) const;
    // Rows waiting, front (newest) first.
    std::vector<int> QueuedRows() const;
    // A new list: frees every picture and empties the queue; a decode in flight is discarded.
    void Reset();
    // While paused the worker takes no new file from the queue.
    void SetPaused(bool paused);
    // Pauses and waits until no decode is in flight (the device is left alone), or resumes.
    void Suspend(bool suspend);
    // Tests: waits until the queue is empty and nothing is in flight, at most `ms`.
    bool WaitIdle(int ms);

    // The default decoder: the file read through the recovery reader, decoded by Qt's image
    // readers and fitted into 157 x 93 (never enlarged).
    static QImage DecodeFile(IStorageDev* device, CFileNode* node);

private:
    struct Pending {
        int row;
        CFileNode* node;
    };
    void Run();
    bool QueuedLocked(const CFileNode* node) const;
    void StoreLocked(const CFileNode* node, QImage image);

    Decoder decoder_;
    Notify notify_;
    mutable std::timed_mutex lock_;
    std::condition_variable_any wake_;
    std::condition_variable_any idle_;
    std::deque<Pending> queue_;
    std::unordered_map<const CFileNode*, QImage> entries_;
    std::list<const CFileNode*> pictureOrder_; // oldest decoded picture first
    const CFileNode* inFlight_ = nullptr;
    uint64_t generation_ = 0;
    std::atomic<bool> paused_{false};
    std::atomic<int> suspended_{0};
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

// A thumbnail view over the rows of a file list.
class FileThumbnailModel {
public:
    explicit FileThumbnailModel(FileListModel* list = nullptr) : list_(list) {}
    FileListModel* List() const { return list_; }
    int GetRowCount() const;
    CFileNode* Node(int row) const;

private:
    FileListModel* list_;
};

class ThumbThreadCache : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kCellWidth = 172;
    static constexpr int kCellHeight = 125;

    ThumbThreadCache(IStorageDev* device, QWidget* parent = nullptr);
    ~ThumbThreadCache() override;

    // The model is not owned. Frees every picture and clears the queue first.
    void SetListModel(FileListModel* model);
    FileListModel* ListModel() const { return model_.List(); }
    // Repaints after check states changed or the rows were reordered.
    void RefreshRows();
    int CurrentRow() const { return current_; }
    void SetCurrentRow(int row);
    ThumbLoader& Loader() { return *loader_; }
    // The cell rectangle of `row` in viewport coordinates.
    QRect CellRect(int row) const;
    int RowAt(const QPoint& viewportPos) const;
    int Columns() const;
    // Whether the cell of `row` shows a decoded picture (tests).
    bool ShowsPicture(int row);

signals:
    void checkToggled(int row);
    void rowActivated(int row);
    void contextMenuRequested(int row, QPoint globalPos);
    void backspacePressed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void UpdateScrollBars();
    QRect CheckRect(const QRect& cell) const;
    void OnDecoded(int row);

    FileThumbnailModel model_;
    std::unique_ptr<ThumbLoader> loader_;
    int current_ = -1;
};

} // namespace ui
