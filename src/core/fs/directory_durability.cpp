/*
 * Makes a directory's entry durable by flushing its parent, and remembers flushed entries so that
 * a run need not repeat the work. sync_directory_entry builds the key from the identities of the
 * two opened directories, asks the cache, flushes on a miss and then records the key.
 */
#include "core/fs/directory_durability.hpp"

#include "core/fs/anchored_files.hpp"
#include "core/fs/path_resolution.hpp"
#include "core/fs/path_rules.hpp"
#include "platform/files/file_calls.hpp"

namespace kelvarin::core {

bool DirectoryDurabilityCache::contains(const DirectoryEntryIdentity& entry)
{
    auto held = entries_.lock_ignoring_poison();
    return held->contains(entry);
}

void DirectoryDurabilityCache::insert(DirectoryEntryIdentity entry)
{
    auto held = entries_.lock_ignoring_poison();
    held->insert(std::move(entry));
}

bool DirectoryDurabilityCache::held_child(std::string_view name, dev_t parent_device, ino_t parent_inode)
{
    auto held = entries_.lock_ignoring_poison();
    // Ordered by name, then parent: the first entry from this name and parent on is one of them if any is.
    auto found = held->lower_bound(DirectoryEntryIdentity{std::string(name), parent_device, parent_inode, 0, 0});
    // The zeros sort before any real device and inode, so a probe for ("A", 1, 50) lands on a held
    // ("A", 1, 50, 1, 77). With none held it lands on a later key or the end, which these
    // comparisons reject.
    return found != held->end() && found->name == name && found->parent_device == parent_device &&
           found->parent_inode == parent_inode;
}

Result<void> sync_directory_entry(const std::filesystem::path& path, std::string_view label,
                                  DirectoryDurabilityCache* cache)
{
    auto [parent_path, name] = split_parent_and_name(path);
    if (!parent_path)
        return path_rule_violation(label, "缺少可持久化的父目录");
    if (!is_plain_name(name))
        return path_rule_violation(label, "目录名称无效");
    if (name.find('\0') != std::string::npos)
        return path_rule_violation(label, "目录名称含空字节");

    auto parent = TRY(open_directory_no_follow(*parent_path, label));
    // A copy, since the name itself is moved into the cache key further down.
    std::string names[] = {name};
    auto directory = TRY(open_relative_directory(parent.get(), names, label));
    auto parent_identity = TRY(identity_of(parent.get()));
    auto directory_identity = TRY(identity_of(directory.get()));
    DirectoryEntryIdentity entry{std::move(name), parent_identity.device, parent_identity.inode,
                                 directory_identity.device, directory_identity.inode};

    // Without a cache each call flushes. A directory recreated under the same name with a new
    // inode gives a different key and so misses here.
    if (cache && cache->contains(entry))
        return {};
    TRY(platform::full_sync(parent.get()));
    // Recorded only after a successful flush, so a failed one is tried again next time.
    if (cache)
        cache->insert(std::move(entry));
    return {};
}

}  // namespace kelvarin::core
