#pragma once
// The user's Trash, the freedesktop way, written by hand because it must be descriptor-anchored:
// the entry is named by an open parent directory and a name, never by a path that could lead
// somewhere else by the time it is moved. The Trash is the home Trash ($XDG_DATA_HOME/Trash) when
// it lies on the entry's device, else at the top of the entry's volume the user's folder in a
// shared "$topdir/.Trash" (sticky, no link) when the volume has one, else "$topdir/.Trash-$uid".
// The ".trashinfo" is created exclusively first (it reserves the name in the Trash), then the
// entry is renamed into "files" without replacing anything, then the moved entry's identity is
// compared with the expected one; a mismatch is moved back and refused. Names in the Trash are cut
// by whole characters so that the entry and its info file fit 255 bytes.

#include "result.hpp"

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace kelvarin::platform {

struct TrashedEntry {
    std::filesystem::path path;   // where the entry is now, in the Trash's "files"
};

// Answers, before anything of the directory at `path` changes, whether the Trash will take it: the
// Trash for its device exists or can be made (its standard folders are made when missing, as the
// move would), and the volume moves a new entry into its "files" without replacing anything
// (proven with an empty file of our own, removed again). The refusal is the Trash error with why.
Result<void> ensure_trash_takes(const std::filesystem::path& path);

// What the user can do so that the directory at `path` can go to a Trash, naming the Trash its
// device would use: the home Trash, the volume's ".Trash-$uid", or none at all (a memory or system
// file system, where only another disk helps).
std::string trash_advice(const std::filesystem::path& path);

// Moves `name` in the directory `parent` (whose path is `parent_path`, recorded in the
// ".trashinfo") to the Trash, provided it is the object (`device`, `inode`). Refusals are the
// Trash error with their reason; nothing is moved then.
Result<TrashedEntry> move_to_trash_at(int parent, const std::filesystem::path& parent_path, const std::string& name,
                                      dev_t device, ino_t inode);

}  // namespace kelvarin::platform
