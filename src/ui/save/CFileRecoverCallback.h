#pragma once
// The recovery writer's callback of the save dialogs. It is called on the writer's thread and
// keeps its counters in atomics; the display is refreshed on the user-interface thread through
// a queued call, at most once per 1000 ms. After Cancel it answers -1 ("stop"): for the save of
// the checked files only at the next file boundary (the file being written is completed, so
// every saved file is whole), for the save of one file at once.

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

#include "scan/IFileRecoverCallback.h"

namespace ui {

// "%.2f GB" from 1 GiB up, "%.2f MB" from 1 MiB, "%.2f KB" from 1 KiB, else "%lld Byte".
QString SavingSizeText(uint64_t bytes);
// "hh:mm:ss", hours not wrapped at 24.
QString SavingTimeText(int64_t seconds);
// Estimated seconds left: (bytes left x elapsed ms / bytes saved) / 1000 + 1; -1 while nothing
// was saved or before `minElapsedMs` has passed.
int64_t SavingSecondsLeft(uint64_t total, uint64_t saved, int64_t elapsedMs, int64_t minElapsedMs);

} // namespace ui

class CFileRecoverCallback : public IFileRecoverCallback {
public:
    enum StopMode { kStopAtFileEnd, kStopAtOnce };

    // `refresh` runs on `target`'s thread.
    CFileRecoverCallback(QObject* target, std::function<void()> refresh, StopMode mode);

    void BeginRecovery(uint32_t fileCount, uint64_t totalBytes) override;
    int OnFileDone(uint32_t count) override;
    int OnBytesWritten(uint64_t bytes) override;
    int OnBytesRetracted(uint32_t bytes) override;
    int OnFileBegin(const std::u16string& name) override;
    int CheckCancel() override;
    void OnFileFailed(const std::string& path, const std::string& reason) override;

    void Cancel() { cancel_.store(true); }
    bool Cancelled() const { return cancel_.load(); }
    uint64_t BytesSaved() const;
    uint64_t TotalBytes() const { return total_.load(); }
    uint32_t FilesDone() const { return files_.load(); }
    uint32_t FilesFailed() const { return failed_.load(); }
    QString CurrentName() const;
    QStringList Failures() const;

private:
    int Answer(bool boundary);
    void MaybeRefresh();

    QObject* target_;
    std::function<void()> refresh_;
    StopMode mode_;
    std::atomic<bool> cancel_ {false};
    std::atomic<int64_t> bytes_ {0};
    std::atomic<uint64_t> total_ {0};
    std::atomic<uint32_t> files_ {0};
    std::atomic<uint32_t> failed_ {0};
    std::atomic<int64_t> lastRefreshMs_ {-1000000};
    std::chrono::steady_clock::time_point start_;
    mutable std::mutex lock_;
    QString name_;
    QStringList failures_;
};
