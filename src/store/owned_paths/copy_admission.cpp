#include "store/owned_paths/copy_admission.hpp"

namespace kelvarin::store {

Result<void> ensure_project_accepts_copy(Connection& connection, std::string_view project_id)
{
    auto row = TRY(connection.prepare("SELECT status, root_state, recycled_at FROM projects WHERE id = ?1"));
    TRY(row.bind_all(project_id));
    if (!TRY(row.step()))
        return AppError::other("项目不存在,可能已被删除");
    auto status = TRY(row.text(0));
    auto root_state = TRY(row.text(1));
    // The recycle bin is named first: restoring the project is what the user must do, even when
    // its root is being cleaned up as well.
    if (!row.is_null(2))
        return AppError::other("这个项目在回收站中，请先恢复后再拷卡");
    if (status == "active" && root_state == "owned")
        return {};
    if (root_state != "owned")
        return AppError::other("项目根目录正在清理或已清理，不能继续拷卡");
    return AppError::other("这个项目已经完成或归档，不能继续拷卡");
}

}  // namespace kelvarin::store
