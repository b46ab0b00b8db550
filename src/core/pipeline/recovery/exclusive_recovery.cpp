/*
 * Settles what interrupted in-place writes left on a destination by finding their
 * "exclusive-<token>.json" records in the scope directories and handing each one to
 * resolve_in_place_record. One entry point walks every scope, one takes a single scope by name,
 * and two start from a marked final file and search the scopes for the record bearing its token.
 * Three of them go through visit_scope, where a null inspection means files may be changed and a
 * non-null one means findings are only collected. Whether a scope is still in use is settled
 * before its records are touched, and the owner file goes only after every record is resolved.
 */
#include "core/fs/anchored_files.hpp"
#include "core/deadline_call.hpp"
#include "core/encoding/lossy_utf8.hpp"
#include "core/fs/path_resolution.hpp"
#include "core/pipeline/destination/copy_scopes.hpp"
#include "core/pipeline/descriptor_ops.hpp"
#include "core/pipeline/writers/exclusive_state.hpp"
#include "core/pipeline/io_failure.hpp"
#include "core/pipeline/destination/partial_scope.hpp"
#include "core/pipeline/recovery/own_in_place_file.hpp"
#include "core/pipeline/recovery/recovery.hpp"
#include "core/fs/stable_directory_guard.hpp"
#include "core/encoding/uuid.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvarin::core::pipeline {

using platform::sys;
using platform::UniqueFd;

namespace {

AppError as_io_error(const AppError& error) { return app_error_as_io(error); }

// A symbolic link is reported as a link rather than followed, so the S_ISDIR tests in the callers
// refuse a link standing where a directory should be.
Result<struct stat> lstat_path(const std::filesystem::path& path)
{
    struct stat info {};
    if (sys().fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return AppError::io(errno);
    return info;
}

// Success does not mean the scope is gone: a busy scope and one with kept files also return
// success, so that a walk over many scopes can go on. Callers that need to know what happened must
// look for themselves.
Result<void> visit_scope(const std::filesystem::path& root, const std::filesystem::path& scope_path,
                         const std::string& scope_text, CopyRecoveryInspection* inspection)
{
    // Without an inspection there is no list to add to, and a busy scope is passed over silently.
    auto busy = [&] {
        if (inspection)
            inspection->blockers.push_back(
                fmt::format("{}：仍有任务使用此目录，请等拷卡结束后重新检查", scope_path.string()));
    };
    auto info = lstat_path(scope_path);
    if (info.is_error())
        return as_io_error(info.error());
    if (!S_ISDIR(info->st_mode))
        return manual_exclusive_recovery_error(scope_path, "任务 scope 不是安全的目录");
    if (copy_scope_is_active(scope_text)) {
        busy();
        return {};
    }
    auto directory = open_directory_no_follow(scope_path);
    if (directory.is_error())
        return as_io_error(directory.error());
    auto entries = entry_names_at_guard(directory->get());
    if (entries.is_error())
        return as_io_error(entries.error());
    // A run that died before writing its ".owner" left an empty directory: nothing to resolve.
    if (entries->empty())
        return {};
    // The lambda catches the early return of TRY, so a missing or unreadable owner lands in
    // owner_state and becomes an error naming this scope instead of leaving visit_scope directly.
    auto owner_state = [&]() -> Result<ScopeOwnerState> {
        auto owner = TRY(open_regular_file_no_follow(scope_path / std::string(kScopeOwnerName), false));
        return scope_owner_state(owner.get(), scope_text, "ExFAT 任务 owner 异常过大");
    }();
    if (owner_state.is_error())
        return manual_exclusive_recovery_error(scope_path, io_text(owner_state.error()));
    if (*owner_state == ScopeOwnerState::Alive) {
        busy();
        return {};
    }

    bool kept = false;
    for (const auto& entry : *entries) {
        if (entry == kScopeOwnerName || entry.starts_with("._"))
            continue;
        auto record_path = scope_path / entry;
        // Reached only for an entry that is neither the owner nor a "._" companion. A scope
        // holding nothing but an unwritten owner passes the loop and is cleaned up below.
        if (*owner_state == ScopeOwnerState::Unwritten)
            return manual_exclusive_recovery_error(record_path, "任务 owner 未写完，scope 中却有事务记录");
        // 15 is the 10 characters of "exclusive-" plus the 5 of ".json".
        if (!(entry.size() >= 15 && entry.starts_with("exclusive-") && entry.ends_with(".json")))
            return manual_exclusive_recovery_error(record_path, "任务 scope 中出现未知文件");
        // A name of 51 characters gives substr(10, 36), exactly the 36 characters of a textual
        // UUID.
        auto token = entry.substr(10, entry.size() - 15);
        if (Uuid::parse(token).is_error())
            return manual_exclusive_recovery_error(record_path, "事务记录文件名 token 无效");
        // The first failure ends the walk and leaves the later records as they are.
        // UnfinishedFile::Kept means a file of full size that is still marked as being written
        // stays, and its path comes back as the value.
        auto resolved = TRY(resolve_in_place_record(root, record_path, token, inspection, UnfinishedFile::Kept));
        kept = resolved.has_value() || kept;
    }
    // A kept record keeps its scope and ".owner" too: the next run meets and keeps it again,
    // until the user has handled its file.
    if (inspection || kept)
        return {};
    // Every record is resolved: the dead run's ".owner" and directory go too, so they are not
    // met again by every later run.
    auto owner_name = std::string(kScopeOwnerName);
    // The owner goes after the records, never before: a scope with records but no readable owner
    // ends in the manual error above, while one left empty by a stop between these two removals is
    // accepted as having nothing to resolve.
    auto owner_identity = identity_at(directory->get(), owner_name);
    if (owner_identity.is_error())
        return as_io_error(owner_identity.error());
    auto removed = unlink_private_record_at(directory->get(), owner_name, *owner_identity);
    if (removed.is_error())
        return as_io_error(removed.error());
    directory->reset();
    // Left in place when something else is in it (a companion "._" file of another system).
    if (sys().unlinkat(AT_FDCWD, scope_path.c_str(), AT_REMOVEDIR) == 0) {
        // The parent directory is synced because the removed entry was in it; without that, the
        // scope could reappear after a power cut.
        auto partials = open_directory_no_follow(scope_path.parent_path());
        if (partials.is_error())
            return as_io_error(partials.error());
        auto synced = platform::full_sync(partials->get());
        if (synced.is_error())
            return as_io_error(synced.error());
    }
    return {};
}

}  // namespace

// Resolves the records of one scope and returns the final paths that stay. It leaves the owner and
// the directory in place even when the list is empty; clear_finished_scope calls the partial-scope
// removal next, and only for an empty list. An absent, active or ownerless scope also gives an
// empty list, not an error.
Result<std::vector<std::filesystem::path>> resolve_scope_records(const std::filesystem::path& root,
                                                                 const std::string& scope, UnfinishedFile unfinished)
{
    std::vector<std::filesystem::path> kept;
    const auto scope_path = root / std::string(kCopyPartialsDir) / scope;
    // The name is checked before the joined path is used for any file access.
    if (Uuid::parse(scope).is_error())
        return manual_exclusive_recovery_error(scope_path, "任务 scope 名称无效");
    if (copy_scope_is_active(scope))
        return kept;
    struct stat info {};
    if (sys().fstatat(AT_FDCWD, scope_path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return kept;
        return app_error_as_io(AppError::io(errno));
    }
    if (!S_ISDIR(info.st_mode))
        return manual_exclusive_recovery_error(scope_path, "任务 scope 不是安全的目录");
    auto directory = open_directory_no_follow(scope_path);
    if (directory.is_error())
        return app_error_as_io(directory.error());
    auto entries = entry_names_at_guard(directory->get());
    if (entries.is_error())
        return app_error_as_io(entries.error());
    auto owner = open_regular_at(directory->get(), std::string(kScopeOwnerName));
    if (owner.is_error())
        return kept;   // no owner, no records: the scope is the partial-scope removal's to judge
    auto owner_state = scope_owner_state(owner->get(), scope, "ExFAT 任务 owner 异常过大");
    if (owner_state.is_error())
        return manual_exclusive_recovery_error(scope_path, io_text(owner_state.error()));
    if (*owner_state != ScopeOwnerState::Ended)
        return kept;   // alive in another process, or cut short before any record was written
    for (const auto& entry : *entries) {
        if (!(entry.size() >= 15 && entry.starts_with("exclusive-") && entry.ends_with(".json")))
            continue;   // the owner and anything else stay for the partial-scope removal
        auto token = entry.substr(10, entry.size() - 15);
        if (Uuid::parse(token).is_error())
            return manual_exclusive_recovery_error(scope_path / entry, "事务记录文件名 token 无效");
        // With 100 bytes expected and the writing mark present, a file of 40 bytes is removed
        // under either setting, one of 100 is removed or kept as `unfinished` says, and one of 120
        // is kept under both.
        if (auto file = TRY(resolve_in_place_record(root, scope_path / entry, token, nullptr, unfinished)))
            kept.push_back(std::move(*file));
    }
    return kept;
}

// Accepts an interrupted file as finished once its content has been compared with the source.
// `compared` and `mark` are the identity and state it must still have; a difference in either is
// refused before anything is changed.
Result<void> adopt_in_place_file(const std::filesystem::path& root, std::string_view relative, FileIdentity compared,
                                 const ExclusivePublishState& mark)
{
    auto final_path = TRY(checked_join(root, relative, "ExFAT 中断文件"));
    auto replaced = [&] { return manual_exclusive_recovery_error(final_path, "中断文件在与源文件比对后被替换"); };
    {
        auto file = TRY(open_regular_file_no_follow(final_path, false));
        auto found = TRY(exclusive_publish_state(file.get()));
        if (TRY(identity_of(file.get())) != compared || !found || *found != mark)
            return replaced();
        // The mark is cleared and synced before the record goes. A stop in between leaves a record
        // whose file has no mark, which resolve_in_place_record settles by dropping the record and
        // keeping the file.
        TRY(clear_exclusive_publish_state(file.get()));
        TRY(platform::full_sync(file.get()));
        // The open descriptor would still show the old file if the name had since been given to
        // another, so the path is opened afresh and must lead to the same file, now without a
        // mark.
        auto again = TRY(open_regular_file_no_follow(final_path, false));
        if (TRY(identity_of(again.get())) != compared || TRY(exclusive_publish_state(again.get())))
            return replaced();
        auto [parent, name] = TRY(fixed_parent_and_name(root, final_path));
        TRY(platform::full_sync(parent.get()));
    }
    // The record lies in the scope of the copy that wrote the file, named by its token: resolved
    // with the rest of that scope, now that the file carries no mark it goes, and the scope with
    // it once nothing else is kept there.
    auto partials = root / std::string(kCopyPartialsDir);
    auto directory = open_directory_no_follow(partials);
    if (directory.is_error())
        return directory.error().os_error() == ENOENT ? Result<void>() : app_error_as_io(directory.error());
    const auto record_name = "exclusive-" + mark.token + ".json";
    // The mark holds the token but not the scope, so each scope is probed for a record of that
    // name.
    for (const auto& name : TRY(entry_names_at_guard(directory->get()))) {
        struct stat info {};
        auto scope_path = partials / name;
        if (Uuid::parse(lossy_utf8(name)).is_error() ||
            sys().fstatat(AT_FDCWD, (scope_path / record_name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // The other records of this scope are resolved along with it. If the scope is still
        // active, visit_scope leaves it alone and the record stays.
        return visit_scope(root, scope_path, lossy_utf8(name), nullptr);
    }
    return {};
}

// Clears the way for a new write but writes nothing itself. The removal happens in
// resolve_in_place_record, reached through visit_scope, and the result tells whether the name is
// now free (Gone), still in use, or held by a file that could not be removed on this evidence.
Result<MarkedFileLeft> replace_own_unfinished_file(const std::filesystem::path& root, std::string_view relative,
                                                   const ExclusivePublishState& mark)
{
    auto final_path = TRY(checked_join(root, relative, "ExFAT 中断文件"));
    auto partials = root / std::string(kCopyPartialsDir);
    auto directory = open_directory_no_follow(partials);
    if (directory.is_error())
        return directory.error().os_error() == ENOENT ? Result<MarkedFileLeft>(MarkedFileLeft::Unproven)
                                                      : app_error_as_io(directory.error());
    const auto record_name = "exclusive-" + mark.token + ".json";
    for (const auto& name : TRY(entry_names_at_guard(directory->get()))) {
        struct stat info {};
        const auto scope = lossy_utf8(name);
        const auto scope_path = partials / name;
        if (Uuid::parse(scope).is_error() ||
            sys().fstatat(AT_FDCWD, (scope_path / record_name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // A copy still running (or stuck in a call, its run given up) may still write the file.
        if (copy_scope_is_active(scope))
            return MarkedFileLeft::InUse;
        auto owner = open_regular_file_no_follow(scope_path / std::string(kScopeOwnerName), false);
        if (owner.is_error())
            return MarkedFileLeft::Unproven;
        // visit_scope reports a living owner as plain success, so the lock is tested here first to
        // tell InUse from the other outcomes.
        auto locked = scope_owner_is_locked(owner->get());
        owner->reset();
        if (locked.is_error())
            return app_error_as_io(locked.error());
        if (*locked)
            return MarkedFileLeft::InUse;
        TRY(visit_scope(root, scope_path, scope, nullptr));
        // The path is looked at again because visit_scope also succeeds when it keeps a file: of
        // 100 expected bytes, 40 are removed and give Gone, while a full 100 stay and give
        // Unproven.
        if (sys().fstatat(AT_FDCWD, final_path.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            return MarkedFileLeft::Unproven;
        return errno == ENOENT ? Result<MarkedFileLeft>(MarkedFileLeft::Gone) : app_error_as_io(AppError::io(errno));
    }
    return MarkedFileLeft::Unproven;
}

// Visits every scope of the destination, resolving records when `inspection` is null and only
// listing files and blockers otherwise. The first error stops the walk, so later scopes remain
// unvisited.
Result<void> visit_exclusive_publish_intents(const std::filesystem::path& root, CopyRecoveryInspection* inspection)
{
    auto partials = TRY(checked_join(root, kCopyPartialsDir, "凯林事务目录"));
    auto info = lstat_path(partials);
    if (info.is_error()) {
        // No transaction directory means no records to settle, which is success.
        if (info.error().os_error() == ENOENT)
            return {};
        return as_io_error(info.error());
    }
    if (!S_ISDIR(info->st_mode))
        return manual_exclusive_recovery_error(partials, "凯林事务目录类型异常");
    auto directory = open_directory_no_follow(partials);
    if (directory.is_error())
        return as_io_error(directory.error());
    auto names = entry_names_at_guard(directory->get());
    if (names.is_error())
        return as_io_error(names.error());
    for (const auto& name : *names) {
        // The converted text serves for the UUID check and as the scope name, while paths are
        // built from the raw name so that they match what is on disk.
        auto text = lossy_utf8(name);
        if (Uuid::parse(text).is_error()) {
            if (name.starts_with("._"))
                continue;   // a companion file another system leaves beside every file
            return manual_exclusive_recovery_error(partials / name, "凯林事务根中出现未知目录");
        }
        note_storage_progress(partials / name);
        TRY(visit_scope(root, partials / name, text, inspection));
    }
    return {};
}

}  // namespace kelvarin::core::pipeline
