#pragma once
// Copies a disk (or volume) that may be failing into an image file, readable data first, and
// keeps a rescue map (storage/RescueMap.h) of what was copied and what failed. The work runs in
// phases, each reading only what the ones before left:
//
//   copying   large reads over the not-tried areas. Pass 1 skips ahead after a failed read
//             (the skip doubles while reads keep failing) so that a bad region costs few reads;
//             pass 2 reads what pass 1 skipped. A failed read leaves its area "not trimmed".
//   trimming  each not-trimmed area is read sector by sector from its start up to the first
//             bad sector and from its end back to the last one; what lies between is "not
//             scraped".
//   scraping  the not-scraped areas are read sector by sector; a sector that fails is bad.
//   retrying  `retries` passes over the bad sectors, sector by sector.
//
// Unreadable sectors are never written: in a new image they stay zeros (holes of a sparse
// file), and only the map tells them from data. The map is saved atomically every
// `mapInterval` seconds, at the end of each phase and at the end, after the image's data has
// been flushed, so a map on disk never claims data the image does not hold. Run again with the
// same map, the imaging reads only what the map does not mark finished.
//
// The source is read through IStorageDev only; nothing is ever written to it.

#include "storage/IStorageDev.h"
#include "storage/RescueMap.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace imaging {

struct ImagingOptions {
    uint32_t readBytes = 1u << 20;  // one read of the copying passes (a multiple of 512)
    int retries = 0;                // retry passes over the bad sectors
    double mapInterval = 5.0;       // seconds between two saves of the map
    double progressInterval = 0.25; // seconds between two progress reports
};

enum class ImagingPhase : int { kCopying = 0, kTrimming, kScraping, kRetrying, kFinished };

struct ImagingProgress {
    ImagingPhase phase = ImagingPhase::kCopying;
    int pass = 1;
    uint64_t position = 0;  // byte of the source being read
    uint64_t total = 0;     // bytes of the source
    uint64_t rescued = 0;   // bytes finished (copied into the image)
    uint64_t nonTried = 0;
    uint64_t nonTrimmed = 0;
    uint64_t nonScraped = 0;
    uint64_t badBytes = 0;  // bytes in bad sectors
    uint64_t badAreas = 0;  // areas that failed: bad sectors, not trimmed and not scraped
    uint64_t readErrors = 0; // failed reads of this run
    double elapsed = 0;     // seconds of this run
    double currentRate = 0; // bytes per second over the last interval
    double averageRate = 0; // bytes rescued per second over this run
    // The slowest successful read of the copying passes: where it began, its size, its rate.
    bool haveSlowest = false;
    uint64_t slowestPosition = 0;
    uint64_t slowestSize = 0;
    double slowestRate = 0;
    double secondsLeft = -1; // estimate for what is still to be tried, -1 when unknown
};

class IImagingCallback {
public:
    virtual ~IImagingCallback() = default;
    virtual void OnProgress(const ImagingProgress& progress) = 0;
    // Polled between reads; true stops the imaging (the map is saved first).
    virtual bool IsCancelled() = 0;

protected:
    IImagingCallback() = default;
    IImagingCallback(const IImagingCallback&) = default;
    IImagingCallback& operator=(const IImagingCallback&) = default;
};

enum class ImagingResult : int {
    kComplete = 0,    // every sector copied
    kBadSectors = 1,  // finished; some sectors could not be read
    kCancelled = 2,
    kFailed = 3,      // the image or the map could not be written, or Prepare failed
};

// The map's name for an image: the image's name with ".map" in place of its extension
// ("disk.img" -> "disk.map"), or with ".map" added when it has none.
std::string DefaultMapPath(const std::string& imagePath);

class DiskImager {
public:
    // `sourceName` names the source in the map's comments.
    DiskImager(IStorageDev& source, std::string sourceName, std::string imagePath, std::string mapPath,
               ImagingOptions options = {});
    ~DiskImager();
    DiskImager(const DiskImager&) = delete;
    DiskImager& operator=(const DiskImager&) = delete;

    // Loads the map when it exists (resuming) or starts a new one, and opens or creates the
    // image: a new image only where no file is (a file without its map is never overwritten).
    // False with `error` set when it cannot go on.
    bool Prepare(std::string& error);
    // True after Prepare when an existing map was loaded.
    bool Resuming() const { return resuming_; }
    uint64_t SourceBytes() const { return sourceBytes_; }
    const rescue::RescueMap& Map() const { return map_; }

    ImagingResult Run(IImagingCallback* callback);
    const std::string& Error() const { return error_; }
    // The last progress report (also after Run).
    const ImagingProgress& Progress() const { return progress_; }

private:
    using Clock = std::chrono::steady_clock;

    bool CopyPass(int pass, bool skipAfterError);
    bool TrimPass();
    bool ScrapePass();
    bool RetryPass(int pass);
    // Reads `bytes` at `position` and on success writes them to the image and marks them
    // finished. Returns false (with ok_ false) only when the image cannot be written.
    bool ReadArea(uint64_t position, uint64_t bytes, bool& readOk, bool timed);
    bool WriteImage(const uint8_t* data, uint64_t position, uint64_t bytes);
    // Progress, cancel and the timed map save; false when the run must stop.
    bool Tick(uint64_t position);
    bool SaveMap();
    void FillProgress(uint64_t position);

    IStorageDev& source_;
    std::string sourceName_;
    std::string imagePath_;
    std::string mapPath_;
    ImagingOptions options_;
    rescue::RescueMap map_;
    uint64_t sourceBytes_ = 0;
    int imageFd_ = -1;
    bool fresh_ = false;
    bool resuming_ = false;
    bool cancelled_ = false;
    bool failed_ = false;
    std::string error_;
    std::string startTime_;
    uint8_t* buffer_ = nullptr;
    IImagingCallback* callback_ = nullptr;
    ImagingProgress progress_;
    Clock::time_point start_;
    Clock::time_point lastProgress_;
    Clock::time_point lastMapSave_;
    uint64_t rescuedAtStart_ = 0;
    uint64_t rescuedAtLastProgress_ = 0;
};

} // namespace imaging
