#include "core/fs/anchored_files.hpp"
#include "core/deadline_call.hpp"
#include "core/encoding/lossy_utf8.hpp"
#include "core/fs/path_resolution.hpp"
#include "core/pipeline/destination/copy_scopes.hpp"
#include "core/pipeline/descriptor_ops.hpp"
#include "core/pipeline/writers/exclusive_state.hpp"
#include "core/pipeline/io_failure.hpp"
#include "core/pipeline/destination/partial_scope.hpp"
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

std::string relative_text(const std::filesystem::path& root, const std::filesystem::path& path)
{
    auto below = path_below(path, root);
    return below ? below->string() : path.string();
}

Result<struct stat> lstat_path(const std::filesystem::path& path)
{
    struct stat info {};
    if (sys().fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return AppError::io(errno);
    return info;
}

// Completes a file whose state says "complete" with the right size: the attribute is removed,
// then the record, each after proving the file is still the same one.
Result<void> finish_complete_file(const std::filesystem::path& root, const std::filesystem::path& final_path,
                                  const std::filesystem::path& record, FileIdentity record_identity, int first,
                                  const ExclusivePublishState& state)
{
    auto [parent, name] = TRY(fixed_parent_and_name(root, final_path));
    auto second = TRY(open_regular_file_no_follow(final_path, false));
    auto second_state = TRY(exclusive_publish_state(second.get()));
    if (!second_state || *second_state != state || TRY(identity_of(second.get())) != TRY(identity_of(first)))
        return manual_exclusive_recovery_error(final_path, "complete 文件在恢复期间被替换");
    TRY(clear_exclusive_publish_state(second.get()));
    TRY(platform::full_sync(second.get()));
    auto cleared = TRY(identity_of(second.get()));
    auto third = TRY(open_regular_file_no_follow(final_path, false));
    if (TRY(identity_of(third.get())) != cleared || TRY(exclusive_publish_state(third.get())))
        return manual_exclusive_recovery_error(final_path, "complete 文件在事务清理前被替换");
    TRY(platform::full_sync(parent.get()));
    return unlink_owned_private_record(root, record, record_identity);
}

// How a record was resolved: done with (finished, dropped, or nothing was begun), or kept, with
// the file still being written under its final name at the path answered. A kept file stops no
// run: the next run that plans it takes it as its copy when it is whole and equal to its source,
// and otherwise fails that one file, naming it.
using Kept = std::optional<std::filesystem::path>;

Result<Kept> resolve_record(const std::filesystem::path& root, const std::filesystem::path& record_path,
                            const std::string& token, CopyRecoveryInspection* inspection,
                            UnfinishedFile unfinished = UnfinishedFile::Kept)
{
    auto manual = [&](const std::filesystem::path& path, std::string_view detail) {
        return manual_exclusive_recovery_error(path, detail);
    };
    auto record = open_file_beneath(root, relative_text(root, record_path), "ExFAT 事务记录");
    if (record.is_error())
        return manual(record_path, record.error().message());
    struct stat info {};
    if (sys().fstat(record->get(), &info) != 0)
        return as_io_error(AppError::io(errno));
    if (!S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) > kExclusiveRecordLimit)
        return manual(record_path, "事务记录异常过大");
    FileIdentity record_identity{info.st_dev, info.st_ino};
    // The record goes, its write being over; an inspection only reads.
    auto drop_record = [&]() -> Result<Kept> {
        if (!inspection) {
            auto removed = unlink_owned_private_record(root, record_path, record_identity);
            if (removed.is_error())
                return as_io_error(removed.error());
        }
        return Kept();
    };
    // The record is written and made durable before the final file is created: an empty one
    // means the run died between creating and writing it, and nothing else was begun.
    if (info.st_size == 0)
        return drop_record();
    auto bytes = read_at_most(record->get(), kExclusiveRecordLimit);
    if (bytes.is_error())
        return as_io_error(bytes.error());
    auto intent = ExclusivePublishIntent::parse(*bytes);
    if (intent.is_error())
        return manual(record_path, io_text(intent.error()));
    if (intent->schema_version != 1 || intent->token != token)
        return manual(record_path, "事务记录版本或 token 不匹配");

    auto final_path = TRY(checked_join(root, intent->relative_path, "ExFAT 恢复目的地文件"));
    auto found = lstat_path(final_path);
    if (found.is_error()) {
        if (found.error().os_error() != ENOENT)
            return as_io_error(found.error());
        return drop_record();   // the copy never started writing
    }
    if (!S_ISREG(found->st_mode))
        return manual(final_path, "正式路径已不是普通文件");

    Result<UniqueFd> opened = inspection ? open_file_beneath(root, intent->relative_path, "ExFAT 中断文件")
                                         : open_regular_file_no_follow(final_path, true);
    if (opened.is_error())
        return manual(final_path, opened.error().message());
    struct stat file_info {};
    if (sys().fstat(opened->get(), &file_info) != 0)
        return as_io_error(AppError::io(errno));
    if (!S_ISREG(file_info.st_mode))
        return manual(final_path, "正式路径已不是普通文件");
    auto state = exclusive_publish_state(opened->get());
    if (state.is_error())
        return manual(final_path, io_text(state.error()));
    auto size = static_cast<std::uint64_t>(file_info.st_size);
    // The final file goes only while it is still the file opened here.
    auto remove_final_file = [&]() -> Result<void> {
        auto identity = identity_of(opened->get());
        if (identity.is_error())
            return as_io_error(identity.error());
        auto removed = unlink_owned_private_record(root, final_path, *identity);
        if (removed.is_error())
            return manual(final_path, io_text(removed.error()));
        return {};
    };
    if (!*state || (*state)->token != token) {
        // This record's write is over. Without a mark the file is whole (a commit takes the mark
        // away only once the file is complete and durable; a stop before the record went leaves
        // just the record) or no longer this copy's; with another copy's mark it belongs to that
        // copy's record. Either way the record goes and the file stays, for the next copy that
        // plans it to compare with its source; but an empty file without a mark, which a copy
        // stopped between making it and marking it left, goes too: left there, it would hold the
        // name of the clip it was to become.
        if (inspection)
            return Kept();
        if (!*state && size == 0 && intent->expected_size > 0)
            TRY(remove_final_file());
        return drop_record();
    }
    if ((*state)->schema_version != 1 || (*state)->expected_size != intent->expected_size)
        return manual(final_path, "事务记录与文件 token 不匹配");
    if ((*state)->phase == ExclusivePublishPhase::Writing) {
        if (!inspection && unfinished == UnfinishedFile::Removed) {
            // Under its final name but cut short: left there it would pass for a whole clip. The
            // token proves it is this run's own file, and the removal takes only that same file.
            TRY(remove_final_file());
            return drop_record();
        }
        if (inspection)
            inspection->files.push_back({lossy_utf8(final_path.native()), size, intent->expected_size});
        return Kept(final_path);
    }
    if (size != intent->expected_size)
        return manual(final_path, "complete 标记与文件大小不一致");
    if (inspection)
        return Kept();
    auto finished = finish_complete_file(root, final_path, record_path, record_identity, opened->get(), **state);
    if (finished.is_error() && finished.error().kind() != ErrorKind::Other)
        return as_io_error(finished.error());
    if (finished.is_error())
        return finished.release_error();
    return Kept();
}

Result<void> visit_scope(const std::filesystem::path& root, const std::filesystem::path& scope_path,
                         const std::string& scope_text, CopyRecoveryInspection* inspection)
{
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
        if (*owner_state == ScopeOwnerState::Unwritten)
            return manual_exclusive_recovery_error(record_path, "任务 owner 未写完，scope 中却有事务记录");
        if (!(entry.size() >= 15 && entry.starts_with("exclusive-") && entry.ends_with(".json")))
            return manual_exclusive_recovery_error(record_path, "任务 scope 中出现未知文件");
        auto token = entry.substr(10, entry.size() - 15);
        if (Uuid::parse(token).is_error())
            return manual_exclusive_recovery_error(record_path, "事务记录文件名 token 无效");
        kept = TRY(resolve_record(root, record_path, token, inspection)).has_value() || kept;
    }
    // A kept record keeps its scope and ".owner" too: the next run meets and keeps it again,
    // until the user has handled its file.
    if (inspection || kept)
        return {};
    // Every record is resolved: the dead run's ".owner" and directory go too, so they are not
    // met again by every later run.
    auto owner_name = std::string(kScopeOwnerName);
    auto owner_identity = identity_at(directory->get(), owner_name);
    if (owner_identity.is_error())
        return as_io_error(owner_identity.error());
    auto removed = unlink_private_record_at(directory->get(), owner_name, *owner_identity);
    if (removed.is_error())
        return as_io_error(removed.error());
    directory->reset();
    // Left in place when something else is in it (a companion "._" file of another system).
    if (sys().unlinkat(AT_FDCWD, scope_path.c_str(), AT_REMOVEDIR) == 0) {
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

Result<std::vector<std::filesystem::path>> resolve_scope_records(const std::filesystem::path& root,
                                                                 const std::string& scope, UnfinishedFile unfinished)
{
    std::vector<std::filesystem::path> kept;
    const auto scope_path = root / std::string(kCopyPartialsDir) / scope;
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
        if (auto file = TRY(resolve_record(root, scope_path / entry, token, nullptr, unfinished)))
            kept.push_back(std::move(*file));
    }
    return kept;
}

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
        TRY(clear_exclusive_publish_state(file.get()));
        TRY(platform::full_sync(file.get()));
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
    for (const auto& name : TRY(entry_names_at_guard(directory->get()))) {
        struct stat info {};
        auto scope_path = partials / name;
        if (Uuid::parse(lossy_utf8(name)).is_error() ||
            sys().fstatat(AT_FDCWD, (scope_path / record_name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        return visit_scope(root, scope_path, lossy_utf8(name), nullptr);
    }
    return {};
}

Result<void> visit_exclusive_publish_intents(const std::filesystem::path& root, CopyRecoveryInspection* inspection)
{
    auto partials = TRY(checked_join(root, kCopyPartialsDir, "凯林事务目录"));
    auto info = lstat_path(partials);
    if (info.is_error()) {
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
