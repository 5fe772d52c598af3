/*
 * Copies a source device into an image file and records, in a rescue map, what each byte range has
 * become. Prepare checks the options, loads or creates the map, and opens or creates the image at
 * the source's size. Run then calls CopyPass twice, TrimPass, ScrapePass and RetryPass in that
 * order, each reading only areas whose status the earlier passes left. All reads go through
 * ReadArea into one shared buffer, and only data that was read and written is marked finished.
 * Tick, called before every read, handles cancelling, the timed map save and progress reports.
 */
#include "imaging/DiskImager.h"

#include "base/Log.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace imaging {

namespace {

constexpr uint64_t kSector = kSectorSize;
// The first skip after a failed read of the first copying pass, and the largest one.
constexpr uint64_t kFirstSkip = 64u << 10;
constexpr uint64_t kLargestSkip = 1u << 30;
// Writes of a new image leave out zero-filled pieces of this size (they stay holes).
constexpr uint64_t kSparsePiece = 4096;
constexpr uint32_t kLargestRead = 64u << 20;

// All bytes are zero when the first is zero and every byte equals the next one: for n = 4 it
// compares bytes 0..2 with bytes 1..3.
bool IsZero(const uint8_t* p, uint64_t n) { return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0); }

// localtime_r fills a caller-owned struct, and the 19-character text fits the 32-byte array.
std::string LocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm tm {};
    ::localtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

const char* PhaseText(ImagingPhase phase) {
    switch (phase) {
    case ImagingPhase::kCopying: return "Copying non-tried blocks";
    case ImagingPhase::kTrimming: return "Trimming failed blocks";
    case ImagingPhase::kScraping: return "Scraping failed blocks";
    case ImagingPhase::kRetrying: return "Retrying bad sectors";
    case ImagingPhase::kFinished: return "Finished";
    }
    // Reached only for a phase value outside the enumerators.
    return "";
}

} // namespace

// Only a dot inside the last path component counts, and not as its first or last character:
// "a.d/disk" gives "a.d/disk.map", ".img" gives ".img.map", and "disk." gives "disk..map".
std::string DefaultMapPath(const std::string& imagePath) {
    const size_t slash = imagePath.rfind('/');
    const size_t leaf = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = imagePath.rfind('.');
    if (dot != std::string::npos && dot > leaf && dot + 1 < imagePath.size()) {
        return imagePath.substr(0, dot) + ".map";
    }
    return imagePath + ".map";
}

DiskImager::DiskImager(IStorageDev& source, std::string sourceName, std::string imagePath, std::string mapPath,
                       ImagingOptions options)
    : source_(source), sourceName_(std::move(sourceName)), imagePath_(std::move(imagePath)),
      mapPath_(std::move(mapPath)), options_(options) {}

DiskImager::~DiskImager() {
    if (imageFd_ >= 0) {
        ::close(imageFd_);
    }
    std::free(buffer_);
}

bool DiskImager::Prepare(std::string& error) {
    // CopyPass reads whole multiples of this size into a buffer of exactly this size, so it must
    // hold whole sectors and is capped at kLargestRead.
    if (options_.readBytes < kSector || options_.readBytes % kSector != 0 || options_.readBytes > kLargestRead) {
        error = "the read size must be a multiple of 512 bytes, at most 64 MiB";
        return false;
    }
    if (imagePath_ == mapPath_) {
        error = "the image and its map must be two files";
        return false;
    }
    const uint64_t sectors = source_.GetSectorCount();
    // The second test keeps sectors * kSector from overflowing 64 bits.
    if (sectors == 0 || sectors > UINT64_MAX / kSector) {
        error = "the source reports no size";
        return false;
    }
    sourceBytes_ = sectors * kSector;

    struct stat st {};
    // An existing map means resuming; its blocks must be whole sectors because the trim, scrape
    // and retry passes step through them one sector at a time.
    if (::stat(mapPath_.c_str(), &st) == 0) {
        std::string why;
        if (!map_.Load(mapPath_, &why)) {
            error = "the map '" + mapPath_ + "' cannot be read: " + why;
            return false;
        }
        for (const auto& b : map_.Blocks()) {
            if (b.position % kSector != 0 || b.size % kSector != 0) {
                error = "the map '" + mapPath_ + "' has blocks that are not whole 512-byte sectors";
                return false;
            }
        }
        if (map_.Extent() > sourceBytes_) {
            error = "the map '" + mapPath_ + "' covers " + std::to_string(map_.Extent()) +
                    " bytes, more than the source's " + std::to_string(sourceBytes_);
            return false;
        }
        map_.Extend(sourceBytes_);
        resuming_ = true;
    } else {
        map_ = rescue::RescueMap(sourceBytes_);
    }

    if (::stat(imagePath_.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            error = "'" + imagePath_ + "' is not a regular file";
            return false;
        }
        // Without a map, an existing file is refused, so data whose status is unknown is never
        // overwritten.
        if (!resuming_) {
            error = "'" + imagePath_ + "' exists; continue it with its map or choose another name";
            return false;
        }
        // Opened without O_TRUNC, so a resumed image keeps the data it already holds.
        imageFd_ = ::open(imagePath_.c_str(), O_WRONLY | O_CLOEXEC);
    } else {
        // A map with no finished bytes may still begin a new image, since nothing it records is
        // lost.
        if (resuming_ && map_.BytesWith(rescue::kFinished) != 0) {
            error = "the map '" + mapPath_ + "' lists copied areas but the image '" + imagePath_ + "' is missing";
            return false;
        }
        imageFd_ = ::open(imagePath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // fresh_ is true only for a file this call created; WriteImage and undo both depend on
        // that.
        fresh_ = imageFd_ >= 0;
    }
    if (imageFd_ < 0) {
        error = "cannot open '" + imagePath_ + "' for writing: " + std::strerror(errno);
        return false;
    }
    // Deletes the image only if this call created it, so a failed Prepare never removes a user's
    // existing file.
    auto undo = [&](const std::string& what) {
        error = what;
        ::close(imageFd_);
        imageFd_ = -1;
        if (fresh_) {
            ::unlink(imagePath_.c_str());
        }
        return false;
    };
    // The image has the source's size from the start; what is not copied reads as zeros and,
    // where the file system allows, takes no space.
    if (::fstat(imageFd_, &st) != 0 ||
        (static_cast<uint64_t>(st.st_size) < sourceBytes_ && ::ftruncate(imageFd_, static_cast<off_t>(sourceBytes_)) != 0)) {
        // The file is only grown, never shrunk.
        return undo("cannot size '" + imagePath_ + "': " + std::strerror(errno));
    }
    // One buffer of readBytes is shared by every read; sector-sized reads use only its start.
    buffer_ = static_cast<uint8_t*>(std::aligned_alloc(4096, options_.readBytes));
    if (buffer_ == nullptr) {
        return undo("out of memory");
    }
    // Kept so that every later map save repeats the same start time.
    startTime_ = LocalTime();
    std::string why;
    // The map is written once before any reading, so a run stopped at once still leaves a readable
    // map.
    if (!map_.Save(mapPath_, {"Mapfile. Created by Rekvora Pro", "Source: " + sourceName_, "Start time:   " + startTime_},
                   &why)) {
        return undo("cannot write the map '" + mapPath_ + "': " + why);
    }
    return true;
}

// In a new image, zero pieces are skipped and only the nonzero runs between them are written. For
// example, 10000 bytes split as pieces of 4096, 4096 and 1808 with the middle one zero give two
// pwrites, of 4096 and 1808 bytes. A resumed image is written in full because older content may
// lie under zeros.
bool DiskImager::WriteImage(const uint8_t* data, uint64_t position, uint64_t bytes) {
    uint64_t done = 0;
    while (done < bytes) {
        uint64_t run = bytes - done;
        if (fresh_) {
            // Zero pieces are left out: a new image already reads zeros there.
            while (done < bytes && IsZero(data + done, std::min(kSparsePiece, bytes - done))) {
                done += std::min(kSparsePiece, bytes - done);
            }
            run = 0;
            while (done + run < bytes && !IsZero(data + done + run, std::min(kSparsePiece, bytes - done - run))) {
                run += std::min(kSparsePiece, bytes - done - run);
            }
        }
        uint64_t written = 0;
        while (written < run) {
            const ssize_t n = ::pwrite(imageFd_, data + done + written, run - written,
                                       static_cast<off_t>(position + done + written));
            // An interrupted pwrite is retried; a zero return counts as failure so that the loop
            // cannot spin.
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                error_ = "writing the image failed: " + std::string(n < 0 ? std::strerror(errno) : "nothing written");
                failed_ = true;
                return false;
            }
            written += static_cast<uint64_t>(n);
        }
        done += run;
    }
    return true;
}

// A failed read returns true with readOk false and marks nothing, so the caller chooses the new
// status. Only a failed image write returns false.
bool DiskImager::ReadArea(uint64_t position, uint64_t bytes, bool& readOk, bool timed) {
    const auto before = timed ? Clock::now() : Clock::time_point {};
    readOk = source_.ReadSectors(buffer_, position / kSector, bytes / kSector);
    if (!readOk) {
        ++progress_.readErrors;
        return true;
    }
    if (timed) {
        const double seconds = std::chrono::duration<double>(Clock::now() - before).count();
        const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
        // Only successful reads reach this point, so the slowest rate never includes a failed one.
        if (seconds > 0 && (!progress_.haveSlowest || rate < progress_.slowestRate)) {
            progress_.haveSlowest = true;
            progress_.slowestPosition = position;
            progress_.slowestSize = bytes;
            progress_.slowestRate = rate;
        }
    }
    if (!WriteImage(buffer_, position, bytes)) {
        return false;
    }
    // Marked only after the write succeeds, so the map never calls unwritten data finished.
    map_.Mark(position, bytes, rescue::kFinished);
    return true;
}

void DiskImager::FillProgress(uint64_t position) {
    const auto now = Clock::now();
    const auto totals = map_.Summarize();
    progress_.position = position;
    progress_.total = sourceBytes_;
    // The indexes follow the map's status order: non-tried, non-trimmed, non-scraped, bad,
    // finished.
    progress_.nonTried = totals.bytes[0];
    progress_.nonTrimmed = totals.bytes[1];
    progress_.nonScraped = totals.bytes[2];
    progress_.badBytes = totals.bytes[3];
    progress_.rescued = totals.bytes[4];
    progress_.badAreas = totals.blocks[1] + totals.blocks[2] + totals.blocks[3];
    progress_.elapsed = std::chrono::duration<double>(now - start_).count();
    const double interval = std::chrono::duration<double>(now - lastProgress_).count();
    if (interval > 0) {
        // std::min keeps the difference from wrapping if the finished count has dropped since the
        // last report.
        progress_.currentRate = static_cast<double>(progress_.rescued - std::min(progress_.rescued, rescuedAtLastProgress_)) / interval;
    }
    const uint64_t thisRun = progress_.rescued - std::min(progress_.rescued, rescuedAtStart_);
    progress_.averageRate = progress_.elapsed > 0 ? static_cast<double>(thisRun) / progress_.elapsed : 0;
    const uint64_t left = progress_.nonTried + progress_.nonTrimmed + progress_.nonScraped;
    // Zero when nothing is left to try, and -1 while no byte has been rescued in this run.
    progress_.secondsLeft = left == 0 ? 0 : (progress_.averageRate > 0 ? static_cast<double>(left) / progress_.averageRate : -1);
    lastProgress_ = now;
    rescuedAtLastProgress_ = progress_.rescued;
}

bool DiskImager::SaveMap() {
    // The image data is flushed before the map is written, so a saved map never lists bytes that
    // are still only cached.
    if (::fdatasync(imageFd_) != 0) {
        error_ = "flushing the image failed: " + std::string(std::strerror(errno));
        failed_ = true;
        return false;
    }
    std::string why;
    std::string status = PhaseText(progress_.phase);
    if (progress_.phase != ImagingPhase::kFinished) {
        status += "... Pass " + std::to_string(progress_.pass);
    }
    if (!map_.Save(mapPath_,
                   {"Mapfile. Created by Rekvora Pro", "Source: " + sourceName_, "Start time:   " + startTime_,
                    "Current time: " + LocalTime(), status},
                   &why)) {
        error_ = "writing the map '" + mapPath_ + "' failed: " + why;
        failed_ = true;
        return false;
    }
    lastMapSave_ = Clock::now();
    return true;
}

bool DiskImager::Tick(uint64_t position) {
    // Set first so that any map save records where the run stopped.
    map_.currentPosition = position;
    if (callback_ != nullptr && callback_->IsCancelled()) {
        cancelled_ = true;
        // A cancel returns without saving; Run saves the map afterwards.
        return false;
    }
    const auto now = Clock::now();
    if (std::chrono::duration<double>(now - lastMapSave_).count() >= options_.mapInterval && !SaveMap()) {
        return false;
    }
    if (std::chrono::duration<double>(now - lastProgress_).count() >= options_.progressInterval) {
        FillProgress(position);
        if (callback_ != nullptr) {
            callback_->OnProgress(progress_);
        }
    }
    return true;
}

bool DiskImager::CopyPass(int pass, bool skipAfterError) {
    progress_.phase = ImagingPhase::kCopying;
    progress_.pass = pass;
    map_.currentStatus = rescue::kNonTried;
    map_.currentPass = pass;
    const uint64_t read = options_.readBytes;
    // The largest skip is 1% of the source rounded down to whole sectors, capped at 1 GiB and
    // never below one read. A 1 TB source gets 1 GiB.
    const uint64_t largestSkip =
        std::max<uint64_t>(read, std::min<uint64_t>(kLargestSkip, sourceBytes_ / 100 / kSector * kSector));
    uint64_t skip = kFirstSkip;
    uint64_t pos = 0;
    rescue::MapBlock block;
    while (map_.FindNext(pos, rescue::kNonTried, block)) {
        // pos can lie inside a block when an earlier read split a block that FindNext reports
        // again.
        uint64_t p = std::max(pos, block.position);
        const uint64_t end = block.position + block.size;
        while (p < end) {
            if (!Tick(p)) {
                return false;
            }
            // Reads end on multiples of the read size, so that they stay aligned after a skip.
            const uint64_t n = std::min(read - p % read, end - p);
            bool ok = false;
            if (!ReadArea(p, n, ok, true)) {
                return false;
            }
            if (ok) {
                skip = kFirstSkip;
                p += n;
                continue;
            }
            map_.Mark(p, n, rescue::kNonTrimmed);
            p += n;
            if (skipAfterError) {
                // Skipped bytes stay non-tried for pass 2. The skip grows 64 KiB, 128 KiB, 256 KiB
                // and so on, and any successful read resets it.
                p += std::min(skip, end - p);
                skip = std::min(skip * 2, largestSkip);
            }
        }
        // Each area from pos onward is tried at most once per pass.
        pos = end;
    }
    return true;
}

bool DiskImager::TrimPass() {
    progress_.phase = ImagingPhase::kTrimming;
    progress_.pass = 1;
    map_.currentStatus = rescue::kNonTrimmed;
    map_.currentPass = 1;
    rescue::MapBlock block;
    // Every round turns one whole not-trimmed block into finished, bad and not-scraped parts.
    while (map_.FindNext(0, rescue::kNonTrimmed, block)) {
        const uint64_t end = block.position + block.size;
        uint64_t s = block.position;
        bool ok = true;
        for (; s < end; s += kSector) {
            if (!Tick(s) || !ReadArea(s, kSector, ok, false)) {
                return false;
            }
            if (!ok) {
                map_.Mark(s, kSector, rescue::kBadSector);
                break;
            }
        }
        if (ok) {
            // Every sector of the block was read, so nothing is left between bad sectors.
            continue;
        }
        const uint64_t low = s + kSector;
        uint64_t high = end;
        // When the first bad sector is the block's last, low equals end and no backward read is
        // made.
        while (high > low) {
            if (!Tick(high - kSector) || !ReadArea(high - kSector, kSector, ok, false)) {
                return false;
            }
            high -= kSector;
            if (!ok) {
                map_.Mark(high, kSector, rescue::kBadSector);
                break;
            }
        }
        // When the backward reads reach low without a failure, nothing in the block is left
        // non-scraped.
        if (high > low) {
            map_.Mark(low, high - low, rescue::kNonScraped);
        }
    }
    return true;
}

bool DiskImager::ScrapePass() {
    progress_.phase = ImagingPhase::kScraping;
    progress_.pass = 1;
    map_.currentStatus = rescue::kNonScraped;
    map_.currentPass = 1;
    rescue::MapBlock block;
    // Each sector ends up either finished or bad, so no non-scraped part of the block remains and
    // the search from 0 moves on.
    while (map_.FindNext(0, rescue::kNonScraped, block)) {
        const uint64_t end = block.position + block.size;
        for (uint64_t s = block.position; s < end; s += kSector) {
            bool ok = false;
            if (!Tick(s) || !ReadArea(s, kSector, ok, false)) {
                return false;
            }
            if (!ok) {
                map_.Mark(s, kSector, rescue::kBadSector);
            }
        }
    }
    return true;
}

bool DiskImager::RetryPass(int pass) {
    progress_.phase = ImagingPhase::kRetrying;
    progress_.pass = pass;
    map_.currentStatus = rescue::kBadSector;
    map_.currentPass = pass;
    uint64_t pos = 0;
    rescue::MapBlock block;
    // Sectors that fail again stay bad, so pos moves past each block to keep one pass from reading
    // it twice.
    while (map_.FindNext(pos, rescue::kBadSector, block)) {
        const uint64_t end = block.position + block.size;
        for (uint64_t s = std::max(pos, block.position); s < end; s += kSector) {
            bool ok = false;
            if (!Tick(s) || !ReadArea(s, kSector, ok, false)) {
                return false;
            }
        }
        pos = end;
    }
    return true;
}

ImagingResult DiskImager::Run(IImagingCallback* callback) {
    if (imageFd_ < 0) {
        error_ = "the imaging was not prepared";
        return ImagingResult::kFailed;
    }
    callback_ = callback;
    start_ = Clock::now();
    lastProgress_ = start_;
    lastMapSave_ = start_;
    rescuedAtStart_ = map_.BytesWith(rescue::kFinished);
    rescuedAtLastProgress_ = rescuedAtStart_;
    LogA2("imaging %s to %s (map %s): %llu bytes, %s", sourceName_.c_str(), imagePath_.c_str(), mapPath_.c_str(),
          static_cast<unsigned long long>(sourceBytes_), resuming_ ? "resumed" : "new");

    // The && stops the chain at the first pass that returns false, whether from a cancel or a
    // write failure.
    bool going = CopyPass(1, true) && CopyPass(2, false) && TrimPass() && ScrapePass();
    for (int pass = 1; going && pass <= options_.retries; ++pass) {
        going = RetryPass(pass);
    }
    if (going) {
        progress_.phase = ImagingPhase::kFinished;
        map_.currentStatus = rescue::kFinished;
        map_.currentPosition = 0;
    }
    // The map is saved also after a cancel or a write failure: what was copied stays copied.
    const bool failedBefore = failed_;
    const std::string errorBefore = error_;
    SaveMap();
    if (failedBefore) {
        failed_ = true;
        error_ = errorBefore;
    }
    FillProgress(map_.currentPosition);
    if (callback_ != nullptr) {
        callback_->OnProgress(progress_);
    }
    // A failure outranks a cancel, and a cancel outranks bad sectors. After a cancel, untried
    // bytes would also make rescued differ from sourceBytes_.
    ImagingResult result = ImagingResult::kComplete;
    if (failed_) {
        result = ImagingResult::kFailed;
    } else if (cancelled_) {
        result = ImagingResult::kCancelled;
    } else if (progress_.rescued != sourceBytes_) {
        result = ImagingResult::kBadSectors;
    }
    LogA2("imaging %s: %s, %llu bytes copied, %llu bytes in %llu bad areas%s%s", sourceName_.c_str(),
          result == ImagingResult::kFailed ? "failed" : (result == ImagingResult::kCancelled ? "stopped" : "finished"),
          static_cast<unsigned long long>(progress_.rescued), static_cast<unsigned long long>(progress_.badBytes),
          static_cast<unsigned long long>(progress_.badAreas), error_.empty() ? "" : ": ", error_.c_str());
    return result;
}

} // namespace imaging
