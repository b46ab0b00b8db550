#include "core/project/project_staging_path.hpp"

#include "core/ownership/owner_identity.hpp"
#include "core/fs/path_resolution.hpp"

namespace kelvarin::core {

Result<std::filesystem::path> project_creation_staging_path(const std::filesystem::path& root,
                                                            std::string_view root_id)
{
    if (!parses_as_uuid(root_id))
        return AppError::other("待创建项目的根身份无效");
    auto split = split_parent_and_name(root);
    if (!split.parent || !is_plain_name(split.name))
        return AppError::other("项目根目录没有可用的父目录");
    return *split.parent / (std::string(kProjectStagingPrefix) + std::string(root_id));
}

}  // namespace kelvarin::core
