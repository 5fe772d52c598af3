// rekvora-cli volumes: one line per volume of the drive list, in its final order:
// <n> TAB <letter or *> TAB <file system> TAB <disk n or -> TAB <start> TAB <sectors> TAB <label>
// TAB <partition type>
// The partition type is the table entry's type name ("Linux filesystem", "Linux swap", a GUID
// for a GPT type without a name, "0x9F" for an MBR byte without one), or "-" for a volume
// without a table entry (a file system on the whole disk, a dynamic volume, a floppy).
#include "cli/CliCommand.h"
#include "cli/CliTargets.h"
#include "storage/VolumeProbes.h"

#include <cstdio>

namespace {

// Labels come from the disk: control characters (a tab or newline would break the line
// format) are shown as '?'.
std::string PrintableLabel(const std::u16string& label) {
    std::u16string clean = label;
    for (auto& c : clean) {
        if (c < 0x20 || c == 0x7F) {
            c = u'?';
        }
    }
    return cli::ToUtf8(clean);
}

int RunVolumes(const std::vector<std::string>& argv) {
    cli::ArgList args(argv);
    args.ExpectEmpty();
    cli::DriveLists lists;
    cli::LoadDriveLists(lists, true);
    if (lists.volumes.empty()) {
        cli::ExplainNothingFound("volumes");
    }
    for (size_t i = 0; i < lists.volumes.size(); ++i) {
        const DriveRecord& r = lists.volumes[i];
        const std::string letter = r.driveLetter != 0 ? std::string(1, r.driveLetter) : "*";
        std::string disk = "-";
        uint64_t start = 0;
        uint64_t sectors = r.device ? r.device->GetSectorCount() : 0;
        if (!r.extents.empty() && r.extents.front().disk != nullptr) {
            disk = std::to_string(r.extents.front().disk->GetDiskNumber());
            start = r.extents.front().start;
        }
        const std::string partitionType = r.partitionType.empty() ? "-" : r.partitionType;
        std::printf("%zu\t%s\t%s\t%s\t%llu\t%llu\t%s\t%s\n", i, letter.c_str(),
                    FileSystemKindName(r.type), disk.c_str(),
                    static_cast<unsigned long long>(start),
                    static_cast<unsigned long long>(sectors), PrintableLabel(r.label).c_str(),
                    partitionType.c_str());
    }
    return cli::kExitDone;
}

const cli::CommandRegistrar kRegister("volumes", "list the volumes: <n> <letter> <fs> <disk> <start> <sectors> <label> <partition type>",
                                      &RunVolumes);

} // namespace
