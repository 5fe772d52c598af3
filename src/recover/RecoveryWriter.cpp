/*
 * Saves found files and folders of a scanned volume to a Linux destination. PrepareOutputFile
 * reserves an unused name by creating an empty file, and WriteRecoveredFile then reopens it with
 * truncation. The data goes through the resident, compressed or extent readers into a COutputFile,
 * with CZeroAfterSink zeroing bytes past the valid data length. Encrypted files are first written
 * as header, EFS stream and sector-rounded data, then rewritten by ImportEncryptedFile into an EFS
 * raw export stream. RecoverChildren walks checked nodes depth first, keeps statistics and
 * callbacks up to date, and holds a NodeWriteLock per node so that two saves never write the same
 * node at once.
 */
#include "recover/RecoveryWriter.h"

#include "base/Log.h"
#include "scan/ExtentReader.h"
#include "scan/IDataRunList.h"
#include "scan/IFileProperties.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Upper bound, in bytes, on the resident data read from the record.
constexpr size_t kResidentCapacity = 4096;
// Upper bound, in bytes, on the EFS stream read for an encrypted file.
constexpr size_t kEfsCapacity = 65536;
// Compressed data is read only when a unit has at most 8 sectors, the 4 KiB limit named in the
// failure text.
constexpr uint32_t kMaxCompressedSectorsPerUnit = 8;

// The same node is never written by two saves at once. A save holds its node in the set of
// nodes being written; another save of that node waits until it leaves. The set only ever holds
// the nodes being saved at this moment (a table of one lock per node ever saved grew by one
// entry per file for the program's life).
std::mutex g_writingLock;
// Notified every time a node leaves the set; waiters for different nodes share this one variable.
std::condition_variable g_writingLeft;
// Node addresses of the saves in progress, guarded by g_writingLock.
std::set<const void*> g_writing;

// Holds a node in g_writing for the life of the object; it cannot be copied.
class NodeWriteLock {
public:
    explicit NodeWriteLock(const void* node) : node_(node) {
        std::unique_lock<std::mutex> lock(g_writingLock);
        // The predicate tries to insert the node, which succeeds only when no other save holds it.
        // The check and the claim therefore happen under one mutex, and a waiter retries on each
        // notification.
        g_writingLeft.wait(lock, [&] { return g_writing.insert(node_).second; });
    }
    ~NodeWriteLock() {
        {
            std::lock_guard<std::mutex> lock(g_writingLock);
            g_writing.erase(node_);
        }
        // The waiters are notified after the mutex is released. notify_all is needed because
        // waiters for other nodes wake on the same variable and must recheck.
        g_writingLeft.notify_all();
    }
    NodeWriteLock(const NodeWriteLock&) = delete;
    NodeWriteLock& operator=(const NodeWriteLock&) = delete;

private:
    const void* node_;
};

// Any successful stat counts as existing, directories included.
bool PathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// An output file opened for writing; Write succeeds only when every byte was written.
class COutputFile : public IDataSink {
public:
    // Owns `fd` and closes it in the destructor.
    explicit COutputFile(int fd) : fd_(fd) {}
    ~COutputFile() override { Close(); }
    bool Write(const uint8_t* data, size_t count) override {
        // Short writes are continued and EINTR is retried. A return of 0 counts as failure so that
        // the loop cannot spin.
        while (count > 0) {
            ssize_t n = ::write(fd_, data, count);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            data += n;
            count -= static_cast<size_t>(n);
            // Counts only bytes that were actually written. RemoveIfEmpty relies on this count.
            written_ += static_cast<uint64_t>(n);
        }
        return true;
    }
    uint64_t Written() const { return written_; }
    // Can be called more than once. After the first call `fd_` is -1, so later calls, including
    // the destructor's, return true without closing again.
    bool Close() {
        if (fd_ < 0) {
            return true;
        }
        const int r = ::close(fd_);
        fd_ = -1;
        return r == 0;
    }
    int Fd() const { return fd_; }

private:
    int fd_;
    uint64_t written_ = 0;
};

// Passes the first `valid` bytes through and replaces the rest by zeros.
class CZeroAfterSink : public IDataSink {
public:
    CZeroAfterSink(IDataSink& inner, uint64_t valid) : inner_(inner), valid_(valid) {}
    bool Write(const uint8_t* data, size_t count) override {
        if (position_ >= valid_) {
            return WriteZeros(count);
        }
        // For example, with valid 1000, position 900 and count 512, 100 bytes pass through and 412
        // zeros follow.
        const size_t keep = static_cast<size_t>(std::min<uint64_t>(count, valid_ - position_));
        if (!inner_.Write(data, keep)) {
            return false;
        }
        position_ += keep;
        return WriteZeros(count - keep);
    }

private:
    bool WriteZeros(size_t count) {
        // The zeros are written in 4 KiB pieces from one static block of zeros.
        static const uint8_t kZeros[4096] = {};
        while (count > 0) {
            const size_t n = std::min(count, sizeof kZeros);
            if (!inner_.Write(kZeros, n)) {
                return false;
            }
            position_ += n;
            count -= n;
        }
        return true;
    }
    IDataSink& inner_;
    uint64_t valid_;
    uint64_t position_ = 0;
};

// Stores `v` little-endian at `at`; the caller must have sized `b`.
void PutLe16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    }
}
// Writes each ASCII character as a little-endian 16-bit unit, with no terminator.
void PutText(std::vector<uint8_t>& b, size_t at, const char* ascii) {
    for (size_t i = 0; ascii[i] != 0; ++i) {
        b[at + 2 * i] = static_cast<uint8_t>(ascii[i]);
        b[at + 2 * i + 1] = 0;
    }
}

// Header of the EFS raw export stream (66 bytes).
std::vector<uint8_t> EfsHeader(uint32_t streamLength) {
    // Fixed 66-byte layout. The length at byte 50 is the stream length plus 16, and
    // ImportEncryptedFile reads it back and subtracts 16.
    std::vector<uint8_t> h(66, 0);
    PutLe32(h, 0, 0x100);
    PutText(h, 4, "ROBS");
    PutLe32(h, 20, 30);
    PutText(h, 24, "NTFS");
    PutLe32(h, 44, 2);
    PutLe16(h, 48, 0x1910);
    PutLe32(h, 50, streamLength + 16);
    PutText(h, 54, "GURE");
    return h;
}

std::vector<uint8_t> EfsDataStreamHeader() {
    // 42 bytes that store their own length at offset 0.
    std::vector<uint8_t> h(42, 0);
    PutLe32(h, 0, 42);
    PutText(h, 4, "NTFS");
    PutLe32(h, 24, 14);
    PutText(h, 28, "::$DATA");
    return h;
}

std::vector<uint8_t> EfsBlockHeader(uint32_t pieceLength, uint16_t index, uint32_t valid) {
    // 512 bytes. The value at 0 is the piece length plus this header; the block index is at 18,
    // the valid length at 28 and 32, and the piece length at 44.
    std::vector<uint8_t> h(512, 0);
    PutLe32(h, 0, pieceLength + 512);
    PutText(h, 4, "GURE");
    PutLe16(h, 18, index);
    PutLe32(h, 24, 496);
    PutLe32(h, 28, valid);
    PutLe32(h, 32, valid);
    PutLe32(h, 36, 0x10100000);
    PutLe32(h, 40, 0x0001010B);
    PutLe32(h, 44, pieceLength);
    return h;
}

int OpenAlwaysCreate(const std::string& path) {
    // Truncates an existing file, unlike CreateNew.
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

// Rewrites the file at `path` (66-byte header, EFS stream, encrypted data rounded to sectors)
// as the complete EFS raw export stream: header, stream, data-stream header and the data in
// 64 KiB blocks, each behind its block header. Linux cannot import the stream into an
// encrypted file, so the stream itself becomes the file's content (importable on Windows).
bool ImportEncryptedFile(const std::string& path, RecoverContext& context, uint64_t size) {
    // Expects the layout WriteRecoveredFile writes: the 66-byte header, the stream, then the data
    // rounded up to whole sectors.
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        LogA3("opening file fail %s", path.c_str());
        return false;
    }
    // The rewrite goes to a work file that replaces `path` only after complete success.
    const std::string work = path + ".EFS";
    const int outFd = OpenAlwaysCreate(work);
    if (outFd < 0) {
        ::close(in);
        LogA2("creating efs file fail.");
        return false;
    }
    COutputFile out(outFd);
    std::vector<uint8_t> header(66);
    bool ok = ::pread(in, header.data(), 66, 0) == 66 && out.Write(header.data(), 66);
    // Stream length as EfsHeader stored it: the value at bytes 50 to 53, minus 16.
    const uint32_t streamLength = ok ? (header[50] | header[51] << 8 | header[52] << 16 | static_cast<uint32_t>(header[53]) << 24) - 16 : 0;
    std::vector<uint8_t> buffer(65536);
    off_t pos = 66;
    if (ok) {
        std::vector<uint8_t> stream(streamLength);
        ok = ::pread(in, stream.data(), streamLength, pos) == static_cast<ssize_t>(streamLength) &&
             out.Write(stream.data(), streamLength);
        pos += streamLength;
    }
    if (ok) {
        auto dsh = EfsDataStreamHeader();
        ok = out.Write(dsh.data(), dsh.size());
    }
    bool stopped = false;
    uint64_t remaining = size;
    // Each 64 KiB piece gets its own block header. `valid` counts only real file bytes, while the
    // piece holds the rounded data. For example, size 70000 (rounded to 70144) gives blocks of
    // 65536/65536 and 4608/4464.
    for (uint16_t index = 0; ok;) {
        const ssize_t n = ::pread(in, buffer.data(), buffer.size(), pos);
        if (n <= 0) {
            break;
        }
        pos += n;
        const uint32_t valid = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(n), remaining));
        remaining -= valid;
        auto bh = EfsBlockHeader(static_cast<uint32_t>(n), index++, valid);
        ok = out.Write(bh.data(), bh.size()) && out.Write(buffer.data(), static_cast<size_t>(n));
        // Cancellation is checked after each block. A stop leaves the original file at `path` and
        // removes the work file.
        if (context.callback != nullptr && context.callback->CheckCancel() == -1) {
            stopped = true;
            break;
        }
        // A short read is the end of the data.
        if (static_cast<size_t>(n) < buffer.size()) {
            break;
        }
    }
    ::close(in);
    // A failed close also fails the rewrite.
    ok = out.Close() && ok;
    if (ok && !stopped) {
        ok = ::rename(work.c_str(), path.c_str()) == 0;
    }
    // The work file is removed whenever it was not renamed over `path`.
    if (PathExists(work) && ::unlink(work.c_str()) != 0) {
        LogA1("delete temporary : %s, Error code:%d", work.c_str(), errno);
    }
    return ok && !stopped;
}

void SetTimes(const std::string& path, const IFileProperties& file) {
    const uint32_t valid = file.GetValidProperties();
    // Converts a FILETIME to a timespec.
    auto toTimespec = [](FILETIME ft) {
        // 100 ns ticks since 1601 to the Unix epoch.
        constexpr uint64_t kEpochDelta = 116444736000000000ull;
        timespec ts{};
        // Times before 1970 become the Unix epoch itself. For example, kEpochDelta + 12345678
        // gives 1 s and 234567800 ns.
        if (ft < kEpochDelta) {
            ts.tv_sec = 0;
            ts.tv_nsec = 0;
            return ts;
        }
        const uint64_t t = ft - kEpochDelta;
        ts.tv_sec = static_cast<time_t>(t / 10000000ull);
        ts.tv_nsec = static_cast<long>((t % 10000000ull) * 100);
        return ts;
    };
    timespec times[2];
    // UTIME_OMIT leaves a time unchanged unless the file carries a valid one.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_nsec = UTIME_OMIT;
    times[0].tv_sec = times[1].tv_sec = 0;
    if (valid & kValidAccessTime) {
        times[0] = toTimespec(file.GetAccessTime());
    }
    if (valid & kValidModificationTime) {
        times[1] = toTimespec(file.GetModificationTime());
    }
    // Creation time cannot be set on Linux.
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
        // A failure is only logged; the save still counts as written.
        LogA2("utimensat(%s) failed: %s", path.c_str(), std::strerror(errno));
    }
}

void SetAttributes(const std::string& path, const IFileProperties& file) {
    // Nothing is changed unless the attributes are marked valid.
    if ((file.GetValidProperties() & kValidAttributes) == 0) {
        return;
    }
    // Hidden, system and archive have no meaning here; read-only takes the write bits away.
    if (file.GetAttributes() & kFileAttrReadOnly) {
        // The write bits are cleared for user, group and others; all other mode bits are kept.
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            ::chmod(path.c_str(), st.st_mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH));
        }
    }
}

} // namespace

std::string NameToUtf8(const char16_t* name) {
    // A null name gives an empty string.
    return name == nullptr ? std::string() : Utf16ToNameBytes(std::u16string_view(name));
}

namespace {

// Names longer than 255 bytes are cut to this limit.
constexpr size_t kMaxNameBytes = 255;     // a Linux file name, in bytes
// Bytes reserved for a collision suffix.
constexpr size_t kNumberBytes = 4;        // "_%03d"
// Extensions longer than this are cut together with the base.
constexpr size_t kMaxExtensionBytes = 32; // a longer text after the last dot is cut with the base

// `text` cut to at most `bytes` bytes, never inside a UTF-8 character.
std::string CutUtf8(const std::string& text, size_t bytes) {
    if (text.size() <= bytes) {
        return text;
    }
    size_t cut = bytes;
    // Backs off over continuation bytes (10xxxxxx), so the cut lands before a lead byte. For
    // example, "aé" (61 C3 A9) cut to 2 bytes meets A9 and gives "a".
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return text.substr(0, cut);
}

// Splits a file name at its last dot into base and extension (none without a dot).
void SplitExtension(const std::string& name, std::string& base, std::string& extension) {
    // The extension keeps its dot. "a.b.c" gives "a.b" and ".c"; ".bashrc" gives an empty base.
    const size_t dot = name.rfind('.');
    base = dot == std::string::npos ? name : name.substr(0, dot);
    extension = dot == std::string::npos ? std::string() : name.substr(dot);
}

// `base` + `suffix` + `extension` as one name of at most 255 bytes: the base is cut at a
// character; an extension too long to keep is cut together with the base.
std::string FitName(const std::string& base, const std::string& suffix, const std::string& extension) {
    // For example, a 300-byte base with "_001" and ".jpg" keeps 255 − 4 − 4 = 247 bytes of the
    // base.
    if (base.size() + suffix.size() + extension.size() <= kMaxNameBytes) {
        return base + suffix + extension;
    }
    if (extension.size() > kMaxExtensionBytes) {
        // The long extension is cut along with the base, so the suffix still ends the name.
        return CutUtf8(base + extension, kMaxNameBytes - suffix.size()) + suffix;
    }
    return CutUtf8(base, kMaxNameBytes - suffix.size() - extension.size()) + suffix + extension;
}

// A found-file name as a single path component: '/' (impossible on NTFS and FAT, but names
// come from untrusted bytes), "." and ".." would step out of the destination. A name legal on
// its volume may exceed the 255 bytes Linux allows (NTFS counts 255 UTF-16 characters): it is
// cut at a character, keeping its extension and room for the "_%03d" of a collision, and the
// full name is logged.
std::string SafeComponent(const char16_t* name) {
    std::string s = NameToUtf8(name);
    for (char& c : s) {
        // Slashes and NUL bytes become '_', so the name stays one component.
        if (c == '/' || c == '\0') {
            c = '_';
        }
    }
    // Empty, "." and ".." become "_", "_." and "_..".
    if (s.empty() || s == "." || s == "..") {
        s = "_" + s;
    }
    if (s.size() > kMaxNameBytes) {
        std::string base;
        std::string extension;
        SplitExtension(s, base, extension);
        // Room is left for the number of a collision.
        const size_t room = kMaxNameBytes - kNumberBytes;
        const std::string kept = extension.size() > kMaxExtensionBytes
                                     ? CutUtf8(s, room)
                                     : CutUtf8(base, room - extension.size()) + extension;
        LogA2("name longer than %zu bytes saved as %s: %s", kMaxNameBytes, kept.c_str(), s.c_str());
        s = kept;
    }
    return s;
}

} // namespace

namespace {

std::string ErrnoText(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

// Removes the output file of a failed save when none of its bytes were written.
void RemoveIfEmpty(const std::string& path, const COutputFile& out) {
    // A file is removed only when not one byte was written to it. A file that is already gone is
    // not logged.
    if (out.Written() == 0 && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
        LogA1("delete empty file : %s, Error code:%d", path.c_str(), errno);
    }
}

// Logs a failed file with its reason and tells the callback.
void ReportFailure(RecoverContext& context, const std::string& path, const std::string& reason) {
    // Always logged; the callback is told when there is one.
    LogA2("recover file fail, %s: %s", path.c_str(), reason.c_str());
    if (context.callback != nullptr) {
        context.callback->OnFileFailed(path, reason);
    }
}

} // namespace

int WriteRecoveredFile(RecoverContext& context, CFileNode& node, const std::string& path) {
    // Returns kRecoverWritten, kRecoverFailed or kRecoverStopped. `context.failure` explains a
    // failure, and `path` is expected to name the file reserved for the save.
    context.failure.clear();
    IFileProperties* file = node.GetFoundFile();
    if (file == nullptr || file->IsFolder()) {
        context.failure = "not a file";
        return kRecoverFailed;
    }
    // Fills context.base and context.sectorsPerUnit for the extent reading below.
    if (!node.GetVolumeInfo(context.base, context.sectorsPerUnit)) {
        context.failure = "no volume above the file tells where its data lies";
        return kRecoverFailed;
    }
    // A stop from OnFileBegin returns before the output file is opened.
    if (context.callback != nullptr && context.callback->OnFileBegin(file->GetName()) == -1) {
        return kRecoverStopped;
    }
    const uint16_t attributes = file->GetAttributes();
    if ((attributes & kFileAttrCompressed) && context.sectorsPerUnit > kMaxCompressedSectorsPerUnit) {
        context.failure = "compressed data in clusters larger than 4 KiB cannot be read";
        ::unlink(path.c_str()); // the name reserved for it stays empty
        return kRecoverFailed;
    }
    // If the reserved file cannot be opened, it is removed and the create is tried once more.
    int fd = OpenAlwaysCreate(path);
    if (fd < 0) {
        ::unlink(path.c_str());
        fd = OpenAlwaysCreate(path);
        if (fd < 0) {
            context.failure = ErrnoText("cannot create the file", errno);
            return kRecoverFailed;
        }
    }
    COutputFile out(fd);
    const uint64_t size = file->GetFileSize();
    uint64_t roundedSize = size;
    bool efsHeaderWritten = false;
    // The header and stream are written first, and then the data rounded up to whole 512-byte
    // sectors (for example 1000 bytes become 1024). If the stream cannot be read or written, the
    // data is saved without them.
    if ((attributes & kFileAttrEncrypted) && context.device != nullptr) {
        if (auto stream = file->ReadEncryptionStream(node, *context.device, kEfsCapacity)) {
            auto header = EfsHeader(static_cast<uint32_t>(stream->size()));
            if (out.Write(header.data(), header.size()) && out.Write(stream->data(), stream->size())) {
                efsHeaderWritten = true;
                roundedSize = (size + 511) / 512 * 512;
            }
        }
    }

    int result = kRecoverWritten;
    IDataRunList* extents = file->GetDataRunList();
    uint64_t unreadable = 0;
    ExtentReadContext read{context.callback, context.device, context.base, context.sectorsPerUnit, &unreadable};
    if (extents == nullptr) {
        // Without extents, only an empty file counts as written.
        result = size == 0 ? kRecoverWritten : kRecoverFailed;
        if (result == kRecoverFailed) {
            context.failure = "no data could be read: the entry names no cluster of its data";
        }
    } else if (extents->IsResident()) {
        // Resident data needs a device; without one the save fails as unreadable.
        auto value = context.device != nullptr ? file->ReadResidentData(node, *context.device, kResidentCapacity)
                                               : std::nullopt;
        if (value && out.Write(value->data(), value->size())) {
            if (context.callback != nullptr) {
                context.callback->OnBytesWritten(value->size());
            }
            if (context.stats != nullptr) {
                context.stats->bytes += value->size();
            }
        } else {
            result = kRecoverFailed;
            // When the value was read, the failure came from writing, so errno holds its cause.
            context.failure = value ? ErrnoText("writing failed", errno)
                                    : "no data could be read: the resident data of the record is unreadable";
        }
    } else if (attributes & kFileAttrCompressed) {
        // The compressed reader writes `size` bytes straight to the file, with no zeroing after
        // the valid length.
        result = file->ReadCompressedData(*extents, read, out, size);
        if (result == kRecoverFailed) {
            context.failure = "the compressed data could not be read or written";
        }
        if (context.stats != nullptr && result == kRecoverWritten) {
            context.stats->bytes += size;
        }
    } else {
        // Stale bytes after the valid data length are zeros, as the file system reads them
        // (encrypted data is kept as stored).
        const uint64_t valid = !efsHeaderWritten ? file->GetValidDataLength() : ~0ull;
        CZeroAfterSink zeroAfter(out, valid);
        // The zeroing sink is used only when some bytes lie past the valid length.
        IDataSink& sink = valid < roundedSize ? static_cast<IDataSink&>(zeroAfter) : out;
        // Reads the rounded size, which equals `size` unless an EFS header was written.
        result = ReadExtents(*extents, read, sink, roundedSize);
        if (result == kRecoverFailed) {
            context.failure = ErrnoText("writing failed", errno);
        }
        if (context.stats != nullptr && result == kRecoverWritten) {
            // Statistics count the file size, not the rounded size.
            context.stats->bytes += size;
        }
    }
    // A failed close fails a save that was otherwise written.
    if (!out.Close() && result == kRecoverWritten) {
        result = kRecoverFailed;
        context.failure = ErrnoText("closing the file failed", errno);
    }
    if (result == kRecoverFailed) {
        // A failed save keeps whatever it wrote; only an empty file is removed.
        RemoveIfEmpty(path, out);
    }
    // Stopped and failed saves return here, so their times and attributes are not set.
    if (result != kRecoverWritten) {
        return result;
    }
    if (efsHeaderWritten) {
        // The file is kept whichever way ImportEncryptedFile ends.
        ImportEncryptedFile(path, context, size);
    }
    SetTimes(path, *file);
    SetAttributes(path, *file);
    if (unreadable > 0) {
        // Unreadable sectors do not fail a file (zeros stand in their place); the file is named
        // in the log as partial so that the zeros can be told from data.
        LogA2("recover file partial, %s: %llu unreadable sectors saved as zeros", path.c_str(),
              static_cast<unsigned long long>(unreadable));
    }
    if (context.callback != nullptr) {
        // Reports the rounding surplus, roundedSize − size, which is zero unless an EFS header was
        // written.
        context.callback->OnBytesRetracted(static_cast<uint32_t>(roundedSize - size));
        // A stop from OnFileDone still leaves the finished file in place.
        if (context.callback->OnFileDone(1) == -1) {
            return kRecoverStopped;
        }
    }
    return kRecoverWritten;
}

bool CreateUniqueDirectory(std::string& path) {
    // Must be called right after a mkdir of `path` failed. Only EEXIST leads to numbered names.
    if (errno != EEXIST) {
        return false;
    }
    // Bounded only by the names that exist; every try either creates a folder or finds one more
    // existing name.
    const size_t slash = path.rfind('/');
    // `parent` keeps its trailing slash, so it joins with the numbered leaf directly.
    const std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    for (uint64_t n = 0; n < 100000000ull; ++n) {
        char suffix[32];
        // Gives _000 to _999 and then _1000 and up; FitName keeps the leaf within 255 bytes.
        std::snprintf(suffix, sizeof suffix, "_%03llu", static_cast<unsigned long long>(n));
        const std::string candidate = parent + FitName(leaf, suffix, std::string());
        if (::mkdir(candidate.c_str(), 0777) == 0) {
            path = candidate;
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

namespace {

int CreateNew(const std::string& path) {
    // O_EXCL fails with EEXIST when the name is taken, so creating the file reserves the name in
    // one step.
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

} // namespace

bool CreateNumberedFile(std::string& outPath, const std::string& folder, const std::string& name) {
    std::string base;
    std::string extension;
    SplitExtension(name, base, extension);
    // Tries base_000.ext to base_999.ext. Each hit is created empty and closed, which only
    // reserves the name.
    for (int n = 0; n <= 999; ++n) {
        char number[8];
        std::snprintf(number, sizeof number, "_%03d", n);
        const std::string candidate = folder + "/" + FitName(base, number, extension);
        const int fd = CreateNew(candidate);
        if (fd >= 0) {
            ::close(fd);
            outPath = candidate;
            return true;
        }
        if (errno != EEXIST) {
            // On an error other than a taken name, `outPath` is set to the failing candidate. When
            // all 1000 names are taken, the result is false with errno EEXIST and `outPath`
            // unchanged.
            outPath = candidate;
            return false;
        }
    }
    return false;
}

bool PrepareOutputFile(std::string& outPath, const std::string& rootDestination, const std::string& targetFolder,
                       const std::string& name) {
    const std::string first = targetFolder + "/" + name;
    int fd = CreateNew(first);
    if (fd >= 0) {
        ::close(fd);
        outPath = first;
        return true;
    }
    // A missing target folder or an over-long path falls back to the root destination.
    if (errno == ENOENT || errno == ENAMETOOLONG) {
        const std::string direct = rootDestination + "/" + name;
        fd = CreateNew(direct);
        if (fd >= 0) {
            ::close(fd);
            outPath = direct;
            return true;
        }
        // Collisions at the root are numbered in the root.
        return errno == EEXIST && CreateNumberedFile(outPath, rootDestination, name);
    }
    // Collisions in the target folder are numbered in that folder.
    if (errno == EEXIST) {
        return CreateNumberedFile(outPath, targetFolder, name);
    }
    LogA1("Error code:%d", errno);
    return false;
}

int RecoverChildren(RecoverContext& context, const std::string& rootDestination, CFileNode& node,
                    const std::string* folderPath) {
    // Depth first, in sibling order. Only a stop ends the walk early.
    for (CFileNode* child = node.GetFirstChild(); child != nullptr; child = child->GetNextSibling()) {
        IFileProperties* f = child->GetFoundFile();
        // An unchecked node is skipped together with everything below it.
        if (f == nullptr || f->GetCheckState() == kUnchecked) {
            continue;
        }
        const std::string name = SafeComponent(f->GetName());
        if (f->IsFolder()) {
            std::string sub;
            const std::string* subPath = nullptr;
            // Without a folder path, for example when a parent folder could not be created,
            // folders are not created and their files land directly in the root destination.
            if (folderPath != nullptr) {
                sub = *folderPath + "/" + name;
                if (::mkdir(sub.c_str(), 0777) == 0 || CreateUniqueDirectory(sub)) {
                    subPath = &sub;
                }
            }
            if (RecoverChildren(context, rootDestination, *child, subPath) == kRecoverStopped) {
                return kRecoverStopped;
            }
            continue;
        }
        const std::string& target = folderPath != nullptr ? *folderPath : rootDestination;
        const Recoverability state = child->GetRecoverability().kind;
        if (context.stats != nullptr) {
            // Every file is counted by its recoverability state, skipped ones included.
            context.stats->states[state] += 1;
        }
        // Files with no recoverable data get no output file.
        if (state == Recoverability::None) {
            const std::string path = target + "/" + name;
            LogA2("recover file skipped, %s: %s", path.c_str(), kSkipNoDataReason);
            if (context.callback != nullptr) {
                context.callback->OnFileSkipped(path, kSkipNoDataReason);
            }
            if (context.stats != nullptr) {
                context.stats->skipped += 1;
            }
            continue;
        }
        std::string out;
        if (PrepareOutputFile(out, rootDestination, target, name)) {
            // The lock is held for the whole write, and the reserved file already exists.
            const NodeWriteLock writing(child);
            const int r = WriteRecoveredFile(context, *child, out);
            if (r == kRecoverStopped) {
                if (context.stats != nullptr) {
                    context.stats->stopped = true;
                }
                return kRecoverStopped;
            }
            if (r == kRecoverFailed) {
                ReportFailure(context, out, context.failure);
            }
            // Stops have returned already, so only written and failed saves are counted here.
            if (context.stats != nullptr) {
                (r == kRecoverWritten ? context.stats->saved : context.stats->failed) += 1;
            }
        } else {
            ReportFailure(context, target + "/" + name,
                          errno == EEXIST ? "the names _000 to _999 are taken as well"
                                          : ErrnoText("no file could be created under this name", errno));
            if (context.stats != nullptr) {
                context.stats->failed += 1;
            }
        }
    }
    // Failed files do not change the result; only a stop does.
    return kRecoverWritten;
}

size_t NodesBeingSaved() {
    std::lock_guard<std::mutex> lock(g_writingLock);
    // The number of saves in progress at the moment of the call.
    return g_writing.size();
}

bool RecoverFile(IFileRecoverCallback* callback, IStorageDev& device, CFileNode& node, const std::string& outputPath,
                 RecoverStats* stats) {
    const NodeWriteLock writing(&node);
    // Base 0 and 1 sector per unit are replaced by GetVolumeInfo inside WriteRecoveredFile.
    RecoverContext context{callback, &device, 0, 1, stats, {}};
    const int r = WriteRecoveredFile(context, node, outputPath);
    if (r == kRecoverFailed) {
        ReportFailure(context, outputPath, context.failure);
    }
    if (stats != nullptr) {
        stats->states[node.GetRecoverability().kind] += 1;
        stats->saved += r == kRecoverWritten ? 1 : 0;
        stats->failed += r == kRecoverFailed ? 1 : 0;
        stats->stopped = stats->stopped || r == kRecoverStopped;
    }
    return r == kRecoverWritten;
}

bool RecoverFolder(IFileRecoverCallback* callback, IStorageDev& device, CFileNode& node,
                   const std::string& destination, std::string& createdFolder, RecoverStats* stats) {
    std::string root = destination;
    // Trailing slashes are dropped, but "/" stays as it is.
    while (root.size() > 1 && root.back() == '/') {
        root.pop_back();
    }
    struct stat st {};
    // The destination must be an existing directory.
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return false;
    }
    IFileProperties* f = node.GetFoundFile();
    if (f == nullptr || f->GetCheckState() == kUnchecked) {
        return false;
    }
    std::string folder = root + "/" + SafeComponent(f->GetName());
    if (::mkdir(folder.c_str(), 0777) != 0) {
        // A name that is taken gets a numbered folder instead.
        CreateUniqueDirectory(folder);
    }
    RecoverContext context{callback, &device, 0, 1, stats, {}};
    // The result of RecoverChildren is not returned. A stop is visible only through
    // stats->stopped, and only when `stats` is given.
    RecoverChildren(context, root, node, &folder);
    // `createdFolder` is the folder actually used, possibly with a "_%03llu" number.
    createdFolder = folder;
    return true;
}
