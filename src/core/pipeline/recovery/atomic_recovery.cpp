/*
 * Clears what ended copy runs left in a destination's partials folder, where each run has a
 * directory named by a UUID holding its partials and an owner file. Recovery walks all scopes,
 * while the single-scope entry point takes one by name; both skip scopes registered as active in
 * this process and hand the rest to remove_finished_scope. That function judges the owner, checks
 * every name and only then deletes. A state it cannot explain becomes a manual-recovery error with
 * the path concerned, and holds_only_finished_scopes answers a similar question without deleting
 * anything.
 */
#include "core/encoding/lossy_utf8.hpp"
#include "core/fs/stable_directory_guard.hpp"
#include "core/pipeline/destination/copy_scopes.hpp"
#include "core/pipeline/descriptor_ops.hpp"
#include "core/pipeline/io_failure.hpp"
#include "core/pipeline/destination/partial_scope.hpp"
#include "core/pipeline/recovery/recovery.hpp"
#include "core/encoding/uuid.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvarin::core::pipeline {

using platform::sys;
using platform::UniqueFd;

namespace {

bool is_partial_name(const std::string& name)
{
    // The suffix test comes before the substr, so the subtraction cannot wrap on a short name.
    constexpr std::string_view kSuffix = ".kvpart";
    return name.size() >= 7 && name.ends_with(kSuffix) &&
           !Uuid::parse(std::string_view(name).substr(0, name.size() - kSuffix.size())).is_error();
}

// One scope of a finished run: its partials, then its owner, then the directory itself.
Result<void> remove_finished_scope(int partials, const std::string& name, const std::filesystem::path& scope_path)
{
    // Failures the user has to look into carry the path through this helper; failed identity
    // reads, listings and flushes are returned as plain I/O errors instead.
    auto manual = [&](const std::filesystem::path& path, const AppError& error) {
        return manual_atomic_recovery_error(path, io_text(error));
    };
    auto opened = open_directory_at(partials, name);
    if (opened.is_error())
        return manual(scope_path, opened.error());
    auto scope = opened.release_value();
    // Remembered so that the directory found under this name at the end can be compared with the
    // one that was emptied.
    auto scope_identity = identity_of(scope.get());
    if (scope_identity.is_error())
        return app_error_as_io(scope_identity.error());
    auto listed = entry_names_at_guard(scope.get());
    if (listed.is_error())
        return app_error_as_io(listed.error());
    if (listed->empty()) {
        // A run that died before its ".owner" was written left only the directory. Removing an
        // empty directory cannot lose anything: the removal fails if something appeared in it.
        if (sys().unlinkat(partials, name.c_str(), AT_REMOVEDIR) != 0)
            return manual(scope_path, AppError::io(errno));
        // The parent directory is flushed because it holds the entry just removed; without that
        // the scope could reappear after a power loss.
        auto synced = platform::full_sync(partials);
        return synced.is_error() ? app_error_as_io(synced.error()) : Result<void>();
    }

    // A scope whose ".owner" was removed behind its run's back (the run then gave the destination
    // up) holds nothing but that run's partials, and no run writes there any more: a live run of
    // this process is skipped by its registration, and no other process of this program runs
    // beside it. It is cleared like a finished scope.
    bool owner_lost = false;
    auto owner_state = [&]() -> Result<ScopeOwnerState> {
        auto owner = open_regular_at(scope.get(), std::string(kScopeOwnerName));
        // Only a missing owner counts as lost. Any other failure to open it says nothing about the
        // run, so it ends in manual recovery with the scope untouched.
        if (owner.is_error() && copy_io_kind(owner.error()) == CopyIoKind::NotFound) {
            owner_lost = true;
            return ScopeOwnerState::Ended;
        }
        if (owner.is_error())
            return owner.release_error();
        return scope_owner_state(owner->get(), lossy_utf8(name), "任务 owner 异常过大");
    }();
    if (owner_state.is_error())
        return manual(scope_path, owner_state.error());
    if (*owner_state == ScopeOwnerState::Alive)
        return {};   // a live run of another process

    // Listed anew after the owner was judged, so the names sorted below are not older than that
    // verdict.
    auto entries = entry_names_at_guard(scope.get());
    if (entries.is_error())
        return app_error_as_io(entries.error());
    bool has_owner = false;
    std::vector<std::string> partial_files;
    // Every name is sorted before the first deletion, so one unknown entry leaves the whole scope
    // as it was found.
    for (const auto& entry : *entries) {
        if (entry == kScopeOwnerName)
            has_owner = true;
        else if (is_partial_name(entry))
            partial_files.push_back(entry);
        else
            return manual_atomic_recovery_error(scope_path / entry, "任务 scope 中出现未知文件");
    }
    // Reached when the owner could be opened above but is absent from the later listing: it
    // disappeared in between, so something else is changing the scope.
    if (!has_owner && !owner_lost)
        return manual_atomic_recovery_error(scope_path, "任务 scope 缺少 owner");
    // An unfinished owner is accepted only in a scope without partials, where just the owner and
    // the directory remain to be removed.
    if (*owner_state == ScopeOwnerState::Unwritten && !partial_files.empty())
        return manual_atomic_recovery_error(scope_path, "任务 owner 未写完，scope 中却有半成品");

    // Partials go before the owner, so an interruption in this loop leaves the owner in place for
    // the next recovery to judge the scope by. Partials already removed stay removed when a later
    // one fails.
    for (const auto& partial : partial_files) {
        struct stat info {};
        // Symbolic links are not followed: a link bearing a partial's name is seen as a link and
        // refused by the regular-file check, whatever it points to.
        if (sys().fstatat(scope.get(), partial.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return manual(scope_path / partial, AppError::io(errno));
        if (!S_ISREG(info.st_mode))
            return manual_atomic_recovery_error(scope_path / partial, "ExFAT 事务对象已不是普通文件");
        auto removed = unlink_private_record_at(scope.get(), partial, {info.st_dev, info.st_ino});
        if (removed.is_error())
            return manual(scope_path / partial, removed.error());
    }
    std::string owner_name(kScopeOwnerName);
    auto owner_removed = [&]() -> Result<void> {
        if (owner_lost)
            return {};
        auto identity = TRY(identity_at(scope.get(), owner_name));
        return unlink_private_record_at(scope.get(), owner_name, identity);
    }();
    if (owner_removed.is_error())
        return manual(scope_path / owner_name, owner_removed.error());

    // The removal below works by name, not by the open descriptor, so the name is opened again and
    // must still lead to the directory that was emptied.
    auto again = open_directory_at(partials, name);
    if (again.is_error())
        return manual(scope_path, again.error());
    auto again_identity = identity_of(again->get());
    if (again_identity.is_error())
        return app_error_as_io(again_identity.error());
    if (*again_identity != *scope_identity)
        return manual_atomic_recovery_error(scope_path, "任务 scope 身份已改变");
    // This succeeds only on an empty directory, so a file that appeared since the listing makes it
    // fail and is kept.
    if (sys().unlinkat(partials, name.c_str(), AT_REMOVEDIR) != 0)
        return manual(scope_path, AppError::io(errno));
    auto synced = platform::full_sync(partials);
    if (synced.is_error())
        return app_error_as_io(synced.error());
    return {};
}

}  // namespace

// Checks the anchor before and after the walk, so success is reported only if the root still
// validates at the end. The first error stops the walk: scopes cleared before it stay cleared, and
// later ones are not looked at.
Result<void> recover_atomic_partial_scopes(const std::filesystem::path& root, const DestinationAnchor& anchor)
{
    auto checked = anchor.revalidate();
    if (checked.is_error())
        return app_error_as_io(checked.error());
    auto handle = anchor.root_handle();
    if (handle.is_error())
        return app_error_as_io(handle.error());
    auto partials_path = root / std::string(kCopyPartialsDir);
    auto partials = open_directory_beneath(handle->get(), anchor.relative / std::string(kCopyPartialsDir));
    if (partials.is_error()) {
        // No partials folder means there is nothing to recover, which is success.
        if (copy_io_kind(partials.error()) == CopyIoKind::NotFound)
            return {};
        return manual_atomic_recovery_error(partials_path, io_text(partials.error()));
    }
    auto names = entry_names_at_guard(partials->get());
    if (names.is_error())
        return app_error_as_io(names.error());
    for (const auto& name : *names) {
        auto scope_path = partials_path / name;
        auto text = lossy_utf8(name);
        if (Uuid::parse(text).is_error())
            return manual_atomic_recovery_error(scope_path, "任务 scope 名称无效");
        // Tested before the scope is opened, so the files of a run still working in this process
        // are not touched.
        if (copy_scope_is_active(text))
            continue;
        TRY(remove_finished_scope(partials->get(), name, scope_path));
    }
    checked = anchor.revalidate();
    if (checked.is_error())
        return app_error_as_io(checked.error());
    return {};
}

// Answers false for whatever does not fit a finished scope, including a scope that cannot be
// opened, while a failed listing or owner read is returned as an error. An empty folder, an empty
// scope and a scope holding partials without an owner all count as finished, in line with what
// remove_finished_scope clears.
Result<bool> holds_only_finished_scopes(int partials)
{
    for (const auto& name : TRY(entry_names_at_guard(partials))) {
        if (Uuid::parse(lossy_utf8(name)).is_error() || copy_scope_is_active(lossy_utf8(name)))
            return false;
        auto scope = open_directory_at(partials, name);
        if (scope.is_error())
            return false;
        for (const auto& entry : TRY(entry_names_at_guard(scope->get()))) {
            struct stat info {};
            if (sys().fstatat(scope->get(), entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
                return false;
            if (entry == kScopeOwnerName) {
                auto owner = TRY(open_regular_at(scope->get(), entry));
                if (TRY(scope_owner_state(owner.get(), lossy_utf8(name), "任务 owner 异常过大")) != ScopeOwnerState::Ended)
                    return false;   // alive, or cut short (which recovery leaves for manual handling)
            } else if (!is_partial_name(entry)) {
                return false;
            }
        }
    }
    return true;
}

Result<void> remove_finished_partial_scope(const std::filesystem::path& root, const std::string& scope)
{
    // The name is used as a path component below, so anything that is not a UUID, such as "..", is
    // refused before the disk is touched.
    if (Uuid::parse(scope).is_error())
        return manual_atomic_recovery_error(root / std::string(kCopyPartialsDir) / scope, "任务 scope 名称无效");
    if (copy_scope_is_active(scope))
        return {};
    auto guard = TRY(StableDirectoryGuard::acquire(root, "目的地根目录", false));
    auto partials = open_directory_beneath(guard.fd(), std::string(kCopyPartialsDir));
    if (partials.is_error()) {
        if (copy_io_kind(partials.error()) == CopyIoKind::NotFound)
            return {};
        return app_error_as_io(partials.error());
    }
    struct stat info {};
    // A scope that is already gone counts as success, so the call can be repeated.
    if (sys().fstatat(partials->get(), scope.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Result<void>() : app_error_as_io(AppError::io(errno));
    TRY(remove_finished_scope(partials->get(), scope, root / std::string(kCopyPartialsDir) / scope));
    TRY(guard.revalidate(root));
    // An empty copy-partials folder goes too, as after a finished run; it stays while it holds
    // anything else (the removal only succeeds on an empty folder).
    const std::filesystem::path partials_path(kCopyPartialsDir);
    auto metadata = open_directory_beneath(guard.fd(), partials_path.parent_path());
    // Best effort: the scope has been dealt with by now, so neither a refused removal nor a failed
    // flush changes the result.
    if (metadata && sys().unlinkat(metadata->get(), partials_path.filename().c_str(), AT_REMOVEDIR) == 0)
        (void)platform::full_sync(metadata->get());
    return {};
}

}  // namespace kelvarin::core::pipeline
