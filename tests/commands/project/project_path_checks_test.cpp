/*
 * Checks the two questions asked of a project path before acting on it: whether a missing path may
 * be taken as gone, and whether an existing one is a real directory.
 */
#include "commands/project/project_path_checks.hpp"

#include "project_volume_fixture.hpp"

using namespace kelvarin;
using namespace kelvarin::commands;
using namespace kelvarin::testing;
namespace fs = std::filesystem;

namespace {

class ProjectPathChecks : public ProjectVolumes {};

TEST_F(ProjectPathChecks, AMissingPathCountsAsGoneOnlyOnItsRecordedVolume)
{
    // This folder is not created, so the volume has to be identified from what still exists above
    // it.
    const auto gone = work() / "2026-03-01_Gone";
    struct Case {
        std::optional<std::string> recorded;
        const char* error;   // "" = accepted
    };
    // A missing path proves nothing if another disk may be mounted there, so an absent or
    // different recorded identity is refused.
    const Case cases[] = {
        {"work-uuid", ""},
        {std::nullopt, "项目根目录的旧记录缺少卷身份，不能把缺失路径当作已清理"},
        {"other-uuid", "项目根目录所在卷与持久记录不一致，请连接原盘后重试"},
    };
    for (const auto& c : cases) {
        auto checked = ensure_expected_volume_at_missing_path(gone, c.recorded, "项目根目录", storage());
        if (*c.error)
            EXPECT_ERROR_TEXT(checked, c.error);
        else
            EXPECT_OK(checked);
    }
}

TEST_F(ProjectPathChecks, OnlyARealDirectoryExists)
{
    fs::create_directory(work() / "dir");
    // Its target is a real directory, so the refusal below shows that the link itself is judged.
    fs::create_directory_symlink(work() / "dir", work() / "link");
    write_file(work() / "file", "x");
    EXPECT_EQ(safe_project_directory_exists(work() / "dir", "项目目录").value(), true);
    EXPECT_EQ(safe_project_directory_exists(work() / "none", "项目目录").value(), false);
    EXPECT_ERROR_TEXT(safe_project_directory_exists(work() / "link", "项目目录"), "项目目录已被替换或不是真实目录");
    EXPECT_ERROR_TEXT(safe_project_directory_exists(work() / "file", "待创建项目目录"), "待创建项目目录已被替换或不是真实目录");
}

}  // namespace
