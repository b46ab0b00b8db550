/*
 * Tests how a project from before the ownership registry is brought into it once the user has
 * confirmed that all old archive and backup disks are connected. confirm_legacy_owned_paths claims
 * directories by writing owner markers and records them in owned_paths; the project row gets its
 * root_id, volume and registry version 1. The fixture builds the old state on disk and in the
 * database, and the tests then compare markers, registrations and row, which have to agree. The
 * second fixture covers projects whose local copy is already gone and whose archive must prove it.
 */
#include "commands/project/project_legacy_confirmation.hpp"

#include "core/mhl/file_hash.hpp"
#include "core/mhl/mhl_writer.hpp"
#include "core/ownership/owner_identity.hpp"
#include "core/ownership/owner_marker_files.hpp"
#include "project_volume_fixture.hpp"
#include "store/catalogue/db.hpp"
#include "support/test_support.hpp"
#include "tasks/operation_gate.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace kelvarin;
using namespace kelvarin::commands;
using kelvarin::testing::read_file;
using kelvarin::testing::write_file;
namespace fs = std::filesystem;

namespace {

const std::string kProject = "p-legacy";

void put_file(const fs::path& path, std::string_view content)
{
    fs::create_directories(path.parent_path());
    write_file(path, content);
}

class LegacyConfirmation : public kelvarin::testing::ProjectVolumes {
protected:
    LegacyConfirmation()
    {
        volumes_.storage = storage();
        // The storage object is captured by value, so the callback does not depend on a temporary
        // returned by storage(). Volume identities thus come from the fixture's volumes, which is
        // why work-uuid turns up in the expectations.
        volumes_.release.persistent_volume_identity = [storage = storage()](const fs::path& path,
                                                                            std::string_view label) {
            return storage.volume_identity(path, label);
        };
        volumes_.release.path_requires_volume_identity = [](const fs::path&) { return false; };
        // Reads the member at the time of the call, so a test can unplug and reconnect the source
        // disk between two confirmations.
        volumes_.release.mount_available_for_path = [this](const fs::path&) { return source_mounted_; };
    }

    fs::path root() const { return work() / "Projects" / "婚礼"; }
    fs::path archive() const { return work() / "Archive" / "婚礼"; }
    fs::path backup() const { return work() / "Backup" / "婚礼"; }
    fs::path never_made() const { return work() / "Spare" / "婚礼"; }

    // The arguments mirror the user's answers: all states that every historical disk is connected,
    // extra lists further directories to look at, and removed states that an older version cleaned
    // up the local copy.
    Result<void> confirm(bool all = true, std::vector<std::string> extra = {}, bool removed = false)
    {
        return confirm_legacy_owned_paths(gate_, db(), {kProject, all, std::move(extra), removed}, volumes_);
    }

    // A root as an older version left it: files and the project's snapshot, no owner markers.
    void add_legacy_root()
    {
        put_file(root() / "A001/clip.mov", "footage");
        put_file(root() / ".kelvarin/project.json",
                 R"({"id": ")" + kProject + R"(", "rootPath": ")" + root().string() + R"(", "status": "active"})");
    }

    // A project row as an older version left it: no root identity, registry version 0.
    void add_legacy_project(const std::string& status, const std::optional<fs::path>& archive_path,
                            std::int64_t files = 0, std::int64_t bytes = 0)
    {
        // The column list has total_bytes before total_files, so bytes is bound to ?4 and files to
        // ?5, the other way round from the parameters.
        auto connection = db().lock().value();
        ASSERT_OK(connection->execute(
            "INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, status, "
            "total_bytes, total_files, created_at, archive_path, ownership_registry_version) "
            "VALUES (?1, '婚礼', '2026-01-01', ?2, 'builtin-video', '视频', 'video', ?3, ?4, ?5, "
            "'2026-01-01T09:00:00+08:00', ?6, 0)",
            kProject, root().string(), status, bytes, files,
            archive_path ? std::optional<std::string>(archive_path->string()) : std::nullopt));
    }

    void add_session(const std::string& id, const std::string& status, const std::vector<fs::path>& destinations)
    {
        // Builds the array by hand: the opening bracket makes the size 1, so a longer text means
        // that a comma is due. Two paths give ["/a","/b"]. Nothing is escaped, so paths must not
        // contain quotes or backslashes.
        std::string json = "[";
        for (const auto& destination : destinations)
            json += (json.size() > 1 ? ",\"" : "\"") + destination.string() + "\"";
        json += "]";
        auto connection = db().lock().value();
        ASSERT_OK(connection->execute(
            "INSERT INTO copy_sessions (id, project_id, card_id, card_label, camera_slot, started_at, finished_at, "
            "total_bytes, verify_mode, verify_result, destinations, status) "
            "VALUES (?1, ?2, 'card', 'A001', 'A', '2026-01-02T09:00:00+08:00', '2026-01-02T10:00:00+08:00', 5, "
            "'full', 'passed', ?3, ?4)",
            id, kProject, json, status));
    }

    std::string project_state()
    {
        auto connection = db().lock().value();
        // Gives root state, registry version, root_id and volume in one string, such as
        // "owned|0|-|-". coalesce is needed because joining with NULL would make the whole string
        // NULL.
        auto row = connection
                       ->prepare("SELECT root_state || '|' || ownership_registry_version || '|' || "
                                 "coalesce(root_id, '-') || '|' || coalesce(root_volume_id, '-') FROM projects "
                                 "WHERE id = ?1")
                       .value();
        EXPECT_OK(row.bind_all(kProject));
        EXPECT_TRUE(row.step().value());
        return row.text(0).value();
    }

    // "role|state|confirmed_absent|volume" per registered path, by path.
    std::vector<std::string> registrations()
    {
        auto connection = db().lock().value();
        // The path and a space come before the role. Sorting by path keeps the expected lists
        // stable: Archive, then Backup, then Spare.
        auto row = connection
                       ->prepare("SELECT path || ' ' || role || '|' || state || '|' || confirmed_absent || '|' || "
                                 "volume_id FROM owned_paths WHERE project_id = ?1 ORDER BY path")
                       .value();
        EXPECT_OK(row.bind_all(kProject));
        std::vector<std::string> rows;
        while (row.step().value())
            rows.push_back(row.text(0).value());
        return rows;
    }

    static std::optional<core::ProjectOwner> marker(const fs::path& dir, std::string_view name)
    {
        // A missing marker gives no value, which keeps "never claimed" apart from a marker that
        // names some owner.
        if (!fs::exists(dir / name))
            return std::nullopt;
        return core::parse_project_owner(read_file(dir / name)).value();
    }

    tasks::ProjectOperationGate gate_;
    ProjectRemovalVolumes volumes_;
    bool source_mounted_ = true;
};

// An older project whose root, archive and backup carry no markers: every directory is claimed
// for the project, the backup an unfinished session never made is recorded as absent, and the
// project joins the registry. A second call changes nothing.
TEST_F(LegacyConfirmation, AnOlderProjectsRootAndHistoricalTargetsAreClaimedAndRegistered)
{
    add_legacy_root();
    fs::create_directories(archive());
    put_file(backup() / "A001/clip.mov", "footage");
    add_legacy_project("active", archive());
    // The root is among the destinations of both sessions, as the first copy went there. It must
    // not be registered as a backup target of its own project.
    add_session("s-done", "done", {root(), backup()});
    add_session("s-failed", "failed", {root(), never_made()});

    ASSERT_OK(confirm());

    // The expected values are built from the marker in the root, so the test also proves that the
    // disk, the row and the other markers carry the same root_id.
    const auto owner = marker(root(), core::kProjectOwnerMarker);
    ASSERT_TRUE(owner.has_value());
    EXPECT_EQ(owner->project_id, kProject);
    EXPECT_EQ(project_state(), "owned|1|" + owner->root_id + "|work-uuid");
    EXPECT_EQ(marker(archive(), core::kArchiveOwnerMarker), owner->archive_target());
    // A backup directory gets two markers, and both must name the same backup target.
    EXPECT_EQ(marker(backup(), core::kDirectoryOwnerMarker), owner->backup_target());
    EXPECT_EQ(marker(backup(), core::kBackupOwnerMarker), owner->backup_target());
    EXPECT_EQ(read_file(backup() / "A001/clip.mov"), "footage");
    EXPECT_FALSE(fs::exists(never_made()));
    // The directories that exist are active. The one never made stays reserved with
    // confirmed_absent set to 1, and it is not created on disk.
    EXPECT_EQ(registrations(), (std::vector<std::string>{
                                   archive().string() + " archiveTarget|active|0|work-uuid",
                                   backup().string() + " backupTarget|active|0|work-uuid",
                                   never_made().string() + " backupTarget|reserved|1|work-uuid",
                               }));

    // Already registered: nothing more is looked at or changed.
    fs::remove_all(archive());
    // The archive is gone, the extra path does not exist and the removal is claimed, yet the call
    // succeeds: registry version 1 ends it before any argument is examined.
    EXPECT_OK(confirm(true, {"/nowhere"}, true));
    EXPECT_EQ(project_state(), "owned|1|" + owner->root_id + "|work-uuid");
}

// Refusals ahead of any claim leave the catalogue and the disk as they were.
TEST_F(LegacyConfirmation, RefusalsBeforeTheClaimChangeNothing)
{
    add_legacy_root();
    add_legacy_project("active", std::nullopt);
    EXPECT_EQ(kelvarin::testing::error_text(confirm(false)),
              "必须先确认所有历史归档盘和第二备份盘都已连接，且没有未列出的中断目标");
    EXPECT_EQ(kelvarin::testing::error_text(
                  confirm_legacy_owned_paths(gate_, db(), {"p-none", true, {}, false}, volumes_)),
              "项目不存在或已删除");
    // In both states the root is on its way out or gone, so claiming it would contradict the
    // cleanup.
    for (const auto* state : {"trashing", "trashed"}) {
        {
            auto connection = db().lock().value();
            ASSERT_OK(connection->execute("UPDATE projects SET root_state = ?2 WHERE id = ?1", kProject, state));
        }
        EXPECT_EQ(kelvarin::testing::error_text(confirm()), "项目根目录正在清理或已经清理，不能升级旧目标登记")
            << state;
    }
    {
        auto connection = db().lock().value();
        // Puts the state back to owned, so that the refusal below can only come from the gate.
        ASSERT_OK(connection->execute("UPDATE projects SET root_state = 'owned' WHERE id = ?1", kProject));
    }
    {
        // A card copy holds the project: the lease is refused.
        auto copy = gate_.try_copy(kProject);
        // The copy's lease lasts until the end of this block; while it is held, the confirmation
        // cannot get its own.
        ASSERT_OK(copy);
        EXPECT_TRUE(confirm().is_error());
    }
    EXPECT_EQ(project_state(), "owned|0|-|-");
    EXPECT_FALSE(fs::exists(root() / core::kProjectOwnerMarker));
    EXPECT_TRUE(registrations().empty());
}

// Targets that cannot be proven stop the upgrade; the project stays unregistered, and once the
// cause is gone the same call finishes.
TEST_F(LegacyConfirmation, TargetsThatCannotBeProvenStopTheUpgrade)
{
    add_legacy_root();
    add_legacy_project("active", archive());
    // The row names an archive that does not exist on disk. It might merely be on a disk that is
    // not connected, so the call stops instead of recording it as absent.
    EXPECT_EQ(kelvarin::testing::error_text(confirm()), "归档目录当前不在登记路径，请连接原盘后重试");
    // Only the first eight characters, "owned|0|", are compared. How far the attempt had come with
    // the root's identity is left open; what counts is that the version is still 0.
    EXPECT_EQ(project_state().substr(0, 8), "owned|0|");

    const auto stray = work() / "Stray";
    put_file(stray / "notes.txt", "mine");
    // An empty archive directory removes the earlier reason for refusal, so the next one is due to
    // the stray directory alone.
    fs::create_directories(archive());
    EXPECT_EQ(kelvarin::testing::error_text(confirm(true, {stray.string()})),
              "所选目录没有可恢复的旧归档/备份 owner；无需把它加入补录列表");
    // A refused directory must stay as it was found, without even the metadata folder for a
    // marker.
    EXPECT_FALSE(fs::exists(stray / core::kOwnerMetadataDirectory));

    // An archive with someone's files but no snapshot of this project is not taken.
    put_file(archive() / "other.mov", "someone else's");
    EXPECT_TRUE(confirm().is_error());
    EXPECT_EQ(project_state().substr(0, 8), "owned|0|");
    // The attempt leaves the archive reserved, not active. The registration is kept so that a
    // later call can take it up again, and it gives no claim on the files there.
    EXPECT_EQ(registrations(), (std::vector<std::string>{archive().string() + " archiveTarget|reserved|0|work-uuid"}));

    fs::remove(archive() / "other.mov");
    EXPECT_OK(confirm());
    EXPECT_EQ(project_state().substr(0, 8), "owned|1|");
}

class LegacyCleanedProject : public LegacyConfirmation {
protected:
    // An archive an older version made and verified, whose local copy it then removed.
    void add_cleaned_project(std::int64_t files_recorded = 1)
    {
        // "footage" is 7 bytes long. The same 7 appears in the manifest entry and in the project's
        // total_bytes, and these have to match for the cleanup to be proven.
        put_file(archive() / "A001/clip.mov", "footage");
        put_file(archive() / ".kelvarin/project.json",
                   R"({"id": ")" + kProject + R"(", "rootPath": ")" + root().string() +
                       R"(", "status": "archived", "archivePath": ")" + archive().string() + R"("})");
        // Hashes the file as it lies in the archive, so the manifest is true to the content and
        // must be written after it.
        const auto hash = core::mhl::xxh64_of_file(archive() / "A001/clip.mov");
        std::vector<core::mhl::MhlEntry> entries{{"A001/clip.mov", std::nullopt, 7, hash.value()}};
        const auto now = core::mhl::OffsetTime::local(std::chrono::system_clock::now());
        const auto mhl =
            core::mhl::write_mhl_with_root_policy(archive(), core::mhl::MhlCreator::create(now, now), entries).value();
        // Creates only the parent. The root itself has to be missing while the place it belongs to
        // can be reached.
        fs::create_directories(root().parent_path());
        // files_recorded goes to total_files. The manifest lists one file, so any value but 1
        // makes row and manifest disagree.
        add_legacy_project("archived", archive(), files_recorded, 7);
        auto connection = db().lock().value();
        ASSERT_OK(connection->execute("UPDATE projects SET archive_mhl_path = ?2 WHERE id = ?1", kProject,
                                      mhl.string()));
    }
};

TEST_F(LegacyCleanedProject, IsRecordedAsCleanedOnceTheRemovalIsConfirmedAndTheArchiveProvesIt)
{
    add_cleaned_project();
    // The archive is complete, but a missing root alone is not taken as a cleanup; the user has to
    // state it, and the code in front of the text lets a caller ask.
    EXPECT_EQ(kelvarin::testing::error_text(confirm()),
              "LEGACY_LOCAL_COPY_REMOVED_CONFIRMATION_REQUIRED: "
              "项目根目录不存在；如果它确实已由旧版凯林清理，请确认原盘与全部归档/备份盘已连接后继续");
    // With the source disk away, the root would be missing in any case, so its absence proves
    // nothing even when the removal is confirmed.
    source_mounted_ = false;
    EXPECT_EQ(kelvarin::testing::error_text(confirm(true, {}, true)),
              "LEGACY_CLEANUP_SOURCE_VOLUME_REQUIRED: 请连接旧项目原盘后重试");
    source_mounted_ = true;
    // Neither refusal may leave a trace in the row, the registrations or the archive, or the retry
    // would start from a half-claimed project.
    EXPECT_EQ(project_state(), "owned|0|-|-");
    EXPECT_TRUE(registrations().empty());
    EXPECT_FALSE(fs::exists(archive() / core::kArchiveOwnerMarker));

    ASSERT_OK(confirm(true, {}, true));
    // There is no root to hold a marker, so the owner is read from the archive, and the row must
    // have received the same root_id.
    const auto owner = marker(archive(), core::kArchiveOwnerMarker);
    ASSERT_TRUE(owner.has_value());
    EXPECT_EQ(owner->project_id, kProject);
    // The project joins the registry as trashed and not as owned, and the volume of the root is
    // recorded although the root is gone. Its archive target is completed at once, as no cleanup
    // is left to do.
    EXPECT_EQ(project_state(), "trashed|1|" + owner->root_id + "|work-uuid");
    EXPECT_EQ(registrations(),
              (std::vector<std::string>{archive().string() + " archiveTarget|completed|0|work-uuid"}));
    EXPECT_FALSE(fs::exists(root()));
}

TEST_F(LegacyCleanedProject, RefusesWhatDoesNotProveTheOlderCleanup)
{
    // The row claims two files where the manifest lists one, so the archive does not prove that
    // everything was saved.
    add_cleaned_project(2);
    EXPECT_EQ(kelvarin::testing::error_text(confirm(true, {}, true)),
              "归档校验清单的文件数或字节数与项目记录不一致");
    {
        // A negative count can never match a manifest. It has an error of its own, which tells a
        // damaged record from a mismatch.
        auto connection = db().lock().value();
        ASSERT_OK(connection->execute("UPDATE projects SET total_files = -1 WHERE id = ?1", kProject));
    }
    EXPECT_EQ(kelvarin::testing::error_text(confirm(true, {}, true)), "LEGACY_CLEANUP_MHL_INVALID: 项目文件统计无效");
    {
        // The count is put right in the same statement, so the status is the only remaining reason
        // to refuse.
        auto connection = db().lock().value();
        ASSERT_OK(connection->execute("UPDATE projects SET total_files = 1, status = 'completed' WHERE id = ?1",
                                      kProject));
    }
    EXPECT_EQ(kelvarin::testing::error_text(confirm(true, {}, true)),
              "LEGACY_CLEANUP_NOT_ELIGIBLE: 只有旧版已归档且待对账的项目可以恢复已清理状态");
    {
        auto connection = db().lock().value();
        ASSERT_OK(connection->execute("UPDATE projects SET status = 'archived' WHERE id = ?1", kProject));
    }
    fs::create_directories(root());
    // The three refusals above must have written nothing: no identity in the row, no registered
    // path and no marker in the archive.
    EXPECT_EQ(project_state(), "owned|0|-|-");
    EXPECT_TRUE(registrations().empty());
    EXPECT_FALSE(fs::exists(archive() / core::kArchiveOwnerMarker));
}

}  // namespace
