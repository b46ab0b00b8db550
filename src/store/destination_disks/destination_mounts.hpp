#pragma once
// Where the disk of each destination root a run wrote to was mounted when the run began. A root
// found missing later is gone with its folder only if its disk is there: a disk unplugged from a
// mount point of its own choosing (fstab, by hand) leaves that mount point behind as an empty
// folder of the disk above, which cannot tell by itself that a disk belongs there.

#include "store/catalogue/sqlite.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvarin::store {

// Keeps `mount_point` as the mount point of the disk `root` lies on, with its file system's identity
// where it has one (the latest run's word holds): a disk that comes back at another folder is found
// by it.
Result<void> remember_destination_mount(Connection& connection, const std::string& root, const std::string& mount_point,
                                        const std::optional<std::string>& volume = std::nullopt);

struct KeptDestinationMount {
    std::string root;
    std::string mount_point;
    std::optional<std::string> volume;   // none for a row an earlier build kept, or one whose identity does not read
    bool operator==(const KeptDestinationMount&) const = default;
};

// Every root kept, with its mount point. A row damaged outside the program (a value that is not
// text, a root naming no folder, a mount point that is not absolute) is logged and left out, as it
// is: the other rows still say where their disks were.
Result<std::vector<KeptDestinationMount>> destination_mounts(Connection& connection);

// The mount point kept for `root`, if a run kept one that reads (a damaged row is logged, and
// none).
Result<std::optional<std::string>> destination_mount(Connection& connection, const std::string& root);

// Whether the catalogue keeps a row for `root` (its root text, or the same bytes stored as another
// type) that was damaged outside the program: where `root`'s disk was mounted is then not known.
Result<bool> destination_mount_damaged(Connection& connection, const std::string& root);

}  // namespace kelvarin::store
