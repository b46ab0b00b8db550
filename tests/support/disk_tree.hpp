#pragma once
// A fake /proc, /sys and /dev tree in a temporary directory, laid out as the kernel and udev lay
// out theirs, so a `DiskFacts` pointed at it answers for disks that cannot exist in a test: a
// USB card reader, an SD slot, an NVMe disk, a loop image, a device-mapper volume, a share.

#include "platform/volumes/disk_facts.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelvarin::testing {

// Controllers above a disk's "block" directory, as the kernel names them.
inline constexpr const char* kUsbBus = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0";
inline constexpr const char* kSataBus = "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
inline constexpr const char* kNvmeBus = "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0";
inline constexpr const char* kSdSlotBus = "pci0000:00/0000:00:14.5/mmc_host/mmc0/mmc0:aaaa";
inline constexpr const char* kVirtualBus = "virtual";   // loop, dm, zram live under devices/virtual

class DiskTree {
public:
    explicit DiskTree(std::filesystem::path root);

    // A whole disk under `bus` (one of the constants above) with its device numbers.
    void add_disk(const std::string& name, unsigned major, unsigned minor, const std::string& bus, bool removable = false);
    // A partition of `disk`, with the UUIDs udev would link (absent ones get no link).
    void add_partition(const std::string& disk, const std::string& name, unsigned major, unsigned minor,
                       std::optional<std::string> uuid, std::optional<std::string> partuuid = std::nullopt);
    // A file system UUID for a whole-disk node (an unpartitioned card, a mapper volume), in udev's
    // record of the device and as its by-uuid link.
    void link_uuid(const std::string& name, const std::string& uuid);
    // A file system label for `name`, in udev's record of the device and linked under
    // /dev/disk/by-label as udev escapes it. A label another device carries too takes the link
    // over, as udev does: the link names one device per label.
    void link_label(const std::string& name, const std::string& label);
    // A mapper volume built on `members` (partitions or disks already added).
    void add_mapper(const std::string& name, unsigned major, unsigned minor, const std::vector<std::string>& members);

    // One line of the mount table; later lines mount on top of earlier ones.
    void add_mount(const std::filesystem::path& mount_point, unsigned major, unsigned minor, const std::string& fs_type,
                   const std::string& source);
    // Replaces the mount table with nothing but the lines added from now on.
    void clear_mounts();

    const std::filesystem::path& root() const { return root_; }
    platform::DiskFacts facts() const { return platform::DiskFacts(root_); }

private:
    void write_mountinfo() const;
    // One "E:KEY=value" line of udev's record of the block device `name`.
    void record_udev_property(const std::string& name, const std::string& key, const std::string& value) const;

    std::filesystem::path root_;
    std::vector<std::string> mount_lines_;
    int next_mount_id_ = 100;
};

}  // namespace kelvarin::testing
