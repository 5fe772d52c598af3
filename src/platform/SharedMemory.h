#pragma once
// A named shared-memory section (shm_open + mmap) and a robust process-shared mutex that lives
// inside such a section.

#include <cstddef>
#include <pthread.h>
#include <string>

namespace platform {

// POSIX shared-memory name for a named object of this program: "/<name>-<tag>", where the tag
// is a hash of the runtime folder. Named objects are thereby per user session, as the runtime
// folder is, and programs run with different runtime folders (tests) do not meet.
std::string SharedMemoryName(const std::string& name);

class CSharedSection {
public:
    CSharedSection() = default;
    ~CSharedSection(); // unmaps; the creator also removes the name
    CSharedSection(const CSharedSection&) = delete;
    CSharedSection& operator=(const CSharedSection&) = delete;

    // Creates a fresh zero-filled section of `size` bytes, replacing a stale one of that name.
    bool Create(const std::string& shmName, size_t size);
    // Opens an existing section; fails unless it is at least `size` bytes long.
    bool Open(const std::string& shmName, size_t size);
    void Close();

    void* Data() const { return data_; }
    size_t Size() const { return size_; }

private:
    void* data_ = nullptr;
    size_t size_ = 0;
    std::string createdName_;
};

// Robust, process-shared mutex placed in shared memory. When a holder dies while holding it,
// the next taker recovers it (EOWNERDEAD -> pthread_mutex_consistent).
class CSharedMutex {
public:
    // Initialises the mutex in place; true on success.
    static bool Init(pthread_mutex_t* mutex);
    // Waits at most `timeoutMs`. True when taken.
    static bool Lock(pthread_mutex_t* mutex, int timeoutMs);
    static void Unlock(pthread_mutex_t* mutex);
};

} // namespace platform
