#pragma once
// Named kernel objects shared between the program's processes, made of files in the runtime
// folder (see RuntimeFolder()):
// - a named lock is an exclusive flock on "<run>/<name>.lock": the first holder owns it until
//   its process ends; a second taker is told that it already exists;
// - a named auto-reset event is a FIFO "<run>/<name>.fifo": setting it writes one byte without
//   blocking, waiting polls the read end, and consuming the signal drains every pending byte
//   (several sets before one wait count as one, as with an auto-reset event).

#include <string>

namespace platform {

// Path of a named object of the given suffix (".lock" / ".fifo") in the runtime folder;
// empty when there is no runtime folder.
std::string NamedObjectPath(const std::string& name, const char* suffix);

class CNamedLock {
public:
    enum class Result { kAcquired, kAlreadyExists, kFailed };

    CNamedLock() = default;
    ~CNamedLock();
    CNamedLock(const CNamedLock&) = delete;
    CNamedLock& operator=(const CNamedLock&) = delete;

    // Takes the lock without waiting. The descriptor is close-on-exec, so child processes do
    // not inherit the ownership.
    Result Acquire(const std::string& name);
    bool Held() const { return fd_ >= 0; }
    void Release();

private:
    int fd_ = -1;
};

class CNamedEvent {
public:
    CNamedEvent() = default;
    ~CNamedEvent();
    CNamedEvent(const CNamedEvent&) = delete;
    CNamedEvent& operator=(const CNamedEvent&) = delete;

    // Creates (or opens) the event for waiting, not signalled: any byte left from an earlier
    // holder is drained.
    bool Create(const std::string& name);
    void Close();
    // Descriptor to poll for POLLIN; -1 when not created.
    int WaitFd() const { return fd_; }
    // True when the event was signalled; resets it.
    bool Consume();
    // True when the event is signalled, without resetting it.
    bool IsSignalled() const;

    // Sets the named event: creates the FIFO when missing, writes one byte without blocking.
    // Async-signal-safe when given a path prepared in advance (NamedObjectPath).
    static bool SetPath(const char* fifoPath);
    static bool Set(const std::string& name);

private:
    int fd_ = -1;
};

} // namespace platform
