/*
 * Converts roles and scopes to their stored texts and Chinese labels. The role functions go
 * through scope_of to the scope switches, while parse_owned_path_role repeats the stored texts and
 * must be changed along with them.
 */
#include "store/owned_paths/owned_path_role.hpp"

namespace kelvarin::store {

std::string_view owned_path_role_text(OwnedPathRole role)
{
    return owned_path_scope_text(scope_of(role));
}

// "projectRoot" gives nullopt as well: it is a scope but no stored role, so the nesting check
// treats a registry row holding it as damaged.
std::optional<OwnedPathRole> parse_owned_path_role(std::string_view text)
{
    if (text == "archiveTarget")
        return OwnedPathRole::ArchiveTarget;
    if (text == "backupTarget")
        return OwnedPathRole::BackupTarget;
    return std::nullopt;
}

std::string_view owned_path_scope_text(OwnedPathScope scope)
{
    switch (scope) {
    case OwnedPathScope::ProjectRoot: return "projectRoot";
    case OwnedPathScope::ArchiveTarget: return "archiveTarget";
    case OwnedPathScope::BackupTarget: return "backupTarget";
    }
    return {};
}

std::string_view owned_path_scope_label(OwnedPathScope scope)
{
    switch (scope) {
    case OwnedPathScope::ProjectRoot: return "项目根目录";
    case OwnedPathScope::ArchiveTarget: return "归档目录";
    case OwnedPathScope::BackupTarget: return "备份目录";
    }
    return {};
}

OwnedPathScope scope_of(OwnedPathRole role)
{
    // Whatever is not ArchiveTarget becomes BackupTarget, so a third role would need its own
    // branch.
    return role == OwnedPathRole::ArchiveTarget ? OwnedPathScope::ArchiveTarget : OwnedPathScope::BackupTarget;
}

std::string_view owned_path_role_label(OwnedPathRole role)
{
    return owned_path_scope_label(scope_of(role));
}

}  // namespace kelvarin::store
