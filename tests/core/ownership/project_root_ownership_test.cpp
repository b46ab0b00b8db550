/*
 * Covers how a directory becomes or stays a project's root: acquiring an existing one, adopting an
 * older one by its snapshot, creating one with a given root id, and publishing a staged one under
 * its final name. The evidence is the role marker, the shared directory marker, the claim marker
 * and, for older projects, `project.json`. The tests plant combinations of these and compare the
 * returned owner with the bytes left on disk. Refusals are checked by their text, which tells
 * which piece of evidence was decisive.
 */
#include "core/ownership/project_root_ownership.hpp"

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

class ProjectRootOwnership : public kelvarin::testing::OwnershipTest {
protected:
    std::string marker(const fs::path& dir, std::string_view name) { return read_file(dir / std::string(name)); }
    std::string bytes_of(const ProjectOwner& owner) { return owner_marker_bytes(owner).value(); }
    // Plants the snapshot of an older project and no markers. Such a root is recognised through
    // this JSON alone.
    void legacy_snapshot(const fs::path& dir, const std::string& json)
    {
        fs::create_directories(dir / ".kelvarin");
        write_file(dir / ".kelvarin/project.json", json);
    }
};

// The shared marker alone is enough proof when it names the same project and root id, so the
// missing role marker is restored from it. The subfolder makes this a directory already in use.
TEST_F(ProjectRootOwnership, ARootThatLostItsRoleMarkerIsAcquiredAndTheMarkerWrittenAgain)
{
    auto root = at("Project");
    fs::create_directories(root / "A001");
    put_marker(root, kDirectoryOwnerMarker, root_owner());
    auto owned = acquire_project_root_ownership_with_policy(root, "p1", std::string(kRootId), true);
    ASSERT_OK(owned);
    EXPECT_EQ(owned->owner(), root_owner());
    EXPECT_EQ(marker(root, kProjectOwnerMarker), bytes_of(root_owner()));
    // Acquiring again is harmless.
    EXPECT_OK(acquire_project_root_ownership_with_policy(root, "p1", std::string(kRootId), true));
}

TEST_F(ProjectRootOwnership, ADirectoryOfTheSameNameIsNotTheProjectsRoot)
{
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> prepare;
        std::string error;
    };
    // Each case plants at most one piece of evidence. A claim with another root id proves nothing
    // and gives the same answer as a bare directory, while a foreign shared or role marker gets
    // its own message. The archive marker names the right project but the wrong use.
    const Case cases[] = {
        {"bare", [](const fs::path&) {}, "项目目录的持久身份标记缺失，不能把同名目录当作原项目"},
        {"other-claim",
         [&](const fs::path& dir) { put_marker(dir, kDirectoryClaimMarker, root_owner("p1", kOtherRootId)); },
         "项目目录的持久身份标记缺失，不能把同名目录当作原项目"},
        {"other-shared",
         [&](const fs::path& dir) { put_marker(dir, kDirectoryOwnerMarker, root_owner("p2", kRootId)); },
         "项目目录的共享身份不属于当前项目"},
        {"other-role",
         [&](const fs::path& dir) { put_marker(dir, kProjectOwnerMarker, root_owner("p1", kOtherRootId)); },
         "项目目录不属于当前项目，已停止写入"},
        {"archive-role",
         [&](const fs::path& dir) { put_marker(dir, kArchiveOwnerMarker, root_owner().archive_target()); },
         "目录同时出现了冲突的项目身份标记，已停止写入"},
    };
    for (const auto& c : cases) {
        auto dir = at(c.name);
        fs::create_directories(dir);
        c.prepare(dir);
        EXPECT_ERROR_TEXT(acquire_project_root_ownership_with_policy(dir, "p1", std::string(kRootId), true), c.error);
        // A refused acquire must not write the role marker. The `other-role` case is left out
        // because its setup put one there itself.
        EXPECT_FALSE(has(dir, kProjectOwnerMarker) && c.name != "other-role") << c.name;
    }
}

// The project folder itself has no markers, yet the message speaks of nesting and not of a missing
// identity. The archive marker in the parent directory is therefore what decides.
TEST_F(ProjectRootOwnership, ARootInsideAnotherProjectsArchiveIsRefused)
{
    put_marker(at("archive"), kArchiveOwnerMarker, root_owner("p2", kOtherRootId).archive_target());
    fs::create_directories(at("archive/Project"));
    EXPECT_ERROR_TEXT(acquire_project_root_ownership_with_policy(at("archive/Project"), "p1", std::string(kRootId), true),
                      "项目目录位于另一个项目、归档或备份目录内部，不能互相嵌套");
}

// Passing no root id selects the path for older projects. The snapshot names the project and the
// directory, a new UUID becomes the root id, and both the role and the shared marker are written
// with it.
TEST_F(ProjectRootOwnership, AnOlderProjectsRootIsRecognisedByItsSnapshotAndGetsANewRootId)
{
    auto root = at("Legacy");
    fs::create_directories(root / "A001");
    legacy_snapshot(root, R"({"id": "p1", "rootPath": ")" + root.native() + R"(", "status": "active"})");
    auto owned = acquire_project_root_ownership_with_policy(root, "p1", std::nullopt, true);
    ASSERT_OK(owned);
    EXPECT_EQ(owned->owner().project_id, "p1");
    EXPECT_TRUE(Uuid::parse(owned->owner().root_id).has_value());
    EXPECT_EQ(marker(root, kProjectOwnerMarker), bytes_of(owned->owner()));
    EXPECT_EQ(marker(root, kDirectoryOwnerMarker), bytes_of(owned->owner()));

    // Acquired again, it keeps the identity its markers now carry.
    auto again = acquire_project_root_ownership_with_policy(root, "p1", std::nullopt, true);
    // A root id generated anew on each call would make the owners differ here, so the second
    // acquire has to take it from the markers.
    ASSERT_OK(again);
    EXPECT_EQ(again->owner(), owned->owner());

    // A shared marker from an interrupted earlier adoption brings its root id along.
    auto half = at("Half");
    fs::create_directories(half);
    legacy_snapshot(half, R"({"id": "p1", "rootPath": ")" + half.native() + R"("})");
    // Only the shared marker was written before the interruption. Its root id must be taken over,
    // since a new one would contradict the marker already in place.
    put_marker(half, kDirectoryOwnerMarker, root_owner("p1", kOtherRootId));
    auto resumed = acquire_project_root_ownership_with_policy(half, "p1", std::nullopt, true);
    ASSERT_OK(resumed);
    EXPECT_EQ(resumed->owner(), root_owner("p1", kOtherRootId));
}

// The steps build on one another in the same directory: no snapshot, a snapshot of another
// project, the right snapshot with a foreign role marker, and at last a shared marker with the
// wrong use. Each obstacle is cleared before the next is planted, so that each message has one
// cause.
TEST_F(ProjectRootOwnership, AnOlderProjectsRootRefusals)
{
    auto root = at("Legacy");
    fs::create_directories(root);
    EXPECT_ERROR_TEXT(acquire_project_root_ownership_with_policy(root, "p1", std::nullopt, true),
                      "目录没有可验证的凯林项目身份，不能自动认领");
    legacy_snapshot(root, R"({"id": "p9", "rootPath": ")" + root.native() + R"("})");
    EXPECT_ERROR_TEXT(acquire_project_root_ownership_with_policy(root, "p1", std::nullopt, true),
                      "目录内的旧项目快照属于另一个项目");
    fs::remove(root / ".kelvarin/project.json");
    legacy_snapshot(root, R"({"id": "p1", "rootPath": ")" + root.native() + R"("})");
    put_marker(root, kProjectOwnerMarker, root_owner("p2", kRootId));
    EXPECT_ERROR_TEXT(acquire_project_root_ownership_with_policy(root, "p1", std::nullopt, true),
                      "项目目录已经由另一个项目认领");
    fs::remove(root / std::string(kProjectOwnerMarker));
    // Project and root id are the expected ones and only the scope differs, which is enough for a
    // refusal.
    put_marker(root, kDirectoryOwnerMarker, root_owner().backup_target());
    EXPECT_ERROR_TEXT(acquire_project_root_ownership_with_policy(root, "p1", std::nullopt, true),
                      "项目目录的共享身份已经属于另一个项目或用途");
}

TEST_F(ProjectRootOwnership, CreatingWithAGivenIdentityTakesOnlyAnEmptyOrMatchingRoot)
{
    auto staged = at("Staged");
    fs::create_directories(staged);
    auto created = create_project_root_ownership_with_id(staged, "p1", kRootId);
    ASSERT_OK(created);
    EXPECT_EQ(marker(staged, kProjectOwnerMarker), bytes_of(root_owner()));
    // The claim marker belongs to a creation in progress, so none may remain once the root is
    // finished.
    EXPECT_FALSE(has(staged, kDirectoryClaimMarker));
    // Finishing again after a crash finds its own markers.
    fs::create_directories(staged / "A001");
    // The directory is no longer empty now, but its own markers match, so the rule against
    // non-empty directories does not apply.
    EXPECT_OK(create_project_root_ownership_with_id(staged, "p1", kRootId));

    auto full = at("Full");
    fs::create_directories(full);
    write_file(full / "notes.txt", "mine");
    EXPECT_ERROR_TEXT(create_project_root_ownership_with_id(full, "p1", kRootId),
                      "非空目录没有匹配的待创建项目身份，不能自动认领");
    // The refusal comes before anything is written, so the user's folder does not even gain a
    // `.kelvarin`.
    EXPECT_FALSE(has(full, ".kelvarin"));

    EXPECT_ERROR_TEXT(create_project_root_ownership_with_id(staged, "p1", kOtherRootId), "项目目录已经属于另一个项目");
    // With the role marker gone the check reaches the shared marker, which still carries the first
    // root id and gives the other message.
    fs::remove(staged / std::string(kProjectOwnerMarker));
    EXPECT_ERROR_TEXT(create_project_root_ownership_with_id(staged, "p1", kOtherRootId),
                      "项目目录的共享身份已经属于另一个项目或用途");
    fs::create_directories(at("Empty2"));
    // An invalid root id is rejected before the first write, as the next check shows.
    EXPECT_TRUE(create_project_root_ownership_with_id(at("Empty2"), "p1", "not-a-uuid").is_error());
    EXPECT_FALSE(has(at("Empty2"), ".kelvarin"));
}

// Publishing moves the staging directory to its final name only if that name is free. The refused
// attempt must leave both sides as they were, so that it can be repeated.
TEST_F(ProjectRootOwnership, AStagedRootIsPublishedWithoutReplacingAnything)
{
    auto staging = at(std::string(".kelvarin-create-") + kRootId);
    fs::create_directories(staging);
    auto root = create_project_root_ownership_with_id(staging, "p1", kRootId);
    ASSERT_OK(root);

    fs::create_directories(at("Taken"));
    write_file(at("Taken/mine.txt"), "x");
    auto refused = OwnedProjectRoot::publish_to(std::move(root).value(), at("Taken"));
    ASSERT_TRUE(refused.is_error());
    EXPECT_TRUE(fs::exists(staging / ".kelvarin/project-owner.json"));
    EXPECT_EQ(read_file(at("Taken/mine.txt")), "x");

    // The refused publish consumed the ownership object, so it has to be obtained again from the
    // markers still in the staging directory.
    auto again = create_project_root_ownership_with_id(staging, "p1", kRootId);
    ASSERT_OK(again);
    auto published = OwnedProjectRoot::publish_to(std::move(again).value(), at("Project"));
    ASSERT_OK(published);
    EXPECT_EQ(published->path(), at("Project"));
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_OK(published->revalidate_at(at("Project")));
    // Already there: answered unchanged.
    auto unchanged = OwnedProjectRoot::publish_to(std::move(published).value(), at("Project"));
    ASSERT_OK(unchanged);
    EXPECT_EQ(unchanged->path(), at("Project"));
}

// Walks through the states of one creation. With nothing on disk, or only a claim marker in
// staging, the plan may change; built content, an occupied target name or a staging path that is
// not a directory rule it out.
TEST_F(ProjectRootOwnership, ACreationPlanMayBeRefreshedOnlyWhileNothingWasBuilt)
{
    auto root = at("Project");
    auto staging = at(std::string(".kelvarin-create-") + kRootId);
    auto can_refresh = [&] { return pending_creation_can_refresh_plan(root, kRootId); };

    EXPECT_EQ(can_refresh().value(), true);
    fs::create_directories(staging);
    put_marker(staging, kDirectoryClaimMarker, root_owner());
    EXPECT_EQ(can_refresh().value(), true);
    write_file(staging / "A001.txt", "built");
    EXPECT_EQ(can_refresh().value(), false);
    // Brings staging back to the refreshable state, so that the next refusal can only come from
    // the target name.
    fs::remove(staging / "A001.txt");
    // The link leads nowhere, so a check that follows links would take the name for free. It has
    // to count as occupied.
    fs::create_directory_symlink(at("nowhere"), root);
    EXPECT_EQ(can_refresh().value(), false);
    fs::remove(root);
    fs::remove_all(staging);
    write_file(staging, "a file where the staging directory belongs");
    EXPECT_EQ(can_refresh().value(), false);
    EXPECT_ERROR_TEXT(pending_creation_can_refresh_plan(root, "not-a-uuid"), "待创建项目的根身份无效");
}

}  // namespace
