#pragma once
// Making a directory's entry in its parent durable. A new directory exists only in memory until
// its parent has been flushed; a crash before that loses it together with every file written
// beneath it. A copy run creates many files in the same directories, so one run shares a cache
// that lets each directory entry be flushed at most once.

#include "core/guarded.hpp"
#include "result.hpp"

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace kelvarin::core {

// One directory entry that has been made durable: its name and the identities of the parent and
// of the directory itself, so that a directory replaced under the same name is flushed again.
struct DirectoryEntryIdentity {
    std::string name;
    dev_t parent_device = 0;
    ino_t parent_inode = 0;
    dev_t device = 0;
    ino_t inode = 0;
    auto operator<=>(const DirectoryEntryIdentity&) const = default;
};

// Created empty once per copy run and shared by reference by every create of that run. The lock
// is held only for a lookup or an insert, never across a flush; two threads may flush the same
// entry at once, since the cache only saves work.
class DirectoryDurabilityCache {
public:
    bool contains(const DirectoryEntryIdentity& entry);
    void insert(DirectoryEntryIdentity entry);
    // Whether the run has used a directory named `name` in the directory (`parent_device`,
    // `parent_inode`), whatever it was: a missing one was there before, and has gone since.
    bool held_child(std::string_view name, dev_t parent_device, ino_t parent_inode);

private:
    // A holder that died mid-insert leaves at worst an entry that is flushed again: the set is
    // still usable, so poison is read through.
    Guarded<std::set<DirectoryEntryIdentity>> entries_;
};

// Flushes the parent of the directory at `path`, so the directory's entry survives a crash;
// with a cache, an entry already flushed in this run is skipped, and one is recorded only after
// its flush succeeded.
Result<void> sync_directory_entry(const std::filesystem::path& path, std::string_view label,
                                  DirectoryDurabilityCache* cache);

}  // namespace kelvarin::core
