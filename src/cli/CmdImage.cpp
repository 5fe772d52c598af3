// rekvora-cli image TARGET --dest FILE [--map MAPFILE] [--retries N] [--map-interval SECONDS]
// Copies a disk or volume into an image file, readable data first, keeping a rescue map of
// what was copied and what could not be read (imaging/DiskImager.h). Run again with the same
// map, it goes on where it stopped. Exit 0: every sector copied; 1: finished with unreadable
// sectors, or failed; 3: stopped by Ctrl-C (the map is saved).
#include "cli/CliCommand.h"
#include "cli/CliTargets.h"
#include "imaging/DiskImager.h"
#include "imaging/ImageDestination.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

std::string Bytes(double bytes) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    int unit = 0;
    // The unit < 5 bound keeps the index inside the six kUnits entries, so very large counts stay
    // in PiB with a big number.
    while (bytes >= 1024 && unit < 5) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
    return text;
}

// Rounds to the nearest second and prints H:MM:SS with unbounded hours: 3725.4 becomes 3725, shown
// as "1:02:05". Negative, infinite or NaN estimates give "unknown".
std::string Duration(double seconds) {
    if (seconds < 0 || !std::isfinite(seconds)) {
        return "unknown";
    }
    const auto s = static_cast<unsigned long long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
    return text;
}

class CliImagingCallback : public imaging::IImagingCallback {
public:
    explicit CliImagingCallback(uint64_t total) : bar_("imaging") { bar_.SetRange(total); }
    void OnProgress(const imaging::ImagingProgress& p) override {
        // Indexed by the phase value, so the order of these names must follow the order of that
        // enumeration.
        static const char* const kPhases[] = {"copying", "trimming", "scraping", "retrying", "finished"};
        // The bar counts every byte that has been tried, read or not, so it reaches the end when
        // nothing is left untried even if much was bad.
        bar_.SetPosition(p.total - p.nonTried);
        std::string text = std::string(kPhases[static_cast<int>(p.phase)]) + ", rescued " +
                           Bytes(static_cast<double>(p.rescued)) + ", bad " + std::to_string(p.badAreas) +
                           " areas " + Bytes(static_cast<double>(p.badBytes + p.nonTrimmed + p.nonScraped)) +
                           ", " + Bytes(p.currentRate) + "/s";
        if (p.haveSlowest) {
            text += ", slowest " + Bytes(p.slowestRate) + "/s at " + std::to_string(p.slowestPosition);
        }
        bar_.SetText(text + ", " + Duration(p.secondsLeft) + " left");
    }
    // Polled by the imager; the flag is set by the SIGINT handler installed in main.
    bool IsCancelled() override { return cli::CancelRequested().load(); }
    void Finish() { bar_.Finish(); }

private:
    cli::ProgressBar bar_;
};

double ParseSeconds(const std::string& text) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // The end-pointer check rejects trailing text such as "5s", and the negated comparison also
    // rejects NaN: "0.5" passes, "0" and "90000" throw.
    if (text.empty() || end == nullptr || *end != '\0' || !(v >= 0.01) || v > 86400) {
        throw cli::UsageError {"--map-interval needs a number of seconds (0.01 to 86400), not '" + text + "'"};
    }
    return v;
}

int RunImage(const std::vector<std::string>& argv) {
    cli::ArgList args(argv);
    const std::string dest = args.TakeOne("--dest");
    std::string mapPath = args.TakeOne("--map");
    const std::string retries = args.TakeOne("--retries", "0");
    const std::string interval = args.TakeOne("--map-interval");
    if (dest.empty()) {
        throw cli::UsageError {"image needs --dest FILE"};
    }
    imaging::ImagingOptions options;
    // The cap of 1000 also keeps the static_cast to int below from overflowing.
    const uint64_t retryCount = cli::ParseNumber(retries, "--retries");
    if (retryCount > 1000) {
        throw cli::UsageError {"--retries is at most 1000"};
    }
    options.retries = static_cast<int>(retryCount);
    if (!interval.empty()) {
        options.mapInterval = ParseSeconds(interval);
    }
    if (mapPath.empty()) {
        // Deriving the map from the destination lets a second run with the same --dest find the
        // same map and resume.
        mapPath = imaging::DefaultMapPath(dest);
    }
    cli::DriveLists lists;
    cli::ScanTarget target = cli::ResolveTarget(args, lists);
    // ResolveTarget has already taken the target options, so anything left over is reported as a
    // usage error here.
    args.ExpectEmpty();

    const std::string sourcePath = imaging::SourceMediumPath(*target.device);
    // Sector count times kSectorSize gives the byte size that the destination check and the
    // progress range use.
    const uint64_t sourceBytes = target.device->GetSectorCount() * kSectorSize;
    // A RAM disk is accepted here, as for saves: scripts commonly work in a tmpfs /tmp.
    const imaging::DestinationCheck check =
        imaging::CheckImageDestination(dest, mapPath, sourcePath, sourceBytes, true);
    if (!check.ok()) {
        std::fprintf(stderr, "rekvora-cli: '%s': %s", dest.c_str(), imaging::DestinationProblemText(check.problem));
        if (check.problem == imaging::DestinationProblem::kNoSpace) {
            std::fprintf(stderr, " (%llu bytes needed, %llu free)", static_cast<unsigned long long>(check.needed),
                         static_cast<unsigned long long>(check.available));
        }
        std::fputc('\n', stderr);
        return cli::kExitFailed;
    }

    imaging::DiskImager imager(*target.device, target.Describe() + " " + sourcePath, dest, mapPath, options);
    std::string error;
    // Prepare must succeed before Run; on failure it fills error and no copying starts.
    if (!imager.Prepare(error)) {
        std::fprintf(stderr, "rekvora-cli: %s\n", error.c_str());
        return cli::kExitFailed;
    }
    if (imager.Resuming()) {
        std::fprintf(stderr, "rekvora-cli: continuing with the map '%s'\n", mapPath.c_str());
    }
    CliImagingCallback callback(sourceBytes);
    const imaging::ImagingResult result = imager.Run(&callback);
    // Closes the progress display before the summary is printed on stdout.
    callback.Finish();
    const imaging::ImagingProgress& p = imager.Progress();
    std::printf("imaged %llu of %llu bytes, bad sectors %llu bytes in %llu areas, not tried %llu, "
                "not trimmed %llu, not scraped %llu, read errors %llu, %.1f s\nimage %s\nmap %s\n",
                static_cast<unsigned long long>(p.rescued), static_cast<unsigned long long>(p.total),
                static_cast<unsigned long long>(p.badBytes), static_cast<unsigned long long>(p.badAreas),
                static_cast<unsigned long long>(p.nonTried), static_cast<unsigned long long>(p.nonTrimmed),
                static_cast<unsigned long long>(p.nonScraped), static_cast<unsigned long long>(p.readErrors), p.elapsed,
                dest.c_str(), mapPath.c_str());
    switch (result) {
    case imaging::ImagingResult::kComplete:
        return cli::kExitDone;
    case imaging::ImagingResult::kBadSectors:
        std::fprintf(stderr, "rekvora-cli: some sectors could not be read; the map lists them\n");
        return cli::kExitFailed;
    case imaging::ImagingResult::kCancelled:
        return cli::kExitCancelled;
    // A failure leaves the switch and prints the imager's own error text below.
    case imaging::ImagingResult::kFailed:
        break;
    }
    std::fprintf(stderr, "rekvora-cli: %s\n", imager.Error().c_str());
    return cli::kExitFailed;
}

const cli::CommandRegistrar kRegister(
    "image",
    "image --disk-number N|--volume N --dest FILE [--map MAPFILE] [--retries N] [--map-interval S]: copy a failing "
    "disk into an image file with a rescue map",
    &RunImage);

} // namespace
