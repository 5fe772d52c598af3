/*
 * Holds shared-memory sections and the mutexes placed inside them. SharedMemoryName adds a hash of
 * the runtime folder to each name. The owner calls Create, which replaces any leftover section and
 * removes the name again in Close. Other processes call Open and only unmap. The mutex in a
 * section is set up once with Init as process-shared and robust, and Lock takes it with a timeout,
 * recovering it when the previous holder died.
 */
#include "platform/SharedMemory.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ProgramFolder.h"

namespace platform {

std::string SharedMemoryName(const std::string& name) {
    // FNV-1a over the runtime folder path.
    uint64_t hash = 14695981039346656037ull;
    // An empty runtime folder still produces a tag, namely the hash of no bytes.
    for (unsigned char c : RuntimeFolder()) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string tag(16, '0');
    // Digits are filled from the last position backwards, so the most significant nibble comes
    // first and the tag always has 16 characters.
    for (int i = 15; i >= 0; --i) {
        tag[static_cast<size_t>(i)] = kHex[hash & 0xF];
        hash >>= 4;
    }
    return "/" + name + "-" + tag;
}

CSharedSection::~CSharedSection() { Close(); }

bool CSharedSection::Create(const std::string& shmName, size_t size) {
    Close();
    if (size == 0) {
        return false;
    }
    // Only one owner runs at a time (it holds the single-instance lock); a section of this
    // name is left over from an owner that died and is replaced.
    ::shm_unlink(shmName.c_str());
    // O_EXCL after the unlink ensures that the mapped object is the one just made. ftruncate on
    // the new object gives zero-filled bytes.
    int fd = ::shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        ::shm_unlink(shmName.c_str());
        return false;
    }
    // The mapping stays valid after the descriptor is closed, so no descriptor is kept.
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) {
        ::shm_unlink(shmName.c_str());
        return false;
    }
    data_ = p;
    size_ = size;
    // createdName_ is set only here, so only the creator unlinks the name in Close.
    createdName_ = shmName;
    return true;
}

bool CSharedSection::Open(const std::string& shmName, size_t size) {
    Close();
    int fd = ::shm_open(shmName.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<size_t>(st.st_size) < size) {
        ::close(fd);
        return false;
    }
    // Only `size` bytes are mapped, even when the section is larger.
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) {
        return false;
    }
    data_ = p;
    size_ = size;
    return true;
}

void CSharedSection::Close() {
    if (data_ != nullptr) {
        ::munmap(data_, size_);
    }
    if (!createdName_.empty()) {
        ::shm_unlink(createdName_.c_str());
    }
    data_ = nullptr;
    size_ = 0;
    createdName_.clear();
}

bool CSharedMutex::Init(pthread_mutex_t* mutex) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) {
        return false;
    }
    // Robustness is what lets timedlock report EOWNERDEAD instead of blocking forever on a dead
    // holder.
    bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
              pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
              pthread_mutex_init(mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok;
}

bool CSharedMutex::Lock(pthread_mutex_t* mutex, int timeoutMs) {
    timespec deadline{};
    // pthread_mutex_timedlock takes an absolute CLOCK_REALTIME deadline. With tv_nsec at 0.7 s and
    // timeoutMs 1500, the sum is 1.2 s, which carries to one more second plus 0.2 s.
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    int rc = pthread_mutex_timedlock(mutex, &deadline);
    if (rc == EOWNERDEAD) {
        // The previous holder died inside its critical section. The protected data is a byte
        // count and text that every reader checks, so the mutex is made usable again.
        pthread_mutex_consistent(mutex);
        // The mutex is held by the caller on this path too, and Unlock must follow as usual.
        return true;
    }
    return rc == 0;
}

void CSharedMutex::Unlock(pthread_mutex_t* mutex) { pthread_mutex_unlock(mutex); }

} // namespace platform
