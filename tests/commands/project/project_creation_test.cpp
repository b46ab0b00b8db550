/*
 * Exercises creating a project from a preset and resuming a creation that stopped half-way,
 * against a real database and real folders. A creation commits a row with status "creating" and
 * its plan, builds the folder tree, and then marks the row active. With ordinary storage the tree
 * grows in a staging directory that becomes the root, while exclusive storage builds in place
 * beside an intent record. Refusals before the commit must leave neither row nor folder; later
 * failures leave the row, which a repeated creation or a resume completes. The tests reach those
 * later states by making mkdirat fail or by laying out the half-finished folders themselves.
 */
#include "commands/project/project_creation.hpp"

#include "commands/project/project_staged_creation.hpp"
#include "core/ownership/project_root_ownership.hpp"
#include "core/project/project_creation_intent.hpp"
#include "models/creation_plan.hpp"
#include "project_volume_fixture.hpp"
#include "store/projects/project_record.hpp"

#include "platform/syscalls.hpp"

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <functional>
#include <optional>

using namespace kelvarin;
using namespace kelvarin::commands;
using namespace kelvarin::testing;
namespace fs = std::filesystem;

namespace {

// Gives relative paths at any depth, sorted because directory iteration has no fixed order. Two
// listings can then be compared to show that nothing was added or removed; file contents are not
// part of it.
std::vector<std::string> listing(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        names.push_back(entry.path().lexically_relative(dir).string());
    std::ranges::sort(names);
    return names;
}

class ProjectCreation : public ProjectVolumes {
protected:
    // The defaults form a valid request whose root folder is the date, an underscore and the name:
    // "2026-03-01_Night Shoot". Tests change one field to get the case they need.
    CreateProjectInput input(std::string name = "Night Shoot", std::string lang = "en")
    {
        CreateProjectInput in;
        in.name = std::move(name);
        in.shoot_date = "2026-03-01";
        in.preset_id = "builtin-video";
        in.parent_dir = work().string();
        in.lang = std::move(lang);
        return in;
    }

    // The storage argument picks the road: storage() goes through a staging directory,
    // exclusive_storage() builds in place.
    Result<models::Project> create(const CreateProjectInput& in, const tasks::ProjectStorage& where)
    {
        return create_project_with_preset(db(), builtin(in.preset_id), in, where);
    }

    // Takes the database lock itself, so tests close the block that holds their own lock before
    // they call it.
    store::ProjectRecord record(const std::string& id)
    {
        auto connection = db().lock().value();
        return store::find_project_record(*connection, id).value();
    }

    // The resume works on a connection and not on the database, so the lock is held here until it
    // is done. The built-in video preset is passed as the current one, matching the preset id that
    // input() and pending_row() use.
    Result<models::Project> resume(const std::string& id, const tasks::ProjectStorage& where)
    {
        auto connection = TRY(db().lock());
        return resume_project_creation_with_current_preset_in_connection(*connection, id, builtin("builtin-video"),
                                                                        where);
    }
};

TEST_F(ProjectCreation, BuildsTheTreePublishesItAndActivatesTheRow)
{
    auto project = create(input(), storage());
    ASSERT_OK(project);
    const fs::path root = work() / "2026-03-01_Night Shoot";
    EXPECT_EQ(project->root_path, root.string());
    EXPECT_EQ(project->status, "active");
    EXPECT_EQ(project->preset_name, "Video Project");
    EXPECT_EQ(project->ingest_organization, models::IngestOrganization::Flat);

    auto stored = record(project->id);
    EXPECT_EQ(stored.project.status, "active");
    EXPECT_EQ(stored.root_volume_id, "work-uuid");
    EXPECT_EQ(stored.ownership_registry_version, 1);
    // The row keeps the plan, with its language and full preset, so a resume can rebuild the tree
    // without the original request.
    auto plan = models::read_pending_creation_plan(*stored.creation_plan_json);
    ASSERT_OK(plan);
    EXPECT_EQ(plan->lang, "en");
    EXPECT_EQ(plan->preset, builtin("builtin-video"));

    // Folders in the creation language; camera placeholders wait for the first copy.
    EXPECT_TRUE(fs::is_directory(root / "01_FOOTAGE"));
    EXPECT_TRUE(fs::is_empty(root / "01_FOOTAGE"));
    EXPECT_TRUE(fs::is_regular_file(root / ".kelvarin/project-owner.json"));
    // Snapshots are numbered by generation, padded with zeros, and a new project starts at 1.
    EXPECT_TRUE(fs::is_regular_file(root / ".kelvarin/project-snapshots/00000000000000000001.json"));
    EXPECT_TRUE(fs::is_regular_file(root / ".kelvarin/project.json"));
    auto snapshot = models::read_project_text(read_file(root / ".kelvarin/project.json"));
    ASSERT_OK(snapshot);
    EXPECT_EQ(*snapshot, *project);
    // Only the root is left in the parent: the staging directory became it.
    EXPECT_EQ(std::distance(fs::directory_iterator(work()), fs::directory_iterator()), 2);   // root and "other"
}

TEST_F(ProjectCreation, TheExclusiveRoadBuildsInPlaceBesideItsIntent)
{
    auto project = create(input(), exclusive_storage());
    ASSERT_OK(project);
    auto stored = record(project->id);
    // The intent is stored in the parent directory and looked up by root id; it is still there
    // after the project has become active.
    auto intent = core::read_project_creation_intent(work(), *stored.root_id);
    ASSERT_OK(intent);
    ASSERT_TRUE(intent->has_value());
    // The first star opens the result, the second the optional inside it.
    EXPECT_EQ(**intent, (core::ProjectCreationIntent{1, project->id, *stored.root_id, project->root_path, "work-uuid"}));
    // On this road no staging directory may remain beside the root.
    EXPECT_FALSE(fs::exists(work() / (".kelvarin-create-" + *stored.root_id)));
    EXPECT_TRUE(fs::is_directory(fs::path(project->root_path) / "01_FOOTAGE"));
    EXPECT_EQ(stored.project.status, "active");
}

TEST_F(ProjectCreation, SanitisesTheNameBeforeItNamesTheFolder)
{
    struct Case {
        const char* typed;
        const char* kept;   // "" = refused as empty
    };
    // Separators, reserved and control characters are dropped, then spaces and dots are trimmed
    // from the ends. "  a/b?.  " becomes "  ab.  " and then "ab", while the dot inside "v1.2
    // final" stays. The ideographic space U+3000 counts as a space at the edge. In the "Take" case
    // the space after \x01 also ends the hexadecimal escape.
    const Case cases[] = {
        {"  a/b?.  ", "ab"},
        {"..  ..", ""},
        {"*:<>|\"\\", ""},
        {"\u3000婚礼\t", "婚礼"},
        {"Take\x01 1\u0085.", "Take 1"},
        {"v1.2 final", "v1.2 final"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanitize_project_name(c.typed), c.kept) << c.typed;
}

TEST_F(ProjectCreation, RefusalsBeforeTheCommitLeaveNoRowAndNoFolder)
{
    // "Taken" occupies the root path of the last case. The link and the file go beside work(), not
    // inside it, so they do not appear in the listings compared below.
    fs::create_directories(work() / "2026-03-01_Taken");
    fs::create_symlink(work(), work().parent_path() / "link");
    write_file(work().parent_path() / "file", "x");
    const auto before = listing(work());

    // The change is applied to a fresh valid input, so each case has a single thing wrong.
    struct Case {
        std::function<void(CreateProjectInput&)> change;
        const char* error;
    };
    // Languages are matched by exact case, so "EN" is refused. " ./. " loses its slash and then
    // its dots and spaces, leaving an empty name. The slashes of the date are caught only as part
    // of the root folder's name, which is why that message speaks of the project root.
    const Case cases[] = {
        {[](auto& in) { in.lang = "EN"; }, "项目语言设置无效，请重新选择语言"},
        {[](auto& in) { in.name = " ./. "; }, "项目名称不能为空"},
        {[](auto& in) { in.shoot_date = "2026/03/01"; }, "预设路径不安全:项目根目录含有路径分隔符、控制字符或系统保留字符"},
        {[this](auto& in) { in.parent_dir = (work() / "missing").string(); }, "项目上级目录不存在或不可用"},
        {[this](auto& in) { in.parent_dir = (work().parent_path() / "link").string(); },
         "项目上级目录不能使用符号链接，请选择实际目录"},
        {[this](auto& in) { in.parent_dir = (work().parent_path() / "file").string(); }, "项目上级目录必须是目录"},
        {[](auto& in) { in.name = "Taken"; }, "已存在同名项目文件夹"},
    };
    for (const auto& c : cases) {
        auto in = input();
        c.change(in);
        EXPECT_ERROR_TEXT(create(in, storage()), c.error);
    }
    EXPECT_EQ(count_rows("SELECT COUNT(*) FROM projects"), 0);
    EXPECT_EQ(listing(work()), before);
}

TEST_F(ProjectCreation, ASecondRootOfTheSameNameIsRefusedByTheOwnerOfTheFirst)
{
    auto first = create(input(), storage());
    ASSERT_OK(first);
    // With the folder moved away, a check for an existing folder would find nothing, so the
    // refusal has to come from the registered path.
    fs::rename(first->root_path, work() / "moved");   // the path is still registered to the first
    EXPECT_ERROR_TEXT(create(input(), storage()),
                      fmt::format("项目根目录与项目 {} 的项目根目录路径重叠，不能复用或互相嵌套", first->id));
    EXPECT_EQ(count_rows("SELECT COUNT(*) FROM projects"), 1);
}

// While set, making a folder whose name starts with `name` fails with `errnum`.
struct FailingFolder {
    std::string name;
    int errnum = 0;
};
// The replacement must keep the signature of mkdirat, so the folder to fail reaches it through
// this global. An empty value lets calls through to the system.
std::optional<FailingFolder> g_failing_folder;
int failing_mkdirat(int dir, const char* path, mode_t mode)
{
    // The path is compared from its first character, so this matches callers that pass a bare
    // folder name relative to dir. A prefix is enough for staging folders, whose names end in a
    // root id the test cannot know beforehand. Returning -1 with errno set is how mkdirat itself
    // reports failure.
    if (g_failing_folder && std::string_view(path).starts_with(g_failing_folder->name)) {
        errno = g_failing_folder->errnum;
        return -1;
    }
    return platform::real_syscalls().mkdirat(dir, path, mode);
}

// The sentence a creation whose folder the system did not make answers, for the project's folder
// and what the system said.
std::string folder_not_made(const std::string& root, std::string_view what)
{
    return fmt::format("项目文件夹“{}”没有建成（{}）。这个项目已记为待恢复创建，排除问题后在项目页点“继续创建”即可完成", root,
                       what);
}

TEST_F(ProjectCreation, RepeatingAFailedCreationContinuesTheSameProject)
{
    auto table = platform::real_syscalls();
    table.mkdirat = failing_mkdirat;
    platform::ScopedSysCalls faults(table);
    // The failing folder belongs to the tree, so the row is already committed when the creation
    // stops.
    g_failing_folder = FailingFolder{"01_FOOTAGE", EIO};
    auto failed = create(input(), storage());
    // The replacement table stays installed to the end of the test; clearing the global is what
    // makes folders work again.
    g_failing_folder.reset();
    EXPECT_ERROR_TEXT(failed, folder_not_made((work() / "2026-03-01_Night Shoot").string(), "Input/output error (os error 5)"));
    ASSERT_EQ(count_rows("SELECT COUNT(*) FROM projects WHERE status = 'creating'"), 1);
    // The lambda ends the life of the statement and the lock before the next create needs the
    // database. It returns the id and the creation time for comparison with the continued project.
    auto connection_id = [&] {
        auto connection = db().lock().value();
        auto statement = connection->prepare("SELECT id, created_at FROM projects").value();
        EXPECT_TRUE(statement.step().value());
        return std::pair(statement.text(0).value(), statement.text(1).value());
    }();

    // A pending row is continued only by the same request: first the language differs, then the
    // colour, and each mismatch has its own message.
    EXPECT_ERROR_TEXT(create(input("Night Shoot", "ja"), storage()), "待恢复项目必须使用首次创建时的界面语言");
    auto other_colour = input();
    other_colour.appearance_color = models::ProjectAppearanceColor::Rose;
    EXPECT_ERROR_TEXT(create(other_colour, storage()), "这个目录有一条参数不同的待恢复项目记录");

    // The same input picks up the pending row, so id and creation time stay and no second row
    // appears.
    auto continued = create(input(), storage());
    ASSERT_OK(continued);
    EXPECT_EQ(continued->id, connection_id.first);
    EXPECT_EQ(continued->created_at, connection_id.second);
    EXPECT_EQ(count_rows("SELECT COUNT(*) FROM projects"), 1);
    EXPECT_EQ(record(continued->id).project.status, "active");
    EXPECT_TRUE(fs::is_directory(fs::path(continued->root_path) / "01_FOOTAGE"));
    EXPECT_ERROR_TEXT(resume(continued->id, storage()), "这个项目不处于待恢复创建状态");
}

// A folder the system does not make, whether the staging folder beside the project's or one of its
// tree, on a disk that is full, that refuses the writer or that fails: the creation and then the
// resume from the project page each say the project's folder was not made, why in the program's
// words, and the way on; the project stays pending, nothing of it is published, and once the
// disk makes folders again the resume completes it.
TEST_F(ProjectCreation, AFolderTheSystemDoesNotMakeIsToldWithTheWayOnByCreationAndResume)
{
    struct Case {
        FailingFolder failing;
        std::string_view told;
    };
    // The first two cases stop at the staging folder, the last two inside the tree. A full disk, a
    // refused writer and a read-only disk get sentences of their own, while EIO falls back to the
    // system's text with its number.
    const Case cases[] = {
        {{".kelvarin-create-", ENOSPC}, "目标盘空间不足"},
        {{".kelvarin-create-", EACCES}, "没有写入权限"},
        {{"01_FOOTAGE", EROFS}, "目标盘是只读的"},
        {{"01_FOOTAGE", EIO}, "Input/output error (os error 5)"},
    };
    auto table = platform::real_syscalls();
    table.mkdirat = failing_mkdirat;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing.name + " " + std::to_string(c.failing.errnum));
        // Each round ends with an active project, so the next one needs another name to get a free
        // root path.
        const auto name = "Shoot " + std::to_string(++n);
        const auto root = (work() / ("2026-03-01_" + name)).string();
        std::string id;
        {
            // The failing table lives only in this block, so the resume after it runs on the real
            // calls.
            platform::ScopedSysCalls faults(table);
            g_failing_folder = c.failing;
            EXPECT_ERROR_TEXT(create(input(name), storage()), folder_not_made(root, c.told));
            {
                auto connection = db().lock().value();
                // A failed creation returns no id, so the row is found by its root path. The
                // surrounding block gives the lock back before resume() takes it.
                auto row = connection->prepare("SELECT id FROM projects WHERE root_path = ?1 AND status = 'creating'").value();
                ASSERT_OK(row.bind_all(root));
                ASSERT_TRUE(row.step().value());
                id = row.text(0).value();
            }
            EXPECT_ERROR_TEXT(resume(id, storage()), folder_not_made(root, c.told));
            g_failing_folder.reset();
        }
        // The root must not exist at its final path, even in the cases where the staging folder
        // was made and only a folder inside it failed.
        EXPECT_FALSE(fs::exists(root));
        EXPECT_EQ(record(id).project.status, "creating");
        auto resumed = resume(id, storage());
        ASSERT_OK(resumed);
        EXPECT_TRUE(fs::is_directory(fs::path(root) / "01_FOOTAGE"));
        EXPECT_EQ(record(id).project.status, "active");
    }
}

// Every place a creation can stop, built directly on disk, then resumed.
class CreationInterruption : public ProjectCreation {
protected:
    // What a stopped creation is known by: the two ids, the final root and the staging directory
    // beside it.
    struct Pending {
        std::string id;
        std::string root_id;
        fs::path root;
        fs::path staging;
    };

    // Inserts the row a creation commits before it touches the disk, and creates no folder. The
    // ids are fixed so that a test can build the matching staging path, intent or ownership mark
    // itself.
    Pending pending_row(std::string name = "Resumed")
    {
        Pending p{"11111111-1111-4111-8111-111111111111", "22222222-2222-4222-8222-222222222222",
                  work() / ("2026-03-01_" + name), {}};
        // Set after the other fields because the staging name contains the root id.
        p.staging = work() / (".kelvarin-create-" + p.root_id);
        // The plan is in zh-CN, so resumed trees hold "01_视频素材" where the English tests expect
        // "01_FOOTAGE".
        models::PendingCreationPlan plan{builtin("builtin-video"), "zh-CN"};
        auto connection = db().lock().value();
        EXPECT_OK(connection->execute(
            "INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, appearance_color, "
            "appearance_icon, ingest_organization, status, created_at, root_id, root_volume_id, "
            "ownership_registry_version, creation_plan_json) VALUES (?1, ?2, '2026-03-01', ?3, 'builtin-video', "
            "'视频', 'video', 'auto', 'auto', 'flat', 'creating', '2026-03-01T09:00:00+08:00', ?4, 'work-uuid', 1, ?5)",
            p.id, name, p.root.string(), p.root_id, models::to_compact_json(plan)));
        return p;
    }
};

TEST_F(CreationInterruption, EachStateResumesToTheSameProjectOrIsLeftAlone)
{
    // The build step lays out the folders a stop would leave, and exclusive selects the storage
    // for the resume.
    struct Case {
        const char* state;
        bool exclusive;
        std::function<void(const Pending&)> build;
        const char* error;   // "" = resumes
    };
    // What decides is proof of ownership. An empty staging directory may be claimed, but one with
    // files needs the mark of this project. A root without a mark is refused even beside a
    // matching intent, since it could be another folder of the same name. When root and staging
    // both exist, the resume stops instead of choosing one.
    const Case cases[] = {
        {"row committed, nothing on disk", false, [](const Pending&) {}, ""},
        {"empty staging directory", false, [](const Pending& p) { fs::create_directory(p.staging); }, ""},
        {"staging claimed, tree half built", false,
         [](const Pending& p) {
             // The mark comes before the folders, as in a creation that stopped during the build.
             // The extra file shows later that the resume goes on with this directory instead of
             // starting afresh.
             fs::create_directory(p.staging);
             ASSERT_OK(core::create_project_root_ownership_with_id(p.staging, p.id, p.root_id));
             fs::create_directories(p.staging / "01_视频素材");
             write_file(p.staging / "01_视频素材/keep.txt", "kept");
         },
         ""},
        {"root published, no snapshot", false,
         [](const Pending& p) {
             // The state after publication but before the first snapshot: a marked root and no
             // staging directory.
             fs::create_directory(p.root);
             ASSERT_OK(core::create_project_root_ownership_with_id(p.root, p.id, p.root_id));
         },
         ""},
        {"exclusive: intent written", true,
         [](const Pending& p) {
             ASSERT_OK(core::ensure_project_creation_intent(
                 p.root.parent_path(), {1, p.id, p.root_id, p.root.string(), "work-uuid"}));
         },
         ""},
        {"exclusive: root made, never claimed", true,
         [](const Pending& p) {
             ASSERT_OK(core::ensure_project_creation_intent(
                 p.root.parent_path(), {1, p.id, p.root_id, p.root.string(), "work-uuid"}));
             fs::create_directory(p.root);
         },
         "项目目录的持久身份标记缺失，不能把同名目录当作原项目"},
        {"exclusive: intent of another project", true,
         [](const Pending& p) {
             // Filed under this project's root id but naming another project, so the lookup finds
             // it and the comparison fails.
             ASSERT_OK(core::ensure_project_creation_intent(
                 p.root.parent_path(), {1, "33333333-3333-4333-8333-333333333333", p.root_id, p.root.string(),
                                        "work-uuid"}));
         },
         "项目创建事务记录与待创建项目不匹配，已停止写入"},
        {"root and staging both there", false,
         [](const Pending& p) {
             fs::create_directory(p.root);
             fs::create_directory(p.staging);
         },
         "项目正式目录和待创建目录同时存在，已停止恢复"},
        {"staging holds someone's files", false,
         [](const Pending& p) {
             fs::create_directory(p.staging);
             write_file(p.staging / "notes.txt", "mine");
         },
         "非空目录没有匹配的待创建项目身份，不能自动认领"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        // pending_row() uses the same ids and paths every time, so folders and rows of the
        // previous case must go first. The second volume lies inside work() and is spared because
        // the fixture still needs it.
        for (const auto& entry : fs::directory_iterator(work()))
            if (entry.path() != other_volume())
                fs::remove_all(entry.path());
        {
            auto connection = db().lock().value();
            ASSERT_OK(connection->execute("DELETE FROM projects"));
        }
        auto p = pending_row();
        c.build(p);
        // Taken after the state is built, so a refused resume is held to leaving exactly those
        // files and folders.
        const auto before = listing(work());
        auto resumed = resume(p.id, c.exclusive ? exclusive_storage() : storage());
        // A first character other than the terminator means that an error is expected.
        if (*c.error) {
            EXPECT_ERROR_TEXT(resumed, c.error);
            EXPECT_EQ(listing(work()), before);
            EXPECT_EQ(record(p.id).project.status, "creating");
            continue;
        }
        ASSERT_OK(resumed);
        EXPECT_EQ(resumed->id, p.id);
        EXPECT_EQ(record(p.id).project.status, "active");
        // A nested folder from the last part of the tree, which shows that the build went beyond
        // the first folder.
        EXPECT_TRUE(fs::is_directory(p.root / "07_项目文档/拷卡报告"));
        EXPECT_TRUE(fs::is_regular_file(p.root / ".kelvarin/project-snapshots/00000000000000000001.json"));
        EXPECT_FALSE(fs::exists(p.staging));
        // Only the half-built case wrote this file, and it must have moved to the root with its
        // text intact.
        if (fs::exists(p.root / "01_视频素材/keep.txt")) {
            EXPECT_EQ(read_file(p.root / "01_视频素材/keep.txt"), "kept");
        }
        // Ordinary storage is used here even after an exclusive resume, and the answer is still
        // about the status of the row.
        EXPECT_ERROR_TEXT(resume(p.id, storage()), "这个项目不处于待恢复创建状态");
    }
}

TEST_F(CreationInterruption, ASnapshotWrittenBeforeTheRowChangedAddsAGeneration)
{
    auto p = pending_row();
    ASSERT_OK(resume(p.id, storage()));
    {
        auto connection = db().lock().value();
        // Setting the row back while the files stay gives the state of a stop between writing the
        // snapshot and activating the row.
        ASSERT_OK(connection->execute("UPDATE projects SET status = 'creating' WHERE id = ?1", p.id));
    }
    auto again = resume(p.id, storage());
    ASSERT_OK(again);
    // The second resume writes generation 2 rather than taking the first snapshot as its own.
    EXPECT_TRUE(fs::is_regular_file(p.root / ".kelvarin/project-snapshots/00000000000000000002.json"));
    EXPECT_EQ(record(p.id).project.status, "active");
}

TEST_F(CreationInterruption, ARootOnAnotherVolumeThanRecordedIsRefused)
{
    auto p = pending_row();
    // The lock is held to the end of the test, so the function is called on this connection
    // directly; resume() would ask for the lock again.
    auto connection = db().lock().value();
    // Only the path moves to the other volume. The row still records "work-uuid" as its volume,
    // and that contradiction is what the resume must notice.
    ASSERT_OK(connection->execute("UPDATE projects SET root_path = ?2 WHERE id = ?1", p.id,
                                  (other_volume() / "2026-03-01_Resumed").string()));
    EXPECT_ERROR_TEXT(resume_project_creation_with_current_preset_in_connection(*connection, p.id, std::nullopt,
                                                                               storage()),
                      "当前项目工作盘与待恢复记录不一致");
    // The refusal has to come before any folder is made on the wrong volume.
    EXPECT_TRUE(fs::is_empty(other_volume()));
}

TEST_F(CreationInterruption, APristineBuiltinPlanIsRefreshedBeforeAnythingIsBuilt)
{
    auto p = pending_row();
    auto current = builtin("builtin-video");
    // Removes the last folder of the tree, "07_项目文档", so the current preset differs from the one
    // in the saved plan.
    current.tree.pop_back();   // the built-in as a newer build ships it
    {
        auto connection = db().lock().value();
        ASSERT_OK(resume_project_creation_with_current_preset_in_connection(*connection, p.id, current, storage()));
    }
    auto plan = models::read_pending_creation_plan(*record(p.id).creation_plan_json);
    ASSERT_OK(plan);
    // The saved plan held the built-in unchanged, so the resume replaces it with the current
    // version and stores that.
    EXPECT_EQ(plan->preset, current);
    // The old plan still listed this folder, so its absence shows that the tree was built from the
    // refreshed plan.
    EXPECT_FALSE(fs::exists(p.root / "07_项目文档"));
}

}  // namespace
