/*
 * Registers a backup directory of an older project as never created, once the mounts, the disk and
 * the catalogue all agree. confirm_legacy_missing_backup_target sets the order: volume checks, the
 * look at the path, project and session rows, the nesting check, and the one INSERT last, so a
 * refusal leaves the registry as it was. Volume questions go through VolumeLookup, which
 * system_volume_lookup fills from the running system and a caller may fill differently. Nothing
 * here opens a transaction.
 */
#include "store/owned_paths/legacy_backup_confirmation.hpp"

#include "core/encoding/blank_text.hpp"
#include "core/device/storage_location.hpp"
#include "core/device/volume_queries.hpp"
#include "core/fs/path_components.hpp"
#include "core/fs/path_resolution.hpp"
#include "store/owned_paths/copy_session_destinations.hpp"
#include "store/owned_paths/owned_path_role.hpp"
#include "store/owned_paths/owned_path_topology.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <sys/stat.h>

namespace kelvarin::store {

namespace {

constexpr std::string_view kBackupLabel = "备份目录";

Result<void> require_nothing_at(const std::string& path)
{
    struct stat info {};
    // lstat does not follow a link, so a dangling symbolic link counts as something present; stat
    // would report ENOENT for it.
    if (::lstat(path.c_str(), &info) == 0)
        return AppError::other("备份目录已经出现，不能登记为从未创建");
    // Only ENOENT counts as absence. An error such as EACCES says nothing about what is there, so
    // it is returned instead.
    if (errno != ENOENT)
        return AppError::io(errno);
    return {};
}

// Whether the path is only ever a backup destination of sessions that may have stopped before
// creating it: a session that finished created it, so it cannot be "never created".
// A list of destinations that does not read is refused as every road refuses it, naming the
// copy's destination record: it may name the very folder being confirmed.
Result<void> require_only_skippable_sessions(Connection& connection, std::string_view project_id,
                                             std::string_view project_name, const std::string& path)
{
    auto sessions = TRY(connection.prepare("SELECT destinations, status FROM copy_sessions WHERE project_id = ?1"));
    TRY(sessions.bind_all(project_id));
    // Several sessions can name the same path. A "failed" one sets skippable, one with an unlisted
    // status sets firm, and firm wins whatever the row order. With neither set, no session has the
    // path as a backup, which is refused too.
    bool skippable = false;
    bool firm = false;
    while (TRY(sessions.step())) {
        auto destinations = TRY(recorded_destination_list(sessions, 0, project_name));
        bool may_have_skipped = legacy_session_may_have_skipped_backup_creation(TRY(sessions.text(1)));
        for (const auto& destination : backup_destinations(std::move(destinations))) {
            // Stored text is normalised like the candidate before comparing; a destination that
            // cannot be normalised ends the check with its error, even if it is another folder.
            auto normalized = TRY(core::normalize_owned_path(destination, kBackupLabel));
            if (!core::same_path_components(normalized.native(), path))
                continue;
            (may_have_skipped ? skippable : firm) = true;
        }
    }
    if (!skippable || firm)
        return AppError::other("这个路径不是仅来自未完成或已接替旧会话的第二备份目录");
    return {};
}

}  // namespace

bool legacy_session_may_have_skipped_backup_creation(std::string_view status)
{
    // The match is exact, so a status not listed here counts as having created its backups and
    // blocks the confirmation.
    constexpr std::array<std::string_view, 6> kStatuses = {"queued",    "failed",    "resumed",
                                                          "cancelled", "abandoned", "interrupted"};
    return std::find(kStatuses.begin(), kStatuses.end(), status) != kStatuses.end();
}

VolumeLookup system_volume_lookup()
{
    // Aggregate initialisation goes by position: the lambdas must keep the field order of
    // VolumeLookup.
    return {
        [](const std::filesystem::path& path) { return core::device::mount_available_for_path(path); },
        [](const std::filesystem::path& path, std::string_view label) {
            return core::device::persistent_volume_identity(path, label);
        },
    };
}

Result<void> confirm_legacy_missing_backup_target(Connection& connection, const VolumeLookup& volumes,
                                                  std::string_view project_id, const std::filesystem::path& path,
                                                  std::string_view volume_id)
{
    if (core::is_blank_text(volume_id))
        return AppError::other("缺失备份目录缺少可持久的卷身份");
    // The disk checks, the comparisons and the stored row all use this one normalised text, which
    // lets a repeated confirmation find its earlier row by path.
    auto normalized = TRY(core::normalize_owned_path(path, kBackupLabel)).native();
    // An offline disk would make the target look missing when it merely is not mounted.
    if (!volumes.mount_available(normalized))
        return AppError::other("缺失备份目录所在原盘当前不在线");
    if (TRY(volumes.persistent_volume_identity(normalized, "缺失的旧备份目录")) != volume_id)
        return AppError::other("缺失备份目录所在卷与本次确认不一致");
    TRY(require_nothing_at(normalized));

    auto project =
        TRY(connection.prepare("SELECT archive_path, ownership_registry_version, name FROM projects WHERE id = ?1"));
    TRY(project.bind_all(project_id));
    if (!TRY(project.step()))
        return AppError::other("项目不存在");
    auto archive_path = TRY(project.optional_text(0));
    if (TRY(project.int64(1)) != 0)
        return AppError::other("只有尚未完成外部路径升级的旧项目可以确认缺失备份");
    if (archive_path &&
        core::same_path_components(TRY(core::normalize_owned_path(*archive_path, "归档目录")).native(), normalized))
        return AppError::other("归档目录不能登记为从未创建的备份目录");

    TRY(require_only_skippable_sessions(connection, project_id, project.display_text(2), normalized));
    // The sessions matched above name this very path, but the nesting check passes over entries
    // with the same path, project and role, so neither they nor an earlier confirmation block this
    // one.
    TRY(ensure_normalized_owned_path_topology(connection, project_id, OwnedPathScope::BackupTarget, normalized));

    // Looked up by path alone, so a row under another project or role would be found and refused
    // rather than doubled.
    auto row = TRY(connection.prepare(
        "SELECT project_id, role, volume_id, state, confirmed_absent FROM owned_paths WHERE path = ?1"));
    TRY(row.bind_all(normalized));
    if (!TRY(row.step())) {
        TRY(connection.execute("INSERT INTO owned_paths (project_id, role, path, volume_id, state, confirmed_absent) "
                               "VALUES (?1, ?2, ?3, ?4, 'reserved', 1)",
                               project_id, owned_path_role_text(OwnedPathRole::BackupTarget), normalized, volume_id));
        return {};
    }
    // Every column must match for a repeat to succeed without writing. A NULL volume_id reads as
    // nullopt and never equals the given one, so such a row is refused.
    bool already_confirmed = TRY(row.text(0)) == project_id &&
                             TRY(row.text(1)) == owned_path_role_text(OwnedPathRole::BackupTarget) &&
                             TRY(row.optional_text(2)) == std::optional<std::string>(volume_id) &&
                             TRY(row.text(3)) == "reserved" && TRY(row.int64(4)) == 1;
    if (!already_confirmed)
        return AppError::other("缺失备份路径已有活动、冲突或不完整的持久登记");
    return {};
}

}  // namespace kelvarin::store
