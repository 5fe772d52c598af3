// rekvora-cli disks: one line per disk: <n> TAB <sectors> TAB <display text>
#include "cli/CliCommand.h"
#include "cli/CliTargets.h"

#include <cstdio>

namespace {

int RunDisks(const std::vector<std::string>& argv) {
    cli::ArgList args(argv);
    args.ExpectEmpty();
    cli::DriveLists lists;
    cli::LoadDriveLists(lists, false);
    for (auto& disk : lists.disks) {
        std::printf("%d\t%llu\t%s\n", disk->GetDiskNumber(), static_cast<unsigned long long>(disk->GetSectorCount()),
                    DiskDisplayText(*disk).c_str());
    }
    return cli::kExitDone;
}

const cli::CommandRegistrar kRegister("disks", "list the disks: <n> <sectors> <description>", &RunDisks);

} // namespace
