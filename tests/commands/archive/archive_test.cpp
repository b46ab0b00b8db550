#include "commands/archive/archive.hpp"
#include "commands/project/project_cleanup.hpp"

#include "core/ownership/owner_marker_files.hpp"
#include "core/ownership/project_root_ownership.hpp"
#include "core/pipeline/copy_outcome.hpp"
#include "core/release/owner_release.hpp"
#include "store/catalogue/db.hpp"
#include "support/disk_tree.hpp"
#include "support/noted_set_aside.hpp"
#include "support/scratch_volume.hpp"
#include "support/syscall_faults.hpp"
#include "support/test_support.hpp"
#include "support/test_trash.hpp"
#include "support/write_back_errors.hpp"
#include "tasks/archive/archive_cell.hpp"
#include "tasks/archive/archive_state.hpp"
#include "tasks/operation_gate.hpp"
#include "tasks/update_gate.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fmt/format.h>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

using namespace kelvarin;
using namespace kelvarin::commands;
using kelvarin::testing::error_text;
using kelvarin::testing::read_file;
using kelvarin::testing::Sys;
using kelvarin::testing::TempDir;
using tasks::archive::ArchiveManager;
namespace fs = std::filesystem;

namespace {

const std::string kRootId = "5b0c6a1e-2f7d-4c1a-9e3b-8d4f6a2b1c0e";

void put(const fs::path& path, std::string_view content)
{
    fs::create_directories(path.parent_path());
    kelvarin::testing::write_file(path, content);
}

// A project on the work disk and an archive disk, as two separate USB disks of a fake disk tree,
// with a real catalogue and an archive manager whose events the test keeps.
class LocalArchive : public ::testing::Test {
protected:
    LocalArchive()
    {
        fs::create_directories(archive_disk_);
        tree_.add_disk("sdc", 8, 32, kelvarin::testing::kUsbBus);
        tree_.add_partition("sdc", "sdc1", 8, 33, "work-uuid");
        tree_.add_disk("sdd", 8, 48, kelvarin::testing::kUsbBus);
        tree_.add_partition("sdd", "sdd1", 8, 49, "archive-uuid");
        tree_.add_mount("/", 8, 33, "ext4", "/dev/sdc1");
        tree_.add_mount(archive_disk_, 8, 49, "ext4", "/dev/sdd1");
        manager_ = make_manager(tasks::archive::start_archive_thread);
    }
    ~LocalArchive() override { wait_idle(); }

    std::shared_ptr<ArchiveManager> make_manager(tasks::archive::ThreadStarter starter)
    {
        // The events live as long as the threads that send them, which may outlast the test.
        return ArchiveManager::create(
            [events = events_](std::string_view event, const core::OrderedJson& payload) {
                std::lock_guard lock(events->mutex);
                events->seen.push_back(std::string(event) + " " + payload.value("state", std::string()));
            },
            db_, gate_, std::move(starter));
    }

    tasks::ProjectStorage storage() const { return {&facts_, &platform::real_filesystem_types()}; }
    ProjectRemovalVolumes removal_volumes() const
    {
        ProjectRemovalVolumes volumes;
        volumes.storage = storage();
        volumes.release.persistent_volume_identity = [storage = storage()](const fs::path& path,
                                                                           std::string_view label) {
            return storage.volume_identity(path, label);
        };
        volumes.release.path_requires_volume_identity = [](const fs::path&) { return false; };
        volumes.release.mount_available_for_path = [](const fs::path&) { return true; };
        return volumes;
    }
    fs::path root() const { return work_ / "Projects" / root_name_; }
    fs::path archived() const { return archive_disk_ / "婚礼"; }

    void add_project(const std::string& status = "active")
    {
        fs::create_directories(root());
        ASSERT_OK(core::create_project_root_ownership_with_id(root(), "p", kRootId));
        put(root() / "A001/clip.mov", "clip-bytes");
        put(root() / "A001/.hidden", "h");
        put(root() / "sound/take.wav", "wave");
        auto volume = storage().volume_identity(root(), "项目根目录");
        ASSERT_OK(volume);
        auto connection = db_.lock().value();
        ASSERT_OK(connection->execute(
            "INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, status, "
            "total_bytes, total_files, created_at, root_id, root_volume_id, ownership_registry_version) "
            "VALUES ('p', '婚礼', '2026-01-01', ?1, 'builtin-video', '视频', 'video', ?2, 0, 0, "
            "'2026-01-01T09:00:00+08:00', ?3, ?4, 1)",
            root().string(), status, kRootId, *volume));
    }

    Result<std::string> start(const std::vector<std::string>& excludes = {})
    {
        return start_archive(update_gate_, *manager_, {"p", archive_disk_.string(), excludes}, storage());
    }

    // The project added and archived; answers the attempt's id ("" when the archive failed).
    std::string add_archived_project()
    {
        add_project();
        auto id = start();
        EXPECT_OK(id);
        if (id.is_error())
            return {};
        EXPECT_EQ(finished(*id).state, models::ArchiveTaskState::Done);
        return *id;
    }

    // The project added with a file whose every open fails, archived once; answers the failed
    // attempt's id ("" when it did not fail).
    std::string failed_on_a_bad_file()
    {
        add_project();
        put(root() / "zz-bad.mov", "bad");
        kelvarin::testing::SyscallFaults faults;
        faults.on(Sys::openat, [](const kelvarin::testing::SysCall& call) {
            return call.name && std::string_view(call.name).find("zz-bad.mov") != std::string_view::npos ? EIO : 0;
        });
        auto id = start();
        EXPECT_OK(id);
        if (id.is_error())
            return {};
        EXPECT_EQ(finished(*id).state, models::ArchiveTaskState::Failed);
        return *id;
    }

    // What a refused cleanup must leave as it was: the root owned under its own name, nothing
    // released, no quarantine, and the catalogue still "owned".
    void expect_cleanup_left_nothing()
    {
        EXPECT_TRUE(fs::exists(root() / core::kProjectOwnerMarker));
        EXPECT_FALSE(fs::exists(root() / core::kReleasedProjectOwnerMarker));
        EXPECT_FALSE(fs::exists(root() / core::kProjectCleanupLockMarker));
        EXPECT_FALSE(fs::exists(root().parent_path() / ("婚礼 — 凯林回收 — " + kRootId)));
        EXPECT_EQ(text("SELECT root_state FROM projects"), "owned");
    }

    // The root released and cleanup-locked as a cleanup leaves it before its archive checks, renamed
    // to its quarantine name when `quarantined`; nullopt (and a failure) when it cannot be.
    std::optional<core::ReleasedProjectRoot> release_root_for_cleanup(bool quarantined)
    {
        const auto volumes = removal_volumes();
        const auto root_volume = storage().volume_identity(root(), "项目根目录").value();
        auto released = core::release_project_owned_paths(root(), "p", kRootId, root_volume, true, {}, {}, volumes.release);
        EXPECT_OK(released);
        if (released.is_error() || !released->has_value())
            return std::nullopt;
        auto locked = std::move(**released).lock_for_cleanup();
        EXPECT_OK(locked);
        if (locked.is_error())
            return std::nullopt;
        if (!quarantined)
            return std::move(*locked);
        auto moved = std::move(*locked).quarantine_for_trash(root().parent_path() / ("婚礼 — 凯林回收 — " + kRootId));
        EXPECT_OK(moved);
        return moved.is_error() ? std::nullopt : std::optional<core::ReleasedProjectRoot>(std::move(*moved));
    }

    // What an interrupted cleanup of an earlier run leaves: the root released as above, and the
    // catalogue at `state`.
    void leave_root_released_by_an_earlier_run(bool quarantined, const std::string& state)
    {
        ASSERT_TRUE(release_root_for_cleanup(quarantined).has_value());
        auto connection = db_.lock().value();
        ASSERT_OK(connection->execute("UPDATE projects SET root_state = ?1", state));
    }

    // The Trash at the top of the work disk, when the work disk is a volume of its own.
    fs::path volume_trash() const { return work_ / fmt::format(".Trash-{}", ::getuid()); }

    // A cleanup refused because the work disk keeps no usable Trash, for `reason`, before anything
    // was released, moved or written there.
    void expect_cleanup_refused_for_want_of_a_trash(std::string_view reason)
    {
        auto refused = cleanup_project(gate_, db_, "p", removal_volumes());
        ASSERT_TRUE(refused.is_error());
        const auto& message = refused.error().message();
        EXPECT_TRUE(message.starts_with("项目文件夹所在的卷没有可用的系统回收站")) << message;
        EXPECT_NE(message.find(reason), std::string::npos) << message;
        EXPECT_NE(message.find("项目文件夹仍归凯林管理，没有任何改动"), std::string::npos) << message;
        expect_cleanup_left_nothing();
        EXPECT_EQ(read_file(root() / "A001/clip.mov"), "clip-bytes");
        EXPECT_FALSE(fs::exists(volume_trash()));
    }

    void wait_idle()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (manager_->has_active() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_FALSE(manager_->has_active());
    }

    // The attempt as listed once it has ended. An attempt counts as ended once its end is stored,
    // a moment before the list shows it: the list is waited for too.
    models::ArchiveTaskSnapshot finished(const std::string& id)
    {
        wait_idle();
        std::optional<models::ArchiveTaskSnapshot> found;
        const bool shown = kelvarin::testing::eventually([&] {
            found.reset();
            auto listed = list_archive_tasks(*manager_);
            if (listed.is_error())
                return false;
            for (const auto& snapshot : listed.value())
                if (snapshot.id == id)
                    found = snapshot;
            return found && models::archive_state_is_terminal(found->state);
        });
        if (!found) {
            ADD_FAILURE() << "attempt not listed: " << id;
            return {};
        }
        EXPECT_TRUE(shown) << "the list never showed the attempt's end: " << found->message.value_or("");
        return *found;
    }

    std::string text(const std::string& sql)
    {
        auto connection = db_.lock().value();
        auto statement = connection->prepare(sql).value();
        if (!statement.step().value())
            return "<none>";
        return statement.is_null(0) ? "<null>" : statement.text(0).value();
    }

    std::vector<std::string> events()
    {
        std::lock_guard lock(events_->mutex);
        return events_->seen;
    }

    std::string root_name_ = "婚礼";
    TempDir dir_;
    fs::path base_ = fs::canonical(dir_.path());
    fs::path work_ = base_ / "work";
    fs::path archive_disk_ = base_ / "archive-disk";
    kelvarin::testing::DiskTree tree_{base_ / "facts"};
    platform::DiskFacts facts_ = tree_.facts();
    store::Db db_{store::init_db(base_ / "data").value()};
    tasks::ProjectOperationGate gate_;
    tasks::UpdateInstallGate update_gate_;
    struct Events {
        std::mutex mutex;
        std::vector<std::string> seen;
    };
    std::shared_ptr<Events> events_ = std::make_shared<Events>();
    std::shared_ptr<ArchiveManager> manager_;
};

}  // namespace

TEST_F(LocalArchive, ArchivesTheProjectToTheOtherDiskAndCommitsItAsArchived)
{
    add_project();
    auto id = start();
    ASSERT_OK(id);
    auto snapshot = finished(*id);
    ASSERT_EQ(snapshot.state, models::ArchiveTaskState::Done) << snapshot.message.value_or("");
    EXPECT_EQ(snapshot.message, "归档完成，完整校验已通过");
    ASSERT_TRUE(snapshot.result);
    EXPECT_EQ(snapshot.result->file_count, 3u);
    EXPECT_EQ(snapshot.result->copied_files, 3u);
    EXPECT_EQ(snapshot.result->target_path, archived().string());

    for (auto rel : {"A001/clip.mov", "A001/.hidden", "sound/take.wav"})
        EXPECT_EQ(read_file(archived() / rel), read_file(root() / rel)) << rel;
    EXPECT_TRUE(fs::is_regular_file(snapshot.result->mhl_path));
    EXPECT_TRUE(fs::exists(archived() / ".kelvarin/project.json"));

    EXPECT_EQ(text("SELECT status || '|' || archive_path || '|' || archive_excludes || '|' || archive_mhl_path "
                   "FROM projects"),
              "archived|" + archived().string() + "|[]|" + snapshot.result->mhl_path);
    EXPECT_EQ(text("SELECT state || '|' || finished_at FROM archive_attempts"), "done|" + snapshot.result->completed_at);
    EXPECT_EQ(text("SELECT group_concat(event_key) FROM local_notification_outbox"),
              "archive:" + *id + ":1:done:macOS");
    EXPECT_EQ(text("SELECT state FROM owned_paths WHERE role = 'archiveTarget'"), "completed");

    auto seen = events();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "archive://state verifying"), seen.end());
    // The progress thread may still send the final view once, but nothing active after the end.
    auto done_at = std::find(seen.begin(), seen.end(), "archive://state done");
    ASSERT_NE(done_at, seen.end());
    for (auto it = done_at; it != seen.end(); ++it)
        EXPECT_TRUE(it->ends_with(" done")) << *it;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "archive://state done"), 1);

    // The project is archived now: a second start is refused and leaves it free.
    EXPECT_ERROR_TEXT(start(), "这个项目已经归档完成");
    EXPECT_FALSE(manager_->has_active());
}

TEST_F(LocalArchive, RefusesTargetsThatAreTheProjectOrInsideItAndStartsWhileAnUpdateInstalls)
{
    add_project();
    struct Case {
        fs::path target;
        std::string refusal;
    };
    const Case cases[] = {
        {root().parent_path(), "归档目标不能是项目目录本身或它的子目录"},
        {root(), "归档目标不能是项目目录本身或它的子目录"},
        {root() / "A001", "归档目标不能是项目目录本身或它的子目录"},
        {base_ / "nowhere", "归档目标不存在或不可用"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_text(start_archive(update_gate_, *manager_, {"p", c.target.string(), {}}, storage())),
                  c.refusal)
            << c.target;
        EXPECT_FALSE(manager_->has_active()) << "the reservation was released";
    }
    EXPECT_EQ(text("SELECT status FROM projects"), "active");
    EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM archive_attempts"), "0");

    auto install = tasks::begin_install(update_gate_, {});
    ASSERT_TRUE(std::holds_alternative<tasks::UpdateInstallLease>(install));
    EXPECT_ERROR_TEXT(start(), "正在安装更新，暂时不能开始拷卡或归档");
}

TEST_F(LocalArchive, AFailingFileFailsTheAttemptWithCountsAndARetryCompletesIntoTheSameDirectory)
{
    add_project();
    put(root() / "zz-bad.mov", "bad");
    std::string failed_id;
    {
        kelvarin::testing::SyscallFaults faults;
        faults.on(Sys::openat, [](const kelvarin::testing::SysCall& call) {
            return call.name && std::string_view(call.name).find("zz-bad.mov") != std::string_view::npos ? EIO : 0;
        });
        auto id = start();
        ASSERT_OK(id);
        failed_id = *id;
        auto snapshot = finished(*id);
        EXPECT_EQ(snapshot.state, models::ArchiveTaskState::Failed);
        EXPECT_EQ(snapshot.message,
                  "归档没有完整完成，已有 3 个文件安全落盘，1 个文件失败：“zz-bad.mov”"
                  "（读取源文件失败:Input/output error (os error 5)）；可直接重试");
    }
    EXPECT_EQ(text("SELECT state FROM archive_attempts"), "failed");
    EXPECT_EQ(text("SELECT status FROM projects"), "completed");
    EXPECT_EQ(text("SELECT event_key FROM local_notification_outbox"), "archive:" + failed_id + ":1:failed:macOS");
    EXPECT_EQ(read_file(archived() / "A001/clip.mov"), "clip-bytes") << "what landed stays";

    // A file that landed before is found in place and proven by comparing it with the project's
    // file, read once for that; the verification does not read it again.
    std::atomic<int> landed_reads{0};
    kelvarin::testing::SyscallFaults reads;
    reads.on(Sys::read, [&](const kelvarin::testing::SysCall& call) {
        if (call.fd_path() == (fs::canonical(archived()) / "A001/clip.mov").string())
            ++landed_reads;
        return 0;
    });
    auto retry = retry_archive(update_gate_, *manager_, failed_id, storage());
    ASSERT_OK(retry);
    auto done = finished(*retry);
    ASSERT_EQ(done.state, models::ArchiveTaskState::Done) << done.message.value_or("");
    EXPECT_EQ(done.retry_of, failed_id);
    EXPECT_EQ(done.result->copied_files, 1u);
    EXPECT_EQ(done.result->skipped_files, 3u);
    EXPECT_EQ(landed_reads.load(), 2) << "one read of its bytes and one at its end, once";
    EXPECT_EQ(read_file(archived() / "zz-bad.mov"), "bad");
    EXPECT_ERROR_TEXT(retry_archive(update_gate_, *manager_, failed_id, storage()), "这次归档已经建立了重试任务");
    EXPECT_ERROR_TEXT(retry_archive(update_gate_, *manager_, *retry, storage()), "只能重试已停止的本地归档");
    EXPECT_ERROR_TEXT(retry_archive(update_gate_, *manager_, "nope", storage()), "找不到要重试的本地归档");
}

// A write-back failure of one file's copy, met while its batch is written and reported first to
// someone else's flush of the archive disk, fails that file alone under the archive's full
// verification; the files beside it land, and the retry archives it.
TEST_F(LocalArchive, AWriteBackFailureInsideAVerifiedBatchFailsOnlyTheFileItHit)
{
    add_project();
    put(root() / "B/still.jpg", std::string(777, 's'));
    std::string failed_id;
    {
        kelvarin::testing::PartialWriteBackFailures failures(archive_disk_, {777});
        auto id = start();
        ASSERT_OK(id);
        failed_id = *id;
        auto snapshot = finished(*id);
        EXPECT_EQ(failures.raised(), 1u);
        EXPECT_EQ(snapshot.state, models::ArchiveTaskState::Failed);
        const auto message = snapshot.message.value_or("");
        EXPECT_TRUE(message.starts_with("归档没有完整完成，已有 3 个文件安全落盘，1 个文件失败：“B/still.jpg”（发布前同步临时文件失败"))
            << message;
    }
    EXPECT_FALSE(fs::exists(archived() / "B/still.jpg"));
    EXPECT_EQ(read_file(archived() / "A001/clip.mov"), "clip-bytes");
    EXPECT_EQ(read_file(archived() / "sound/take.wav"), "wave");
    auto retry = retry_archive(update_gate_, *manager_, failed_id, storage());
    ASSERT_OK(retry);
    auto done = finished(*retry);
    ASSERT_EQ(done.state, models::ArchiveTaskState::Done) << done.message.value_or("");
    EXPECT_EQ(read_file(archived() / "B/still.jpg"), std::string(777, 's'));
}

// Another attempt of the project whose snapshot no longer parses costs only itself: the retry of a
// readable attempt goes on, and the damaged row stays as stored.
TEST_F(LocalArchive, ADamagedAttemptOfTheProjectDoesNotStopTheRetryOfAnother)
{
    const auto failed_id = failed_on_a_bad_file();
    ASSERT_FALSE(failed_id.empty());
    {
        auto connection = db_.lock().value();
        ASSERT_OK(connection->execute("INSERT INTO archive_attempts (id,project_id,snapshot_json,created_at,state) "
                                      "VALUES ('a-torn','p','{\"id\":\"a-torn\",','2026-03-02T00:00:00Z','failed')"));
    }
    auto retry = retry_archive(update_gate_, *manager_, failed_id, storage());
    ASSERT_OK(retry);
    EXPECT_EQ(finished(*retry).state, models::ArchiveTaskState::Done);
    EXPECT_EQ(text("SELECT snapshot_json || state FROM archive_attempts WHERE id='a-torn'"), "{\"id\":\"a-torn\",failed");
}

TEST_F(LocalArchive, AFailedCopyFlushesTheArchiveBeforeTheFailureIsStored)
{
    add_project();
    put(root() / "zz-bad.mov", "bad");
    kelvarin::testing::SyscallFaults faults;
    bool bad_seen = false;
    faults.on(Sys::openat, [&](const kelvarin::testing::SysCall& call) {
        if (call.name && std::string_view(call.name).find("zz-bad.mov") != std::string_view::npos) {
            bad_seen = true;
            return EIO;
        }
        return 0;
    });
    // Every flush from the failed file's first open on fails: the stored message must show the
    // flush after the failure was tried. The copy reads ahead into the next file while the one
    // before it is flushed, so that file may fail its flush too: the counts are not the point.
    faults.on(Sys::fsync, [&](const kelvarin::testing::SysCall&) { return bad_seen ? EIO : 0; });
    auto id = start();
    ASSERT_OK(id);
    auto snapshot = finished(*id);
    EXPECT_EQ(snapshot.state, models::ArchiveTaskState::Failed);
    const auto message = snapshot.message.value_or("");
    EXPECT_TRUE(message.starts_with("归档没有完整完成，已有 ")) << message;
    EXPECT_NE(message.find("；可直接重试;归档失败后的完整刷盘也失败:"), std::string::npos) << message;
}

// On a volume written in place, a file whose write fails midway stays under its final name, marked
// as the archive's own unfinished write: the failure names it and says the next attempt writes it
// again from its source, which is what makes "retry" true.
TEST_F(LocalArchive, AFileCutShortUnderItsFinalNameIsNamedWithWhatTheRetryDoesWithIt)
{
    add_project();
    put(root() / "zz-cut.mov", std::string(3 * 1024 * 1024, 'c'));
    kelvarin::testing::SyscallFaults faults;
    constexpr unsigned long kNfsMagic = 0x6969;   // renames only by replacing
    faults.report_filesystem_type(fs::canonical(archive_disk_).string(), kNfsMagic);
    std::atomic<int> writes{0};
    faults.on(Sys::write, [&](const kelvarin::testing::SysCall& call) {
        return call.fd_path().ends_with("/zz-cut.mov") && ++writes > 1 ? EIO : 0;
    });
    auto id = start();
    ASSERT_OK(id);
    auto snapshot = finished(*id);
    EXPECT_EQ(snapshot.state, models::ArchiveTaskState::Failed);
    const auto message = snapshot.message.value_or("");
    EXPECT_NE(message.find("zz-cut.mov”只写了一部分，已留在原处，下次拷到这里时会按源文件重新写入"), std::string::npos) << message;
    EXPECT_TRUE(message.ends_with("；可直接重试")) << message;
}

TEST_F(LocalArchive, AFileThatLandsUnderAConflictNameFailsTheAttemptAndKeepsTheFiles)
{
    const auto failed_id = failed_on_a_bad_file();
    ASSERT_FALSE(failed_id.empty());
    // The project's file changes after the first attempt put its old content into the archive.
    put(root() / "A001/clip.mov", "clip-EDITED-and-longer");
    auto retry = retry_archive(update_gate_, *manager_, failed_id, storage());
    ASSERT_OK(retry);
    auto snapshot = finished(*retry);
    EXPECT_EQ(snapshot.state, models::ArchiveTaskState::Failed);
    EXPECT_TRUE(snapshot.message.value_or("").starts_with("归档目录里已有内容不同的同名文件“A001/clip.mov”"))
        << snapshot.message.value_or("");
    EXPECT_EQ(read_file(archived() / "A001/clip.mov"), "clip-bytes");
    EXPECT_EQ(text("SELECT status FROM projects"), "completed");
}

TEST_F(LocalArchive, AWorkerThatCannotStartLeavesNoActiveArchive)
{
    add_project();
    int calls = 0;
    manager_ = make_manager([&calls](std::function<void()> body) -> Result<void> {
        if (++calls == 2)
            return AppError::other("无法启动归档线程：Resource temporarily unavailable");
        return tasks::archive::start_archive_thread(std::move(body));
    });
    EXPECT_ERROR_TEXT(start(), "无法启动归档线程：Resource temporarily unavailable");
    EXPECT_FALSE(manager_->has_active());
    EXPECT_EQ(text("SELECT state FROM archive_attempts"), "failed");
    auto listed = list_archive_tasks(*manager_);
    ASSERT_OK(listed);
    EXPECT_EQ(listed->front().state, models::ArchiveTaskState::Failed);
    EXPECT_OK(manager_->reserve("p"));   // the project is free again
}

// An attempt given up on (its worker seen stuck past the cancel's patience) just after its commit
// stored it done, before its worker showed it so: the give-up is a guess about a worker, and the
// committed archive keeps its stored state.
TEST_F(LocalArchive, AGiveUpAfterTheCommitLeavesTheDoneAttemptAsStored)
{
    const auto id = add_archived_project();
    ASSERT_FALSE(id.empty());
    models::ArchiveTaskSnapshot live;
    live.id = id;
    live.project_id = "p";
    live.state = models::ArchiveTaskState::WritingMhl;
    tasks::archive::ArchiveCell cell(live);
    EXPECT_TRUE(tasks::archive::abandon_attempt(*manager_, cell));
    auto connection = db_.lock().value();
    auto statement = connection->prepare("SELECT state FROM archive_attempts WHERE id=?1").value();
    ASSERT_OK(statement.bind_all(id));
    ASSERT_TRUE(statement.step().value());
    EXPECT_EQ(statement.text(0).value(), "done");
    auto project = connection->prepare("SELECT status FROM projects WHERE id='p'").value();
    ASSERT_TRUE(project.step().value());
    EXPECT_EQ(project.text(0).value(), "archived");
}

// An attempt given up on after its copy set a copy proven wrong aside can no longer name it: the end
// stored for it does, from what the attempt noted as it moved it.
TEST_F(LocalArchive, AGiveUpAfterASetAsideNamesTheCopySetAside)
{
    add_project();
    models::ArchiveTaskSnapshot live;
    live.id = "a-stuck";
    live.project_id = "p";
    live.state = models::ArchiveTaskState::Copying;
    {
        auto connection = db_.lock().value();
        ASSERT_OK(connection->execute("INSERT INTO archive_attempts (id, project_id, snapshot_json, created_at, state) "
                                      "VALUES ('a-stuck', 'p', ?1, 't', 'copying')",
                                      models::archive_snapshot_text(live)));
        ASSERT_NO_FATAL_FAILURE(kelvarin::testing::keep_set_aside_proof(
            *connection,
            kelvarin::testing::disproved_row({archived().string(), "A001/clip.mov"}, store::kProjectSource, "p",
                                             "A001/clip.mov"),
            "A001/clip_verify-failed-1.mov", "a-stuck"));
    }
    tasks::archive::ArchiveCell cell(live);
    EXPECT_TRUE(tasks::archive::abandon_attempt(*manager_, cell));
    const auto named = "已取消；任务没有在取消后及时停止，未完成的文件会在下次运行时清理；校验不符的“A001/clip.mov”已另存为"
                       "“A001/clip_verify-failed-1.mov”，原名下还没有校验过的源文件，下次拷到这里时会重新拷入并校验";
    EXPECT_EQ(text("SELECT state FROM archive_attempts WHERE id='a-stuck'"), "cancelled");
    EXPECT_EQ(text("SELECT json_extract(snapshot_json, '$.message') FROM archive_attempts WHERE id='a-stuck'"), named);
}

TEST_F(LocalArchive, CancelAnswersForKnownAttemptsOnly)
{
    add_project();
    EXPECT_ERROR_TEXT(manager_->cancel("unknown"), "归档任务不存在");
    auto id = start();
    ASSERT_OK(id);
    EXPECT_OK(manager_->cancel(*id));
    auto snapshot = finished(*id);
    EXPECT_TRUE(snapshot.state == models::ArchiveTaskState::Cancelled || snapshot.state == models::ArchiveTaskState::Done);
    EXPECT_OK(manager_->cancel(*id));   // an ended attempt: nothing changes
}

TEST_F(LocalArchive, TheLocalCopyGoesToTheTrashOnlyWhileTheArchiveProvesIt)
{
    const auto& trash = kelvarin::testing::TestTrash::instance();
    if (!trash.usable())
        GTEST_SKIP() << "GLib settled on another home before this test";
    add_archived_project();

    const auto volumes = removal_volumes();

    // A file added after the archive is refused before the root gives anything up.
    put(root() / "A001/.late", "x");
    EXPECT_ERROR_TEXT(cleanup_project(gate_, db_, "p", volumes), "本地项目有归档后新增文件“A001/.late”，不能清理本地副本");
    EXPECT_TRUE(fs::exists(root() / core::kProjectOwnerMarker));
    EXPECT_FALSE(fs::exists(root() / core::kReleasedProjectOwnerMarker));
    EXPECT_EQ(text("SELECT root_state FROM projects"), "owned");
    fs::remove(root() / "A001/.late");

    ASSERT_OK(cleanup_project(gate_, db_, "p", volumes));
    EXPECT_FALSE(fs::exists(root()));
    const auto trashed = trash.files() / ("婚礼 — 凯林回收 — " + kRootId);
    EXPECT_EQ(read_file(trashed / "A001/clip.mov"), "clip-bytes");
    EXPECT_EQ(read_file(archived() / "A001/clip.mov"), "clip-bytes");
    EXPECT_EQ(text("SELECT root_state || '|' || status FROM projects"), "trashed|archived");
    EXPECT_OK(cleanup_project(gate_, db_, "p", volumes));   // already done: nothing changes
}

// A root of 63 Chinese characters has a quarantine name of 247 bytes: the Trash must cut its entry by
// whole characters so that the entry, its ".trashinfo" and a clash's ".2" still fit 255 bytes.
TEST_F(LocalArchive, ALongRootNameLandsInTheTrashCutToFitWithItsInfoFile)
{
    const auto& trash = kelvarin::testing::TestTrash::instance();
    if (!trash.usable())
        GTEST_SKIP() << "GLib settled on another home before this test";
    fs::remove_all(trash.files());
    fs::remove_all(trash.info());
    root_name_.clear();
    for (int i = 0; i < 63; ++i)
        root_name_ += "婚";
    add_archived_project();
    const std::string quarantine = root_name_ + " — 凯林回收 — " + kRootId;
    ASSERT_EQ(quarantine.size(), 247u);
    // Another entry already holds the first name the Trash would give, so this one takes ".2".
    const auto first = quarantine.substr(0, 255 - std::string_view(".trashinfo").size());
    fs::create_directories(trash.info());
    kelvarin::testing::write_file(trash.info() / (first + ".trashinfo"), "[Trash Info]\n");

    ASSERT_OK(cleanup_project(gate_, db_, "p", removal_volumes()));
    EXPECT_FALSE(fs::exists(root()));
    const auto entry = quarantine.substr(0, 255 - std::string_view(".trashinfo").size() - 2) + ".2";
    EXPECT_EQ(kelvarin::testing::entries_of(trash.files()), std::vector<std::string>{entry});
    EXPECT_EQ(read_file(trash.files() / entry / "A001/clip.mov"), "clip-bytes");
    EXPECT_TRUE(fs::exists(trash.info() / (entry + ".trashinfo")));
    EXPECT_EQ(text("SELECT root_state FROM projects"), "trashed");
}

TEST_F(LocalArchive, ARestoredCleanupRootIsTheProjectsOwnedRootAgain)
{
    add_project();
    auto moved = release_root_for_cleanup(true);
    ASSERT_TRUE(moved.has_value());
    const auto quarantine = root().parent_path() / ("婚礼 — 凯林回收 — " + kRootId);
    {
        auto connection = db_.lock().value();
        ASSERT_OK(connection->execute("UPDATE projects SET root_state = 'trashing'"));
    }

    ASSERT_OK(restore_cleanup_root_and_state(db_, "p", std::move(*moved), root()));
    EXPECT_FALSE(fs::exists(quarantine));
    EXPECT_TRUE(fs::exists(root() / core::kProjectOwnerMarker));
    EXPECT_FALSE(fs::exists(root() / core::kReleasedProjectOwnerMarker));
    EXPECT_FALSE(fs::exists(root() / core::kProjectCleanupLockMarker));
    EXPECT_EQ(read_file(root() / "A001/clip.mov"), "clip-bytes");
    EXPECT_EQ(text("SELECT root_state FROM projects"), "owned");
}

TEST_F(LocalArchive, ATrashThatCannotTakeTheRootRefusesTheCleanupBeforeAnythingIsReleased)
{
    const auto& trash = kelvarin::testing::TestTrash::instance();
    if (!trash.usable())
        GTEST_SKIP() << "GLib settled on another home before this test";
    add_archived_project();

    // A Trash whose "files" cannot be used: the move would fail after the release.
    fs::create_directories(trash.files());
    fs::rename(trash.files(), trash.files().string() + ".aside");
    kelvarin::testing::write_file(trash.files(), "not a folder");
    auto refused = cleanup_project(gate_, db_, "p", removal_volumes());
    ASSERT_TRUE(refused.is_error());
    EXPECT_TRUE(refused.error().message().starts_with("项目文件夹所在的卷没有可用的系统回收站（无法打开系统回收站目录:"))
        << refused.error().message();
    EXPECT_NE(refused.error().message().find("项目文件夹仍归凯林管理，没有任何改动"), std::string::npos);
    expect_cleanup_left_nothing();

    // Once the Trash is usable again, the same cleanup goes through.
    fs::remove(trash.files());
    fs::rename(trash.files().string() + ".aside", trash.files());
    ASSERT_OK(cleanup_project(gate_, db_, "p", removal_volumes()));
    EXPECT_FALSE(fs::exists(root()));
    EXPECT_EQ(text("SELECT root_state FROM projects"), "trashed");
    for (const auto& entry : fs::directory_iterator(trash.info()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".kelvarin-trash-probe-")) << "probe left behind";
}

// The work disk itself keeps no usable Trash: an ext4 disk whose top folder the user cannot write (as
// mkfs leaves it, owned by root) cannot get one, and a memory-backed volume has none. The cleanup is
// refused with why and what to do while the project still owns its folder.
TEST_F(LocalArchive, AnExt4WorkDiskWhoseTopCannotTakeATrashRefusesTheCleanupUntilItCan)
{
    kelvarin::testing::ScratchVolume volume(kelvarin::testing::ScratchVolume::Kind::Ext4Image, work_);
    if (!volume.ready())
        GTEST_SKIP() << volume.why_not();
    add_archived_project();
    ASSERT_TRUE(volume.set_top_writable(false));
    expect_cleanup_refused_for_want_of_a_trash("（无法创建系统回收站目录:");

    ASSERT_TRUE(volume.set_top_writable(true));
    ASSERT_OK(cleanup_project(gate_, db_, "p", removal_volumes()));
    EXPECT_FALSE(fs::exists(root()));
    const auto entry = "婚礼 — 凯林回收 — " + kRootId;
    EXPECT_EQ(read_file(volume_trash() / "files" / entry / "A001/clip.mov"), "clip-bytes");
    EXPECT_TRUE(fs::exists(volume_trash() / "info" / (entry + ".trashinfo")));
    EXPECT_EQ(text("SELECT root_state FROM projects"), "trashed");
}

TEST_F(LocalArchive, AMemoryBackedWorkDiskRefusesTheCleanupBeforeAnythingIsReleased)
{
    kelvarin::testing::ScratchVolume volume(kelvarin::testing::ScratchVolume::Kind::Memory, work_);
    if (!volume.ready())
        GTEST_SKIP() << volume.why_not();
    add_archived_project();
    expect_cleanup_refused_for_want_of_a_trash("（这个卷上没有系统回收站）");
}

// An earlier run released the folder and renamed it to its quarantine name, then found no Trash to
// move it into. The cleanup cannot finish there, so it puts the folder back under its own name and
// owner and says so; the project is whole again, not stuck half-removed.
TEST_F(LocalArchive, ACleanupLeftHalfwayOnAVolumeWithoutATrashIsUndone)
{
    kelvarin::testing::ScratchVolume volume(kelvarin::testing::ScratchVolume::Kind::Memory, work_);
    if (!volume.ready())
        GTEST_SKIP() << volume.why_not();
    add_archived_project();
    leave_root_released_by_an_earlier_run(true, "trashing");
    const auto volumes = removal_volumes();

    EXPECT_ERROR_TEXT(cleanup_project(gate_, db_, "p", volumes),
                      fmt::format("项目文件夹所在的卷没有可用的系统回收站（这个卷上没有系统回收站），上次未完成的清理已撤回："
                                  "项目文件夹已放回“{}”，重新归凯林管理。这个卷（{}）不能放系统回收站，请把项目文件夹移到"
                                  "有系统回收站的磁盘后再试",
                                  root().string(), work_.string()));
    expect_cleanup_left_nothing();
    EXPECT_EQ(read_file(root() / "A001/clip.mov"), "clip-bytes");

    // From here on it is an owned project like any other: the next cleanup is refused up front.
    expect_cleanup_refused_for_want_of_a_trash("（这个卷上没有系统回收站）");
}

TEST_F(LocalArchive, AnArchiveOwnedByAnotherProjectRefusesTheCleanupWhileTheRootIsStillOwned)
{
    add_archived_project();

    const auto marker = archived() / core::kArchiveOwnerMarker;
    auto content = read_file(marker);
    const auto at = content.find("\"p\"");
    ASSERT_NE(at, std::string::npos) << content;
    content.replace(at, 3, "\"q\"");
    fs::permissions(marker, fs::perms::owner_write, fs::perm_options::add);
    kelvarin::testing::write_file(marker, content);

    EXPECT_ERROR_TEXT(cleanup_project(gate_, db_, "p", removal_volumes()), "这个归档目录已经属于另一个项目，请选择新的归档位置");
    expect_cleanup_left_nothing();
}

// A root an earlier run released (and perhaps renamed) that this cleanup refuses goes back under its
// own name and owner with the refusal, as a failed archive check after the release does.
TEST_F(LocalArchive, ACleanupThatCannotGoOnFromARootAnEarlierRunReleasedPutsItBack)
{
    add_archived_project();
    const auto marker = archived() / core::kArchiveOwnerMarker;
    const auto owned_marker = read_file(marker);
    struct RefusalCase {
        std::string_view what;
        std::function<void(const fs::path& folder)> spoil;   // the folder the released root is in
        std::function<void(const fs::path& folder)> mend;
        std::string refusal;
    };
    const RefusalCase cases[] = {
        {"a file added after the archive", [&](const fs::path& folder) { put(folder / "A001/.late", "x"); },
         [&](const fs::path& folder) { fs::remove(folder / "A001/.late"); }, "本地项目有归档后新增文件“A001/.late”，不能清理本地副本"},
        {"an archive marked by another project",
         [&](const fs::path&) {
             auto content = owned_marker;
             content.replace(content.find("\"p\""), 3, "\"q\"");
             fs::permissions(marker, fs::perms::owner_write, fs::perm_options::add);
             kelvarin::testing::write_file(marker, content);
         },
         [&](const fs::path&) { kelvarin::testing::write_file(marker, owned_marker); }, "这个归档目录已经属于另一个项目，请选择新的归档位置"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool quarantined : {false, true}) {
            leave_root_released_by_an_earlier_run(quarantined, quarantined ? "trashing" : "owned");
            c.spoil(quarantined ? root().parent_path() / ("婚礼 — 凯林回收 — " + kRootId) : root());
            EXPECT_ERROR_TEXT(cleanup_project(gate_, db_, "p", removal_volumes()), c.refusal);
            expect_cleanup_left_nothing();
            c.mend(root());
        }
    }
}

TEST_F(LocalArchive, AFileNameThatIsNotUtf8IsNamedAndRefusedBeforeAnythingIsCopied)
{
    add_project();
    put(root() / "A001/\xff" "clip.mov", "latin");
    auto id = start();
    ASSERT_OK(id);
    auto snapshot = finished(*id);
    EXPECT_EQ(snapshot.state, models::ArchiveTaskState::Failed);
    EXPECT_EQ(snapshot.message,
              "项目里的文件“A001/\uFFFDclip.mov”的名称不是有效的 UTF-8 文本，归档无法按原名保存；请把这个文件改名后再归档");
    EXPECT_FALSE(fs::exists(archived() / "A001/clip.mov")) << "nothing is copied before the list is usable";

    fs::rename(root() / "A001/\xff" "clip.mov", root() / "A001/clip-latin.mov");
    auto retry = retry_archive(update_gate_, *manager_, *id, storage());
    ASSERT_OK(retry);
    EXPECT_EQ(finished(*retry).state, models::ArchiveTaskState::Done);
    EXPECT_EQ(read_file(archived() / "A001/clip-latin.mov"), "latin");
}

// A damaged snapshot of one attempt costs only that attempt: the list shows it under its id and
// project as unreadable (never as failed, which it may not have been), with the reader's reason;
// a retry of it is refused with why, and the row stays as stored.
TEST_F(LocalArchive, EachUnreadableAttemptIsListedAsSuchAndCostsNoOtherAttempt)
{
    const auto id = add_archived_project();
    // A whole snapshot of attempt `of` in `state`, as the program writes one.
    auto whole = [](std::string of, models::ArchiveTaskState state) {
        models::ArchiveTaskSnapshot snapshot;
        snapshot.id = std::move(of);
        snapshot.project_id = "p";
        snapshot.project_name = "P";
        snapshot.target_dir = "/archive";
        snapshot.state = state;
        return models::archive_snapshot_to_json(snapshot).dump();
    };
    struct Damage {
        std::string id;
        std::string snapshot;
        bool as_blob;         // stored as a blob, as another tool might write it
        std::string reason;   // how the reader's reason starts
        std::string_view id_sql = "?1";
        std::string_view project_sql = "'p'";
    };
    const std::vector<Damage> damages = {
        {"torn", "{\"id\":\"torn\",\"projectId\":", false, "数据解析失败:"},
        {"not-text", whole("not-text", models::ArchiveTaskState::Failed), true, "数据库操作失败:"},
        // A record naming the state that is only ever listed does not read as one.
        {"listed-state", whole("listed-state", models::ArchiveTaskState::Unreadable), false,
         "数据解析失败:unknown variant `unreadable`"},
        {"other-id", whole("torn", models::ArchiveTaskState::Failed), false, "本地归档记录 ID 不一致"},
        {"blob-project", "{\"id\":\"blob-project\",", false, "数据解析失败:", "?1", "CAST('p' AS BLOB)"},
        {"blob-id", whole("blob-id", models::ArchiveTaskState::Failed), false,
         "数据库操作失败:column 0 (id) holds BLOB, expected TEXT", "CAST(?1 AS BLOB)"},
    };
    {
        auto connection = db_.lock().value();
        for (const auto& damage : damages)
            ASSERT_OK(connection->execute(fmt::format("INSERT INTO archive_attempts (id,project_id,snapshot_json,"
                                                      "created_at,state) VALUES ({},{},{},'2020-01-01T00:00:00Z',"
                                                      "'failed')",
                                                      damage.id_sql, damage.project_sql,
                                                      damage.as_blob ? "CAST(?2 AS BLOB)" : "?2"),
                                          damage.id, damage.snapshot));
    }
    const auto stored = text("SELECT group_concat(id || quote(snapshot_json), ' ') FROM archive_attempts WHERE id <> '"
                             + id + "'");
    auto listed = list_archive_tasks(*manager_);
    ASSERT_OK(listed);
    ASSERT_EQ(listed->size(), damages.size() + 1);
    EXPECT_EQ(listed->at(0).id, id);
    EXPECT_EQ(listed->at(0).state, models::ArchiveTaskState::Done);
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.id);
        auto shown = std::find_if(listed->begin(), listed->end(), [&](const auto& s) { return s.id == damage.id; });
        ASSERT_NE(shown, listed->end());
        EXPECT_EQ(shown->project_id, "p");
        EXPECT_EQ(shown->state, models::ArchiveTaskState::Unreadable);
        EXPECT_EQ(models::archive_snapshot_to_json(*shown).value("state", ""), "unreadable");
        EXPECT_TRUE(shown->message.value_or("").starts_with(damage.reason)) << shown->message.value_or("");
        EXPECT_FALSE(shown->excludes) << "nothing of its plan is known";
        EXPECT_TRUE(retry_archive(update_gate_, *manager_, damage.id, storage()).is_error());
    }
    EXPECT_ERROR_TEXT(retry_archive(update_gate_, *manager_, "torn", storage()), "这条本地归档记录无法读取，已原样保留，不能重试");
    EXPECT_EQ(text("SELECT group_concat(id || quote(snapshot_json), ' ') FROM archive_attempts WHERE id <> '" + id + "'"),
              stored);
}

// A project in the recycle bin is archived neither by a start nor by the retry of an attempt made
// before it went there: each says where the project is and the way on, and writes nothing.
TEST_F(LocalArchive, AProjectInTheRecycleBinIsRefusedNamingTheBinOnEveryRoad)
{
    const auto failed_id = failed_on_a_bad_file();
    ASSERT_FALSE(failed_id.empty());
    const auto listing = [this] {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(archive_disk_))
            found.push_back(entry.path().string() + " " +
                            (entry.is_regular_file() ? std::to_string(entry.file_size()) : std::string("dir")));
        std::sort(found.begin(), found.end());
        return found;
    };
    const auto archived_before = listing();
    {
        auto connection = db_.lock().value();
        ASSERT_OK(connection->execute("UPDATE projects SET recycled_at = '2026-01-02T09:00:00+08:00'"));
    }
    const std::pair<std::string_view, std::function<Result<std::string>()>> roads[] = {
        {"start", [&] { return start(); }},
        {"retry", [&] { return retry_archive(update_gate_, *manager_, failed_id, storage()); }},
    };
    for (const auto& [road, run] : roads) {
        SCOPED_TRACE(road);
        EXPECT_ERROR_TEXT(run(), "这个项目在回收站中，请先恢复后再归档");
        EXPECT_EQ(text("SELECT CAST(count(*) AS TEXT) FROM archive_attempts"), "1");
        EXPECT_EQ(text("SELECT status FROM projects"), "completed");
        EXPECT_EQ(listing(), archived_before);
    }
}
