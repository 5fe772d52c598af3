#pragma once
// The stream reader of the carving analysers: gives access to the bytes of a carved file by
// offset from its first byte. The file is seen in windows of 1024 sectors; each window is read
// with one extra sector, so at least 512 contiguous bytes are available at any offset inside
// it. One buffer per thread serves every reader of that thread: a reader's window is valid
// only while no other reader of the same thread has loaded one (it is then simply reloaded).

#include "raw/CRawFileInfo.h"
#include "storage/IStorageDev.h"

#include <cstdint>
#include <optional>
#include <span>

class CRawReader {
public:
    static constexpr uint64_t kWindowSectors = 1024;
    static constexpr uint64_t kWindowBytes = kWindowSectors * kSectorSize; // 0x80000
    static constexpr uint64_t kBufferSectors = kWindowSectors + 1;
    static constexpr uint64_t kBufferBytes = kBufferSectors * kSectorSize; // 524,800

    CRawReader(IStorageDev& device, uint64_t startSector);

    // Address of `needed` contiguous bytes at `offset` (from the file's first byte), or
    // nullptr when they cannot be read (device end, read failure, or more than a window).
    const uint8_t* GetAt(uint64_t offset, uint64_t needed) {
        if (Covers(offset, needed)) {
            return Data() + (offset - winOffset_);
        }
        return Ensure(offset, needed) ? Data() + (offset - winOffset_) : nullptr;
    }

    // Up to `wanted` bytes at `offset`: fewer at the device end, empty when none can be read.
    std::span<const uint8_t> GetUpTo(uint64_t offset, uint64_t wanted);

    std::optional<uint8_t> U8(uint64_t offset);
    std::optional<uint16_t> Le16(uint64_t offset);
    std::optional<uint32_t> Le32(uint64_t offset);
    std::optional<uint64_t> Le64(uint64_t offset);
    std::optional<uint16_t> Be16(uint64_t offset);
    std::optional<uint32_t> Be32(uint64_t offset);
    std::optional<uint64_t> Be64(uint64_t offset);

    // True when `length` bytes at `offset` equal `text` (optionally ignoring ASCII case).
    bool BytesEqual(uint64_t offset, std::span<const uint8_t> text, bool ignoreCase = false);

    // Bytes from the file's first byte to the end of the device (0 when it starts beyond).
    uint64_t BytesToDeviceEnd() const;
    IStorageDev& Device() { return device_; }
    uint64_t StartSector() const { return start_; }

private:
    bool Covers(uint64_t offset, uint64_t needed) const;
    bool Ensure(uint64_t offset, uint64_t needed);
    // Loads the window that begins at `fileSector`; `needBytes` (from the window's start) is
    // what the caller must find in it.
    bool Load(uint64_t fileSector, uint64_t needBytes);
    static uint8_t* Buffer();
    // The window's bytes: the read-ahead cache's slot when the window lies in one (read in
    // place during a combined scan), else the thread's shared buffer.
    const uint8_t* Data() const { return view_ != nullptr ? view_ : Buffer(); }

    IStorageDev& device_;
    uint64_t start_;
    uint64_t total_;
    uint64_t winOffset_ = 0;   // file offset of the first buffered byte
    uint64_t winBytes_ = 0;    // valid buffered bytes; 0 when nothing is cached
    uint64_t loadSerial_ = 0;  // serial of the load that filled the shared buffer for us
    const uint8_t* view_ = nullptr; // the cache slot holding the window, or null
    bool cut_ = false;               // the window was cut at the end of a cache batch
};

namespace raw {

// Searches the file byte by byte from offset 0 for `marker`. Found at s: size s + length,
// limited to `maxSize` (the analyser's maximal size). Reaching `limit` (limited to `maxSize`)
// first: size = limit. The reader failing first: no size. Returns whether the record's size
// was set.
bool FindEndMarker(CRawFileInfo& info, IStorageDev& device, std::span<const uint8_t> marker,
                   uint64_t limit, uint64_t maxSize, bool ignoreCase = false);

// ASCII case folding and comparison helpers for signatures.
constexpr uint8_t ToLowerAscii(uint8_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
bool EqualIgnoreCase(std::span<const uint8_t> a, std::span<const uint8_t> b);
std::span<const uint8_t> AsBytes(const char* text);

} // namespace raw
