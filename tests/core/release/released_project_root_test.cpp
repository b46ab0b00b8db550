/*
 * Drives a released project directory through its cleanup on a real temporary tree, checking both
 * the returned errors and what is left on disk. A root is claimed and released, then locked,
 * renamed to a quarantine name and moved to the system Trash, or given back with its files kept.
 * The steps are called on an rvalue, and a test goes on with the object returned. Volume queries
 * answer from a list that tests can change midway, and hooked system calls swap a directory or
 * fail at a chosen moment.
 */
#include "core/release/released_project_root.hpp"

#include "core/ownership/directory_claim.hpp"
#include "core/ownership/owner_marker_files.hpp"
#include "core/ownership/owner_marker_install.hpp"
#include "core/release/owner_release.hpp"
#include "core/fs/path_components.hpp"
#include "support/syscall_faults.hpp"
#include "support/test_support.hpp"
#include "support/test_trash.hpp"

#include <filesystem>
#include <set>
#include <sys/stat.h>

using namespace kelvarin;
using namespace kelvarin::core;
using kelvarin::testing::error_text;
using kelvarin::testing::read_file;
using kelvarin::testing::Sys;
using kelvarin::testing::SyscallFaults;
using kelvarin::testing::TempDir;
using kelvarin::testing::TestTrash;
using kelvarin::testing::write_file;
namespace fs = std::filesystem;

namespace {

const std::string kReleasedProject = "project-1";
const std::string kReleasedRootId = "6f1c2b7e-9a0d-4c3b-8e5f-1a2b3c4d5e6f";
// Same form as the id above, so a marker carrying it is refused for naming another root and not
// for being malformed.
const std::string kOtherReleasedRootId = "0f8fad5b-d9cb-469f-a165-70867728950e";

dev_t device_of(const fs::path& path)
{
    // Zeroed first, so a path that cannot be examined gives device 0 instead of an indeterminate
    // value.
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_dev;
}

class ReleasedRootTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // Fetched before any test body runs: GLib settles the user's data directory once per
        // process, and tests that need the Trash skip when that happened too early.
        trash = &TestTrash::instance();
        fs::create_directories(root());
        write_file(root() / "clip.mov", "media");
        // The overrides are read at call time, so an entry added after the release changes the
        // answer for a root already in hand. The first prefix containing the path wins; without
        // one the identity is the device number, which a rename within the temporary tree leaves
        // alone.
        volumes.persistent_volume_identity = [this](const fs::path& path, std::string_view) -> Result<std::string> {
            for (const auto& [prefix, identity] : volume_overrides)
                if (path_contains(prefix.native(), path.native()))
                    return identity;
            return "dev:" + std::to_string(device_of(path));
        };
        // This answer and the next are constant, so the results do not depend on how the machine
        // running the tests is mounted.
        volumes.path_requires_volume_identity = [](const fs::path&) { return false; };
        volumes.mount_available_for_path = [](const fs::path&) { return true; };
    }

    fs::path parent() const { return dir / "Projects"; }
    fs::path root() const { return parent() / "Demo"; }
    // A sibling of the root, so quarantining is a rename inside one parent directory. The root id
    // in the name ties the quarantined directory to its release.
    fs::path quarantine() const { return parent() / ("Demo — 凯林回收 — " + kReleasedRootId); }
    ProjectOwner owner(std::string root_id = kReleasedRootId) const { return ProjectOwner::project_root(kReleasedProject, root_id); }
    void put_marker(const fs::path& path, std::string_view marker, const ProjectOwner& content)
    {
        // The marker is written through a guard on the directory, as the code under test sees it.
        // A fatal assertion returns only from this helper, so a failed install is recorded while
        // the calling test runs on.
        auto guard = StableDirectoryGuard::acquire(path, "目录", false).value();
        ASSERT_OK(install_owner_marker_at_guard(guard, marker, content));
    }

    // The project root, owned and then released.
    ReleasedProjectRoot released()
    {
        // Both the claim and the owner marker are in place before the release. The tests later
        // find only the release record, plus a cleanup lock if one was taken, so releasing has to
        // remove these two.
        auto guard = StableDirectoryGuard::acquire(root(), "目录", false).value();
        // Non-fatal checks are used here because gtest's fatal ones cannot return from a function
        // that yields a value.
        EXPECT_OK(claim_directory_owner_at_guard(guard, owner()));
        EXPECT_OK(install_owner_marker_at_guard(guard, kProjectOwnerMarker, owner()));
        auto root_value = release_project_owned_paths(root(), kReleasedProject, kReleasedRootId, std::nullopt, true, {}, {}, volumes);
        EXPECT_OK(root_value);
        // Two layers come off: value() opens the result, and the star takes the root out of the
        // optional inside it. The root is moved out, so the caller holds the only handle.
        return std::move(*std::move(root_value).value());
    }
    static std::set<std::string> markers(const fs::path& path)
    {
        std::set<std::string> names;
        // Throws when the marker directory is missing, so a test cannot mistake that for an empty
        // set.
        for (const auto& entry : fs::directory_iterator(path / ".kelvarin"))
            names.insert(entry.path().filename());
        return names;
    }

    TempDir dir;
    const TestTrash* trash = nullptr;
    ReleaseVolumeQueries volumes;
    std::vector<std::pair<fs::path, std::string>> volume_overrides;
};

TEST_F(ReleasedRootTest, ACleanupLocksQuarantinesAndTrashesTheRoot)
{
    if (!trash->usable())
        GTEST_SKIP() << "GLib settled on another home before this test";
    auto root_value = released();
    // Locking consumes root_value; from here on the root is reached through the locked object.
    auto locked = std::move(root_value).lock_for_cleanup();
    ASSERT_OK(locked);
    EXPECT_TRUE(locked->cleanup_locked());
    // The lock is added beside the release record and does not replace it, so an interrupted
    // cleanup can still be recognised by that record.
    EXPECT_EQ(markers(root()), (std::set<std::string>{"project-cleanup-lock.json", "released-project-owner.json"}));

    auto quarantined = std::move(*locked).quarantine_for_trash(quarantine());
    ASSERT_OK(quarantined);
    EXPECT_EQ(quarantined->path(), quarantine());
    EXPECT_FALSE(fs::exists(root()));
    // Revalidating after the rename shows that the returned object follows the directory to its
    // new path.
    ASSERT_OK(quarantined->revalidate());

    ASSERT_OK(std::move(*quarantined).move_to_trash_safely());
    // The entry keeps the quarantine name in the Trash, and the markers travel with it.
    auto in_trash = trash->files() / quarantine().filename();
    EXPECT_FALSE(fs::exists(quarantine()));
    EXPECT_EQ(read_file(in_trash / "clip.mov"), "media");
    EXPECT_EQ(markers(in_trash), (std::set<std::string>{"project-cleanup-lock.json", "released-project-owner.json"}));
    // The Trash keeps one .trashinfo file per entry, named after it, which is what lets a desktop
    // restore the directory.
    auto info = read_file(trash->info() / (quarantine().filename().string() + ".trashinfo"));
    EXPECT_NE(info.find("[Trash Info]"), std::string::npos);
    EXPECT_NE(info.find("Path="), std::string::npos);
}

TEST_F(ReleasedRootTest, AGivenUpCleanupKeepsTheFilesAndTheReleaseRecord)
{
    auto locked = released().lock_for_cleanup();
    ASSERT_OK(locked);
    auto renamed = std::move(*locked).quarantine_for_trash(quarantine());
    ASSERT_OK(renamed);
    // Back to where it was, as undoing a failed cleanup does; its own path changes nothing.
    auto back = std::move(*renamed).quarantine_for_trash(root());
    ASSERT_OK(back);
    // Appending an empty component gives the same path with a trailing slash. The equality below
    // holds only if that slash is dropped, since std::filesystem treats the two spellings as
    // different paths.
    auto same = std::move(*back).quarantine_for_trash(root() / "");
    ASSERT_OK(same);
    EXPECT_EQ(same->path(), root());
    // Giving up removes the lock but keeps the release record, so the directory still counts as
    // released.
    ASSERT_OK(std::move(*same).finish_preserving_files());
    EXPECT_EQ(markers(root()), std::set<std::string>{"released-project-owner.json"});
    EXPECT_EQ(read_file(root() / "clip.mov"), "media");
}

TEST_F(ReleasedRootTest, ALockLeftByAnInterruptedCleanupIsAcceptedAndAForeignOneRefused)
{
    auto root_value = released();
    // Planted as a crashed run would leave it: same project and same root id, but no live object
    // behind it.
    put_marker(root(), kProjectCleanupLockMarker, owner());
    ASSERT_OK(root_value.revalidate());
    auto locked = std::move(root_value).lock_for_cleanup();
    ASSERT_OK(locked);

    // Once the object is locked the marker is required. A missing lock and one naming another root
    // id give different errors, so both are tried on the same object.
    fs::remove(root() / kProjectCleanupLockMarker);
    EXPECT_ERROR_TEXT(locked->revalidate(), "项目目录的清理门禁已丢失");
    put_marker(root(), kProjectCleanupLockMarker, owner(kOtherReleasedRootId));
    EXPECT_ERROR_TEXT(locked->revalidate(), "项目目录的清理门禁已改变");
}

TEST_F(ReleasedRootTest, EveryStepRefusesARootThatIsNoLongerTheReleasedOne)
{
    // Each change is made after the lock is taken, and the error names what was noticed: an active
    // owner marker back in place, the release record gone or naming another root, the volume
    // identity altered, or another directory at the path.
    struct Case {
        std::function<void(ReleasedRootTest&)> change;
        std::string error;
    } cases[] = {
        {[](ReleasedRootTest& t) { t.put_marker(t.root(), kProjectOwnerMarker, t.owner()); },
         "已解除的项目目录重新出现活动 owner"},
        {[](ReleasedRootTest& t) { t.put_marker(t.root(), kDirectoryClaimMarker, t.owner()); },
         "已解除的项目目录重新出现活动 owner"},
        {[](ReleasedRootTest& t) { fs::remove(t.root() / kReleasedProjectOwnerMarker); }, "项目目录的解除凭据已丢失"},
        {[](ReleasedRootTest& t) {
             fs::remove(t.root() / kReleasedProjectOwnerMarker);
             t.put_marker(t.root(), kReleasedProjectOwnerMarker, t.owner(kOtherReleasedRootId));
         },
         "项目目录的解除凭据已改变"},
        {[](ReleasedRootTest& t) { t.volume_overrides.emplace_back(t.root(), "another-volume"); },
         "项目所在卷在移入系统回收站前被替换"},
        {[](ReleasedRootTest& t) {
             // The path stays the same but the directory is a new one with no markers at all. The
             // expected error is the replaced directory and not the missing record, so identity
             // has to be checked before the markers.
             fs::rename(t.root(), t.parent() / "Moved");
             fs::create_directory(t.root());
         },
         "要解除的项目目录在任务期间被替换"},
    };
    for (const auto& c : cases) {
        // The tree is rebuilt and the overrides cleared for each case; otherwise the volume
        // override of one case would still apply to the next.
        fs::remove_all(parent());
        fs::create_directories(root());
        volume_overrides.clear();
        auto locked = released().lock_for_cleanup();
        ASSERT_OK(locked);
        c.change(*this);
        EXPECT_EQ(error_text(locked->revalidate()), c.error);
        // Runs after revalidate because it consumes the object. The same message is expected from
        // both, and the rename must not have happened.
        EXPECT_EQ(error_text(std::move(*locked).quarantine_for_trash(quarantine())), c.error);
        EXPECT_FALSE(fs::exists(quarantine()));
    }
}

TEST_F(ReleasedRootTest, TheReleaseRecordMustSurviveUntilTheMove)
{
    if (!trash->usable())
        GTEST_SKIP() << "GLib settled on another home before this test";
    auto locked = released().lock_for_cleanup();
    ASSERT_OK(locked);
    fs::remove(root() / kReleasedProjectOwnerMarker);
    EXPECT_ERROR_TEXT(std::move(*locked).move_to_trash_safely(), "项目目录的解除凭据已丢失");
    EXPECT_TRUE(fs::exists(root() / "clip.mov"));
}

TEST_F(ReleasedRootTest, AMoveThatLandsOnAnotherVolumeIsReportedAndTheDirectoryStaysInTheTrash)
{
    if (!trash->usable())
        GTEST_SKIP() << "GLib settled on another home before this test";
    auto root_value = released();
    // Only paths inside the Trash get the new identity, so the checks before the move pass and the
    // difference shows once the directory has landed. By then the move is done, and the files are
    // reported on and left there.
    volume_overrides.emplace_back(trash->files(), "trash-volume");
    EXPECT_ERROR_TEXT(std::move(root_value).move_to_trash_safely(), "项目目录移入系统回收站后所在卷发生变化");
    EXPECT_FALSE(fs::exists(root()));
    EXPECT_TRUE(fs::exists(trash->files() / "Demo" / "clip.mov"));
}

// Another directory put at the root's path just before the move (checked by name beneath the
// parent), or between the check and the rename itself: the Trash gets neither it nor a record.
TEST_F(ReleasedRootTest, ADirectorySwappedInBeforeTheMoveIsNeverTrashed)
{
    if (!trash->usable())
        GTEST_SKIP() << "GLib settled on another home before this test";
    for (auto call : {Sys::fstatat, Sys::renameat2}) {
        fs::remove_all(parent());
        fs::create_directories(root());
        write_file(root() / "clip.mov", "media");
        auto root_value = released();
        // Yields an empty set for a directory that does not exist yet, as the Trash may before its
        // first use.
        auto listing = [](const fs::path& dir) {
            std::set<std::string> names;
            if (fs::exists(dir))
                for (const auto& entry : fs::directory_iterator(dir))
                    names.insert(entry.path().filename());
            return names;
        };
        // The Trash may hold entries from earlier tests, so the listings are compared with a
        // snapshot and not with an empty set.
        auto trashed_before = listing(trash->files());
        auto infos_before = listing(trash->info());
        bool swapped = false;
        SyscallFaults faults;
        faults.on(call, [&](const kelvarin::testing::SysCall& seen) {
            // Only the first hooked call naming exactly "Demo" makes the swap. The flag is set
            // before the swap, so later calls pass through, and returning 0 lets the real call
            // proceed.
            if (!swapped && seen.name && std::string_view(seen.name) == "Demo") {
                swapped = true;
                fs::rename(root(), parent() / "Demo.moved");
                fs::create_directory(root());
                write_file(root() / "decoy.txt", "not the project");
            }
            return 0;
        });
        auto moved = std::move(root_value).move_to_trash_safely();
        // Without this the test could pass although the hook never fired and nothing was swapped.
        ASSERT_TRUE(swapped);
        ASSERT_TRUE(moved.is_error());
        EXPECT_EQ(moved.error().kind(), ErrorKind::Trash) << moved.error().message();
        EXPECT_EQ(read_file(root() / "decoy.txt"), "not the project");
        EXPECT_EQ(listing(trash->files()), trashed_before);
        EXPECT_EQ(listing(trash->info()), infos_before);
        EXPECT_TRUE(fs::exists(parent() / "Demo.moved/clip.mov"));
    }
}

TEST_F(ReleasedRootTest, AVolumeWithoutATrashIsTheTrashErrorAndTheRootStays)
{
    if (!trash->usable())
        GTEST_SKIP() << "GLib settled on another home before this test";
    // GIO keeps no Trash on system mounts such as /dev/shm when the home lies elsewhere.
    if (!fs::is_directory("/dev/shm") || device_of("/dev/shm") == device_of(dir.path()))
        GTEST_SKIP() << "no separate system mount to try";
    // mkdtemp overwrites the six X characters in place, so the template must be a writable array.
    char pattern[] = "/dev/shm/kelvarin-trash-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    fs::path shm(pattern);
    fs::create_directories(shm / "Demo");
    auto guard = StableDirectoryGuard::acquire(shm / "Demo", "目录", false).value();
    ASSERT_OK(claim_directory_owner_at_guard(guard, owner()));
    auto released_root = release_project_owned_paths(shm / "Demo", kReleasedProject, kReleasedRootId, std::nullopt, true, {}, {}, volumes);
    ASSERT_OK(released_root);
    auto moved = std::move(*std::move(released_root).value()).move_to_trash_safely();
    ASSERT_TRUE(moved.is_error());
    EXPECT_EQ(moved.error().kind(), ErrorKind::Trash);
    EXPECT_TRUE(moved.error().message().starts_with("移入系统回收站失败:")) << moved.error().message();
    EXPECT_TRUE(fs::exists(shm / "Demo" / ".kelvarin" / "released-project-owner.json"));
    // Lies outside the fixture's temporary directory and has to be removed separately.
    fs::remove_all(shm);
}

TEST_F(ReleasedRootTest, ACleanupInterruptedAtAnyStepLeavesTheRootInAStateTheNextRunContinues)
{
    const Sys kWrites[] = {Sys::write, Sys::fsync, Sys::renameat2, Sys::unlinkat, Sys::mkdirat, Sys::fsetxattr};
    // Step n fails the n-th hooked call: step 1 fails the first, step 2 lets one through and fails
    // the second. The loop ends at the first step larger than the number of calls a full run
    // makes.
    for (int step = 1;; ++step) {
        fs::remove_all(parent());
        fs::create_directories(root());
        write_file(root() / "clip.mov", "media");
        // Released before the hooks are set, so only the calls of the cleanup itself are counted.
        auto root_value = released();
        bool interrupted = false;
        {
            SyscallFaults faults;
            int seen = 0;
            for (auto call : kWrites)
                faults.on(call, [&](const kelvarin::testing::SysCall&) {
                    // One counter covers all six kinds of call in the order they happen. Just one
                    // call fails; later ones succeed, so any undoing after the failure can work.
                    if (++seen != step)
                        return 0;
                    interrupted = true;
                    return EIO;
                });
            auto locked = std::move(root_value).lock_for_cleanup();
            if (locked.has_value()) {
                auto quarantined = std::move(*locked).quarantine_for_trash(quarantine());
                // A run can succeed although a call failed, so success alone does not end the
                // loop; an interrupted run goes on to the recovery below.
                if (!interrupted) {
                    ASSERT_OK(quarantined);
                    break;
                }
            }
        }
        ASSERT_TRUE(interrupted);
        // The next run recognises the root where the interruption left it and goes on.
        auto where = fs::exists(quarantine()) ? quarantine() : root();
        ASSERT_TRUE(has_matching_released_project_root(where, kReleasedProject, kReleasedRootId).value()) << "step " << step;
        // Releasing an already released root again has to hand back a usable object, since the
        // next run starts from the path alone.
        auto again = release_project_owned_paths(where, kReleasedProject, kReleasedRootId, std::nullopt, true, {}, {}, volumes);
        ASSERT_OK(again);
        auto locked = std::move(*std::move(again).value()).lock_for_cleanup();
        ASSERT_OK(locked);
        // If the interruption came after the rename, the root is already at this path and the call
        // has to accept that.
        auto quarantined = std::move(*locked).quarantine_for_trash(quarantine());
        ASSERT_FALSE(quarantined.is_error()) << "step " << step << ": " << quarantined.error().message();
        EXPECT_EQ(read_file(quarantine() / "clip.mov"), "media");
        // A bound that keeps the loop from running forever if no step ever completes
        // uninterrupted.
        ASSERT_LT(step, 2000);
    }
}

}  // namespace
