/*
 * Checks how the owner markers in a directory decide whether it is an old archive or backup of a
 * given project, and how an old archive is claimed again. The first test only asks for the kind.
 * The others build an archive with a project snapshot, plant markers where the case needs them,
 * and pass it to the acquire call with claim steps from the fixture. A counter in those steps
 * shows whether a claim was begun, which separates a refusal before the claim from a later one.
 * Refusals are compared by their exact text.
 */
#include "core/ownership/legacy_target_adoption.hpp"

#include "core/ownership/owner_marker_files.hpp"
#include "core/encoding/uuid.hpp"
#include "ownership_fixture.hpp"

using namespace kelvarin;
using namespace kelvarin::core;
using kelvarin::testing::kOtherRootId;
using kelvarin::testing::kRootId;
using kelvarin::testing::read_file;
using kelvarin::testing::write_file;
namespace fs = std::filesystem;

namespace {

class LegacyTargetAdoption : public kelvarin::testing::OwnershipTest {
protected:
    // The first step counts its calls and hands out a fixed token; the second accepts what it is
    // given and succeeds. The first captures `this`, so the steps must not outlive the test
    // object.
    TargetClaimSteps steps()
    {
        return {[this] {
                    ++begins_;
                    return Result<std::optional<std::string>>(std::optional<std::string>("token"));
                },
                [](const std::optional<std::string>&) { return Result<void>(); }};
    }
    // An archive an older version made of the project whose root was `root`.
    fs::path old_archive(std::string_view name, const fs::path& root, std::string_view project = "p1")
    {
        // Only the snapshot ties this directory to a project: no owner marker is written, so a
        // test that needs one adds it afterwards.
        auto dir = at(name);
        fs::create_directories(dir / ".kelvarin");
        write_file(dir / "clip.mov", "footage");
        // The JSON is pasted together without escaping, so the project id and both paths must not
        // hold quotes or backslashes.
        write_file(dir / ".kelvarin/project.json", R"({"id": ")" + std::string(project) + R"(", "rootPath": ")" +
                                                       root.native() + R"(", "status": "archived", "archivePath": ")" +
                                                       dir.native() + R"("})");
        return dir;
    }
    // Starts at 0 in each test, because googletest builds a new fixture object for every one.
    int begins_ = 0;
};

TEST_F(LegacyTargetAdoption, TheKindFollowsTheProjectsOwnMarkers)
{
    struct Case {
        std::string name;
        std::vector<std::pair<std::string_view, ProjectOwner>> markers;
        std::string result;   // "archive", "backup" or the refusal
    };
    // `theirs` differs in project id and root id. The "other-root" row below keeps "p1" and
    // changes the root id alone, which shows that a matching project id is not enough.
    auto mine = root_owner();
    auto theirs = root_owner("p2", kOtherRootId);
    // Released markers still tell the kind, and one of them is enough to clash with a marker of
    // the other kind, as in "both". The last two rows with markers use the same project root owner
    // under different marker names and are refused with different texts.
    const Case cases[] = {
        {"archive", {{kArchiveOwnerMarker, mine.archive_target()}}, "archive"},
        {"released-archive", {{kReleasedArchiveOwnerMarker, mine.archive_target()}}, "archive"},
        {"released-backup", {{kReleasedBackupOwnerMarker, mine.backup_target()}}, "backup"},
        {"shared-backup", {{kDirectoryOwnerMarker, mine.backup_target()}}, "backup"},
        {"both",
         {{kReleasedArchiveOwnerMarker, mine.archive_target()}, {kBackupOwnerMarker, mine.backup_target()}},
         "所选旧目标同时出现归档和备份身份"},
        {"theirs", {{kBackupOwnerMarker, theirs.backup_target()}}, "所选旧目标属于另一个项目或另一项目根身份"},
        {"other-root",
         {{kArchiveOwnerMarker, root_owner("p1", kOtherRootId).archive_target()}},
         "所选旧目标属于另一个项目或另一项目根身份"},
        {"root-shared", {{kDirectoryOwnerMarker, mine}}, "所选旧目标其实是项目根目录"},
        {"root-role", {{kProjectOwnerMarker, mine}}, "目录同时出现了冲突的项目身份标记，已停止写入"},
        {"nothing", {}, "所选目录没有可恢复的旧归档/备份 owner；无需把它加入补录列表"},
    };
    for (const auto& c : cases) {
        // A directory of its own for each row keeps the markers of one case out of the next.
        auto dir = at(c.name);
        fs::create_directories(dir);
        for (const auto& [marker, owner] : c.markers)
            put_marker(dir, marker, owner);
        auto kind = detect_legacy_owned_target_kind(dir, mine);
        // Folds the kind and the refusal into one string so that a single table column covers
        // both. The kind is read only when there is no error.
        auto text = kind.is_error() ? kind.error().message()
                                    : (*kind == LegacyTargetKind::Archive ? std::string("archive") : "backup");
        EXPECT_EQ(text, c.result) << c.name;
    }
}

TEST_F(LegacyTargetAdoption, AnArchiveWithoutRootIdAnywhereGetsANewOneAndCarriesIt)
{
    // No root id is available here: the catalogue value passed below is nullopt, and the archive
    // has no marker.
    auto dir = old_archive("archive", at("gone-root"));
    auto adopted = acquire_confirmed_legacy_archive_without_local_root_with_claim(dir, "p1", at("gone-root"),
                                                                                  std::nullopt, "VOL", steps(), volumes_);
    ASSERT_OK(adopted);
    auto root_owner = adopted->source_project_owner();
    EXPECT_EQ(root_owner.project_id, "p1");
    // The new id cannot be known beforehand, so only its form is checked. The marker is then
    // compared with the owner that the result reports, which proves that the id on disk and the id
    // returned are the same.
    EXPECT_TRUE(Uuid::parse(root_owner.root_id).has_value());
    EXPECT_EQ(read_file(dir / ".kelvarin/archive-owner.json"), owner_marker_bytes(root_owner.archive_target()).value());
    EXPECT_EQ(read_file(dir / "clip.mov"), "footage");
    EXPECT_EQ(begins_, 1);
}

TEST_F(LegacyTargetAdoption, TheRootIdComesFromTheCatalogueOrTheArchivesMarkers)
{
    // With no marker in "a1", the id passed by the caller is the one that must come back.
    auto from_catalogue = old_archive("a1", at("root"));
    auto adopted = acquire_confirmed_legacy_archive_without_local_root_with_claim(
        from_catalogue, "p1", at("root"), std::string(kRootId), "VOL", steps(), volumes_);
    ASSERT_OK(adopted);
    EXPECT_EQ(adopted->source_project_owner(), root_owner());

    auto from_marker = old_archive("a2", at("root"));
    // The caller passes no id this time, and the marker holds kOtherRootId. Getting that id back
    // shows that an existing one is kept instead of being replaced by a new one.
    put_marker(from_marker, kArchiveOwnerMarker, root_owner("p1", kOtherRootId).archive_target());
    auto kept = acquire_confirmed_legacy_archive_without_local_root_with_claim(from_marker, "p1", at("root"),
                                                                               std::nullopt, "VOL", steps(), volumes_);
    ASSERT_OK(kept);
    EXPECT_EQ(kept->source_project_owner(), root_owner("p1", kOtherRootId));
}

TEST_F(LegacyTargetAdoption, RefusalsLeaveTheArchiveUnclaimed)
{
    // The snapshot records "root" while the call names "another-root"; the ids play no part in
    // this refusal.
    auto moved_root = old_archive("a1", at("root"));
    EXPECT_ERROR_TEXT(acquire_confirmed_legacy_archive_without_local_root_with_claim(
                          moved_root, "p1", at("another-root"), std::nullopt, "VOL", steps(), volumes_),
                      "旧归档快照记录的项目根路径与数据库不一致");

    auto other_id = old_archive("a2", at("root"));
    // The marker and the caller both give a root id, and they disagree, so neither is preferred.
    put_marker(other_id, kArchiveOwnerMarker, root_owner("p1", kOtherRootId).archive_target());
    EXPECT_ERROR_TEXT(acquire_confirmed_legacy_archive_without_local_root_with_claim(
                          other_id, "p1", at("root"), std::string(kRootId), "VOL", steps(), volumes_),
                      "旧归档目录与数据库的项目根身份不一致");

    auto wrong_scope = old_archive("a3", at("root"));
    // The ids are right, but a backup scope has no place in a directory that is being taken as an
    // archive.
    put_marker(wrong_scope, kDirectoryOwnerMarker, root_owner().backup_target());
    EXPECT_ERROR_TEXT(acquire_confirmed_legacy_archive_without_local_root_with_claim(
                          wrong_scope, "p1", at("root"), std::nullopt, "VOL", steps(), volumes_),
                      "项目身份标记用途不受支持，请勿继续写入");

    auto foreign = old_archive("a4", at("root"));
    // The archive marker alone would fit. The shared marker names "p2" with the same root id, so
    // the project id by itself causes the refusal.
    put_marker(foreign, kArchiveOwnerMarker, root_owner("p1", kRootId).archive_target());
    put_marker(foreign, kDirectoryOwnerMarker, root_owner("p2", kRootId).archive_target());
    EXPECT_ERROR_TEXT(acquire_confirmed_legacy_archive_without_local_root_with_claim(
                          foreign, "p1", at("root"), std::nullopt, "VOL", steps(), volumes_),
                      "旧归档目录属于另一个项目，不能恢复已清理记录");

    // There is no marker at all here, so the snapshot's own id, "p9" against the requested "p1",
    // has to stop the call.
    auto not_ours = old_archive("a5", at("root"), "p9");
    EXPECT_ERROR_TEXT(acquire_confirmed_legacy_archive_without_local_root_with_claim(
                          not_ours, "p1", at("root"), std::nullopt, "VOL", steps(), volumes_),
                      "目录内的旧项目快照属于另一个项目");
    // The five calls above share one counter, so 0 means that each was refused before the first
    // claim step ran.
    EXPECT_EQ(begins_, 0);
}

}  // namespace
