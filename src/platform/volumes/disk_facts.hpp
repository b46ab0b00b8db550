#pragma once
// What the system knows about the disks behind a mounted volume: whether the medium is
// removable or on an external bus, the whole disk that holds a partition, the physical disks
// under a device-mapper or RAID volume, the bus, and the volume and partition UUIDs. All of it
// comes from files the kernel and udev keep: /proc/self/mountinfo, /sys/dev/block/M:m and
// /sys/class/block/<name> (partition, removable, slaves, the device path that names the bus),
// and /dev/disk/by-uuid, /dev/disk/by-partuuid and /dev/disk/by-label (with libblkid's cache as a
// fallback on the real system). The answers are `DiskInfo` records, the one shape every storage rule reads.
//
// A `DiskFacts` reads beneath a root directory, "/" for the real system. Tests build a small
// fake tree (proc/self/mountinfo, sys/…, dev/disk/…) in a temporary directory and point a
// `DiskFacts` at it; the KELVARIN_TEST_HOOKS build lets the running program do the same (see
// `system_disk_facts`).

#include "platform/volumes/mountinfo.hpp"
#include "result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::platform {

struct DiskInfo {
    bool removable_media_or_external_device = false;  // removable medium, or a disk on an external bus
    bool ejectable = false;
    bool internal = false;
    std::optional<std::string> device_identifier;     // kernel name of the node: sdb1, nvme0n1p2, dm-0
    std::optional<std::string> parent_whole_disk;     // the whole disk holding it: sdb, nvme0n1
    std::vector<std::string> physical_stores;         // the devices a mapper or RAID volume is built on
    std::optional<std::string> volume_uuid;           // the file system's UUID
    std::optional<std::string> disk_uuid;             // the partition's UUID
    std::optional<std::string> media_uuid;            // never known here; kept so every rule reads one shape
    std::optional<std::string> volume_label;          // the file system's label, as the volume's name
    std::optional<std::string> bus_protocol;          // "USB", "Secure Digital", "SATA", "NVMe", "Disk Image" …
    std::optional<std::string> virtual_or_physical;   // "Physical" or "Virtual" when the bus decides it
};

class DiskFacts {
public:
    explicit DiskFacts(std::filesystem::path root = "/");

    const std::filesystem::path& root() const { return root_; }

    // The current mount table.
    Result<std::vector<MountEntry>> mounts() const;

    // The record of the volume mounted at `mount_point`; a mount point the table does not list,
    // or a file system without a block device, fails with kind other.
    Result<DiskInfo> volume_info(const std::filesystem::path& mount_point) const;

    // The record of one whole disk by kernel name ("sdb").
    Result<DiskInfo> whole_disk_info(std::string_view whole_disk) const;

    // The whole disk that holds a partition ("sdb1" → "sdb"); a whole disk, or a name the
    // system does not know, is returned unchanged.
    std::string whole_disk_id(std::string_view name) const;

    // "<root>/dev/<name>" ("/dev/sdb1" on the real system): the node that tools such as
    // udisksctl and eject are handed.
    std::string device_node(std::string_view name) const;

private:
    std::filesystem::path root_;
};

// The real system's facts. In the KELVARIN_TEST_HOOKS build only, the environment variable
// KELVARIN_TEST_DISK_FACTS_ROOT (read once) names a directory holding a fake proc/, sys/ and
// dev/ tree, so tests of the running program can present a folder as a mounted USB card.
const DiskFacts& system_disk_facts();

}  // namespace kelvarin::platform
