#pragma once
// Whether the disk a destination root lay on is away. A disk under the media roots is known by its
// folder there; one mounted elsewhere (fstab, by hand) leaves only an empty folder of the disk above
// once unplugged, so the mount point it had when a run began writing is kept with the root, and a
// root whose disk is not mounted there now is away with its disk: what a run left there waits for it.

#include "store/catalogue/sqlite.hpp"
#include "store/catalogue/db.hpp"

#include <optional>
#include <string>
#include <vector>

namespace kelvarin::tasks {

// Keeps the mount point of the disk each of `roots` lies on, as the mount table lists it now, and
// the identity of its file system, in the catalogue and for this process's questions whether a
// destination's disk is there, or mounted at another folder now.
Result<void> remember_destination_disks(store::Connection& connection, const std::vector<std::string>& roots);

// Keeps, for this process's questions alone, the mount point of the disk each of `roots` lies on as
// the mount table lists it now: a plan's roots, so that its start while a disk is away says the disk
// is not connected. The catalogue keeps them once the work is queued.
void keep_planned_destination_disks(const std::vector<std::string>& roots);

// Hands the mount points the catalogue keeps to this process's questions whether a destination's
// disk is there (`core::device::kept_destination_disk_away`): once at start, before any run.
Result<void> keep_remembered_destination_disks(const store::Db& db);

// The mount point kept for the disk `root` lies on; none for a root with no kept disk or one on the
// system's own file system.
std::optional<std::string> kept_destination_mount(const store::Db& db, const std::string& root);

// Whether `root` is missing while the catalogue's record of where its disk was mounted was damaged
// outside the program (or cannot be asked): nothing then tells its disk away from the folder
// deleted, and what a run left there must stay recorded. The root itself is looked at only where
// the record is so, within the storage deadline; one that does not answer is that deadline's error.
Result<bool> missing_with_its_disk_unknown(const store::Db& db, const std::string& root);

// Whether the disk kept for `root` is not mounted where it was: asks the mount table alone, never
// the root (which a disk that stopped answering could hold up). False for a root with no kept disk
// or one on the system's own file system.
bool destination_disk_away(const store::Db& db, const std::string& root);

}  // namespace kelvarin::tasks
