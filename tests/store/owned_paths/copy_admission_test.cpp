/*
 * Checks which projects may take a new copy: an existing one that is active, has its root owned
 * and is not in the recycle bin. Each case adds a project, overwrites its state in the projects
 * table and compares the error text, where an empty text means admitted.
 */
#include "store/owned_paths/copy_admission.hpp"

#include "owned_path_fixture.hpp"

using kelvarin::store::ensure_project_accepts_copy;
using kelvarin::testing::OwnedPathCatalogue;

namespace {

class CopyAdmission : public OwnedPathCatalogue {};

TEST_F(CopyAdmission, OnlyAnActiveProjectWithItsRootOwnedTakesCopies)
{
    struct Case {
        std::string status, root_state;
        bool recycled;
        std::string error;   // "" = admitted
    };
    // The rows also fix which reason wins. Recycled and trashing together report the recycle bin,
    // and completed with a trashed root reports the root, not the status.
    const Case cases[] = {
        {"active", "owned", false, ""},
        {"active", "owned", true, "这个项目在回收站中，请先恢复后再拷卡"},
        {"active", "trashing", true, "这个项目在回收站中，请先恢复后再拷卡"},
        {"active", "trashing", false, "项目根目录正在清理或已清理，不能继续拷卡"},
        {"completed", "trashed", false, "项目根目录正在清理或已清理，不能继续拷卡"},
        {"completed", "owned", false, "这个项目已经完成或归档，不能继续拷卡"},
        {"archived", "owned", false, "这个项目已经完成或归档，不能继续拷卡"},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto id = "p" + std::to_string(n++);
        add_project(id, at(id));
        ASSERT_OK(db().execute("UPDATE projects SET status = ?2, root_state = ?3, recycled_at = ?4 WHERE id = ?1", id,
                               c.status, c.root_state,
                               c.recycled ? std::optional<std::string>("2026-01-02T00:00:00Z") : std::nullopt));
        EXPECT_EQ(kelvarin::testing::error_text(ensure_project_accepts_copy(db(), id)), c.error)
            << c.status << " " << c.root_state << " " << c.recycled;
    }
    EXPECT_ERROR_TEXT(ensure_project_accepts_copy(db(), "missing"), "项目不存在,可能已被删除");
}

}  // namespace
