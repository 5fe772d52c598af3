/*
 * Implements a log sink over a shared memory section that one process creates in owner mode and
 * others attach to. The first 4 bytes hold the count of text bytes, the text follows, and a
 * process-shared mutex with a ready marker sits in an extra page after the capacity. Write appends
 * under the mutex, SaveAsFile drains the text to a descriptor and resets the count, and
 * GetUsedSize reads the count atomically without the mutex. Until InitFileMapping succeeds, view_
 * stays null and each of them returns false or zero.
 */
#include "base/CFMappingLog.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {
// The owner stores this marker after initialising the mutex; a section without it is rejected.
constexpr uint32_t kGuardReady = 0x4B56444Cu; // "KVDL"
}

// Placed at kGuardOffset inside the section, so every process mapping the section sees the same
// mutex.
struct CFMappingLog::Guard {
    pthread_mutex_t mutex;
    uint32_t ready;
};

namespace {
// The guard starts right after the 131072-byte buffer, and one more 4096-byte page makes the
// section 135168 bytes long.
constexpr size_t kGuardOffset = CFMappingLog::kCapacity;
constexpr size_t kSectionSize = kGuardOffset + 4096;
// Guarantees that the mutex and the marker fit in that extra page.
static_assert(sizeof(pthread_mutex_t) + sizeof(uint32_t) < 4096);
} // namespace

// A failed mapping leaves view_ null; the object still exists, but it accepts no text.
CFMappingLog::CFMappingLog(int mode) : mode_(mode) { InitFileMapping(mode); }

CFMappingLog::~CFMappingLog() = default; // the section unmaps (and the owner unlinks) itself

// The count occupies the first 4 bytes of the buffer, leaving 131068 bytes for text.
uint32_t* CFMappingLog::UsedCount() const { return reinterpret_cast<uint32_t*>(view_); }

// Clears all state first, so a repeated call drops the earlier mapping before making a new one.
bool CFMappingLog::InitFileMapping(int mode) {
    mode_ = mode;
    section_.Close();
    view_ = text_ = nullptr;
    guard_ = nullptr;
    capacity_ = 0;

    const std::string name = platform::SharedMemoryName(kSectionName);
    if (mode == kOwner) {
        if (!section_.Create(name, kSectionSize)) {
            return false;
        }
        auto* base = static_cast<unsigned char*>(section_.Data());
        auto* guard = reinterpret_cast<Guard*>(base + kGuardOffset);
        if (!platform::CSharedMutex::Init(&guard->mutex)) {
            section_.Close();
            return false;
        }
        // The release store follows the mutex initialisation, so a process whose acquire load sees
        // the marker also sees a ready mutex.
        std::atomic_ref<uint32_t>(guard->ready).store(kGuardReady, std::memory_order_release);
    } else {
        if (!section_.Open(name, kSectionSize)) {
            return false;
        }
    }
    auto* base = static_cast<unsigned char*>(section_.Data());
    auto* guard = reinterpret_cast<Guard*>(base + kGuardOffset);
    // Checked in both modes: an attacher that arrives before the owner has finished gets false.
    if (std::atomic_ref<uint32_t>(guard->ready).load(std::memory_order_acquire) != kGuardReady) {
        section_.Close();
        return false;
    }
    view_ = base;
    text_ = base;
    capacity_ = kCapacity;
    guard_ = guard;
    // Attaching empties the buffer too.
    if (platform::CSharedMutex::Lock(&guard_->mutex, kLockTimeoutMs)) {
        std::atomic_ref<uint32_t>(*UsedCount()).store(0, std::memory_order_release);
        platform::CSharedMutex::Unlock(&guard_->mutex);
    }
    return true;
}

uint32_t CFMappingLog::GetUsedSize() const {
    if (view_ == nullptr) {
        return 0;
    }
    return std::atomic_ref<uint32_t>(*UsedCount()).load(std::memory_order_acquire);
}

// Appends whole messages only. With now 131000 a 68-byte message fits exactly (131068 bytes) and a
// 69-byte one is refused, leaving the buffer unchanged.
bool CFMappingLog::Write(const void* data, size_t count) {
    if (view_ == nullptr) {
        return false;
    }
    if (!platform::CSharedMutex::Lock(&guard_->mutex, kLockTimeoutMs)) {
        return false;
    }
    bool ok = false;
    if (data != nullptr && count != 0) {
        std::atomic_ref<uint32_t> used(*UsedCount());
        const size_t now = used.load(std::memory_order_relaxed);
        // A count beyond the text area (left by a writer that died mid-way) takes nothing more.
        if (now <= capacity_ - 4 && count <= capacity_ - 4 - now) {
            std::memcpy(text_ + 4 + now, data, count);
            used.store(static_cast<uint32_t>(now + count), std::memory_order_release);
            ok = true;
        }
    }
    platform::CSharedMutex::Unlock(&guard_->mutex);
    return ok;
}

// Returns false without touching the buffer when the descriptor is invalid, nothing is mapped or
// the lock times out.
bool CFMappingLog::SaveAsFile(int fd) {
    if (fd < 0 || view_ == nullptr) {
        return false;
    }
    if (!platform::CSharedMutex::Lock(&guard_->mutex, kLockTimeoutMs)) {
        return false;
    }
    std::atomic_ref<uint32_t> used(*UsedCount());
    const size_t count = used.load(std::memory_order_relaxed);
    bool ok = false;
    // The text area ends at the capacity: a larger count is damage and is not followed.
    if (count <= capacity_ - 4) {
        const unsigned char* p = text_ + 4;
        size_t left = count;
        ok = true;
        while (left > 0) {
            ssize_t n = ::write(fd, p, left);
            // An interrupted write is retried; a zero-byte write counts as failure, so the loop
            // cannot spin forever.
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                ok = false;
                break;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
    }
    // Reset even after a failed write or a damaged count, so later messages find room again; the
    // text that was not saved is lost.
    used.store(0, std::memory_order_release);
    platform::CSharedMutex::Unlock(&guard_->mutex);
    return ok;
}

// Attach mode needs the owner's section to exist at the first call. If it does not, the singleton
// stays without a view and every Write returns false; it is never retried.
ILog& AttachedSharedLogSingleton() {
    // Never destroyed, like the file sink (see Log.cpp).
    static CFMappingLog* log = new CFMappingLog(CFMappingLog::kAttach);
    return *log;
}
