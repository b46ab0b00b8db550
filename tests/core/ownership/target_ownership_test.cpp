/*
 * Runs the archive and backup directory acquisitions against real folders and a real catalogue,
 * and checks what each call leaves in both. A claiming call takes a token from the registry's
 * begin step, claims the folder and leaves marker files under .kelvarin; if the folder holds
 * content that is not the project's, the claim is undone on disk and the rollback step puts the
 * registry row back. The fixture wraps the catalogue's steps in counters, so a refusal made before
 * the registry was touched (no begin) can be told from one that was rolled back (one begin, one
 * rollback). Tests that look at the row reserve the path before they acquire it.
 */
#include "core/ownership/target_ownership.hpp"

#include "core/ownership/owner_marker_files.hpp"
#include "ownership_fixture.hpp"
#include "store/catalogue/db.hpp"
#include "store/owned_paths/owned_path_claim_steps.hpp"
#include "store/owned_paths/owned_paths.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

using namespace kelvarin;
using namespace kelvarin::core;
using kelvarin::testing::kOtherRootId;
using kelvarin::testing::read_file;
using kelvarin::testing::write_file;
namespace fs = std::filesystem;

namespace {

// The registry steps every caller passes, on a real catalogue, counting how often each ran.
class TargetOwnership : public kelvarin::testing::OwnershipTest {
protected:
    TargetOwnership() : catalogue_(store::init_db(at("data")).value()) {}

    // Both lambdas hold a copy of the store's steps and a pointer to the fixture, so one result
    // can serve several acquisitions but must not outlive the test. Role and path are fixed here
    // and do not follow the path later given to the acquisition.
    TargetClaimSteps registry_steps(store::OwnedPathRole role, const fs::path& path)
    {
        auto steps = store::owned_path_claim_steps(catalogue_, "p1", role, path);
        return {
            [=, this]() {
                // Counted before the store is called, so a begin that fails still shows up in the
                // count.
                ++begins_;
                return steps.begin();
            },
            [=, this](const std::optional<std::string>& token) {
                ++rollbacks_;
                return steps.rollback(token);
            },
        };
    }

    void reserve(store::OwnedPathScope scope, const fs::path& path)
    {
        ASSERT_OK(store::reserve_owned_path_with_policy(catalogue_, "p1", scope, path, "VOL", true));
    }

    // Folds the row into one word for comparison: "none" without a row, otherwise the state, with
    // "+token" added while claim_token is set. A path goes from "reserved" to "active+token" when
    // it is acquired and to "active" once it is activated. The path is matched as exact text, so
    // it has to be spelled as it was when reserved.
    std::string row_state(const fs::path& path)
    {
        auto statement = catalogue_.prepare("SELECT state, claim_token IS NOT NULL FROM owned_paths WHERE path = ?1");
        EXPECT_OK(statement);
        EXPECT_OK(statement->bind_all(path.native()));
        if (!statement->step().value())
            return "none";
        return statement->text(0).value() + (statement->int64(1).value() ? "+token" : "");
    }

    // Steps that take no part in a registry, for setting up directories another project owns.
    static TargetClaimSteps no_registry()
    {
        // Begin succeeds without a token and rollback succeeds without doing anything, so the
        // markers on disk are the whole result, and begins_ and rollbacks_ stay as they were.
        return {[] { return Result<std::optional<std::string>>(std::optional<std::string>()); },
                [](const std::optional<std::string>&) { return Result<void>(); }};
    }

    store::Connection catalogue_;
    // Shared by all steps a test builds from registry_steps, whatever their path, so a test with
    // two sets of steps sees their sum.
    int begins_ = 0;
    int rollbacks_ = 0;
};

// Tells a file left alone from one replaced by a new file under the same name, which equal bytes
// could not show. A rewrite in place would keep the inode and go unnoticed. lstat looks at the
// entry itself, not at what a symlink points to; if the entry is missing the expectation fails and
// 0 is returned.
ino_t inode_of(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

TEST_F(TargetOwnership, AnArchiveTargetIsCreatedClaimedAndAcquiredAgainWithoutWriting)
{
    auto path = at("archive");
    reserve(store::OwnedPathScope::ArchiveTarget, path);
    auto steps = registry_steps(store::OwnedPathRole::ArchiveTarget, path);

    auto first = acquire_archive_target_ownership_with_claim(path, root_owner(), "VOL", steps, volumes_);
    ASSERT_OK(first);
    EXPECT_EQ(first->path(), path);
    EXPECT_EQ(first->owner(), root_owner().archive_target());
    EXPECT_EQ(first->source_project_owner(), root_owner());
    // The role marker and the shared directory marker carry the same bytes, those of the archive
    // owner derived from the project's root owner. The claim file belongs to the acquisition while
    // it runs and must be gone afterwards.
    EXPECT_EQ(read_file(path / ".kelvarin/archive-owner.json"), owner_marker_bytes(root_owner().archive_target()).value());
    EXPECT_EQ(read_file(path / ".kelvarin/directory-owner.json"), read_file(path / ".kelvarin/archive-owner.json"));
    EXPECT_FALSE(has(path, ".kelvarin/directory-claim.json"));
    // The token outlives the acquisition: it stays on the row until the caller activates the path,
    // which is what turns "active+token" into "active" below.
    EXPECT_EQ(row_state(path), "active+token");
    ASSERT_OK(store::activate_owned_path(catalogue_, "p1", store::OwnedPathScope::ArchiveTarget, path));

    auto marker_inode = inode_of(path / ".kelvarin/archive-owner.json");
    // The folder is already owned and the row active, so this call has nothing to install. It
    // still runs begin, hence two begins in all, but no new token appears on the row and the
    // marker keeps its inode.
    auto second = acquire_archive_target_ownership_with_claim(path, root_owner(), "VOL", steps, volumes_);
    ASSERT_OK(second);
    EXPECT_EQ(second->owner(), first->owner());
    EXPECT_EQ(inode_of(path / ".kelvarin/archive-owner.json"), marker_inode);
    EXPECT_EQ(row_state(path), "active");
    EXPECT_EQ(begins_, 2);
    EXPECT_EQ(rollbacks_, 0);
}

TEST_F(TargetOwnership, AnotherProjectsMarkerIsRefusedBeforeTheRegistryIsTouched)
{
    auto path = at("archive");
    // Claimed for p2 without the registry, so the counters stay at 0 and the only row for this
    // path is the one p1 reserves next.
    ASSERT_OK(acquire_archive_target_ownership_with_claim(path, root_owner("p2", kOtherRootId), "VOL", no_registry(),
                                                          volumes_));
    reserve(store::OwnedPathScope::ArchiveTarget, path);

    EXPECT_ERROR_TEXT(acquire_archive_target_ownership_with_claim(path, root_owner(), "VOL",
                                                                  registry_steps(store::OwnedPathRole::ArchiveTarget, path),
                                                                  volumes_),
                      "这个归档目录已经属于另一个项目，请选择新的归档位置");
    // The marker on disk is read before begin runs; were the order reversed, the row would have
    // taken a token for a folder that p1 cannot have.
    EXPECT_EQ(begins_, 0);
    EXPECT_EQ(row_state(path), "reserved");

    // Only the shared marker of another owner: refused with its own text.
    fs::remove(path / ".kelvarin/archive-owner.json");
    EXPECT_ERROR_TEXT(acquire_archive_target_ownership_with_claim(path, root_owner(), "VOL",
                                                                  registry_steps(store::OwnedPathRole::ArchiveTarget, path),
                                                                  volumes_),
                      "这个归档目录的共享身份已经属于另一个项目或用途");
    EXPECT_EQ(begins_, 0);
}

TEST_F(TargetOwnership, ABackupTargetWithUserFilesIsRolledBackOnDiskAndInTheRegistry)
{
    auto path = at("backup");
    fs::create_directories(path);
    write_file(path / "holiday.mov", "the user's own file");
    reserve(store::OwnedPathScope::BackupTarget, path);

    // Nothing speaks against the folder until the claim looks at its content, so begin has already
    // run by then and has to be undone.
    auto acquired = acquire_backup_target_ownership_with_claim(
        path, root_owner(), "VOL", registry_steps(store::OwnedPathRole::BackupTarget, path), volumes_);
    ASSERT_TRUE(acquired.is_error());
    EXPECT_EQ(acquired.error().kind(), ErrorKind::OwnerClaimRolledBack);
    // Named, with the way on: a retry's claim comes from a page that shows no folder.
    EXPECT_EQ(acquired.error().message(),
              fmt::format("备份文件夹“{}”里有别的内容，凯林不会把它当作这个项目的备份：请把这个文件夹移走或清空后再试",
                          path.string()));
    EXPECT_EQ(begins_, 1);
    EXPECT_EQ(rollbacks_, 1);
    // Back to "reserved" with no token left, the state the path had before the attempt, so the
    // user can clear the folder and try again.
    EXPECT_EQ(row_state(path), "reserved");
    EXPECT_EQ(read_file(path / "holiday.mov"), "the user's own file");
    EXPECT_FALSE(has(path, ".kelvarin/directory-owner.json"));
    EXPECT_FALSE(has(path, ".kelvarin/directory-claim.json"));
}

// What an earlier copy of the caller's left in the folder once it had lost it (its reports, in a
// folder of their own) is not content: the folder is taken with them in it. Anything else beside
// them still is, and so is a file of theirs the caller did not name.
TEST_F(TargetOwnership, ABackupTargetHoldingOnlyTheCallersLeftoversIsTaken)
{
    // Paths relative to the target. The .mhl file is named but never written below: a leftover
    // that is missing does not stand in the way.
    const OwnLeftovers own{"REPORTS/A001_stamp_0123.txt", "REPORTS/A001_stamp_0123.html", "REPORTS/A001.mhl"};
    auto take = [&](const fs::path& path) {
        return acquire_backup_target_ownership_with_claim(path, root_owner(), "VOL", no_registry(), volumes_, own);
    };
    auto leftovers_in = [](const fs::path& path) {
        // An empty .kelvarin folder is there too and must not count as content.
        fs::create_directories(path / ".kelvarin");
        fs::create_directories(path / "REPORTS");
        write_file(path / "REPORTS/A001_stamp_0123.txt", "report");
        write_file(path / "REPORTS/A001_stamp_0123.html", "report");
    };

    auto only_leftovers = at("only-leftovers");
    leftovers_in(only_leftovers);
    ASSERT_OK(take(only_leftovers));
    EXPECT_TRUE(has(only_leftovers, ".kelvarin/directory-owner.json"));
    EXPECT_EQ(read_file(only_leftovers / "REPORTS/A001_stamp_0123.txt"), "report");

    auto beside_them = at("beside-them");
    leftovers_in(beside_them);
    // Put inside REPORTS on purpose: the exemption covers the named files, not the whole folder
    // they lie in.
    write_file(beside_them / "REPORTS/notes.txt", "the user's own file");
    auto refused = take(beside_them);
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().kind(), ErrorKind::OwnerClaimRolledBack);
    EXPECT_EQ(read_file(beside_them / "REPORTS/notes.txt"), "the user's own file");

    auto not_named = at("not-named");
    fs::create_directories(not_named / "REPORTS");
    write_file(not_named / "REPORTS/A001_stamp_0123.txt", "report");
    // The same report that was accepted above, but without the list of leftovers it is content
    // like any other file.
    EXPECT_TRUE(acquire_backup_target_ownership_with_claim(not_named, root_owner(), "VOL", no_registry(), volumes_)
                    .is_error());
}

TEST_F(TargetOwnership, AFailingRollbackIsWhatTheCallerHears)
{
    auto path = at("backup");
    fs::create_directories(path);
    write_file(path / "clip.mov", "x");
    // clip.mov makes the claim fail, which calls for a rollback, and that fails as well. Its error
    // replaces the one about the content, because the caller has to learn that the registry was
    // not put back.
    TargetClaimSteps steps{
        [] { return Result<std::optional<std::string>>(std::optional<std::string>("t")); },
        [](const std::optional<std::string>&) { return Result<void>(AppError::other("回滚失败")); },
    };
    EXPECT_ERROR_TEXT(acquire_backup_target_ownership_with_claim(path, root_owner(), "VOL", steps, volumes_), "回滚失败");
}

TEST_F(TargetOwnership, AnInterruptedAcquisitionIsCompletedUnderTheSameToken)
{
    auto path = at("backup");
    reserve(store::OwnedPathScope::BackupTarget, path);
    auto steps = registry_steps(store::OwnedPathRole::BackupTarget, path);
    ASSERT_OK(acquire_backup_target_ownership_with_claim(path, root_owner(), "VOL", steps, volumes_));
    // Used to read the token: begin on a row that already has one hands the same one back. If it
    // made a new one each time, the comparison at the end would fail.
    auto token = store::begin_owned_path_claim(catalogue_, "p1", store::OwnedPathRole::BackupTarget, path).value();

    // As if the run had stopped after the claim, before the role marker was installed.
    fs::remove(path / ".kelvarin/backup-owner.json");
    // The shared marker is still in place and names this project, so the second run accepts the
    // folder and installs the role marker that is missing.
    ASSERT_OK(acquire_backup_target_ownership_with_claim(path, root_owner(), "VOL", steps, volumes_));
    EXPECT_EQ(read_file(path / ".kelvarin/backup-owner.json"), owner_marker_bytes(root_owner().backup_target()).value());
    EXPECT_EQ(store::begin_owned_path_claim(catalogue_, "p1", store::OwnedPathRole::BackupTarget, path).value(), token);
}

TEST_F(TargetOwnership, AnArchiveAnOlderVersionWroteForTheProjectIsAdoptedWithItsContent)
{
    auto path = at("old-archive");
    fs::create_directories(path / ".kelvarin");
    fs::create_directories(path / "A001");
    write_file(path / "A001/clip.mov", "footage");
    // This record lets a folder with content through: its id is the project's and its archivePath
    // is the folder itself. The path goes into the JSON unescaped, so it must hold no quote or
    // backslash.
    write_file(path / ".kelvarin/project.json",
               R"({"id": "p1", "status": "archived", "archivePath": ")" + path.native() + R"(", "name": "x"})");

    auto adopted = acquire_archive_target_ownership_with_claim(path, root_owner(), "VOL", no_registry(), volumes_);
    ASSERT_OK(adopted);
    EXPECT_EQ(read_file(path / "A001/clip.mov"), "footage");
    EXPECT_TRUE(has(path, ".kelvarin/directory-owner.json"));
    EXPECT_TRUE(has(path, ".kelvarin/archive-owner.json"));

    // Another project's archive with content is not: the empty-directory claim refuses it.
    auto foreign = at("foreign-archive");
    fs::create_directories(foreign / ".kelvarin");
    write_file(foreign / "clip.mov", "footage");
    // Status and archivePath fit here as well; the id p9 makes the difference.
    write_file(foreign / ".kelvarin/project.json",
               R"({"id": "p9", "status": "archived", "archivePath": ")" + foreign.native() + R"("})");
    auto refused = acquire_archive_target_ownership_with_claim(foreign, root_owner(), "VOL", no_registry(), volumes_);
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().kind(), ErrorKind::OwnerClaimRolledBack);
}

TEST_F(TargetOwnership, RefusalsBeforeTheClaim)
{
    auto steps = registry_steps(store::OwnedPathRole::BackupTarget, at("backup"));

    // The folder now reports another volume than the "VOL" the call expects. It is set back
    // afterwards so that the later cases fail for their own reason.
    volume_ = "OTHER-DISK";
    EXPECT_ERROR_TEXT(acquire_backup_target_ownership_with_claim(at("backup"), root_owner(), "VOL", steps, volumes_),
                      "实际备份目录所在卷与预检记录不一致，已停止认领");
    EXPECT_FALSE(has(at("backup"), ".kelvarin/directory-owner.json"));
    volume_ = "VOL";

    // The owner passed in must be the project's root owner; one already turned into a backup owner
    // is refused.
    EXPECT_ERROR_TEXT(acquire_backup_target_ownership_with_claim(at("backup"), root_owner().backup_target(), "VOL",
                                                                 steps, volumes_),
                      "项目身份标记用途不受支持，请勿继续写入");

    // Nesting is checked in both directions: here the target lies inside another project's root,
    // and in the next case another project's backup lies inside the target.
    put_marker(at("other-root"), kProjectOwnerMarker, root_owner("p2", kOtherRootId));
    EXPECT_ERROR_TEXT(acquire_backup_target_ownership_with_claim(at("other-root/backup"), root_owner(), "VOL", steps,
                                                                 volumes_),
                      "实际备份目录位于另一个项目、归档或备份目录内部，不能互相嵌套");
    EXPECT_FALSE(fs::exists(at("other-root/backup")));

    put_marker(at("holder/inner"), kBackupOwnerMarker, root_owner("p2", kOtherRootId).backup_target());
    EXPECT_ERROR_TEXT(acquire_backup_target_ownership_with_claim(at("holder"), root_owner(), "VOL", steps, volumes_),
                      "实际备份目录内部还包含另一个项目、归档或备份目录，不能继续危险操作");

    // Even the project's own root marker is a conflict, since one folder cannot be both project
    // root and archive.
    put_marker(at("was-root"), kProjectOwnerMarker, root_owner());
    EXPECT_ERROR_TEXT(acquire_existing_archive_target_ownership(at("was-root"), root_owner(), "VOL", volumes_),
                      "目录同时出现了冲突的项目身份标记，已停止写入");
    // Acquiring an existing archive takes no registry steps and does not create a folder that is
    // missing.
    EXPECT_TRUE(acquire_existing_archive_target_ownership(at("missing"), root_owner(), "VOL", volumes_).is_error());
    EXPECT_FALSE(fs::exists(at("missing")));
    EXPECT_EQ(begins_, 0);
}

TEST_F(TargetOwnership, AConfirmedLegacyArchiveSkipsTheNestingChecks)
{
    // An older archive holding a copy of a directory that carries markers of its own.
    auto path = at("legacy");
    // A marker of another owner below the target, the same layout that gets "holder" refused in
    // the test above.
    put_marker(path / "copied-card", kBackupOwnerMarker, root_owner("p2", kOtherRootId).backup_target());
    fs::create_directories(path / ".kelvarin");
    write_file(path / ".kelvarin/project.json",
               R"({"id": "p1", "status": "archived", "archivePath": ")" + path.native() + R"("})");
    EXPECT_OK(acquire_confirmed_legacy_archive_target_ownership_with_claim(path, root_owner(), "VOL", no_registry(),
                                                                           volumes_));
    // It is never created.
    EXPECT_TRUE(acquire_confirmed_legacy_archive_target_ownership_with_claim(at("gone"), root_owner(), "VOL",
                                                                             no_registry(), volumes_)
                    .is_error());
    EXPECT_FALSE(fs::exists(at("gone")));
}

}  // namespace
