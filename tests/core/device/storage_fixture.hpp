#pragma once
// Real directories in a temporary directory presented, through a fake disk tree, as volumes on
// the disks of one machine: the card on a USB reader, two partitions of an external USB disk,
// an internal SATA disk, a loop image, a volume without UUID and two shares of one server.

#include "support/disk_tree.hpp"
#include "support/test_support.hpp"

#include <filesystem>

namespace kelvarin::testing {

struct StorageMachine {
    TempDir dir;
    DiskTree tree{dir / "facts"};
    std::filesystem::path volumes = std::filesystem::canonical(dir.path()) / "volumes";

    std::filesystem::path card = volumes / "A001";         // sdb1, USB reader
    std::filesystem::path card_other = volumes / "A001B";  // sdb2, same reader
    std::filesystem::path work = volumes / "Work";          // sdc1, external USB disk
    std::filesystem::path backup = volumes / "Backup";      // sdc2, same external disk
    std::filesystem::path internal = volumes / "Internal";  // sda1, SATA
    std::filesystem::path image = volumes / "Image";        // loop0
    std::filesystem::path no_uuid = volumes / "Blank";      // sdd1 without any UUID
    std::filesystem::path share = volumes / "Share";        // //ana@Server1/Media
    std::filesystem::path share2 = volumes / "Share2";      // //Server1/Other
    std::filesystem::path export_ = volumes / "Export";     // Server2:/Export/Media

    StorageMachine()
    {
        for (const auto& d : {card, card_other, work, backup, internal, image, no_uuid, share, share2, export_})
            std::filesystem::create_directories(d);
        tree.add_disk("sda", 8, 0, kSataBus);
        tree.add_partition("sda", "sda1", 8, 1, "internal-uuid");
        tree.add_disk("sdb", 8, 16, kUsbBus, true);
        tree.add_partition("sdb", "sdb1", 8, 17, "CARD-0001");
        tree.add_partition("sdb", "sdb2", 8, 18, "CARD-0002");
        tree.add_disk("sdc", 8, 32, kUsbBus);
        tree.add_partition("sdc", "sdc1", 8, 33, "work-uuid");
        tree.add_partition("sdc", "sdc2", 8, 34, "backup-uuid");
        tree.add_disk("sdd", 8, 48, kUsbBus);
        tree.add_partition("sdd", "sdd1", 8, 49, std::nullopt);
        tree.add_disk("loop0", 7, 0, kVirtualBus);
        tree.link_uuid("loop0", "image-uuid");

        tree.add_mount("/", 8, 1, "ext4", "/dev/sda1");
        tree.add_mount(card, 8, 17, "exfat", "/dev/sdb1");
        tree.add_mount(card_other, 8, 18, "exfat", "/dev/sdb2");
        tree.add_mount(work, 8, 33, "ext4", "/dev/sdc1");
        tree.add_mount(backup, 8, 34, "ext4", "/dev/sdc2");
        tree.add_mount(internal, 8, 1, "ext4", "/dev/sda1");
        tree.add_mount(image, 7, 0, "ext4", "/dev/loop0");
        tree.add_mount(no_uuid, 8, 49, "vfat", "/dev/sdd1");
        tree.add_mount(share, 0, 60, "cifs", "//ana@Server1/Media");
        tree.add_mount(share2, 0, 61, "cifs", "//Server1/Other");
        tree.add_mount(export_, 0, 62, "nfs4", "Server2:/Export/Media");
    }
};

}  // namespace kelvarin::testing
