#pragma once
// What an owned directory is to its project, as the owned-path registry names it. Only archive
// and backup targets are stored in `owned_paths`; project roots live in the `projects` table but
// take part in the nesting checks, so the operations accept all three as a scope.

#include <optional>
#include <string_view>

namespace kelvarin::store {

// The role stored in `owned_paths.role`.
enum class OwnedPathRole { ArchiveTarget, BackupTarget };

// The role an operation works under.
enum class OwnedPathScope { ProjectRoot, ArchiveTarget, BackupTarget };

// "archiveTarget", "backupTarget": the stored text.
std::string_view owned_path_role_text(OwnedPathRole role);
std::optional<OwnedPathRole> parse_owned_path_role(std::string_view text);

// "projectRoot", "archiveTarget", "backupTarget".
std::string_view owned_path_scope_text(OwnedPathScope scope);
// The Chinese name that begins the registry's messages: 项目根目录, 归档目录, 备份目录.
std::string_view owned_path_scope_label(OwnedPathScope scope);

OwnedPathScope scope_of(OwnedPathRole role);
std::string_view owned_path_role_label(OwnedPathRole role);

}  // namespace kelvarin::store
