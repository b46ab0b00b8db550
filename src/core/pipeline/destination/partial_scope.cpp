#include "core/pipeline/destination/partial_scope.hpp"

#include "core/fs/new_file_creation.hpp"
#include "core/pipeline/destination/copy_scopes.hpp"
#include "core/pipeline/descriptor_ops.hpp"
#include "core/pipeline/io_failure.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvarin::core::pipeline {

using platform::sys;

namespace {

// Locked before it is written: recovery tells a live run's owner, even an empty one, from the
// owner a run left unwritten when it died between creating and writing it.
Result<void> write_owner(int fd, const std::string& text)
{
    TRY(lock_scope_owner(fd));
    TRY(platform::write_all(fd, text));
    return platform::full_sync(fd);
}

// An ".owner" whose write failed would make every later run stop on a marker it cannot read:
// this writer just created it, so it is removed while it is still that file.
void discard_unwritten_owner(int scope_dir, int owner)
{
    auto identity = identity_of(owner);
    if (identity)
        remove_temporary_if_same(scope_dir, std::string(kScopeOwnerName), *identity);
}

}  // namespace

std::string partial_owner_header(std::string_view scope)
{
    return fmt::format("kelvarin-copy-partials-v1\nscope={}\npid=", scope);
}

std::string partial_owner_contents(const std::string& scope)
{
    return fmt::format("{}{}\n", partial_owner_header(scope), ::getpid());
}

Result<void> ensure_partial_scope(const std::filesystem::path& root, const std::string& scope,
                                  DirectoryDurabilityCache& cache, bool create_root)
{
    auto relative = fmt::format("{}/{}/{}", kCopyPartialsDir, scope, kScopeOwnerName);
    auto prepared = prepare_output_path_with_root_policy(root, relative, "目的地临时文件所有权标记", create_root, &cache);
    if (prepared.is_error())
        return app_error_as_io(prepared.error());
    auto owner_path = prepared.release_value();
    auto expected = partial_owner_contents(scope);

    auto created = platform::open_at(AT_FDCWD, owner_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (created) {
        auto written = write_owner(created->get(), expected);
        if (written.is_error()) {
            auto [parent, name] = TRY(fixed_parent_and_name(root, owner_path));
            discard_unwritten_owner(parent.get(), created->get());
            return written;
        }
        return hold_scope_owner_lock(scope, created.release_value());
    }
    if (created.error().os_error() != EEXIST)
        return created.release_error();

    struct stat info {};
    if (sys().fstatat(AT_FDCWD, owner_path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return AppError::io(errno);
    if (!S_ISREG(info.st_mode))
        return io_failure(CopyIoKind::InvalidInput, "临时文件任务目录的所有权标记不安全");
    auto existing = TRY(open_regular_file_no_follow(owner_path, false));
    auto text = TRY(read_at_most(existing.get(), kScopeOwnerLimit));
    if (text != expected)
        return io_failure(CopyIoKind::InvalidInput, std::string(kDestinationFolderReplacedText));
    return hold_scope_owner_lock(scope, std::move(existing));
}

Result<FileIdentity> ensure_scope_owner_at(int scope_dir, const std::string& scope)
{
    auto expected = partial_owner_contents(scope);
    std::string name(kScopeOwnerName);
    auto created = platform::open_at(scope_dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (created) {
        auto written = write_owner(created->get(), expected);
        if (written.is_error()) {
            discard_unwritten_owner(scope_dir, created->get());
            return written.release_error();
        }
        TRY(platform::full_sync(scope_dir));
        auto identity = TRY(identity_of(created->get()));
        TRY(hold_scope_owner_lock(scope, created.release_value()));
        return identity;
    }
    if (created.error().os_error() != EEXIST)
        return created.release_error();
    auto existing = TRY(open_regular_at(scope_dir, name));
    struct stat info {};
    if (sys().fstat(existing.get(), &info) != 0)
        return AppError::io(errno);
    if (static_cast<std::size_t>(info.st_size) > kScopeOwnerLimit)
        return io_failure(CopyIoKind::InvalidData, "临时文件任务 owner 异常过大");
    auto text = TRY(read_at_most(existing.get(), kScopeOwnerLimit));
    if (text != expected)
        return io_failure(CopyIoKind::InvalidInput, std::string(kDestinationFolderReplacedText));
    TRY(hold_scope_owner_lock(scope, std::move(existing)));
    return FileIdentity{info.st_dev, info.st_ino};
}

// None of these removals is flushed on its own: a crash that undoes some of them leaves the
// scope with its owner, or the empty folders, exactly as a stop between the steps leaves them,
// which the recovery of a later run of the task already meets; no copied file and no record
// depends on them being gone. (A flush of the folder later, such as the flush of each
// destination a transfer makes before it says it is done, carries them to the medium.)
void remove_own_scope(const DestinationAnchor& anchor, const std::string& scope)
{
    auto root = anchor.root_handle();
    if (!root)
        return;
    auto partials = open_directory_beneath(root->get(), anchor.relative / std::string(kCopyPartialsDir));
    if (!partials)
        return;
    const auto remove_partials_if_empty = [&] {
        partials->reset();
        const std::filesystem::path partials_path(kCopyPartialsDir);
        if (auto metadata = open_directory_beneath(root->get(), anchor.relative / partials_path.parent_path()))
            (void)platform::sys().unlinkat(metadata->get(), partials_path.filename().c_str(), AT_REMOVEDIR);
    };
    auto scope_dir = open_directory_at(partials->get(), scope);
    if (!scope_dir) {
        remove_partials_if_empty();
        return;
    }
    auto names = entry_names_at_guard(scope_dir->get());
    if (!names || *names != std::vector<std::string>{std::string(kScopeOwnerName)})
        return;
    std::string owner_name(kScopeOwnerName);
    auto owner = open_regular_at(scope_dir->get(), owner_name);
    if (!owner)
        return;
    auto text = read_at_most(owner->get(), kScopeOwnerLimit);
    if (!text || *text != partial_owner_contents(scope))
        return;
    auto identity = identity_of(owner->get());
    if (!identity)
        return;
    // Closed, here and in the run's hold, before it is removed: a file system that keeps a removed
    // open file under a hidden name until it is closed would keep the folder from going. The run is
    // over and its folder holds nothing else, so a run of another process that finds the owner
    // unlocked meanwhile can only take away the same empty folder.
    owner->reset();
    release_scope_owner_lock(scope, *identity);
    if (unlink_private_record_at(scope_dir->get(), owner_name, *identity, RemovalFlush::NotNeeded).is_error())
        return;
    scope_dir->reset();
    if (platform::sys().unlinkat(partials->get(), scope.c_str(), AT_REMOVEDIR) != 0)
        return;
    remove_partials_if_empty();
}

}  // namespace kelvarin::core::pipeline
