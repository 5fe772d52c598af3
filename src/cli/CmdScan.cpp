// rekvora-cli scan MODE TARGET [--open suggested|all|I,J,...] [--json]
// Mode "deleted": the volume's own file system is read and its deleted files are listed.
#include "cli/CliCommand.h"
#include "cli/CliScanDeleted.h"
#include "cli/CliScanFull.h"
#include "cli/CliScanMedia.h"
#include "cli/CliTargets.h"
#include "cli/CliTree.h"

#include <cstdio>

namespace {

int RunScan(const std::vector<std::string>& argv) {
    cli::ArgList args(argv);
    if (args.args.empty()) {
        throw cli::UsageError{"scan needs a mode: deleted | full | partition | media"};
    }
    // The mode is the first positional word; it is removed so that later option parsing and
    // ExpectEmpty do not treat it as an option.
    const std::string mode = args.args.front();
    args.args.erase(args.args.begin());
    // Taken before dispatch so the full, partition and media handlers receive it as a parameter.
    const bool json = args.TakeFlag("--json");
    if (cli::IsFullScanMode(mode)) {
        return cli::RunScanFullMode(mode, args, json); // full | partition: CliScanFull.cpp
    }
    if (mode == "media") {
        return cli::RunScanMediaMode(args, json); // CliScanMedia.cpp
    }
    if (mode != "deleted") {
        throw cli::UsageError{"scan mode '" + mode + "' is not available"};
    }
    cli::DriveLists lists;
    cli::DeletedScan scan = cli::ScanDeleted(args, lists);
    // Runs after ScanDeleted has consumed the target options, so only leftovers are rejected.
    args.ExpectEmpty();
    if (scan.exitCode != cli::kExitDone) {
        return scan.exitCode;
    }
    if (json) {
        // The deleted mode reads no partition table, hence the empty partitions array;
        // PrintFilesJson writes no trailing newline, so "}\n" closes the object.
        std::printf("{\"mode\": \"deleted\", \"target\": %s, \"partitions\": [], \"files\": ",
                    cli::JsonString(scan.target.Describe()).c_str());
        cli::PrintFilesJson(stdout, scan.result.root.get());
        std::printf("}\n");
    } else {
        std::printf("# files\n");
        cli::PrintFileLines(stdout, scan.result.root.get());
    }
    return cli::kExitDone;
}

const cli::CommandRegistrar kRegister("scan", "scan MODE --volume N | --disk-number N [--json]: list found files",
                                      &RunScan);

} // namespace
