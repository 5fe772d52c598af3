/*
 * Counts a save's progress from the writer's calls and turns it into display text. Every writer
 * call goes through Answer. Answer first lets MaybeRefresh post the refresh to the target's
 * thread, at most once per 1000 ms. It then answers 0, or -1 once Cancel was called, depending on
 * the stop mode and on whether the call is a file boundary. The name and the failure texts sit
 * behind the mutex.
 */
#include "ui/save/CFileRecoverCallback.h"

#include <QMetaObject>

namespace ui {

QString SavingSizeText(uint64_t bytes) {
    constexpr double kKiB = 1024.0;
    if (bytes >= (uint64_t {1} << 30)) {
        // E.g. 1536 gives "1.50 KB", 1023 gives "1023 Byte", and 3 GiB gives "3.00 GB".
        return QString::asprintf("%.2f GB", static_cast<double>(bytes) / (kKiB * kKiB * kKiB));
    }
    if (bytes >= (uint64_t {1} << 20)) {
        return QString::asprintf("%.2f MB", static_cast<double>(bytes) / (kKiB * kKiB));
    }
    if (bytes >= (uint64_t {1} << 10)) {
        return QString::asprintf("%.2f KB", static_cast<double>(bytes) / kKiB);
    }
    return QString::asprintf("%lld Byte", static_cast<long long>(bytes));
}

QString SavingTimeText(int64_t seconds) {
    seconds = std::max<int64_t>(0, seconds);
    // E.g. 3725 s gives 01:02:05 and 90000 s gives 25:00:00; negative input shows 00:00:00.
    return QString::asprintf("%02lld:%02d:%02d", static_cast<long long>(seconds / 3600),
                             static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
}

int64_t SavingSecondsLeft(uint64_t total, uint64_t saved, int64_t elapsedMs, int64_t minElapsedMs) {
    if (saved == 0 || elapsedMs < minElapsedMs) {
        return -1;
    }
    const uint64_t left = total > saved ? total - saved : 0;
    // In long double: bytes left times milliseconds overflows 64 bits for large saves.
    const long double ms = static_cast<long double>(left) * static_cast<long double>(elapsedMs) / saved;
    // E.g. with 100 MiB in total and 25 MiB saved after 10000 ms: 75 x 10000 / 25 = 30000 ms,
    // which gives 31. The +1 also makes a finished save report 1.
    return static_cast<int64_t>(ms / 1000) + 1;
}

} // namespace ui

CFileRecoverCallback::CFileRecoverCallback(QObject* target, std::function<void()> refresh, StopMode mode)
    : target_(target), refresh_(std::move(refresh)), mode_(mode), start_(std::chrono::steady_clock::now()) {}

void CFileRecoverCallback::BeginRecovery(uint32_t /*fileCount*/, uint64_t totalBytes) {
    total_.store(totalBytes);
    bytes_.store(0);
    files_.store(0);
}

int CFileRecoverCallback::Answer(bool boundary) {
    MaybeRefresh();
    if (!cancel_.load()) {
        return 0;
    }
    // The boundary calls are OnFileBegin and OnFileDone, so kStopAtFileEnd never stops inside a
    // file.
    return boundary || mode_ == kStopAtOnce ? -1 : 0;
}

int CFileRecoverCallback::OnFileDone(uint32_t count) {
    files_.fetch_add(count);
    return Answer(true);
}

int CFileRecoverCallback::OnBytesWritten(uint64_t bytes) {
    bytes_.fetch_add(static_cast<int64_t>(bytes));
    return Answer(false);
}

int CFileRecoverCallback::OnBytesRetracted(uint32_t bytes) {
    // bytes_ is signed, so retractions can take it below zero; BytesSaved reports that as 0.
    bytes_.fetch_sub(static_cast<int64_t>(bytes));
    return Answer(false);
}

int CFileRecoverCallback::OnFileBegin(const std::u16string& name) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        name_ = QString::fromStdU16String(name);
    }
    return Answer(true);
}

int CFileRecoverCallback::CheckCancel() { return Answer(false); }

void CFileRecoverCallback::OnFileFailed(const std::string& path, const std::string& reason) {
    failed_.fetch_add(1);
    std::lock_guard<std::mutex> guard(lock_);
    // failed_ counts every failure, but only the first 100 texts are kept.
    if (failures_.size() < 100) {
        failures_.append(QString::fromStdString(path + ": " + reason));
    }
}

uint64_t CFileRecoverCallback::BytesSaved() const { return static_cast<uint64_t>(std::max<int64_t>(0, bytes_.load())); }

QString CFileRecoverCallback::CurrentName() const {
    std::lock_guard<std::mutex> guard(lock_);
    return name_;
}

QStringList CFileRecoverCallback::Failures() const {
    std::lock_guard<std::mutex> guard(lock_);
    return failures_;
}

void CFileRecoverCallback::MaybeRefresh() {
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
    int64_t last = lastRefreshMs_.load();
    // lastRefreshMs_ starts far in the past, so the first call refreshes. The compare-exchange
    // lets only one of several racing calls post a refresh.
    if (now - last < 1000 || !lastRefreshMs_.compare_exchange_strong(last, now)) {
        return;
    }
    if (target_ != nullptr && refresh_) {
        QMetaObject::invokeMethod(target_, refresh_, Qt::QueuedConnection);
    }
}
