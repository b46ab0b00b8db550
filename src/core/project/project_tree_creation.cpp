/*
 * Creates a preset's folders recursively, working from open directory descriptors so that a step
 * does not depend on the full path staying the same. The path version opens the starting directory
 * and hands over its descriptor.
 */
#include "core/project/project_tree_creation.hpp"

#include "core/fs/directory_open_flags.hpp"
#include "core/fs/path_rules.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"
#include "platform/unique_fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>

namespace kelvarin::core {

namespace {

using platform::sys;

}  // namespace

Result<void> create_tree(const std::filesystem::path& directory, const std::vector<models::PresetNode>& nodes,
                         std::string_view lang)
{
    platform::UniqueFd root(sys().openat(AT_FDCWD, directory.c_str(), kDirectoryOpenFlags, 0));
    if (root.get() < 0)
        return AppError::io(errno);
    return create_tree_at(root.get(), nodes, lang);
}

Result<void> create_tree_at(int directory, const std::vector<models::PresetNode>& nodes, std::string_view lang)
{
    for (const auto& node : nodes) {
        // Skipping here also skips the children, since the recursion below is not reached. An
        // unset flag counts as an ordinary folder.
        if (node.placeholder.value_or(false))
            continue;
        const std::string name(node.resolved_name(lang));
        TRY(validate_component("预设目录名称", name));
        // An existing name is accepted for now; the open below decides whether it really is a
        // directory.
        if (sys().mkdirat(directory, name.c_str(), 0777) != 0 && errno != EEXIST)
            return AppError::io(errno);
        // A link or a file that took the name fails here rather than being written through.
        platform::UniqueFd child(sys().openat(directory, name.c_str(), kDirectoryOpenFlags, 0));
        if (child.get() < 0)
            return AppError::io(errno);
        if (node.children)
            TRY(create_tree_at(child.get(), *node.children, lang));
        // Flushed after the recursion, so the folder's new entries are covered; the parent's flush
        // then covers the entry for the folder itself.
        TRY(platform::full_sync(child.get()));
        TRY(platform::full_sync(directory));
    }
    return {};
}

}  // namespace kelvarin::core
