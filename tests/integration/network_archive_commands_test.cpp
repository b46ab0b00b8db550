// The NAS archive in the running program: the manager is there from start-up, and a project is
// archived to a share from the command the project page calls, through preparation and run, to
// a verified archive. The share is a directory the disk-tree and file-system type seams present
// as a CIFS mount.

#include "core/device/storage_fixture.hpp"
#include "core/ownership/project_root_ownership.hpp"
#include "core/encoding/uuid.hpp"
#include "store/db.hpp"
#include "store/sqlite.hpp"
#include "support/bridge_client.hpp"
#include "support/program_process.hpp"
#include "support/test_support.hpp"

#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <thread>

using namespace kelvarin;
using namespace kelvarin::testing;
namespace fs = std::filesystem;

namespace {

TEST(NetworkArchiveCommandsOverTheBridge, TheManagerIsThereFromStartUp)
{
    TempDir root;
    ProgramProcess program(root.path());
    auto address = program.wait_for_launch_address();
    ASSERT_FALSE(address.empty()) << program.errors();
    BridgeSession page(address);

    auto listed = page.invoke("list_network_archive_tasks");
    ASSERT_EQ(listed.status, 200) << listed.body.dump();
    EXPECT_EQ(listed.body, core::Json::array());

    auto cancelled = page.invoke("cancel_network_archive", {{"id", "44444444-4444-4444-8444-444444444444"}});
    EXPECT_EQ(cancelled.status, 400) << cancelled.body.dump();
}

TEST(NetworkArchiveCommandsOverTheBridge, AProjectIsArchivedToAShareAndVerified)
{
    SKIP_WITHOUT_TEST_SEAMS();   // the disk tree and the share's file-system type come through them
    TempDir root;
    StorageMachine machine;
    const auto project_id = core::Uuid::random_v4().hyphenated();
    const auto root_id = core::Uuid::random_v4().hyphenated();
    const auto source = machine.work / "婚礼";
    const auto target = machine.share / "Archive";
    fs::create_directories(source);
    fs::create_directories(target);
    ASSERT_OK(core::create_project_root_ownership_with_id(source, project_id, root_id));
    fs::create_directories(source / "A001");
    write_file(source / "A001/C0001.MXF", std::string(3 * 1024 * 1024 + 5, 'v'));
    write_file(source / "场记.txt", "第一场");
    {
        auto connection = store::init_db(root / "data/com.kelvarin.desktop");
        ASSERT_OK(connection);
        ASSERT_OK(connection->execute(
            "INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, status, total_bytes, "
            "total_files, created_at, root_id, root_volume_id, root_state) VALUES (?1, '婚礼', '2026-01-01', ?2, "
            "'builtin-video', '视频', 'video', 'completed', 0, 0, '2026-01-01T09:00:00+08:00', ?3, 'work-uuid', 'owned')",
            project_id, source.string(), root_id));
    }
    ProgramProcess program(root.path(), {"--headless"},
                           {"KELVARIN_TEST_DISK_FACTS_ROOT=" + machine.tree.root().string(),
                            "KELVARIN_TEST_FILESYSTEM_TYPES=cifs=" + machine.share.string()});
    auto address = program.wait_for_launch_address();
    ASSERT_FALSE(address.empty()) << program.errors();
    BridgeSession page(address);

    auto started = page.invoke("start_network_archive",
                               {{"req", {{"projectId", project_id}, {"targetDir", target.string()}}}});
    ASSERT_EQ(started.status, 200) << started.body.dump();
    const auto attempt_id = started.body.get<std::string>();

    core::Json view;
    for (int i = 0; i < 600; ++i) {
        auto listed = page.invoke("list_network_archive_tasks");
        ASSERT_EQ(listed.status, 200) << listed.body.dump();
        if (!listed.body.empty())
            view = listed.body[0];
        if (view.value("state", "") == "verified" || view.value("state", "") == "failed")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(view.value("state", ""), "verified") << view.dump() << program.errors();
    const auto archive_root = fs::path(view.at("targetPath").get<std::string>());
    EXPECT_EQ(read_file(archive_root / "场记.txt"), "第一场");
    EXPECT_EQ(fs::file_size(archive_root / "A001/C0001.MXF"), 3u * 1024 * 1024 + 5);
    EXPECT_TRUE(fs::exists(archive_root / ("07_项目文档/归档报告/archive-" + attempt_id + ".mhl")));
    EXPECT_TRUE(fs::exists(archive_root / (attempt_id + ".committed.json")));
}

// The promise of the NAS archive in the running program: killed in the middle of a run, started
// again, resumed from the list, the attempt ends verified and the file finished before the kill
// is the very same file.
TEST(NetworkArchiveCommandsOverTheBridge, AKilledRunResumesToAVerifiedArchiveWithoutRewriting)
{
    SKIP_WITHOUT_TEST_SEAMS();
    TempDir root;
    StorageMachine machine;
    const auto project_id = core::Uuid::random_v4().hyphenated();
    const auto root_id = core::Uuid::random_v4().hyphenated();
    const auto source = machine.work / "婚礼";
    const auto target = machine.share / "Archive";
    fs::create_directories(source);
    fs::create_directories(target);
    ASSERT_OK(core::create_project_root_ownership_with_id(source, project_id, root_id));
    fs::create_directories(source / "A001");
    write_file(source / "A001/C0001.MXF", std::string(2 * 1024 * 1024 + 5, 'v'));
    write_file(source / "A001/C0002.MXF", std::string(1024 * 1024 + 9, 'w'));
    {
        auto connection = store::init_db(root / "data/com.kelvarin.desktop");
        ASSERT_OK(connection);
        ASSERT_OK(connection->execute(
            "INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, status, total_bytes, "
            "total_files, created_at, root_id, root_volume_id, root_state) VALUES (?1, '婚礼', '2026-01-01', ?2, "
            "'builtin-video', '视频', 'video', 'completed', 0, 0, '2026-01-01T09:00:00+08:00', ?3, 'work-uuid', 'owned')",
            project_id, source.string(), root_id));
    }
    const std::vector<std::string> seams = {"KELVARIN_TEST_DISK_FACTS_ROOT=" + machine.tree.root().string(),
                                            "KELVARIN_TEST_FILESYSTEM_TYPES=cifs=" + machine.share.string()};
    auto first_seams = seams;
    first_seams.push_back("KELVARIN_TEST_NAS_HOLD_AFTER_FILES=1");

    auto wait_for = [](BridgeSession& page, std::string_view state, std::string_view phase = "") {
        core::Json view;
        for (int i = 0; i < 600; ++i) {
            auto listed = page.invoke("list_network_archive_tasks");
            if (listed.status == 200 && !listed.body.empty())
                view = listed.body[0];
            if (view.value("state", "") == state && (phase.empty() || view.value("phase", "") == phase)
                && (phase.empty() || view.value("filesDone", 0) >= 1))
                return view;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return view;
    };

    std::string attempt_id;
    fs::path finished;
    struct stat before {};
    {
        ProgramProcess program(root.path(), {"--headless"}, first_seams);
        auto address = program.wait_for_launch_address();
        ASSERT_FALSE(address.empty()) << program.errors();
        BridgeSession page(address);
        auto started = page.invoke("start_network_archive",
                                   {{"req", {{"projectId", project_id}, {"targetDir", target.string()}}}});
        ASSERT_EQ(started.status, 200) << started.body.dump();
        attempt_id = started.body.get<std::string>();
        auto view = wait_for(page, "running", "copying");
        ASSERT_EQ(view.value("phase", ""), "copying") << view.dump() << program.errors();
        finished = fs::path(view.at("targetPath").get<std::string>()) / "A001/C0001.MXF";
        ASSERT_EQ(::stat(finished.c_str(), &before), 0);
        program.stop(SIGKILL);
    }
    ProgramProcess program(root.path(), {"--headless"}, seams);
    auto address = program.wait_for_launch_address();
    ASSERT_FALSE(address.empty()) << program.errors();
    BridgeSession page(address);
    auto stopped = wait_for(page, "interrupted");
    ASSERT_EQ(stopped.value("state", ""), "interrupted") << stopped.dump();
    auto resumed = page.invoke("resume_network_archive", {{"id", attempt_id}});
    ASSERT_EQ(resumed.status, 200) << resumed.body.dump();
    auto view = wait_for(page, "verified");
    ASSERT_EQ(view.value("state", ""), "verified") << view.dump() << program.errors();

    struct stat after {};
    ASSERT_EQ(::stat(finished.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_EQ(fs::file_size(finished.parent_path() / "C0002.MXF"), 1024u * 1024 + 9);
}

}  // namespace
