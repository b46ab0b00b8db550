#pragma once
// Naming the disk or share a run waits on. A run stuck inside a call that its disk or share does
// not answer cannot say so itself: it sleeps in the kernel. Its watcher asks each folder the run
// uses a bounded question instead, and names the storage that does not answer in time.

#include <optional>
#include <string>
#include <vector>

namespace kelvarin::tasks {

// The storage holding `folder` as the user knows it: "共享 //server/share" for a share (its
// source for another network mount), "共享 <mount point>" above the shares of a network client's
// mount, "磁盘 <mount point>" for any other.
std::string storage_name(const std::string& folder);

// The same for a `folder` whose disk is not connected, which the mount table no longer names:
// "磁盘 <mount folder>" where the disks are mounted, else "磁盘 <mount point>" by the mount point
// `kept_mount` it had when a run began writing there (mounted elsewhere: fstab, by hand), else
// "磁盘 <folder>" where nothing kept it.
std::string absent_storage_name(const std::string& folder, const std::optional<std::string>& kept_mount);

// The name of the storage of the first of `folders` that does not answer a look at its file
// system within the page deadline; nothing while each answers (an error is an answer: the run
// reports it itself).
std::optional<std::string> unanswered_storage(const std::vector<std::string>& folders);

// The storage a run given up after its cancel was stuck on: the one its watch `named`, else the
// first of its `folders` that does not answer now (a cancel that came before the watch asked).
std::optional<std::string> given_up_on_storage(std::optional<std::string> named, const std::vector<std::string>& folders);

// The text a running task shows while it waits on `storage`.
std::string waiting_on_storage_text(const std::string& storage);

// The text a task shows once it was cancelled while a call on `storage` had not returned: its
// partial files are cleaned up by the next run; each file it was writing under its final name
// is told after that (`left_in_place`, the words for each: cut short, or whole with its commit
// unfinished), since those stay where they are.
std::string abandoned_on_storage_text(const std::optional<std::string>& storage,
                                      const std::vector<std::string>& left_in_place = {});

}  // namespace kelvarin::tasks
