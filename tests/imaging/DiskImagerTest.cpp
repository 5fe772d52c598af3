/*
 * Tests the disk imager and the destination checks against FailingDisk, an in-memory source whose
 * chosen sectors fail on every read or only on their first few reads. Each imaging test makes a
 * temporary folder with Work, builds a DiskImager on the disk with an image path and a map path,
 * and calls Prepare before Run. Afterwards it reads the image back and loads the map with
 * RescueMap to compare both with what the disk holds. FailingDisk's per-sector read counts bound
 * how often the imager touched each sector, and a second imager on the same files checks that a
 * stopped run resumes from its map. The last test calls CheckImageDestination, BlockDeviceRestsOn
 * and DefaultMapPath directly.
 */
#include "imaging/DiskImager.h"
#include "imaging/ImageDestination.h"
#include "platform/BlockDevice.h"
#include "storage/RescueMap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace imaging;

namespace {

// A source disk whose chosen sectors fail (a read touching one fails, as a disk's does), that
// counts how often each sector was asked for. A sector of `weak` fails the first times only.
class FailingDisk : public IStorageDev {
public:
    // data holds sectors × 512 bytes and reads holds one counter per sector, so reads.size()
    // serves as the sector count everywhere below.
    explicit FailingDisk(uint64_t sectors) : data(sectors * 512), reads(sectors, 0) {
        // Every other 4 KiB carries data, the rest is zeros (a new image leaves it as holes).
        for (uint64_t s = 0; s < sectors; ++s) {
            // Sectors come in runs of eight: s/8 even gets a pattern and odd stays zero, so
            // sectors 0-7 carry data, 8-15 are zero, and so on. Byte i of sector s is (s*7 + i +
            // 1) mod 256; sector 1, byte 0 is 8, so neighbouring sectors differ and a misplaced
            // copy shows.
            for (int i = 0; i < 512 && (s / 8) % 2 == 0; ++i) {
                data[s * 512 + static_cast<uint64_t>(i)] = static_cast<uint8_t>(s * 7 + static_cast<uint64_t>(i) + 1);
            }
        }
    }
    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
        // A request reaching past the end fails without being counted; the check is written as
        // count > size - first so that first + count cannot wrap.
        if (first >= reads.size() || count > reads.size() - first) {
            return false;
        }
        // Counts every in-range request; the resume test uses it both to stop the first run and to
        // count the third run's reads.
        ++calls;
        bool ok = true;
        // Every sector in the request is counted even after one has failed, and any failing sector
        // fails the whole request. A weak sector fails while its own count is at most
        // weakFailures: with 3, reads 1-3 fail and read 4 succeeds.
        for (uint64_t s = first; s < first + count; ++s) {
            ++reads[s];
            if (bad.count(s) != 0 || (weak.count(s) != 0 && reads[s] <= weakFailures)) {
                ok = false;
            }
        }
        // On failure the buffer is left untouched, so a failed read gives the imager no data.
        if (ok) {
            std::memcpy(buffer, data.data() + first * 512, count * 512);
        }
        return ok;
    }
    uint64_t GetSectorCount() override { return reads.size(); }
    int GetDeviceType() override { return kDevPhysicalDisk; }

    // The image a perfect copy gives: the data with zeros in the sectors that stay unreadable.
    std::vector<uint8_t> Expected() const {
        auto copy = data;
        for (uint64_t s : bad) {
            // Only bad sectors are zeroed; weak sectors keep their data because a later read can
            // still return it.
            std::fill_n(copy.begin() + static_cast<long>(s * 512), 512, 0);
        }
        return copy;
    }

    std::vector<uint8_t> data;
    std::vector<uint64_t> reads;
    std::set<uint64_t> bad;
    std::set<uint64_t> weak;
    // The failures are counted through reads, so clearing reads makes weak sectors fail again from
    // the start.
    uint64_t weakFailures = 0;
    uint64_t calls = 0;
};

// Gives each test a fresh folder under /tmp with the image and map paths inside. The destructor
// removes the folder and everything in it, so each case starts with neither file present.
struct Work {
    Work() {
        char name[] = "/tmp/imager.XXXXXX";
        dir = ::mkdtemp(name);
        image = dir + "/disk.img";
        map = dir + "/disk.map";
    }
    ~Work() { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::vector<uint8_t> Image() const {
        std::ifstream in(image, std::ios::binary);
        // Reads the whole image file as bytes; a missing file gives an empty vector.
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::string dir, image, map;
};

// Keeps the latest progress report and the number of reports. It asks to cancel only when a cancel
// function is set and that function returns true.
class Callback : public IImagingCallback {
public:
    void OnProgress(const ImagingProgress& p) override {
        ++reports;
        last = p;
    }
    bool IsCancelled() override { return cancel && cancel(); }
    std::function<bool()> cancel;
    int reports = 0;
    ImagingProgress last;
};

// The bad sectors the map lists, one by one.
std::set<uint64_t> BadSectorsOf(const rescue::RescueMap& map) {
    std::set<uint64_t> out;
    for (const auto& b : map.Blocks()) {
        // Every area must end as copied or bad; any other status means the imager left something
        // untried.
        EXPECT_TRUE(b.status == '+' || b.status == '-') << "left " << b.status << " at " << b.position;
        // Each bad area expands into sector numbers by position/512. An area at 51200 of 1536
        // bytes gives sectors 100, 101 and 102.
        for (uint64_t p = b.position; b.status == '-' && p < b.position + b.size; p += 512) {
            out.insert(p / 512);
        }
    }
    return out;
}

TEST(DiskImager, CopiesWhatCanBeReadAndMapsExactlyTheBadSectors) {
    // Each case images a 4096-sector (2 MiB) disk. With 64 KiB reads (128 sectors), sectors
    // 100-102 lie inside the first read, 2047-2049 straddle the read boundary at sector 2048, and
    // 3000 stands alone. With 16 KiB reads (32 sectors), the 900-sector run 1000-1899 spans about
    // 28 reads.
    const struct {
        const char* name;
        std::set<uint64_t> bad;
        uint32_t readBytes;
    } cases[] = {
        {"healthy disk", {}, 1u << 20},
        {"first and last sector", {0, 4095}, 1u << 20},
        {"runs inside one read, across reads and a lone sector", {100, 101, 102, 2047, 2048, 2049, 3000}, 64u << 10},
        {"a long bad region that the first pass skips over", [] {
             std::set<uint64_t> s;
             for (uint64_t i = 1000; i < 1900; ++i) s.insert(i);
             return s;
         }(), 16u << 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FailingDisk disk(4096);
        disk.bad = c.bad;
        Work work;
        ImagingOptions options;
        options.readBytes = c.readBytes;
        DiskImager imager(disk, "test disk", work.image, work.map, options);
        std::string error;
        ASSERT_TRUE(imager.Prepare(error)) << error;
        Callback callback;
        const ImagingResult result = imager.Run(&callback);
        // Any sector left bad makes the result kBadSectors; only a disk with none completes.
        EXPECT_EQ(result, c.bad.empty() ? ImagingResult::kComplete : ImagingResult::kBadSectors);
        EXPECT_TRUE(work.Image() == disk.Expected());
        rescue::RescueMap saved;
        ASSERT_TRUE(saved.Load(work.map, &error)) << error;
        EXPECT_EQ(BadSectorsOf(saved), c.bad);
        EXPECT_EQ(saved.currentStatus, '+');
        // The rescued and bad byte counts of the last report add up to the disk. In the
        // lone-sector case that is 4089 sectors rescued and 7 bad, and 7 × 512 = 3584 bad bytes.
        EXPECT_EQ(callback.last.rescued, (4096 - c.bad.size()) * 512);
        EXPECT_EQ(callback.last.badBytes, c.bad.size() * 512);
        // Good sectors are read once by the copying reads, plus at most once more where a
        // failed read left them for trimming; bad sectors at most a few times.
        for (uint64_t s = 0; s < disk.reads.size(); ++s) {
            ASSERT_LE(disk.reads[s], c.bad.count(s) ? 4u : 2u) << "sector " << s;
            ASSERT_GE(disk.reads[s], 1u) << "sector " << s;
        }
        // A new image is sparse: the zero half of the sectors took no space.
        struct stat st {};
        ASSERT_EQ(::stat(work.image.c_str(), &st), 0);
        // The logical size is the full disk even though the zero sectors were never written.
        // Allocated blocks (st_blocks, in 512-byte units) must stay under three quarters of 2 MiB,
        // which holds only if the zero half was left as holes.
        EXPECT_EQ(static_cast<uint64_t>(st.st_size), 4096u * 512);
        EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 4096u * 512 * 3 / 4);
    }
}

// 8192 sectors with 64 KiB reads take 64 copying reads, so stopping at 40 read calls lands
// partway. A second imager then resumes on the same files, and a third runs after everything is
// finished.
TEST(DiskImager, StoppedAndRunAgainReadsOnlyWhatTheMapLeftAndGivesTheSameImage) {
    FailingDisk disk(8192);
    disk.bad = {5, 6, 7, 4000, 8191};
    Work work;
    ImagingOptions options;
    options.readBytes = 64u << 10;
    options.mapInterval = 1e9; // saved only when stopping
    {
        DiskImager imager(disk, "test disk", work.image, work.map, options);
        std::string error;
        ASSERT_TRUE(imager.Prepare(error)) << error;
        // With no files yet, Prepare starts fresh; after the stop, the same paths must be seen as
        // a run to continue.
        EXPECT_FALSE(imager.Resuming());
        Callback callback;
        callback.cancel = [&] { return disk.calls >= 40; };
        EXPECT_EQ(imager.Run(&callback), ImagingResult::kCancelled);
    }
    rescue::RescueMap stopped;
    std::string error;
    ASSERT_TRUE(stopped.Load(work.map, &error)) << error;
    // Some, but not all, bytes must be finished, which shows the stop landed partway.
    const uint64_t finished = stopped.BytesWith('+');
    ASSERT_GT(finished, 0u);
    ASSERT_LT(finished, 8192u * 512);
    // Per-sector read counts before resuming, to prove the second run never rereads sectors the
    // map marked '+'.
    const auto readsBefore = disk.reads;

    DiskImager again(disk, "test disk", work.image, work.map, options);
    ASSERT_TRUE(again.Prepare(error)) << error;
    EXPECT_TRUE(again.Resuming());
    EXPECT_EQ(again.Run(nullptr), ImagingResult::kBadSectors);
    for (uint64_t s = 0; s < disk.reads.size(); ++s) {
        if (stopped.StatusAt(s * 512) == '+') {
            ASSERT_EQ(disk.reads[s], readsBefore[s]) << "finished sector " << s << " read again";
        }
    }
    EXPECT_TRUE(work.Image() == disk.Expected());
    rescue::RescueMap done;
    ASSERT_TRUE(done.Load(work.map, &error)) << error;
    EXPECT_EQ(BadSectorsOf(done), disk.bad);

    // A third run has nothing left to read but the bad sectors' retries.
    const uint64_t callsBefore = disk.calls;
    // With nothing untried and one retry pass, the third run must cost exactly one read call for
    // each of the 5 bad sectors. That holds only if 5, 6 and 7 are retried one by one and no
    // finished area is read.
    options.retries = 1;
    DiskImager third(disk, "test disk", work.image, work.map, options);
    ASSERT_TRUE(third.Prepare(error)) << error;
    EXPECT_EQ(third.Run(nullptr), ImagingResult::kBadSectors);
    EXPECT_EQ(disk.calls - callsBefore, disk.bad.size());
}

// Weak sectors 300, 301 and 900 fail their first three reads. With one retry pass they end bad;
// with two, the fourth read succeeds and the image holds the full data.
TEST(DiskImager, RetryPassesRecoverSectorsThatReadOnALaterTry) {
    FailingDisk disk(1024);
    disk.weak = {300, 301, 900};
    disk.weakFailures = 3; // the copying read, trimming or scraping, and the first retry fail
    for (int retries : {1, 2}) {
        SCOPED_TRACE(retries);
        // Both cases share one disk, and weak failures are counted through reads, so the counters
        // are reset per case.
        std::fill(disk.reads.begin(), disk.reads.end(), 0);
        Work work;
        ImagingOptions options;
        options.retries = retries;
        DiskImager imager(disk, "test disk", work.image, work.map, options);
        std::string error;
        ASSERT_TRUE(imager.Prepare(error)) << error;
        const ImagingResult result = imager.Run(nullptr);
        rescue::RescueMap map;
        ASSERT_TRUE(map.Load(work.map, &error)) << error;
        if (retries == 1) {
            EXPECT_EQ(result, ImagingResult::kBadSectors);
            EXPECT_EQ(BadSectorsOf(map), disk.weak);
        } else {
            EXPECT_EQ(result, ImagingResult::kComplete);
            // With nothing left bad, the image equals the raw data, weak sectors included.
            EXPECT_TRUE(work.Image() == disk.data);
        }
    }
}

// Each case leaves files that Prepare must refuse, with an error that names the reason. The
// 64-sector source is 32768 bytes: the second map covers 65536, the third splits the first sector
// at byte 100 (100 + 32668 = 32768), and the fourth is a well-formed map whose copied sector has
// no image behind it.
TEST(DiskImager, RefusesToStartOverFilesItCannotTrust) {
    FailingDisk disk(64);
    const struct {
        const char* name;
        const char* image; // content of an existing image, null for none
        const char* map;   // content of an existing map, null for none
        const char* message;
    } cases[] = {
        {"an image without its map", "data", nullptr, "exists; continue it with its map"},
        {"a map of a larger source", nullptr, "0 ? 1\n0 65536 ?\n", "more than the source's"},
        {"a map in pieces of less than a sector", nullptr, "0 ? 1\n0 100 +\n100 32668 ?\n", "not whole 512-byte"},
        {"a map with copied areas but no image", nullptr, "0 + 1\n0 512 +\n512 32256 ?\n", "is missing"},
        {"a map that is no map", "data", "nonsense\n", "cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Work work;
        if (c.image != nullptr) {
            std::ofstream(work.image) << c.image;
        }
        if (c.map != nullptr) {
            std::ofstream(work.map) << c.map;
        }
        // Built without options, so the defaults apply.
        DiskImager imager(disk, "test disk", work.image, work.map);
        std::string error;
        EXPECT_FALSE(imager.Prepare(error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        if (c.image != nullptr) {
            // A refused image keeps its size, so Prepare neither truncated nor rewrote it.
            EXPECT_EQ(work.Image().size(), std::string(c.image).size()); // left as it was
        }
    }
}

// Destinations are checked against a 4096-byte source image with its map beside it. Every case
// asks for 4096 bytes except the one asking for 2^62, which is more than any folder has free.
TEST(ImageDestination, ChecksFolderSourceAndSpace) {
    Work work;
    std::ofstream(work.dir + "/source.img") << std::string(4096, 'x');
    std::ofstream(work.dir + "/source.map") << "0 + 1\n0 4096 +\n";
    const std::string source = work.dir + "/source.img";
    const struct {
        const char* name;
        std::string image;
        std::string map;
        uint64_t bytes;
        DestinationProblem problem;
    } cases[] = {
        {"a new image beside the source", work.image, work.map, 4096, DestinationProblem::kNone},
        {"no such folder", work.dir + "/none/disk.img", work.dir + "/none/disk.map", 4096,
         DestinationProblem::kNoFolder},
        {"the source itself", source, work.map, 4096, DestinationProblem::kIsSource},
        {"the source's map as the map", work.image, work.dir + "/source.map", 4096, DestinationProblem::kIsSource},
        {"more than the free space", work.image, work.map, uint64_t {1} << 62, DestinationProblem::kNoSpace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckImageDestination(c.image, c.map, source, c.bytes, true).problem, c.problem);
    }
    // A block-device source: a folder on that disk (or on a partition of it) is refused. The
    // work folder's own disk stands in for the disk being imaged when the kernel names it.
    struct stat folder {};
    ASSERT_EQ(::stat(work.dir.c_str(), &folder), 0);
    // NameFromDevNumber gives the kernel name of the device holding the work folder, which may be
    // a partition, and WholeDiskOf turns that name into its whole disk. When the name is empty or
    // /dev has no block device by that name, this part is skipped.
    const std::string name = platform::NameFromDevNumber(folder.st_dev);
    const std::string disk = name.empty() ? std::string() : "/dev/" + WholeDiskOf(name);
    struct stat device {};
    if (!disk.empty() && ::stat(disk.c_str(), &device) == 0 && S_ISBLK(device.st_mode)) {
        EXPECT_EQ(CheckImageDestination(work.image, work.map, disk, 4096, true).problem, DestinationProblem::kOnSource)
            << disk;
        // The folder's device rests on its whole disk, while an unknown name rests on nothing.
        EXPECT_TRUE(BlockDeviceRestsOn(name, WholeDiskOf(name)));
    }
    EXPECT_FALSE(BlockDeviceRestsOn("no-such-device", "sda"));
    // A file extension is replaced by .map. A dot in a folder name, or a name's leading dot, is
    // not taken as an extension, so .map is appended instead.
    EXPECT_EQ(DefaultMapPath("/a/disk.img"), "/a/disk.map");
    EXPECT_EQ(DefaultMapPath("/a.b/disk"), "/a.b/disk.map");
    EXPECT_EQ(DefaultMapPath("/a/.hidden"), "/a/.hidden.map");
}

} // namespace
