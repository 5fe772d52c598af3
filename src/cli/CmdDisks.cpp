// rekvora-cli disks: one line per disk: <n> TAB <sectors> TAB <display text>
#include "cli/CliCommand.h"
#include "cli/CliTargets.h"

#include <cstdio>

namespace {

// Descriptor texts come from the device's firmware: control characters are shown as '?'.
std::string Printable(std::string text) {
    for (auto& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = '?';
        }
    }
    return text;
}

int RunDisks(const std::vector<std::string>& argv) {
    cli::ArgList args(argv);
    args.ExpectEmpty();
    cli::DriveLists lists;
    cli::LoadDriveLists(lists, false);
    if (lists.disks.empty()) {
        cli::ExplainNothingFound("disks");
    }
    for (auto& disk : lists.disks) {
        std::printf("%d\t%llu\t%s\n", disk->GetDiskNumber(), static_cast<unsigned long long>(disk->GetSectorCount()),
                    Printable(DiskDisplayText(*disk)).c_str());
    }
    return cli::kExitDone;
}

const cli::CommandRegistrar kRegister("disks", "list the disks: <n> <sectors> <description>", &RunDisks);

} // namespace
