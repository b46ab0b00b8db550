/*
 * Checks how a project gives up its directories: the active owner markers in the root, archives
 * and backups are replaced by release records, and the released root is handed back.
 * release_project_owned_paths prepares and compares the directories before it changes one, so a
 * refusal at that point leaves the disk as it was. Later tests call the preparing, revalidating
 * and releasing steps directly and change a directory between them. The last suite fails one disk
 * write after another and runs the release again. The fixture supplies the volume queries as
 * lambdas, so offline and swapped volumes need no real disks.
 */
#include "core/release/owner_release.hpp"

#include "core/ownership/directory_claim.hpp"
#include "core/ownership/owner_marker_files.hpp"
#include "core/ownership/owner_marker_install.hpp"
#include "core/fs/path_components.hpp"
#include "platform/volumes/filesystem_type_override.hpp"
#include "support/syscall_faults.hpp"
#include "support/test_support.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <sys/stat.h>

using namespace kelvarin;
using namespace kelvarin::core;
using kelvarin::platform::FilesystemTypeOverride;
using kelvarin::testing::error_text;
using kelvarin::testing::Sys;
using kelvarin::testing::SyscallFaults;
using kelvarin::testing::TempDir;
using kelvarin::testing::write_file;
namespace fs = std::filesystem;

namespace {

const std::string kProject = "project-1";
const std::string kRootId = "6f1c2b7e-9a0d-4c3b-8e5f-1a2b3c4d5e6f";
const std::string kOtherRootId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The volume of a path in these tests: its file system's device, so every directory of the
// temp dir shares one; directories under "Volumes" stand for mounted volumes, and "Offline"
// there for one that is not mounted.
class ReleaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const auto& path : {root(), archive(), backup()})
            fs::create_directories(path);
        write_file(root() / "clip.mov", "media");
        volumes.persistent_volume_identity = [this](const fs::path& path, std::string_view) -> Result<std::string> {
            // Overrides come first and cover everything beneath their path, so a test can swap the
            // volume of a directory that stays where it is.
            for (const auto& [prefix, identity] : volume_overrides)
                if (path_contains(prefix.native(), path.native()))
                    return identity;
            auto existing = path;
            // A missing path takes the device of its nearest existing ancestor, as
            // Backup/Demo/Later does from Backup/Demo.
            while (!fs::exists(fs::symlink_status(existing)))
                existing = existing.parent_path();
            return "dev:" + std::to_string(device_of(existing));
        };
        // Holds for what lies beneath Volumes but not for Volumes itself. A target there without a
        // recorded volume identity needs an owner marker as proof, which the legacy cases below
        // rely on.
        volumes.path_requires_volume_identity = [this](const fs::path& path) {
            return path_contains((dir / "Volumes").native(), path.native()) && path != dir / "Volumes";
        };
        volumes.mount_available_for_path = [this](const fs::path& path) {
            return !path_contains((dir / "Volumes" / "Offline").native(), path.native());
        };
    }
    static dev_t device_of(const fs::path& path)
    {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_dev;
    }
    std::string volume() const { return "dev:" + std::to_string(device_of(dir.path())); }

    fs::path root() const { return dir / "Projects" / "Demo"; }
    fs::path archive() const { return dir / "Archive" / "Demo"; }
    fs::path backup() const { return dir / "Backup" / "Demo"; }
    ProjectOwner owner(std::string root_id = kRootId) const { return ProjectOwner::project_root(kProject, root_id); }

    // The markers a claimed directory carries: the shared owner and the role marker.
    void own(const fs::path& path, const ProjectOwner& in_role)
    {
        auto guard = StableDirectoryGuard::acquire(path, "目录", false).value();
        ASSERT_OK(claim_directory_owner_at_guard(guard, in_role));
        ASSERT_OK(install_owner_marker_at_guard(guard, role_marker_path(in_role.scope), in_role));
    }
    void own_all()
    {
        own(root(), owner());
        own(archive(), owner().archive_target());
        own(backup(), owner().backup_target());
    }
    // Installs a single marker without the claim, for states that own() does not produce, such as
    // a release record alone or two markers that disagree.
    void put_marker(const fs::path& path, std::string_view marker, const ProjectOwner& content)
    {
        auto guard = StableDirectoryGuard::acquire(path, "目录", false).value();
        ASSERT_OK(install_owner_marker_at_guard(guard, marker, content));
    }
    // The names in a directory's `.kelvarin`, or {"-"} without one.
    static std::set<std::string> markers(const fs::path& path)
    {
        if (!fs::exists(path / ".kelvarin"))
            return {"-"};
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(path / ".kelvarin"))
            names.insert(entry.path().filename());
        return names;
    }
    // Every file beneath the temp dir with its content, to prove that nothing changed.
    std::map<std::string, std::string> tree() const
    {
        std::map<std::string, std::string> out;
        // Directories are entered too, so a new empty one would show. Times and permissions are
        // not compared.
        for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
            out[entry.path()] = entry.is_regular_file() ? kelvarin::testing::read_file(entry.path()) : "<dir>";
        return out;
    }

    OwnedPathReleaseTarget target(const fs::path& path, bool owner_required = true, bool presence_required = true)
    {
        return {path, volume(), owner_required, presence_required};
    }
    Result<std::optional<ReleasedProjectRoot>> release(std::optional<std::string> root_id = kRootId,
                                                       bool root_required = true,
                                                       std::vector<OwnedPathReleaseTarget> archives = {},
                                                       std::vector<OwnedPathReleaseTarget> backups = {})
    {
        return release_project_owned_paths(root(), kProject, root_id, volume(), root_required, archives, backups,
                                           volumes);
    }
    Result<std::optional<ReleasedProjectRoot>> release_all()
    {
        return release(kRootId, true, {target(archive())}, {target(backup())});
    }
    void expect_released_everywhere()
    {
        // Whole sets are compared, so a leftover active marker or temporary file fails as well as
        // a missing record.
        EXPECT_EQ(markers(root()), std::set<std::string>{"released-project-owner.json"});
        EXPECT_EQ(markers(archive()), std::set<std::string>{"released-archive-owner.json"});
        EXPECT_EQ(markers(backup()), std::set<std::string>{"released-backup-owner.json"});
    }

    TempDir dir;
    ReleaseVolumeQueries volumes;
    std::vector<std::pair<fs::path, std::string>> volume_overrides;
};

TEST_F(ReleaseTest, ReplacesEveryActiveMarkerByTheReleaseRecordAndHandsBackTheRoot)
{
    own_all();
    auto released = release_all();
    ASSERT_OK(released);
    ASSERT_TRUE(released->has_value());
    EXPECT_EQ((*released)->path(), fs::canonical(root()));
    EXPECT_EQ((*released)->owner(), owner());
    EXPECT_EQ((*released)->volume_identity(), volume());
    EXPECT_FALSE((*released)->cleanup_locked());
    expect_released_everywhere();
    EXPECT_EQ(kelvarin::testing::read_file(archive() / kReleasedArchiveOwnerMarker),
              owner_marker_bytes(owner().archive_target()).value());
    EXPECT_TRUE(has_matching_released_project_root(root(), kProject, kRootId).value());
    EXPECT_TRUE(fs::exists(root() / "clip.mov"));
}

TEST_F(ReleaseTest, RunningTheReleaseAgainWritesNothingAndGivesTheSameRoot)
{
    own_all();
    ASSERT_OK(release_all());
    auto before = tree();
    // Installed after the first release, so it counts the calls of the second run only. The counts
    // catch a rewrite with equal content, which comparing the trees would miss.
    SyscallFaults faults;
    auto again = release_all();
    ASSERT_OK(again);
    ASSERT_TRUE(again->has_value());
    EXPECT_EQ((*again)->owner(), owner());
    for (auto call : {Sys::write, Sys::renameat2, Sys::unlinkat, Sys::mkdirat, Sys::linkat, Sys::fsetxattr})
        EXPECT_EQ(faults.count(call), 0);
    EXPECT_EQ(tree(), before);
}

TEST_F(ReleaseTest, DirectoriesWithoutAnyMarkerAndNoRootIdAreLeftAlone)
{
    auto before = tree();
    // No root id is given and no directory has a marker, so there is nothing to release: the
    // result is a success without a root. The archive must exist, which it does; the backup need
    // not.
    auto released = release(std::nullopt, false, {target(archive(), false, true)}, {target(backup(), false, false)});
    ASSERT_OK(released);
    EXPECT_FALSE(released->has_value());
    EXPECT_EQ(tree(), before);
}

TEST_F(ReleaseTest, ARefusalWhilePreparingOrMergingLeavesEveryDirectoryUntouched)
{
    // The root and the two regular targets are properly owned, so a refusal that came too late
    // would leave release records behind and show in the tree.
    own_all();
    fs::create_directories(dir / "Volumes" / "Card" / "Old");
    fs::create_directories(dir / "Elsewhere");
    fs::create_directory_symlink(dir / "Elsewhere", dir / "Backup" / "Linked");
    auto foreign_root = dir / "Archive" / "Foreign";
    fs::create_directories(foreign_root);
    // The two foreign directories differ in one id each: this one has the right project with
    // another root id, OtherProject the right root id with another project. They fail with
    // different messages.
    own(foreign_root, owner(kOtherRootId).archive_target());
    auto other_project = dir / "Archive" / "OtherProject";
    fs::create_directories(other_project);
    own(other_project, ProjectOwner::project_root("project-2", kRootId).archive_target());
    auto before = tree();

    // All rows share one tree, which works because a refused release changes nothing. The two rows
    // without a volume identity lie beneath Volumes: Card/Old exists but has no owner to prove
    // what it is, and Card/Missing is not there at all. Linked is refused for being a symlink,
    // whereas Elsewhere, the directory it points to, is refused for its lack of an owner.
    struct Case {
        std::vector<OwnedPathReleaseTarget> archives;
        std::vector<OwnedPathReleaseTarget> backups;
        std::string error;
    } cases[] = {
        {{}, {target(dir / "Backup" / "Gone")}, "要解除的备份目录已离开登记路径，不能假定 owner 已被删除"},
        {{{archive(), "another-volume", true, true}}, {}, "要解除的归档目录所在卷与持久登记不一致，请连接原盘后重试"},
        {{{dir / "Volumes" / "Card" / "Old", std::nullopt, false, false}},
         {},
         "要解除的归档目录是缺少卷身份的旧记录，当前目录也没有可验证的 owner"},
        {{{dir / "Volumes" / "Card" / "Missing", std::nullopt, false, false}},
         {},
         "要解除的归档目录是缺少卷身份的旧记录，必须连接原盘且保留原目录才能解除"},
        {{}, {target(dir / "Volumes" / "Offline" / "Demo")}, "要解除的备份目录所在的磁盘当前未挂载，不能删除项目记录"},
        {{}, {target(dir / "Backup" / "Linked")}, "要解除的备份目录已被替换或不是真实目录，不能解除 owner"},
        {{target(dir / "Elsewhere")}, {}, "要解除的归档目录缺少与活动登记匹配的 owner，不能删除数据库记录"},
        {{target(foreign_root)}, {}, "项目根、归档或备份目录的持久身份不一致"},
        {{target(other_project)}, {}, "要解除的目录属于另一个项目"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_text(release(kRootId, true, c.archives, c.backups)), c.error);
        EXPECT_EQ(tree(), before) << c.error;
    }
    EXPECT_ERROR_TEXT(release_project_owned_paths(root(), " \t", kRootId, volume(), true, {}, {}, volumes),
                      "要解除的项目缺少 ID");
}

TEST_F(ReleaseTest, MissingOptionalTargetsAreSkippedAndLegacyTargetsWithAnOwnerAreReleased)
{
    own(root(), owner());
    auto legacy = dir / "Volumes" / "Card" / "Demo";
    fs::create_directories(legacy);
    own(legacy, owner().backup_target());
    // The archive is absent and allowed to be, so it is passed over. The backup has no recorded
    // volume, like Card/Old above, but its marker proves the owner, so it can be released.
    auto released = release(kRootId, true, {target(dir / "Archive" / "Gone", false, false)},
                            {{legacy, std::nullopt, false, false}});
    ASSERT_OK(released);
    EXPECT_EQ(markers(legacy), std::set<std::string>{"released-backup-owner.json"});
    EXPECT_FALSE(fs::exists(dir / "Archive" / "Gone"));
}

TEST_F(ReleaseTest, ARootWithoutMarkersStopsTheReleaseBeforeAnyTargetIsReleased)
{
    // The identity comes from the targets, or from the caller: either way the unmarked root could
    // never be handed back, so nothing may be released on its way there.
    own(archive(), owner().archive_target());
    own(backup(), owner().backup_target());
    auto before = tree();
    // root_required is false, yet the root directory exists without a marker while the targets
    // have theirs, and this stops the release. With no markers anywhere and no id, the same root
    // is left alone, as tested above.
    for (const auto& root_id : {std::optional<std::string>(), std::optional<std::string>(kRootId)}) {
        EXPECT_ERROR_TEXT(release(root_id, false, {target(archive())}, {target(backup())}),
                          "要解除的项目目录没有任何身份标记，无法确认它属于这个项目，已停止解除，未改动任何目录");
        EXPECT_EQ(tree(), before);
    }
    EXPECT_EQ(markers(root()), std::set<std::string>{"-"});
}

TEST_F(ReleaseTest, AReleaseRecordAloneIsTheDirectorysIdentity)
{
    // With owner_required set, a release record meets the demand as an active marker would, so an
    // archive released earlier does not block the root.
    put_marker(archive(), kReleasedArchiveOwnerMarker, owner().archive_target());
    own(root(), owner());
    ASSERT_OK(release(kRootId, true, {target(archive(), true, true)}));

    put_marker(backup(), kReleasedBackupOwnerMarker, ProjectOwner::project_root("project-2", kRootId).backup_target());
    EXPECT_ERROR_TEXT(release(kRootId, true, {}, {target(backup())}), "要解除的目录属于另一个项目");
}

TEST_F(ReleaseTest, MarkersThatDisagreeOrBelongToAnotherRoleStopTheRelease)
{
    own(root(), owner());
    put_marker(archive(), kArchiveOwnerMarker, owner().archive_target());
    put_marker(archive(), kReleasedArchiveOwnerMarker, owner(kOtherRootId).archive_target());
    EXPECT_ERROR_TEXT(release(kRootId, true, {target(archive())}), "要解除的归档目录的活动身份与已解除身份不一致");

    put_marker(backup(), kProjectOwnerMarker, owner());
    EXPECT_ERROR_TEXT(release(kRootId, true, {}, {target(backup())}), "目录同时出现了冲突的项目身份标记，已停止写入");

    auto shared = dir / "Backup" / "Shared";
    fs::create_directories(shared);
    // This marker name is shared by the roles, so the role in its content decides: it says
    // archive, while the directory is being released as a backup.
    put_marker(shared, kDirectoryOwnerMarker, owner().archive_target());
    EXPECT_ERROR_TEXT(release(kRootId, true, {}, {target(shared)}), "项目身份标记用途不受支持，请勿继续写入");
    EXPECT_EQ(markers(root()), (std::set<std::string>{"directory-owner.json", "project-owner.json"}));
}

TEST_F(ReleaseTest, ADirectoryChangedAfterPreparationIsNotReleased)
{
    own(archive(), owner().archive_target());
    auto prepared = prepare_owner_release(archive(), OwnerScope::ArchiveTarget, volume(), true, true, volumes).value();
    ASSERT_OK(revalidate_prepared_owner_release(prepared, volumes));

    // The added marker names the same owner, yet it counts as a change: the markers must be those
    // that preparation saw.
    put_marker(archive(), kDirectoryClaimMarker, owner().archive_target());
    EXPECT_ERROR_TEXT(revalidate_prepared_owner_release(prepared, volumes), "要解除的归档目录在预检后发生了身份变化");
    EXPECT_ERROR_TEXT(release_prepared_directory_ownership(prepared, owner().archive_target(), volumes),
                      "要解除的归档目录在预检后发生了身份变化，已停止解除 owner");
    // The directory is still changed here, but the role is judged first, so the error is about the
    // backup role asked of a prepared archive.
    EXPECT_ERROR_TEXT(release_prepared_directory_ownership(prepared, owner().backup_target(), volumes),
                      "项目身份标记用途不受支持，请勿继续写入");

    // The extra marker is still in place, and the volume error comes instead: the volume is
    // compared before the markers.
    volume_overrides.emplace_back(archive(), "swapped");
    EXPECT_ERROR_TEXT(revalidate_prepared_owner_release(prepared, volumes), "要解除的归档目录所在卷在预检后被替换");
    EXPECT_ERROR_TEXT(release_prepared_directory_ownership(prepared, owner().archive_target(), volumes),
                      "要解除的归档目录所在卷在预检后被替换，已停止解除 owner");
    volume_overrides.clear();

    // Presence is not required, so a missing directory can be prepared too, and its absence
    // becomes the state to keep.
    auto absent = prepare_owner_release(backup() / "Later", OwnerScope::BackupTarget, volume(), false, false, volumes);
    ASSERT_OK(absent);
    fs::create_directory(backup() / "Later");
    EXPECT_ERROR_TEXT(revalidate_prepared_owner_release(*absent, volumes), "要解除的备份目录在预检后出现，已停止操作");
    EXPECT_ERROR_TEXT(release_prepared_directory_ownership(*absent, owner().backup_target(), volumes),
                      "要解除的备份目录在预检后出现，已停止解除 owner");
    EXPECT_EQ(markers(archive()), (std::set<std::string>{"archive-owner.json", "directory-claim.json", "directory-owner.json"}));

    // A marker that disagrees with the identity being released.
    put_marker(root(), kProjectOwnerMarker, owner(kOtherRootId));
    // Prepared after the marker was written, so nothing has changed since. Preparation is not told
    // which ids to expect; the mismatch comes out when the owner to release is compared.
    auto reprepared = prepare_owner_release(root(), OwnerScope::ProjectRoot, volume(), true, true, volumes).value();
    EXPECT_ERROR_TEXT(release_prepared_directory_ownership(reprepared, owner(), volumes),
                      "要解除的项目目录身份与数据库记录不一致，不能解除 owner");
}

TEST_F(ReleaseTest, HasMatchingReleasedProjectRootTellsReleasedFromOwnedRoots)
{
    own(root(), owner());
    EXPECT_FALSE(has_matching_released_project_root(root(), kProject, std::nullopt).value());
    EXPECT_FALSE(has_matching_released_project_root(root(), kProject, kRootId).value());
    ASSERT_OK(release());
    EXPECT_TRUE(has_matching_released_project_root(root(), kProject, kRootId).value());
    // A release record with another root id is an error, not false, so a caller cannot take a
    // foreign root for one not yet released.
    EXPECT_ERROR_TEXT(has_matching_released_project_root(root(), kProject, kOtherRootId),
                      "项目目录的解除凭据与数据库记录不一致");

    put_marker(root(), kProjectCleanupLockMarker, owner(kOtherRootId));
    EXPECT_ERROR_TEXT(has_matching_released_project_root(root(), kProject, kRootId),
                      "项目目录的清理门禁与数据库记录不一致");
}

// Every system call that can change the disk fails in turn, as a crash at that step would stop
// the release there. Whatever the step, running the release again finishes it; on a volume
// without no-replace renames (markers created exclusively under their final names) a marker
// caught half-written may instead be left for manual handling, and then nothing else changes.
class InterruptedReleaseTest : public ReleaseTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(InterruptedReleaseTest, IsFinishedByTheNextRunOrLeftForManualHandling)
{
    const Sys kWrites[] = {Sys::write,    Sys::pwrite,   Sys::fsync,     Sys::renameat2,    Sys::linkat,
                           Sys::unlinkat, Sys::mkdirat,  Sys::fsetxattr, Sys::fremovexattr, Sys::ftruncate};
    // Makes the temp dir count as the parameter's file system, which decides how markers are put
    // in place.
    FilesystemTypeOverride types({{dir.path(), GetParam()}});
    auto run = [&] {
        return release_project_owned_paths(root(), kProject, kRootId, volume(), true, {target(archive())},
                                           {target(backup())}, volumes, types);
    };
    // Step n fails the nth disk-changing call. The loop ends at the first step beyond the calls a
    // whole release makes: if it made 40, step 41 would interrupt nothing and the run would have
    // to succeed.
    for (int step = 1;; ++step) {
        // Each step starts from a freshly owned tree, built before the faults are installed so
        // that its own writes are not counted.
        fs::remove_all(dir / "Projects");
        fs::remove_all(dir / "Archive");
        fs::remove_all(dir / "Backup");
        SetUp();
        own_all();

        bool interrupted = false;
        {
            SyscallFaults faults;
            // One counter for all call kinds, so the steps follow the order in which the release
            // makes the calls.
            int seen = 0;
            for (auto call : kWrites)
                faults.on(call, [&](const kelvarin::testing::SysCall&) {
                    if (++seen != step)
                        return 0;
                    interrupted = true;
                    return EIO;
                });
            auto first = run();
            if (!interrupted) {
                ASSERT_OK(first);
                break;
            }
        }
        // The faults ended with the block above, so this run meets the disk as a restarted program
        // would.
        auto second = run();
        // The one accepted refusal is recognised by the end of its message. A further run must
        // fail too and leave the tree as it is.
        if (second.is_error() && second.error().message().ends_with("已停止自动恢复")) {
            auto before = tree();
            EXPECT_TRUE(run().is_error());
            EXPECT_EQ(tree(), before) << "step " << step;
            continue;
        }
        ASSERT_FALSE(second.is_error()) << "after a failure at step " << step << ": " << second.error().message();
        expect_released_everywhere();
        // The loop has no bound of its own, so a finished step that gets this far fails the test.
        ASSERT_LT(step, 2000);
    }
}

// ext4 stands for volumes with no-replace renames, nfs for those without.
INSTANTIATE_TEST_SUITE_P(AtomicAndExclusiveVolumes, InterruptedReleaseTest, ::testing::Values("ext4", "nfs"));

}  // namespace
