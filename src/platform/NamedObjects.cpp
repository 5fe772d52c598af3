/*
 * Named objects shared between processes, kept as files in RuntimeFolder. CNamedLock is an
 * exclusive flock on "<name>.lock", held while its descriptor stays open. CNamedEvent is a FIFO
 * "<name>.fifo" in which any pending byte means the event is set. An owner calls Create to hold
 * the FIFO, then polls IsSignalled or drains it with Consume; any process sets the event with Set
 * or SetPath, which write one byte.
 */
#include "platform/NamedObjects.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ProgramFolder.h"

namespace platform {

std::string NamedObjectPath(const std::string& name, const char* suffix) {
    std::string folder = RuntimeFolder();
    // Empty names and names containing '/' are refused, so the object lies directly in the runtime
    // folder; an empty folder also gives an empty path.
    if (folder.empty() || name.empty() || name.find('/') != std::string::npos) {
        return {};
    }
    return folder + name + suffix;
}

CNamedLock::~CNamedLock() { Release(); }

CNamedLock::Result CNamedLock::Acquire(const std::string& name) {
    Release();
    std::string path = NamedObjectPath(name, ".lock");
    if (path.empty()) {
        return Result::kFailed;
    }
    // O_NOFOLLOW makes the open fail when the final component is a symbolic link.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return Result::kFailed;
    }
    // The lock is taken without blocking, so a lock held elsewhere gives kAlreadyExists at once,
    // and the descriptor is closed on every failure.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? Result::kAlreadyExists : Result::kFailed;
    }
    fd_ = fd;
    return Result::kAcquired;
}

void CNamedLock::Release() {
    if (fd_ >= 0) {
        ::close(fd_); // closing the only descriptor drops the flock
        fd_ = -1;
    }
}

namespace {

// Opens a FIFO for reading and writing without blocking. Holding the write side as well keeps
// the FIFO from reporting end-of-file when a setter closes its end.
int OpenFifo(const char* path) {
    if (::mkfifo(path, 0600) != 0 && errno != EEXIST) {
        return -1;
    }
    int fd = ::open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

CNamedEvent::~CNamedEvent() { Close(); }

bool CNamedEvent::Create(const std::string& name) {
    Close();
    std::string path = NamedObjectPath(name, ".fifo");
    if (path.empty()) {
        return false;
    }
    fd_ = OpenFifo(path.c_str());
    if (fd_ < 0) {
        return false;
    }
    // Bytes written before this holder opened the FIFO are drained, so an old signal is not taken
    // for a new one.
    Consume();
    return true;
}

void CNamedEvent::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool CNamedEvent::Consume() {
    if (fd_ < 0) {
        return false;
    }
    bool signalled = false;
    char buffer[64];
    // Reads until the non-blocking FIFO is empty, so several Sets collapse into one true.
    for (;;) {
        ssize_t n = ::read(fd_, buffer, sizeof(buffer));
        if (n > 0) {
            signalled = true;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        break; // EAGAIN: drained
    }
    return signalled;
}

bool CNamedEvent::IsSignalled() const {
    if (fd_ < 0) {
        return false;
    }
    pollfd p{fd_, POLLIN, 0};
    // A zero timeout reports pending bytes without consuming them.
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

bool CNamedEvent::SetPath(const char* fifoPath) {
    if (fifoPath == nullptr || fifoPath[0] == '\0') {
        return false;
    }
    // The setter also opens read-write, so the open neither blocks nor fails when no owner holds
    // the FIFO; the byte survives only while some other descriptor keeps the FIFO open.
    int fd = OpenFifo(fifoPath);
    if (fd < 0) {
        return false;
    }
    const char byte = 1;
    ssize_t n;
    do {
        n = ::write(fd, &byte, 1);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    // A full pipe (EAGAIN) already holds a pending signal.
    return n == 1 || (n < 0 && errno == EAGAIN);
}

bool CNamedEvent::Set(const std::string& name) {
    std::string path = NamedObjectPath(name, ".fifo");
    return SetPath(path.c_str());
}

} // namespace platform
