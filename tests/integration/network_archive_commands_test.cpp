// The NAS archive in the running program: the manager is there from start-up, and a project is
// archived to a share from the command the project page calls, through preparation and run, to
// a verified archive. The share is a directory the disk-tree and file-system type seams present
// as a CIFS mount.

#include "core/device/storage_fixture.hpp"
#include "core/disproved/unreadable_proof.hpp"
#include "core/encoding/uuid.hpp"
#include "core/ownership/project_root_ownership.hpp"
#include "store/catalogue/db.hpp"
#include "store/catalogue/sqlite.hpp"
#include "store/store_test_support.hpp"
#include "support/bridge_client.hpp"
#include "support/program_process.hpp"
#include "support/stoppable_mount.hpp"
#include "support/test_support.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <optional>
#include <sys/stat.h>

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

// A completed project on the work disk with a share beside it that the seams present as a CIFS
// mount, and the catalogue row that names the project; the program is started over them.
class NasArchiveProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_TEST_SEAMS();   // the disk tree and the share's file-system type come through them
        fs::create_directories(source);
        fs::create_directories(target);
        ASSERT_OK(core::create_project_root_ownership_with_id(source, project_id, root_id));
        auto connection = store::init_db(root / "data/com.kelvarin.desktop");
        ASSERT_OK(connection);
        ASSERT_OK(connection->execute(
            "INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, status, total_bytes, "
            "total_files, created_at, root_id, root_volume_id, root_state) VALUES (?1, '婚礼', '2026-01-01', ?2, "
            "'builtin-video', '视频', 'video', 'completed', 0, 0, '2026-01-01T09:00:00+08:00', ?3, 'work-uuid', 'owned')",
            project_id, source.string(), root_id));
    }

    std::vector<std::string> seams(std::vector<std::string> more = {}) const
    {
        more.push_back("KELVARIN_TEST_DISK_FACTS_ROOT=" + machine.tree.root().string());
        more.push_back("KELVARIN_TEST_FILESYSTEM_TYPES=cifs=" + machine.share.string());
        return more;
    }

    // Starts the program over `root` with the seams and `more`, and opens the page's session;
    // a program started before is stopped first.
    void launch(std::vector<std::string> more = {})
    {
        page_.reset();
        program_.reset();
        program_.emplace(root.path(), std::vector<std::string>{"--headless"}, seams(std::move(more)));
        auto address = program_->wait_for_launch_address();
        ASSERT_FALSE(address.empty()) << program_->errors();
        page_.emplace(address);
    }
    ProgramProcess& program() { return *program_; }
    BridgeSession& page() { return *page_; }

    std::string start_archive(BridgeSession& page) const
    {
        auto started = page.invoke("start_network_archive",
                                   {{"req", {{"projectId", project_id}, {"targetDir", target.string()}}}});
        EXPECT_EQ(started.status, 200) << started.body.dump();
        return started.status == 200 ? started.body.get<std::string>() : std::string();
    }

    // The attempt's view once `done` holds for it (or the last one seen after a minute).
    static core::Json wait_for(BridgeSession& page, const std::function<bool(const core::Json&)>& done)
    {
        core::Json view;
        eventually(
            [&] {
                auto listed = page.invoke("list_network_archive_tasks");
                if (listed.status == 200 && !listed.body.empty())
                    view = listed.body[0];
                return !view.is_null() && done(view);
            },
            std::chrono::seconds(60), std::chrono::milliseconds(100));
        return view;
    }
    static core::Json wait_for_state(BridgeSession& page, std::string_view state)
    {
        return wait_for(page, [state](const core::Json& view) { return view.value("state", "") == state; });
    }

    // Started again after a kill: the attempt reads interrupted, is resumed from the list and
    // must end verified.
    void resume_to_verified(const std::string& attempt_id)
    {
        ASSERT_NO_FATAL_FAILURE(launch());
        auto& page = this->page();
        auto stopped = wait_for_state(page, "interrupted");
        ASSERT_EQ(stopped.value("state", ""), "interrupted") << stopped.dump();
        auto resumed = page.invoke("resume_network_archive", {{"id", attempt_id}});
        ASSERT_EQ(resumed.status, 200) << resumed.body.dump();
        auto view = wait_for_state(page, "verified");
        ASSERT_EQ(view.value("state", ""), "verified") << view.dump() << program().errors();
    }

    // The task report `key` ("networkArchive:<attempt>#<run>") as the reports page lists it.
    static core::Json report(BridgeSession& page, const std::string& key)
    {
        auto reports = page.invoke("list_task_reports", {{"filter", core::Json::object()}});
        EXPECT_EQ(reports.status, 200) << reports.body.dump();
        for (const auto& report : reports.body)
            if (report.value("key", "") == key)
                return report;
        ADD_FAILURE() << key << " is not listed: " << reports.body.dump();
        return {};
    }

    TempDir root;
    StorageMachine machine;
    const std::string project_id = core::Uuid::random_v4().hyphenated();
    const std::string root_id = core::Uuid::random_v4().hyphenated();
    const fs::path source = machine.work / "婚礼";
    const fs::path target = machine.share / "Archive";

private:
    // Declared after the program, so the page's session ends first.
    std::optional<ProgramProcess> program_;
    std::optional<BridgeSession> page_;
};

struct stat stat_of(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

void expect_same_file_untouched(const struct stat& before, const struct stat& after)
{
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
}

TEST_F(NasArchiveProgram, AProjectIsArchivedToAShareAndVerified)
{
    fs::create_directories(source / "A001");
    write_file(source / "A001/C0001.MXF", std::string(3 * 1024 * 1024 + 5, 'v'));
    write_file(source / "场记.txt", "第一场");
    ASSERT_NO_FATAL_FAILURE(launch());
    auto& page = this->page();

    const auto attempt_id = start_archive(page);
    ASSERT_FALSE(attempt_id.empty());
    auto view = wait_for(page, [](const core::Json& v) {
        return v.value("state", "") == "verified" || v.value("state", "") == "failed";
    });
    ASSERT_EQ(view.value("state", ""), "verified") << view.dump() << program().errors();
    const auto archive_root = fs::path(view.at("targetPath").get<std::string>());
    EXPECT_EQ(read_file(archive_root / "场记.txt"), "第一场");
    EXPECT_EQ(fs::file_size(archive_root / "A001/C0001.MXF"), 3u * 1024 * 1024 + 5);
    EXPECT_TRUE(fs::exists(archive_root / ("07_项目文档/归档报告/archive-" + attempt_id + ".mhl")));
    EXPECT_TRUE(fs::exists(archive_root / (attempt_id + ".committed.json")));
}

// The promise of the NAS archive in the running program: killed in the middle of a run, started
// again, resumed from the list, the attempt ends verified and the file finished before the kill
// is the very same file.
TEST_F(NasArchiveProgram, AKilledRunResumesToAVerifiedArchiveWithoutRewriting)
{
    fs::create_directories(source / "A001");
    write_file(source / "A001/C0001.MXF", std::string(2 * 1024 * 1024 + 5, 'v'));
    write_file(source / "A001/C0002.MXF", std::string(1024 * 1024 + 9, 'w'));

    std::string attempt_id;
    fs::path finished;
    struct stat before {};
    {
        ASSERT_NO_FATAL_FAILURE(launch({"KELVARIN_TEST_NAS_HOLD_AFTER_FILES=1"}));
        auto& page = this->page();
        attempt_id = start_archive(page);
        ASSERT_FALSE(attempt_id.empty());
        auto view = wait_for(page, [](const core::Json& v) {
            return v.value("state", "") == "running" && v.value("phase", "") == "copying" && v.value("filesDone", 0) >= 1;
        });
        ASSERT_EQ(view.value("phase", ""), "copying") << view.dump() << program().errors();
        finished = fs::path(view.at("targetPath").get<std::string>()) / "A001/C0001.MXF";
        before = stat_of(finished);
        program().stop(SIGKILL);
    }
    resume_to_verified(attempt_id);
    expect_same_file_untouched(before, stat_of(finished));
    EXPECT_EQ(fs::file_size(finished.parent_path() / "C0002.MXF"), 1024u * 1024 + 9);
}

// A copy on the share that the archive's verification proved wrong (one byte changed after the copy,
// before the verification read it back, as a bad cable or disk does): the attempt fails and offers
// to continue. The program killed right after that resume set the copy aside, started again, lists
// the attempt interrupted naming the file set aside; resumed, it ends verified, the project's file
// under its own name and the copy proven wrong beside it, named on the page and in the task report.
TEST_F(NasArchiveProgram, AKillAfterASetAsideStillNamesItAndTheResumeEndsVerified)
{
    fs::create_directories(source / "A001");
    write_file(source / "A001/C0001.MXF", std::string(1024 * 1024 + 5, 'v'));
    write_file(source / "场记.txt", "第一场");
    const auto release = root.path() / "release";
    ASSERT_NO_FATAL_FAILURE(
        launch({"KELVARIN_TEST_NAS_HOLD_AFTER_FILES=2", "KELVARIN_TEST_NAS_RELEASE_FILE=" + release.string()}));
    const auto attempt_id = start_archive(page());
    ASSERT_FALSE(attempt_id.empty());
    auto held = wait_for(page(), [](const core::Json& v) {
        return v.value("phase", "") == "copying" && v.value("filesDone", 0) == 2;
    });
    ASSERT_EQ(held.value("filesDone", 0), 2) << held.dump() << program().errors();
    const auto archived = fs::path(held.at("targetPath").get<std::string>());
    write_file(archived / "场记.txt", "第二场");
    write_file(release, "");
    auto failed = wait_for_state(page(), "failed");
    EXPECT_EQ(failed.value("message", ""), "文件操作失败:归档文件完整校验不匹配，原文件已保留：场记.txt；"
                                           "继续归档会先把它另存到一旁，再重新复制并校验")
        << failed.dump();
    ASSERT_EQ(failed.value("recoveryAction", ""), "resume") << failed.dump();

    ASSERT_NO_FATAL_FAILURE(launch({"KELVARIN_TEST_POINT=disproved-copy-set-aside:1"}));
    ASSERT_EQ(page().invoke("resume_network_archive", {{"id", attempt_id}}).status, 200);
    ASSERT_TRUE(program().wait_for_test_point("disproved-copy-set-aside 1")) << program().errors();
    program().stop(SIGKILL);

    const std::string set_aside = "校验不符的“场记.txt”已另存为“场记_verify-failed-1.txt”";
    ASSERT_NO_FATAL_FAILURE(launch());
    auto stopped = wait_for_state(page(), "interrupted");
    EXPECT_EQ(stopped.value("message", ""), "程序在 NAS 归档进行中退出，已写入的文件保留，可继续归档；" + set_aside)
        << stopped.dump();
    ASSERT_EQ(page().invoke("resume_network_archive", {{"id", attempt_id}}).status, 200);
    auto view = wait_for(page(), [](const core::Json& v) {
        return v.value("state", "") == "verified" || v.value("state", "") == "failed";
    });
    ASSERT_EQ(view.value("state", ""), "verified") << view.dump() << program().errors();
    EXPECT_EQ(view.value("message", ""), set_aside + "，原名下重新拷入了源文件");
    EXPECT_EQ(read_file(archived / "场记.txt"), "第一场");
    EXPECT_EQ(read_file(archived / "场记_verify-failed-1.txt"), "第二场");
    const auto verified = report(page(), "networkArchive:" + attempt_id + "#3");
    EXPECT_EQ(verified.value("state", ""), "verified") << verified.dump();
    EXPECT_NE(verified.dump().find("场记_verify-failed-1.txt"), std::string::npos) << verified.dump();
    EXPECT_NE(report(page(), "networkArchive:" + attempt_id + "#2").dump().find("场记_verify-failed-1.txt"),
              std::string::npos)
        << "the killed run's report does not name the file it set aside";
}

// A re-check of a verified archive proves a file changed on the share, keeps that proof and is
// killed; while the program is stopped the proof's record is damaged in a column that ties it to the
// attempt (its root stored as a blob of the same text or as a path that is none, its source's kind
// or id a value that does not read). A copy there was proven wrong all the same: the start never
// returns the archive to verified, the list offers to continue it, and that run fails naming the
// file and the way on, leaving it as found: the record's damage where it reads as lying there, else
// the difference, found again.
struct DamagedProofColumn {
    const char* name;
    const char* assignment;
    bool lies_there;   // the record still names the archive root
};

class NasRecheckOverADamagedProof : public NasArchiveProgram, public ::testing::WithParamInterface<DamagedProofColumn> {};

INSTANTIATE_TEST_SUITE_P(
    Columns, NasRecheckOverADamagedProof,
    ::testing::Values(DamagedProofColumn{"RootAsBlob", "root = CAST(root AS BLOB)", true},
                      DamagedProofColumn{"RootEmpty", "root = ''", false},
                      DamagedProofColumn{"RootAStepUp", "root = '..'", false},
                      DamagedProofColumn{"SourceKindAsBlob", "source_kind = CAST(source_kind AS BLOB)", true},
                      DamagedProofColumn{"SourceKindEmpty", "source_kind = ''", true},
                      DamagedProofColumn{"SourceIdTheRoot", "source_id = '/'", true},
                      DamagedProofColumn{"SourceIdNotUtf8", "source_id = CAST(X'41FF42' AS TEXT)", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(NasRecheckOverADamagedProof, NeverReturnsTheArchiveToVerified)
{
    fs::create_directories(source / "A001");
    write_file(source / "A001/C0001.MXF", std::string(1024 * 1024 + 5, 'v'));
    write_file(source / "场记.txt", "第一场");
    ASSERT_NO_FATAL_FAILURE(launch({"KELVARIN_TEST_POINT=nas-proof-kept:1"}));
    const auto attempt_id = start_archive(page());
    ASSERT_FALSE(attempt_id.empty());
    auto view = wait_for_state(page(), "verified");
    ASSERT_EQ(view.value("state", ""), "verified") << view.dump() << program().errors();
    const auto archived = fs::path(view.at("targetPath").get<std::string>());
    write_file(archived / "场记.txt", "第二场");
    ASSERT_EQ(page().invoke("resume_network_archive", {{"id", attempt_id}}).status, 200);
    ASSERT_TRUE(program().wait_for_test_point("nas-proof-kept 1")) << program().errors();
    program().stop(SIGKILL);

    const auto catalogue = root.path() / "data/com.kelvarin.desktop" / store::kCatalogueFileName;
    {
        auto connection = store::Connection::open(catalogue, store::OpenMode::ReadWrite);
        ASSERT_OK(connection);
        ASSERT_EQ(scalar(*connection, "SELECT count(*) FROM disproved_copies"), "1");
        ASSERT_OK(connection->execute(fmt::format("UPDATE disproved_copies SET {}", GetParam().assignment)));
    }
    ASSERT_NO_FATAL_FAILURE(launch());
    view = wait_for(page(), [](const core::Json& v) { return v.value("state", "") != "running"; });
    EXPECT_EQ(view.value("state", ""), "interrupted") << view.dump();
    EXPECT_EQ(view.value("message", ""), "程序在 NAS 归档进行中退出，已写入的文件保留，可继续归档") << view.dump();
    ASSERT_EQ(view.value("recoveryAction", ""), "resume") << view.dump();

    ASSERT_EQ(page().invoke("resume_network_archive", {{"id", attempt_id}}).status, 200);
    view = wait_for(page(), [](const core::Json& v) {
        return v.value("state", "") == "verified" || v.value("state", "") == "failed";
    });
    EXPECT_EQ(view.value("state", ""), "failed") << view.dump() << program().errors();
    EXPECT_EQ(view.value("message", ""),
              GetParam().lies_there ? core::disproved::damaged_proof_at(archived.string(), "场记.txt").message()
                                    : "文件操作失败:目标文件内容与计划不符，原文件已保留：场记.txt；"
                                      "继续归档会先把它另存到一旁，再重新复制并校验")
        << view.dump();
    EXPECT_EQ(read_file(archived / "场记.txt"), "第二场") << "the file proven wrong is kept as found";
    EXPECT_FALSE(fs::exists(archived / "场记_verify-failed-1.txt"));
}

// A run killed in the middle (its row stays running, as after a power cut) whose archive root holds
// records of copies set aside that were damaged while the program was stopped: one whose set-aside
// name and one whose path were stored as blobs. Every start since prints its launch address and
// lists the attempt interrupted, naming each damaged record with the way on; the records stay as
// stored, and another project's NAS archive is verified.
TEST_F(NasArchiveProgram, AKilledRunWhoseSetAsideRecordsAreDamagedStartsAndNamesThem)
{
    fs::create_directories(source / "A001");
    write_file(source / "A001/C0001.MXF", std::string(1024 * 1024 + 5, 'v'));
    write_file(source / "A001/C0002.MXF", std::string(1024 * 1024 + 9, 'w'));
    std::string attempt_id;
    std::string archive_root;
    {
        ASSERT_NO_FATAL_FAILURE(launch({"KELVARIN_TEST_NAS_HOLD_AFTER_FILES=1"}));
        attempt_id = start_archive(page());
        ASSERT_FALSE(attempt_id.empty());
        auto view = wait_for(page(), [](const core::Json& v) {
            return v.value("state", "") == "running" && v.value("phase", "") == "copying" && v.value("filesDone", 0) >= 1;
        });
        ASSERT_EQ(view.value("phase", ""), "copying") << view.dump() << program().errors();
        archive_root = view.at("targetPath").get<std::string>();
        program().stop(SIGKILL);
    }
    const auto catalogue = root.path() / "data/com.kelvarin.desktop" / store::kCatalogueFileName;
    const auto proofs = [&] {
        auto connection = store::Connection::open(catalogue, store::OpenMode::ReadOnly);
        EXPECT_OK(connection);
        return connection.is_error() ? std::vector<std::string>{}
                                     : rows(*connection, "SELECT quote(rel_path) || '|' || quote(set_aside_as) || '|' || "
                                                         "set_aside_made FROM disproved_copies ORDER BY rowid");
    };
    {
        auto connection = store::Connection::open(catalogue, store::OpenMode::ReadWrite);
        ASSERT_OK(connection);
        for (const auto& [rel_path, set_aside_as] :
             {std::pair{"'A001/C0001.MXF'", "CAST('A001/C0001_verify-failed-1.MXF' AS BLOB)"},
              std::pair{"CAST('A001/C0002.MXF' AS BLOB)", "'A001/C0002_verify-failed-1.MXF'"}})
            ASSERT_OK(connection->execute(
                fmt::format("INSERT INTO disproved_copies (root, rel_path, source_kind, source_id, source_path, "
                            "project_id, finding, source_digest, found_digest, found_by, set_aside_as, set_aside_made) "
                            "VALUES (?1, {}, 'project', ?2, ?3, ?2, 'readBack', '0123456789abcdef', "
                            "'fedcba9876543210', ?4, {}, 1)",
                            rel_path, set_aside_as),
                archive_root, project_id, source.string(), attempt_id));
        EXPECT_EQ(scalar(*connection, "SELECT state FROM network_archive_tasks"), "running");
    }
    const auto stored = proofs();
    ASSERT_EQ(stored.size(), 2u);

    // Another project beside it, on the same work disk, with a root of its own.
    const auto other_id = core::Uuid::random_v4().hyphenated();
    const auto other_root_id = core::Uuid::random_v4().hyphenated();
    const auto other_source = machine.work / "晨礼";
    fs::create_directories(other_source);
    ASSERT_OK(core::create_project_root_ownership_with_id(other_source, other_id, other_root_id));
    write_file_creating_folders(other_source / "B001/C0001.MXF", std::string(1024 * 1024 + 1, 'b'));
    {
        auto connection = store::Connection::open(catalogue, store::OpenMode::ReadWrite);
        ASSERT_OK(connection);
        ASSERT_OK(connection->execute(
            "INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, status, total_bytes, "
            "total_files, created_at, root_id, root_volume_id, root_state) SELECT ?1, '晨礼', shoot_date, ?2, preset_id, "
            "preset_name, kind, status, 0, 0, created_at, ?3, root_volume_id, root_state FROM projects WHERE id = ?4",
            other_id, other_source.string(), other_root_id, project_id));
    }

    const std::string expected =
        "程序在 NAS 归档进行中退出，已写入的文件保留，可继续归档"
        "；校验不符的副本记录损坏，已原样保留：归档文件夹里另存到一旁的“A001/C0001_verify-failed-1.MXF”（原为“A001/C0001.MXF”）。"
        "要继续归档，请先修复这条记录（例如从备份恢复程序的数据库）"
        "；校验不符的副本记录损坏，已原样保留：归档文件夹里另存到一旁的“A001/C0002_verify-failed-1.MXF”（原为“A001/C0002.MXF”）。"
        "要继续归档，请先修复这条记录（例如从备份恢复程序的数据库）";
    // Twice: a start after one that met the damaged records starts as well.
    for (int start = 0; start < 2; ++start) {
        ASSERT_NO_FATAL_FAILURE(launch());
        const auto view = [&](const std::string& id) {
            auto listed = page().invoke("list_network_archive_tasks");
            EXPECT_EQ(listed.status, 200) << listed.body.dump();
            for (const auto& entry : listed.body)
                if (entry.value("id", "") == id)
                    return entry;
            return core::Json();
        };
        auto stopped = view(attempt_id);
        EXPECT_EQ(stopped.value("state", ""), "interrupted") << stopped.dump();
        EXPECT_EQ(stopped.value("message", ""), expected) << stopped.dump();
        EXPECT_EQ(proofs(), stored) << "the damaged records were rewritten";
        if (start == 1)
            break;

        auto started = page().invoke("start_network_archive",
                                     {{"req", {{"projectId", other_id}, {"targetDir", target.string()}}}});
        ASSERT_EQ(started.status, 200) << started.body.dump();
        const auto other_attempt = started.body.get<std::string>();
        core::Json other;
        eventually(
            [&] {
                other = view(other_attempt);
                return other.value("state", "") == "verified" || other.value("state", "") == "failed";
            },
            std::chrono::seconds(60), std::chrono::milliseconds(100));
        EXPECT_EQ(other.value("state", ""), "verified") << "another project's NAS archive: " << other.dump();
    }
}

// A resume asked as soon as the list shows the run's end, while that run's thread has not yet let
// go of the attempt: it waits for that thread instead of answering that the task still runs, and
// the archive is verified again.
TEST_F(NasArchiveProgram, AResumeAskedAsTheRunBeforeLetsGoWaitsForItAndVerifiesAgain)
{
    fs::create_directories(source / "A001");
    write_file(source / "A001/C0001.MXF", std::string(1024 * 1024 + 3, 'v'));
    const auto release = root / "release";
    write_file(release, "nas-end-stored 1\n");   // holds the first run only
    ASSERT_NO_FATAL_FAILURE(launch({"KELVARIN_TEST_POINT=nas-end-stored:1,nas-end-stored:2",
                                    "KELVARIN_TEST_POINT_RELEASE=" + release.string()}));
    auto& page = this->page();
    const auto attempt_id = start_archive(page);
    ASSERT_FALSE(attempt_id.empty());
    ASSERT_TRUE(program().wait_for_test_point("nas-end-stored 1")) << program().errors();
    ASSERT_EQ(wait_for_state(page, "verified").value("state", ""), "verified");

    auto resumed = std::async(std::launch::async, [&] {
        return page.invoke("resume_network_archive", {{"id", attempt_id}});
    });
    ASSERT_TRUE(program().wait_for_test_point("nas-earlier-run-awaited")) << program().errors();
    fs::remove(release);
    const auto answer = resumed.get();
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    ASSERT_TRUE(program().wait_for_test_point("nas-end-stored 2")) << program().errors();
    auto view = wait_for_state(page, "verified");
    EXPECT_EQ(view.value("state", ""), "verified") << view.dump();
    EXPECT_TRUE(view["message"].is_null()) << view.dump();
}

// An attempt stopped once its plan is stored and before a run took it (cancelled there, or the
// program killed there) never had a run: the mark that ties its archive root to it on the share may
// never have been made, so no run can take it up again. The list offers a new attempt, a resume asked
// all the same is refused before anything changes, with that way on, and the new attempt archives
// the project.
TEST_F(NasArchiveProgram, AnAttemptStoppedBeforeItsRunOffersANewAttemptAndRefusesAResume)
{
    SKIP_WITHOUT_TEST_SEAMS();
    fs::create_directories(source / "A001");
    write_file(source / "A001/C0001.MXF", std::string(1024 * 1024 + 7, 'v'));
    const auto row_of = [&](const std::string& attempt_id) {
        auto connection = store::Connection::open(root.path() / "data/com.kelvarin.desktop" / store::kCatalogueFileName,
                                                  store::OpenMode::ReadOnly);
        EXPECT_OK(connection);
        auto statement = connection->prepare("SELECT state || '|' || run_sequence || '|' || coalesce(error, '') || '|' || "
                                             "updated_at FROM network_archive_tasks WHERE attempt_id = ?1")
                             .value();
        EXPECT_OK(statement.bind_all(attempt_id));
        return statement.step().value() ? statement.text(0).value() : std::string();
    };
    // The view of `attempt_id` once `done` holds for it (or the last one seen after a minute).
    const auto view_of = [&](const std::string& attempt_id, const std::function<bool(const core::Json&)>& done) {
        core::Json view;
        eventually(
            [&] {
                auto listed = page().invoke("list_network_archive_tasks");
                if (listed.status == 200)
                    for (const auto& listed_view : listed.body)
                        if (listed_view.value("id", "") == attempt_id)
                            view = listed_view;
                return !view.is_null() && done(view);
            },
            std::chrono::seconds(60), std::chrono::milliseconds(100));
        return view;
    };
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "the program killed" : "cancelled");
        const auto release = root / "release";
        write_file(release, "");
        ASSERT_NO_FATAL_FAILURE(launch({"KELVARIN_TEST_POINT=nas-preparation-reserved:1",
                                        "KELVARIN_TEST_POINT_RELEASE=" + release.string()}));
        const auto attempt_id = start_archive(page());
        ASSERT_FALSE(attempt_id.empty());
        ASSERT_TRUE(program().wait_for_test_point("nas-preparation-reserved 1")) << program().errors();
        std::string stopped = "cancelled";
        if (killed) {
            program().stop(SIGKILL);
            fs::remove(release);
            ASSERT_NO_FATAL_FAILURE(launch());
            stopped = "interrupted";
        } else {
            ASSERT_EQ(page().invoke("cancel_network_archive", {{"id", attempt_id}}).status, 200);
            fs::remove(release);
        }
        auto view = view_of(attempt_id, [&](const core::Json& v) {
            return v.value("state", "") == stopped && v.value("recoveryAction", "") != "none";
        });
        EXPECT_EQ(view.value("state", ""), stopped) << view.dump() << program().errors();
        EXPECT_EQ(view.value("recoveryAction", ""), "newAttempt") << view.dump();

        const auto before = row_of(attempt_id);
        ASSERT_TRUE(before.starts_with(stopped + "|1|")) << before;
        auto resumed = page().invoke("resume_network_archive", {{"id", attempt_id}});
        EXPECT_EQ(resumed.status, 400) << resumed.body.dump();
        EXPECT_EQ(resumed.body.value("message", ""),
                  "这次 NAS 归档不能继续；请在项目页点“重新归档”，用同一个目标和排除目录开始一次新的归档");
        EXPECT_EQ(row_of(attempt_id), before) << "the refused resume changed the attempt";

        const auto again = start_archive(page());
        ASSERT_FALSE(again.empty());
        auto archived = view_of(again, [](const core::Json& v) {
            return v.value("state", "") == "verified" || v.value("state", "") == "failed";
        });
        EXPECT_EQ(archived.value("state", ""), "verified") << archived.dump() << program().errors();
    }
}

// A crash most often lands inside a large file. Killed there, the program started again resumes
// the attempt to verified: the file finished before is untouched, the cut one is continued in
// place after its proven bytes, not copied again under another name.
TEST_F(NasArchiveProgram, AKillInsideAFileIsContinuedOnResume)
{
    constexpr std::uint64_t kFirst = 2 * 1024 * 1024 + 5;
    constexpr std::uint64_t kChunk = 1024 * 1024;
    std::string second(3 * kChunk + 9, '\0');
    for (std::size_t i = 0; i < second.size(); ++i)
        second[i] = static_cast<char>((i * 7 + i / 1000) & 0xff);
    fs::create_directories(source / "A001");
    write_file(source / "A001/C0001.MXF", std::string(kFirst, 'v'));
    write_file(source / "A001/C0002.MXF", second);

    std::string attempt_id;
    fs::path finished;
    fs::path cut;
    struct stat finished_before {};
    struct stat cut_before {};
    {
        // Held once the first chunk of the second file is written.
        const auto hold = "KELVARIN_TEST_NAS_HOLD_AFTER_BYTES=" + std::to_string(kFirst + kChunk);
        ASSERT_NO_FATAL_FAILURE(launch({hold}));
        auto& page = this->page();
        attempt_id = start_archive(page);
        ASSERT_FALSE(attempt_id.empty());
        auto view = wait_for(page, [](const core::Json& v) {
            return v.value("state", "") == "running" && v.value("phase", "") == "copying"
                && v.value("bytesDone", std::uint64_t{0}) >= kFirst + kChunk;
        });
        ASSERT_EQ(view.value("bytesDone", std::uint64_t{0}), kFirst + kChunk) << view.dump() << program().errors();
        finished = fs::path(view.at("targetPath").get<std::string>()) / "A001/C0001.MXF";
        cut = finished.parent_path() / "C0002.MXF";
        finished_before = stat_of(finished);
        cut_before = stat_of(cut);
        ASSERT_EQ(static_cast<std::uint64_t>(cut_before.st_size), kChunk) << "the kill must land inside the file";
        program().stop(SIGKILL);
    }
    resume_to_verified(attempt_id);
    expect_same_file_untouched(finished_before, stat_of(finished));
    auto cut_after = stat_of(cut);
    EXPECT_EQ(cut_after.st_ino, cut_before.st_ino);
    EXPECT_TRUE(read_file(cut) == second) << "the continued file holds exactly the source";
}

// A share that stops answering inside the preparation, at a point the program announces (before
// the checks of the first or the second file, or once the plan is stored, before the final
// check): the attempt says it waits on the share, and a cancel ends it and lets go of the project
// while its call on the share still waits, saying plainly that nothing was copied. Once the share
// answers again the work given up ends and changes nothing.
class NasPreparationOnAStoppedShare : public NasArchiveProgram, public ::testing::WithParamInterface<std::string> {};

INSTANTIATE_TEST_SUITE_P(Points, NasPreparationOnAStoppedShare,
                         ::testing::Values("nas-preparation-file:1", "nas-preparation-file:2",
                                           "nas-preparation-reserved:1"),
                         [](const auto& info) {
                             auto name = info.param;
                             std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

TEST_P(NasPreparationOnAStoppedShare, NamesTheShareAndACancelLetsGoOfTheProject)
{
    // The share: a FUSE mount inside the folder the seams present as CIFS, passing every call to a
    // folder of the test's.
    const auto backing = root.path() / "share-backing";
    fs::create_directories(backing / "Archive");
    StoppableMount share(machine.share / "client", KELVARIN_TEST_STALLING_FS, {backing.string(), "/"}, "stalling");
    if (!share.ready())
        GTEST_SKIP() << share.why_not();
    machine.tree.add_mount(share.path(), 0, 98, "fuse.smbnetfs", "smbnetfs");
    const auto target_on_share = share.path() / "Archive";
    fs::create_directories(source / "A001");
    write_file(source / "A001/C0001.MXF", std::string(1024 * 1024 + 5, 'v'));
    write_file(source / "场记.txt", "第一场");
    const auto point = GetParam();
    const auto release = root.path() / "release";
    write_file(release, "");
    ASSERT_NO_FATAL_FAILURE(launch({"KELVARIN_TEST_POINT=" + point, "KELVARIN_TEST_POINT_RELEASE=" + release.string()}));
    auto& page = this->page();
    auto started = page.invoke("start_network_archive",
                               {{"req", {{"projectId", project_id}, {"targetDir", target_on_share.string()}}}});
    ASSERT_EQ(started.status, 200) << started.body.dump();
    const auto attempt_id = started.body.get<std::string>();
    ASSERT_TRUE(program().wait_for_test_point(point.substr(0, point.find(':')) + " " + point.substr(point.find(':') + 1)))
        << program().output() << program().errors();
    share.stop();
    fs::remove(release);

    const auto waiting = "NAS 共享 " + share.path().string() + " 没有响应，任务在等待它恢复";
    auto view = wait_for(page, [&](const core::Json& v) { return v.value("message", core::Json()) == waiting; });
    EXPECT_EQ(view.value("message", core::Json()), waiting) << view.dump();
    EXPECT_EQ(view.value("id", ""), attempt_id);
    // Meanwhile the project is held: nothing else may change it.
    auto refused = page.invoke("complete_project", {{"id", project_id}});
    EXPECT_NE(refused.body.dump().find("NAS 归档"), std::string::npos) << refused.body.dump();

    auto cancelled = page.invoke("cancel_network_archive", {{"id", attempt_id}});
    ASSERT_EQ(cancelled.status, 200) << cancelled.body.dump();
    const auto told = "NAS 归档已取消，还没有复制任何文件；共享 " + share.path().string() + " 没有响应";
    view = wait_for(page, [&](const core::Json& v) {
        return v.value("state", "") == "cancelled" && v.value("recoveryAction", "") != "none";
    });
    EXPECT_EQ(view.value("state", ""), "cancelled") << view.dump() << program().errors();
    EXPECT_EQ(view.value("message", core::Json()), told) << view.dump();
    // The project is free while the call on the share still waits.
    auto completed = page.invoke("complete_project", {{"id", project_id}});
    EXPECT_EQ(completed.body.dump().find("NAS 归档"), std::string::npos) << completed.body.dump();

    share.resume();
    ASSERT_FALSE(program().wait_for_output("given-up-run-ended " + attempt_id).empty()) << program().errors();
    // Given up, the work changed nothing once its call returned: not its row, not the share.
    view = wait_for(page, [](const core::Json&) { return true; });
    EXPECT_EQ(view.value("message", core::Json()), told) << view.dump();
    EXPECT_TRUE(entries_of(backing / "Archive").empty());
    program().stop(SIGKILL);
}

// "重新校验" never takes "verified" away on a guess: a re-check cancelled, or cut by a kill of the
// program, after it read one file back from the share leaves the archive verified with the very
// receipt it had, its report of the unfinished run still verified with that manifest, and the next
// re-check completes.
class NasRecheckProgram : public NasArchiveProgram, public ::testing::WithParamInterface<std::string> {
protected:
    // The attempt's stored receipt, read from the catalogue beside the running program.
    std::string receipt() const
    {
        auto connection = store::Connection::open(root.path() / "data/com.kelvarin.desktop" / store::kCatalogueFileName,
                                                  store::OpenMode::ReadOnly);
        EXPECT_OK(connection);
        auto statement = connection->prepare("SELECT coalesce(receipt_json, 'NULL') FROM network_archive_tasks").value();
        EXPECT_TRUE(statement.step().value());
        return statement.text(0).value();
    }

};

INSTANTIATE_TEST_SUITE_P(Stops, NasRecheckProgram, ::testing::Values("cancelled", "killed"),
                         [](const auto& info) { return info.param; });

TEST_P(NasRecheckProgram, AnUnfinishedRecheckKeepsTheArchiveVerifiedWithItsReceipt)
{
    const bool killed = GetParam() == "killed";
    fs::create_directories(source / "A001");
    write_file(source / "A001/C0001.MXF", std::string(1024 * 1024 + 5, 'v'));
    write_file(source / "场记.txt", "第一场");
    // The first run reads both files back (passes 1 and 2); the re-check holds after its first.
    const auto release = root.path() / "hold-the-recheck";
    std::vector<std::string> seams{"KELVARIN_TEST_POINT=nas-file-verified:3"};
    if (!killed) {
        write_file(release, "");
        seams.push_back("KELVARIN_TEST_POINT_RELEASE=" + release.string());
    }
    ASSERT_NO_FATAL_FAILURE(launch(seams));
    const auto attempt_id = start_archive(page());
    ASSERT_FALSE(attempt_id.empty());
    auto view = wait_for_state(page(), "verified");
    ASSERT_EQ(view.value("state", ""), "verified") << view.dump() << program().errors();
    const auto proven = receipt();
    ASSERT_NE(proven, "NULL");
    const auto manifest = report(page(), "networkArchive:" + attempt_id + "#1").at("mhlPaths");

    auto rechecked = page().invoke("resume_network_archive", {{"id", attempt_id}});
    ASSERT_EQ(rechecked.status, 200) << rechecked.body.dump();
    ASSERT_TRUE(program().wait_for_test_point("nas-file-verified 3")) << program().output() << program().errors();
    std::string why;
    if (killed) {
        program().stop(SIGKILL);
        ASSERT_NO_FATAL_FAILURE(launch());
        why = "程序在重新校验进行中退出";
    } else {
        auto cancelled = page().invoke("cancel_network_archive", {{"id", attempt_id}});
        ASSERT_EQ(cancelled.status, 200) << cancelled.body.dump();
        fs::remove(release);
        why = "重新校验已取消";
    }
    const auto unfinished = "重新校验未能完成，归档仍为上次校验通过的状态：" + why;
    // Until its thread is gone the attempt cannot be resumed (it is still held, whoever stored its end).
    view = wait_for(page(), [&](const core::Json& v) {
        return v.value("message", core::Json()) == unfinished && v.value("recoveryAction", "") == "resume";
    });
    EXPECT_EQ(view.value("state", ""), "verified") << view.dump() << program().errors();
    EXPECT_EQ(view.value("recoveryAction", ""), "resume") << view.dump();
    EXPECT_EQ(receipt(), proven);
    const auto kept = report(page(), "networkArchive:" + attempt_id + "#2");
    EXPECT_EQ(kept.value("state", ""), "verified") << kept.dump();
    EXPECT_EQ(kept.value("mhlPaths", core::Json()), manifest) << kept.dump();

    rechecked = page().invoke("resume_network_archive", {{"id", attempt_id}});
    ASSERT_EQ(rechecked.status, 200) << rechecked.body.dump();
    view = wait_for(page(), [](const core::Json& v) {
        return v.value("state", "") == "verified" && v.value("message", core::Json()).is_null();
    });
    EXPECT_EQ(view.value("state", ""), "verified") << view.dump() << program().errors();
    EXPECT_EQ(report(page(), "networkArchive:" + attempt_id + "#3").value("state", ""), "verified");
}

}  // namespace
