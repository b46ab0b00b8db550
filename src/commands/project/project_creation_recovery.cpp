/*
 * Works out the staging directory from the record's root path and root id, then narrows it down by
 * existence, volume and text encoding, so a mismatch gives an empty result while a failed check
 * gives an error.
 */
#include "commands/project/project_creation_recovery.hpp"

#include "commands/project/project_path_checks.hpp"
#include "core/encoding/utf8_text.hpp"
#include "core/project/project_staging_path.hpp"

namespace kelvarin::commands {

Result<std::optional<std::string>> pending_creation_recovery_path(const store::ProjectRecord& record,
                                                                  const tasks::ProjectStorage& storage)
{
    constexpr std::string_view kLabel = "待创建项目恢复目录";
    // Both are dereferenced further down, the id to build the path and the volume to compare; an
    // empty string counts as not recorded.
    const bool recorded = record.root_id && !record.root_id->empty() && record.root_volume_id &&
                          !record.root_volume_id->empty();
    if (record.project.status != "creating" || !recorded)
        return std::optional<std::string>();
    auto staging = TRY(core::project_creation_staging_path(record.project.root_path, *record.root_id));
    if (!TRY(safe_project_directory_exists(staging, kLabel)))
        return std::optional<std::string>();
    // A staging directory of the same name on another disk is not this creation's.
    if (TRY(storage.volume_identity(staging, kLabel)) != *record.root_volume_id)
        return std::optional<std::string>();
    // Linux paths are arbitrary bytes, so a directory that did match can still fail here, as an
    // error rather than as nothing found.
    if (!core::is_valid_utf8(staging.native()))
        return AppError::other("待创建项目恢复目录不是有效文本路径");
    return std::optional<std::string>(staging.native());
}

}  // namespace kelvarin::commands
