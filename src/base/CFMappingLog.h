#pragma once
// Shared-memory log sink. The supervisor creates the section (owner mode), the worker attaches
// to it and writes; the supervisor empties it into "kvdlog.log" after every wake-up, so that
// the worker's log survives a crash of the worker.
//
// Section "/KVD{6A953C86-C2A8-477e-A877-EE93FFD91009}-<session tag>" (see SharedMemoryName):
//
//   offset 0       4 bytes, unsigned little-endian: number of text bytes used
//   offset 4       up to 131068 bytes of text: messages in the writer's multibyte encoding,
//                  each ending in CR LF, no terminator
//   offset 131072  the guard: a robust process-shared pthread mutex (plus a marker that it is
//                  initialised). It stands in for the named mutex
//                  "KVD_MUTEX{8B3A567E-D9F7-4737-AF8A-785FD36EC8AB}": keeping it inside the
//                  section ties its lifetime to the section and lets a dead holder be
//                  recovered (EOWNERDEAD).
//
// Every change of the buffer holds the guard, waiting at most 1000 ms; the used-size query
// reads the count without it.

#include <cstddef>
#include <cstdint>
#include <pthread.h>

#include "base/Log.h"
#include "platform/SharedMemory.h"

class CFMappingLog : public ILog {
public:
    enum Mode : int { kOwner = 0, kAttach = 1 };

    static constexpr size_t kCapacity = 0x20000; // 131072
    static constexpr const char* kSectionName = "KVD{6A953C86-C2A8-477e-A877-EE93FFD91009}";
    static constexpr const char* kMutexName = "KVD_MUTEX{8B3A567E-D9F7-4737-AF8A-785FD36EC8AB}";
    static constexpr int kLockTimeoutMs = 1000;

    explicit CFMappingLog(int mode);
    ~CFMappingLog() override;
    CFMappingLog(const CFMappingLog&) = delete;
    CFMappingLog& operator=(const CFMappingLog&) = delete;

    // Maps the section: mode 0 creates it, mode 1 opens the existing one. Either way the used
    // count is set to 0. False when there is no view afterwards.
    bool InitFileMapping(int mode);

    bool OpenW(const wchar_t*) override { return true; }
    bool OpenA(const char*) override { return true; }
    // Appends the bytes whole or not at all (false when used + count + 4 would exceed the
    // capacity, when the guard is not obtained within 1000 ms, or for an empty message).
    bool Write(const void* data, size_t count) override;

    bool HasView() const { return text_ != nullptr; }
    // Number of text bytes waiting, read without the guard.
    uint32_t GetUsedSize() const;
    // Writes the waiting text to the open descriptor `fd` and empties the buffer, whether the
    // write succeeded or not. True when all bytes were written.
    bool SaveAsFile(int fd);

private:
    struct Guard;
    uint32_t* UsedCount() const;

    platform::CSharedSection section_;
    unsigned char* view_ = nullptr;  // the section
    unsigned char* text_ = nullptr;  // buffer window: view_, capacity_ bytes
    size_t capacity_ = 0;
    Guard* guard_ = nullptr;
    int mode_ = kAttach;
};

// The attach-mode singleton installed by InitLog(kind 1), created on first request.
ILog& AttachedSharedLogSingleton();
