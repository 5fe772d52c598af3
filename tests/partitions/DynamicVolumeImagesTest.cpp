// The ten Windows-made disks of one dynamic group: sizes, layouts and members against a
// reference listing, their NTFS trees, degraded reads. Identification of the volumes needs the
// file-system probes, registered as the programs register them.

#include "partitions/RecoveryFlow.h"
#include "partitions/RegisterVolumeProbes.h"
#include "platform/DiskSources.h"
#include "scan/FileTree.h"
#include "storage/CDiskDev.h"
#include "storage/CImageFileDev.h"
#include "storage/CMemoryDev.h"
#include "storage/DynamicVolumes.h"
#include "storage/LdmDatabase.h"
#include "support/FixtureScript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>

namespace {

using Bytes = std::vector<uint8_t>;

// ---- The Windows-made disk group ------------------------------------------------------------

struct ReferenceVolume {
    std::string name;
    std::string type;
    uint64_t size = 0;
    // File names of the images that hold the volume's member partitions, resolved through the
    // device entries of the disk sections.
    std::set<std::string> deviceFiles;
};

// The volumes of the ldmtool listing, with the image file of each member partition.
std::vector<ReferenceVolume> ReadReference(const std::string& path) {
    // The listing is read line by line: an "ldm> show X" line opens section X, and each volume
    // section appends an entry that the later lines fill.
    std::ifstream in(path);
    std::string line;
    std::vector<ReferenceVolume> volumes;
    std::map<std::string, std::vector<std::string>> partitionsOf;
    std::map<std::string, std::string> deviceOfDisk;
    std::string section;
    std::string name;
    bool inPartitions = false;
    // Takes the text after " : " and removes all quotes and commas, so `"size" : 2097152,` yields
    // 2097152; a line without " : " yields an empty string.
    auto value = [](const std::string& l) {
        const size_t colon = l.find(" : ");
        std::string v = colon == std::string::npos ? "" : l.substr(colon + 3);
        v.erase(std::remove(v.begin(), v.end(), '"'), v.end());
        v.erase(std::remove(v.begin(), v.end(), ','), v.end());
        return v;
    };
    while (std::getline(in, line)) {
        if (line.rfind("ldm> show ", 0) == 0) {
            // The section is the word after "ldm> show "; if no space follows, npos minus 10 still
            // takes the rest of the line.
            section = line.substr(10, line.find(' ', 10) - 10);
            inPartitions = false;
            if (section == "volume") {
                volumes.emplace_back();
            }
            continue;
        }
        // A name line is remembered in every section, so in a disk section the later device line
        // is filed under that disk's name; the device line must come after the name.
        if (line.find("\"name\"") != std::string::npos) {
            name = value(line);
            if (section == "volume") {
                volumes.back().name = name;
            }
        } else if (section == "volume" && line.find("\"type\"") != std::string::npos) {
            volumes.back().type = value(line);
        } else if (section == "volume" && line.find("\"size\"") != std::string::npos) {
            // stoull throws if the size text is not a number.
            volumes.back().size = std::stoull(value(line));
        } else if (section == "volume" && line.find("\"partitions\"") != std::string::npos) {
            inPartitions = true;
        } else if (inPartitions && line.find(']') != std::string::npos) {
            inPartitions = false;
        } else if (inPartitions) {
            // Prefixing " : " lets value strip the whole line. The member disk is the text before
            // the last '-', so an entry "D-01" counts for disk "D".
            std::string part = value(" : " + line);
            part.erase(std::remove(part.begin(), part.end(), ' '), part.end());
            partitionsOf[volumes.back().name].push_back(part.substr(0, part.rfind('-')));
        } else if (section == "disk" && line.find("\"device\"") != std::string::npos) {
            deviceOfDisk[name] = value(line);
        }
    }
    // Disks are resolved only after the whole file is read, so disk sections may come after the
    // volumes; a disk with no device line adds an empty file name.
    for (auto& v : volumes) {
        for (const auto& disk : partitionsOf[v.name]) {
            v.deviceFiles.insert(deviceOfDisk[disk]);
        }
    }
    return volumes;
}

// Maps listing types to the kind names the entries carry, spelled as the code has them; at()
// throws for any type not listed here.
const std::map<std::string, std::u16string> kKindOfReferenceType{{"simple", u"SIMPLE"},
                                                                 {"spanned", u"SPANNED"},
                                                                 {"mirrored", u"MIRROR"},
                                                                 {"striped", u"STRIPPED"},
                                                                 {"RAID5", u"RAID5"}};

class LdmImages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The script runs once for the suite. Its last output line is the directory of the
        // unpacked images, and dir_ stays empty if the script fails.
        const auto run = testsupport::RunFixtureScript("unpack_ldm_images.sh", {REKVORA_BINARY_DIR, REKVORA_SHARED_DIR});
        if (run.ok()) {
            dir_ = run.lastLine;
        }
    }

    void SetUp() override {
        if (dir_.empty()) {
            REKVORA_FIXTURE_MISSING("the dynamic-disk images of the shared test data are not available");
        }
        // Each of the ten images is opened as a physical disk and its file name is remembered, so
        // tests can map member disks back to files and leave one out by name.
        for (const char* name : {"simple-1", "spanned-1", "spanned-2", "striped-1", "striped-2",
                                 "mirrored-1", "mirrored-2", "raid5-1", "raid5-2", "raid5-3"}) {
            const std::string file = std::string("ldm-2003r2-") + name + ".img";
            disks_.push_back(std::make_unique<CImageFileDev>(dir_ + "/" + file, kDevPhysicalDisk));
            fileOf_[disks_.back().get()] = file;
        }
    }

    // leaveOut is a full image file name; the default empty name matches no file, so every disk is
    // used.
    std::vector<DynamicVolumeEntry> Build(const std::string& leaveOut = {}) {
        std::vector<IStorageDev*> devices;
        for (auto& d : disks_) {
            if (fileOf_[d.get()] != leaveOut) {
                devices.push_back(d.get());
            }
        }
        std::vector<DynamicVolumeEntry> entries;
        BuildDynamicVolumes(devices, registry_, entries);
        return entries;
    }

    static std::string NameOf(DynamicVolumeEntry& e) {
        // The cast takes every entry's device to be a CDynamicVolumeDevice.
        return static_cast<CDynamicVolumeDevice*>(e.device.get())->Info().volumeName;
    }

    static DynamicVolumeEntry* Find(std::vector<DynamicVolumeEntry>& entries,
                                    const std::string& name) {
        for (auto& e : entries) {
            if (NameOf(e) == name) {
                return &e;
            }
        }
        // Returns nullptr when no entry has that name, which the degraded tests rely on.
        return nullptr;
    }

    static Bytes ReadAll(IStorageDev& dev) {
        Bytes bytes(dev.GetSectorCount() * kSectorSize);
        // Reads in chunks of 6144 sectors with a shorter last one: 10000 sectors are read as 6144
        // then 3856.
        for (uint64_t s = 0; s < dev.GetSectorCount(); s += 6144) {
            const uint64_t n = std::min<uint64_t>(6144, dev.GetSectorCount() - s);
            EXPECT_TRUE(dev.ReadSectors(bytes.data() + s * kSectorSize, s, n)) << "at sector " << s;
        }
        return bytes;
    }

    static inline std::string dir_;
    std::vector<std::unique_ptr<CImageFileDev>> disks_;
    std::map<IStorageDev*, std::string> fileOf_;
    const VolumeRegistry registry_ = MakeVolumeRegistry();
};

TEST_F(LdmImages, VolumesMatchTheReferenceListing) {
    const auto reference = ReadReference(dir_ + "/reference.txt");
    ASSERT_EQ(reference.size(), 6u);
    auto entries = Build();
    ASSERT_EQ(entries.size(), reference.size());
    for (const ReferenceVolume& ref : reference) {
        SCOPED_TRACE(ref.name);
        DynamicVolumeEntry* e = Find(entries, ref.name);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->kindName, kKindOfReferenceType.at(ref.type));
        EXPECT_EQ(e->size, ref.size);
        // The listing's size is compared with both the entry size and the device's sector count.
        EXPECT_EQ(e->device->GetSectorCount(), ref.size);
        EXPECT_EQ(e->fileSystemType, FileSystemKind::NTFS);
        std::vector<MemberExtent> members;
        e->device->GetMembers(members);
        std::set<std::string> files;
        // Each member's disk is mapped back to its image file, giving the set of files the listing
        // names.
        for (const MemberExtent& m : members) {
            ASSERT_NE(m.disk, nullptr);
            files.insert(fileOf_[m.disk]);
        }
        EXPECT_EQ(files, ref.deviceFiles);
        // The entry's type and label come from identifying sector 0 of the volume device.
        EXPECT_FALSE(e->label.empty());
        Bytes boot(kSectorSize);
        ASSERT_TRUE(e->device->ReadSectors(boot.data(), 0, 1));
        // The OEM ID and the 0x55AA signature of an NTFS boot sector, read through the volume
        // device.
        EXPECT_EQ(std::string(boot.begin() + 3, boot.begin() + 11), "NTFS    ");
        EXPECT_EQ(boot[510], 0x55);
        EXPECT_EQ(boot[511], 0xAA);
    }
}

TEST_F(LdmImages, EveryVolumeHoldsItsNtfsTree) {
    auto entries = Build();
    ASSERT_EQ(entries.size(), 6u);
    for (auto& e : entries) {
        SCOPED_TRACE(NameOf(e));
        CNullDIRBuildCallback callback;
        TreeHandle tree(DeletedRecoveryBuilderFor(FileSystemKind::NTFS)(*e.device, callback, ScanOptions{}));
        ASSERT_NE(tree, nullptr);
        std::map<std::string, uint64_t> files;
        WalkDepthFirst(tree.get(), [&](CFileNode* n) {
            if (n->GetFoundFile() != nullptr) {
                std::u16string path = NodePath(n);
                // Each UTF-16 unit is narrowed to one char, which is enough for the ASCII paths
                // looked up here.
                files[std::string(path.begin(), path.end())] = n->GetFoundFile()->GetFileSize();
            }
            return true;
        });
        const auto test = std::find_if(files.begin(), files.end(), [](const auto& f) {
            // Any path that ends in test.txt counts, whatever folder holds it.
            return f.first.size() >= 8 && f.first.compare(f.first.size() - 8, 8, "test.txt") == 0;
        });
        ASSERT_NE(test, files.end());
        EXPECT_EQ(test->second, 15u); // "Filesystem test"
        EXPECT_TRUE(std::any_of(files.begin(), files.end(), [](const auto& f) {
            return f.first.find("System Volume Information/MountPointManagerRemoteDatabase") !=
                   std::string::npos;
        }));
    }
}

TEST_F(LdmImages, RedundantVolumesReadTheSameWithoutAMember) {
    auto entries = Build();
    struct Case {
        const char* volume;
        const char* leaveOut;
    };
    // Each of the three members of the RAID5 volume and the two of the mirror is left out in turn.
    const Case cases[] = {
        {"Raid1", "ldm-2003r2-raid5-1.img"},      {"Raid1", "ldm-2003r2-raid5-2.img"},
        {"Raid1", "ldm-2003r2-raid5-3.img"},      {"Volume3", "ldm-2003r2-mirrored-1.img"},
        {"Volume3", "ldm-2003r2-mirrored-2.img"},
    };
    std::map<std::string, Bytes> complete;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.volume) + " without " + c.leaveOut);
        if (complete.count(c.volume) == 0) {
            // Each volume's full read is taken once from the complete group and reused for all of
            // its cases.
            complete[c.volume] = ReadAll(*Find(entries, c.volume)->device);
        }
        auto degraded = Build(c.leaveOut);
        EXPECT_EQ(degraded.size(), entries.size()); // every volume still listed, and once
        DynamicVolumeEntry* e = Find(degraded, c.volume);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->fileSystemType, FileSystemKind::NTFS);
        // Every sector must read the same without the member as with all disks present.
        EXPECT_TRUE(ReadAll(*e->device) == complete[c.volume]);
    }
    // The simple volume needs its only disk.
    auto withoutSimple = Build("ldm-2003r2-simple-1.img");
    EXPECT_EQ(withoutSimple.size(), 5u);
    EXPECT_EQ(Find(withoutSimple, "Volume1"), nullptr);
}

TEST_F(LdmImages, DriveListHasOneRecordPerDynamicVolume) {
    std::vector<std::string> paths;
    for (auto& d : disks_) {
        paths.push_back(dir_ + "/" + fileOf_[d.get()]);
    }
    // Enumeration sees the image files as disks. The override is cleared right afterwards, before
    // any assertion can return.
    platform::SetDiskSourceOverride(paths);
    DiskList disks;
    VolumeList volumes;
    EnumerateDisks(disks);
    EnumerateVolumes(disks, volumes, registry_);
    platform::SetDiskSourceOverride({});
    ASSERT_EQ(disks.size(), 10u);
    ASSERT_EQ(volumes.size(), 6u); // dynamic disks have no basic partitions
    for (const DriveRecord& r : volumes) {
        ASSERT_NE(r.device, nullptr);
        EXPECT_EQ(r.kind, 1);
        EXPECT_EQ(r.device->GetDeviceType(), kDevDynamicVolume);
        EXPECT_EQ(r.type, FileSystemKind::NTFS);
        EXPECT_EQ(r.driveLetter, 0); // no system view of the volumes of image files
        std::vector<MemberExtent> members;
        static_cast<IDynamicDevice*>(r.device.get())->GetMembers(members);
        // The extents must follow the member order, checked pair by pair for start, count and
        // disk.
        ASSERT_EQ(r.extents.size(), members.size());
        for (size_t i = 0; i < members.size(); ++i) {
            EXPECT_EQ(r.extents[i].start, members[i].start);
            EXPECT_EQ(r.extents[i].count, members[i].size);
            EXPECT_EQ(static_cast<IStorageDev*>(r.extents[i].disk), members[i].disk);
        }
        // One text per member disk, joined with ";".
        EXPECT_EQ(static_cast<size_t>(std::count(r.information.begin(), r.information.end(), ';')),
                  members.size() - 1)
            << r.information;
        // Together with the count above, the text has exactly members minus one separators and no
        // trailing one.
        EXPECT_NE(r.information.back(), ';');
    }
    ClearDriveLists(volumes, disks);
}

} // namespace
