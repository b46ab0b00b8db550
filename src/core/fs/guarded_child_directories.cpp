#include "core/fs/guarded_child_directories.hpp"

#include "core/fs/directory_open_flags.hpp"
#include "core/fs/durability.hpp"
#include "core/fs/path_resolution.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <string>
#include <utility>
#include <vector>

namespace kelvarin::core {

using platform::sys;
using platform::UniqueFd;

namespace {

bool holds_nul(std::string_view name) { return name.find('\0') != std::string_view::npos; }

// The names of `rel` with empty and "." components dropped; nullopt when a component is
// anything but a plain name ("..", or a leading '/' making the path absolute).
std::optional<std::vector<std::string>> plain_components(std::string_view rel)
{
    if (rel.starts_with('/'))
        return std::nullopt;
    std::vector<std::string> names;
    for (auto& name : split_relative_path(rel)) {
        if (name.empty() || name == ".")
            continue;
        if (!is_plain_name(name))
            return std::nullopt;
        names.push_back(std::move(name));
    }
    return names;
}

// Walks `rel` down from the guard without following links; with `make`, a missing folder is made
// on the way (its parent proven by its path once, before the first one). Answers the folder's
// path and a descriptor of it.
Result<std::pair<std::filesystem::path, UniqueFd>> descend(const StableDirectoryGuard& guard, std::string_view rel,
                                                           bool make)
{
    auto names = plain_components(rel);
    if (!names)
        return AppError::other("传输目录相对路径无效");
    int duplicate = ::fcntl(guard.fd(), F_DUPFD_CLOEXEC, 3);
    if (duplicate < 0)
        return AppError::io(errno);
    UniqueFd current(duplicate);
    auto path = guard.path();
    bool proven = false;
    for (const auto& name : *names) {
        if (holds_nul(name))
            return AppError::other("传输目录名称含有空字节");
        auto opened = platform::open_at(current.get(), name.c_str(), kDirectoryOpenFlags);
        if (make && opened.is_error() && opened.error().kind() == ErrorKind::Io && opened.error().os_error() == ENOENT) {
            // Made only beneath the folder the guard pinned, still at its path.
            if (!std::exchange(proven, true))
                TRY(guard.revalidate());
            if (sys().mkdirat(current.get(), name.c_str(), 0777) == 0)
                TRY(full_sync(current.get()));
            else if (errno != EEXIST)
                return AppError::io(errno);
            opened = platform::open_at(current.get(), name.c_str(), kDirectoryOpenFlags);
        }
        current = TRY(std::move(opened));
        path /= name;
    }
    return std::pair{std::move(path), std::move(current)};
}

}  // namespace

Result<StableDirectoryGuard> open_descendant_directory(const StableDirectoryGuard& guard, std::string_view rel,
                                                       std::string_view label)
{
    auto [path, descriptor] = TRY(descend(guard, rel, false));
    return StableDirectoryGuard::pin(std::move(path), std::string(label), std::move(descriptor), guard.filesystem_types());
}

Result<StableDirectoryGuard> open_or_make_descendant_directory(const StableDirectoryGuard& guard,
                                                               std::string_view rel, std::string_view label)
{
    auto [path, descriptor] = TRY(descend(guard, rel, true));
    return StableDirectoryGuard::pin(std::move(path), std::string(label), std::move(descriptor), guard.filesystem_types());
}

Result<StableDirectoryGuard> create_child_directory(const StableDirectoryGuard& guard, std::string_view name,
                                                    ParentFlush flush, ParentProof proof, ChildProof child_proof)
{
    if (!is_plain_name(name))
        return AppError::other("传输目录名称无效");
    if (proof == ParentProof::BeforeAndAfter)
        TRY(guard.revalidate());
    if (holds_nul(name))
        return AppError::other("传输目录名称含有空字节");
    std::string child_name(name);
    if (sys().mkdirat(guard.fd(), child_name.c_str(), 0777) != 0)
        return AppError::io(errno);
    auto opened = TRY(platform::open_at(guard.fd(), child_name.c_str(), kDirectoryOpenFlags));
    if (flush == ParentFlush::Now)
        TRY(full_sync(guard.fd()));
    auto child = TRY(StableDirectoryGuard::pin(guard.path() / child_name, "新建传输目录", std::move(opened),
                                               guard.filesystem_types()));
    // The parent is proven by its path (unless the caller proves it); the child is then proven by
    // its one name beneath the parent's held descriptor, which is what walking the child's whole
    // path again would add.
    if (proof == ParentProof::BeforeAndAfter)
        TRY(guard.revalidate());
    if (child_proof == ChildProof::ByName && !named_beneath(guard.fd(), child_name.c_str(), child.identity()))
        TRY(child.revalidate());
    return child;
}

Result<StableDirectoryGuard> acquire_child_directory_at_guard(const StableDirectoryGuard& guard,
                                                              std::string_view name, std::string_view label)
{
    // "", "." and ".." would pin the directory itself or its parent instead of a child.
    if (name.find_first_of("/\\") != std::string_view::npos || !is_plain_name(name))
        return AppError::other(fmt::format("{}名称无效", label));
    TRY(guard.revalidate());
    if (holds_nul(name))
        return AppError::other(fmt::format("{}名称含有空字节", label));
    std::string child_name(name);
    if (sys().mkdirat(guard.fd(), child_name.c_str(), 0700) != 0 && errno != EEXIST)
        return AppError::io(errno);
    TRY(require_supported_storage_protocol(guard.fd(), guard.filesystem_types()));
    TRY(full_sync(guard.fd()));
    TRY(guard.revalidate());
    auto child = TRY(StableDirectoryGuard::acquire(guard.path() / child_name, label, false, guard.filesystem_types()));
    TRY(guard.revalidate());
    TRY(child.revalidate());
    return child;
}

}  // namespace kelvarin::core
