#pragma once
// A folder of a share whose FUSE daemon stops itself inside the first write (or, with "read:", the
// first read) of a file whose path holds `stall_on`, once armed: a share's server or a failing disk
// that stops answering in the middle of a copy. Made and looked at through its backing folder,
// which the stopped daemon does not stand in front of.

#include "support/disk_tree.hpp"
#include "support/stoppable_mount.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace kelvarin::testing {

struct StallingShare {
    // Backed by `root`/backing and mounted at `root`/share, or at `mount_at` (over what is there).
    StallingShare(const std::filesystem::path& root, std::string stall_on,
                  const std::optional<std::filesystem::path>& mount_at = {});

    std::filesystem::path backing;
    StoppableMount mount;

    // A folder on the share, made through the backing folder.
    std::filesystem::path folder(const std::string& name) const;
    // Where `on_share` lies in the backing folder.
    std::filesystem::path backing_of(const std::filesystem::path& on_share) const;
    // The share as the program's disk facts show it: a USB disk of its own (sde), with a file
    // system UUID.
    void show_as_usb_disk(DiskTree& tree) const;
    // With "refuse-changes": arms the daemon and waits until it refuses a change (it takes the
    // signal in its own time); false when it did not within a minute.
    bool refuse_changes();
    // The file the daemon stopped in (its path on the share, from the mount's root) and the end of
    // the write it held (0 for a read).
    std::pair<std::string, std::uintmax_t> stalled() const;
};

}  // namespace kelvarin::testing
