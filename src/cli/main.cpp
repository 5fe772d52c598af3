// rekvora-cli [--disk SOURCE]... COMMAND [OPTIONS]
#include "app/CDRConfig.h"
#include "base/Log.h"
#include "cli/CliCommand.h"
#include "platform/DiskSources.h"
#include "platform/ProgramFolder.h"
#include "storage/PartitionTable.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Only stores an atomic flag, which is all a signal handler may do here; commands and callbacks
// poll CancelRequested and stop on their own.
void OnInterrupt(int) { cli::CancelRequested().store(true); }

// The engine's diagnostic log goes to "rekvora-cli.log" in the program's log folder (or to
// $REKVORA_CLI_LOG), never into the current directory.
void InstallLog() {
    std::string path;
    // A non-empty REKVORA_CLI_LOG wins; without a log folder the log is discarded into /dev/null.
    if (const char* env = std::getenv("REKVORA_CLI_LOG"); env != nullptr && *env != '\0') {
        path = env;
    } else {
        std::string folder = platform::LogFolder();
        path = folder.empty() ? std::string("/dev/null") : folder + "rekvora-cli.log";
    }
    // Each multibyte character yields at most one wide character, so path.size() + 1 slots are
    // enough; the conversion uses the current C locale.
    std::wstring wide(path.size() + 1, L'\0');
    size_t n = std::mbstowcs(wide.data(), path.c_str(), wide.size());
    // An unconvertible path falls back to /dev/null; otherwise the string is trimmed to the n
    // converted characters.
    if (n == static_cast<size_t>(-1)) {
        wide = L"/dev/null";
    } else {
        wide.resize(n);
    }
    InitLog(wide.c_str(), 2, kLogFile);
}

void PrintUsage(FILE* out) {
    std::fputs("usage: rekvora-cli [--disk SOURCE]... [--sector-size 512|4096] COMMAND [OPTIONS]\n"
               "       rekvora-cli --version\n\n"
               "  --sector-size  bytes of one partition-table sector (default: detected)\n\ncommands:\n",
               out);
    for (const auto& c : cli::Commands()) {
        std::fprintf(out, "  %-8s %s\n", c.name, c.synopsis);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::vector<std::string> disks;
    size_t i = 0;
    try {
        // The partition-table sector size: --sector-size wins over REKVORA_SECTOR_SIZE; neither
        // means detection.
        std::string sectorSize;
        if (const char* env = std::getenv("REKVORA_SECTOR_SIZE"); env != nullptr && *env != '\0') {
            sectorSize = env;
        }
        // Global options are read only before the command name, in pairs: "--disk a --disk b scan"
        // collects both sources and stops at "scan".
        while (i < args.size() && (args[i] == "--disk" || args[i] == "--sector-size")) {
            if (i + 1 >= args.size()) {
                throw cli::UsageError{"option " + args[i] + " needs a value"};
            }
            if (args[i] == "--disk") {
                disks.push_back(args[i + 1]);
            } else {
                sectorSize = args[i + 1];
            }
            i += 2;
        }
        if (!sectorSize.empty()) {
            // Only these two values pass, so the stoul below cannot throw.
            if (sectorSize != "512" && sectorSize != "4096") {
                throw cli::UsageError{"sector size must be 512 or 4096, not '" + sectorSize + "'"};
            }
            SetPartitionTableSectorSize(static_cast<uint32_t>(std::stoul(sectorSize)));
        }
        // Options with no command print usage on stderr and return the usage exit code.
        if (i >= args.size()) {
            PrintUsage(stderr);
            return cli::kExitUsage;
        }
        if (args[i] == "--version" || args[i] == "-V") {
            std::printf("rekvora-cli %s\n", GetDRConfig().GetVersionText().c_str());
            return cli::kExitDone;
        }
        if (args[i] == "--help" || args[i] == "-h" || args[i] == "help") {
            PrintUsage(stdout);
            return cli::kExitDone;
        }
        const std::string name = args[i];
        // The words after the command name go to the command; the cast gives the iterator
        // arithmetic a signed offset.
        std::vector<std::string> rest(args.begin() + static_cast<long>(i) + 1, args.end());
        for (const auto& c : cli::Commands()) {
            if (name == c.name) {
                // The disk override, log and Ctrl-C handler are set up only once a known command
                // is about to run, so --help, --version and unknown names leave them untouched.
                if (!disks.empty()) {
                    platform::SetDiskSourceOverride(disks);
                }
                InstallLog();
                struct sigaction sa {};
                sa.sa_handler = &OnInterrupt;
                sigemptyset(&sa.sa_mask);
                sigaction(SIGINT, &sa, nullptr);
                return c.fn(rest);
            }
        }
        throw cli::UsageError{"unknown command '" + name + "' (try --help)"};
    } catch (const cli::UsageError& e) {
        std::fprintf(stderr, "rekvora-cli: %s\n", e.message.c_str());
        return cli::kExitUsage;
    }
}
