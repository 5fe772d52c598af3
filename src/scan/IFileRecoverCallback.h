#pragma once
// Progress and cancellation of reading and saving found files. Every operation that returns an
// integer returns -1 to ask the reader or writer to stop, else 0.

#include <cstdint>
#include <string>

class IFileRecoverCallback {
public:
    virtual ~IFileRecoverCallback() = default;
    // Announces a save (called by the caller before the writer runs).
    virtual void BeginRecovery(uint32_t fileCount, uint64_t totalBytes) = 0;
    virtual int OnFileDone(uint32_t count) = 0;
    virtual int OnBytesWritten(uint64_t bytes) = 0;
    // Bytes to subtract from the written total (fill bytes of encrypted data).
    virtual int OnBytesRetracted(uint32_t bytes) = 0;
    virtual int OnFileBegin(const std::u16string& name) = 0;
    virtual int CheckCancel() = 0;
    // A file that could not be saved: the path it was to get and why (the writer also logs it).
    virtual void OnFileFailed(const std::string& /*path*/, const std::string& /*reason*/) {}
    // A checked file the save passed over on purpose (no readable data): its path and why.
    virtual void OnFileSkipped(const std::string& /*path*/, const std::string& /*reason*/) {}

protected:
    IFileRecoverCallback() = default;
    IFileRecoverCallback(const IFileRecoverCallback&) = default;
    IFileRecoverCallback& operator=(const IFileRecoverCallback&) = default;
};
