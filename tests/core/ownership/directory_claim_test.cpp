/*
 * Exercises how a directory is claimed for one project, with real files on disk. A claim meant for
 * an empty directory first writes a provisional .kelvarin/directory-claim.json, then lists the
 * directory, and either installs directory-owner.json or takes the provisional marker away. The
 * plain claim installs at once even over user files, unless it finds a provisional marker to
 * finish. Most tests put files in place, pin the root with a guard, run a claim and then look at
 * which markers and user files remain.
 */
#include "core/ownership/directory_claim.hpp"

#include "core/ownership/owner_claim_emptiness.hpp"
#include "core/ownership/owner_marker_files.hpp"
#include "support/syscall_faults.hpp"
#include "support/pinned_directory_fixture.hpp"

#include <filesystem>

using namespace kelvarin;
using namespace kelvarin::core;
using kelvarin::testing::read_file;
using kelvarin::testing::Sys;
using kelvarin::testing::SyscallFaults;
using kelvarin::testing::entries_of;
using kelvarin::testing::kOtherRootId;
using kelvarin::testing::kRootId;
using kelvarin::testing::PinnedDirectoryTest;
using kelvarin::testing::Volume;
using kelvarin::testing::volume_name;
using kelvarin::testing::write_file;
namespace fs = std::filesystem;

namespace {

constexpr const char* kTempName = ".owner-marker-7c9e6679-7425-40de-944b-e07fc1f90ae7.kvtmp";
constexpr const char* kScope = "0b6f3c52-7a1e-4c55-9a57-2d4b1f0e8c11";
constexpr const char* kPartial = "5d1e2f00-8b3a-4c7d-9e6f-102a3b4c5d6e.kvpart";
// The owner a copy run that is over left in its scope: nobody holds its lock.
const std::string finished_owner = std::string("kelvarin-copy-partials-v1\nscope=") + kScope + "\npid=4194000\n";

// A minimal valid AppleDouble companion: one entry of one byte after the table.
std::string appledouble_companion()
{
    // The length is passed because the bytes contain NULs, at which a plain C string would end.
    // Header, filler and table take 8 + 16 + 14 = 38 bytes, and 0x26 in the table is that offset,
    // so it points at the x appended last. Adding or removing bytes before the x means changing
    // this offset.
    std::string out("\x00\x05\x16\x07\x00\x02\x00\x00", 8);
    out.append(16, '\0');
    out.append(std::string("\x00\x01" "\x00\x00\x00\x09" "\x00\x00\x00\x26" "\x00\x00\x00\x01", 14));
    out.push_back('x');
    return out;
}

class DirectoryClaimTest : public PinnedDirectoryTest {
protected:
    fs::path meta() const { return root() / ".kelvarin"; }
    StableDirectoryGuard pinned(Volume volume = Volume::Atomic) { return pin("实际备份目录", volume); }

    ProjectOwner owner = ProjectOwner::project_root("p-1", kRootId).backup_target();
    ProjectOwner other = ProjectOwner::project_root("p-2", kOtherRootId).backup_target();
    // Initialised from owner, so it must stay declared after it.
    std::string owner_bytes = *owner_marker_bytes(owner);
};

TEST_F(DirectoryClaimTest, ABrandNewDirectoryIsClaimedOnBothVolumes)
{
    for (auto volume : {Volume::Atomic, Volume::Exclusive}) {
        SCOPED_TRACE(volume_name(volume));
        // The second volume must start without the marker of the first, or its claim would find
        // the work already done.
        fs::remove_all(meta());
        auto guard = pinned(volume);
        ASSERT_OK(claim_empty_directory_owner_at_guard(guard, owner));
        EXPECT_EQ(entries_of(root()), std::vector<std::string>{".kelvarin"});
        EXPECT_EQ(entries_of(meta()), std::vector<std::string>{"directory-owner.json"});
        EXPECT_EQ(read_file(meta() / "directory-owner.json"), owner_bytes);
        // Claiming again converges without writing.
        ASSERT_OK(claim_empty_directory_owner_at_guard(guard, owner));
        ASSERT_OK(claim_directory_owner_at_guard(guard, owner));
        EXPECT_EQ(entries_of(meta()), std::vector<std::string>{"directory-owner.json"});
    }
}

// A companion file counts as the application's own only if it belongs to one of its names and is
// valid AppleDouble. A marker of another role, a snapshot directory or a .DS_Store makes the
// directory not empty. Copy partials are tolerated inside a folder named by a scope id, as long as
// no foreign file lies among them.
TEST_F(DirectoryClaimTest, EmptinessAllowsOnlyTheApplicationsOwnTraces)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        bool empty;
    } cases[] = {
        {"nothing", {}, true},
        {"claim, leftover temp file and companions",
         {{".kelvarin/directory-claim.json", owner_bytes},
          {std::string(".kelvarin/") + kTempName, "partial"},
          {"._.kelvarin", appledouble_companion()},
          {".kelvarin/._directory-claim.json", appledouble_companion()}},
         true},
        {"hidden user file", {{".kelvarin/directory-owner.json", owner_bytes}, {".DS_Store", ""}}, false},
        {"user file only", {{"clip.mov", ""}}, false},
        {"companion of another name", {{".kelvarin/directory-owner.json", owner_bytes}, {"._clip.mov", appledouble_companion()}}, false},
        {"invalid root companion", {{".kelvarin/directory-owner.json", owner_bytes}, {"._.kelvarin", "junk"}}, false},
        {"role marker", {{".kelvarin/project-owner.json", owner_bytes}}, false},
        {"snapshot directory", {{".kelvarin/project-snapshots/a.json", "{}"}}, false},
        {"two metadata entries", {{".kelvarin/directory-claim.json", owner_bytes}, {".KELVARIN/x", ""}}, false},
        {"metadata entry is a file", {{".kelvarin", ""}}, false},
        // What a stopped copy into the folder left: recovery removes it before the next copy.
        {"a finished copy's partials",
         {{std::string(".kelvarin/copy-partials/") + kScope + "/.owner", finished_owner},
          {std::string(".kelvarin/copy-partials/") + kScope + "/" + kPartial, "half a clip"}},
         true},
        {"partials whose owner was removed", {{std::string(".kelvarin/copy-partials/") + kScope + "/" + kPartial, "x"}}, true},
        {"a user file among the partials", {{std::string(".kelvarin/copy-partials/") + kScope + "/clip.mov", ""}}, false},
        {"a folder that is no scope", {{".kelvarin/copy-partials/clips/" + std::string(kPartial), ""}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The root itself is replaced, so a guard from an earlier case would refer to a directory
        // that is no longer at this path. That is why each round pins its own.
        fs::remove_all(root());
        fs::create_directory(root());
        for (const auto& [rel, content] : c.files)
            put(rel, content);
        auto by_path = directory_is_empty_for_owner_claim(root());
        ASSERT_OK(by_path);
        EXPECT_EQ(*by_path, c.empty);
        // Skips the cases in which files exist but .kelvarin is not a directory, such as a lone
        // clip.mov.
        if (fs::is_directory(meta()) || c.files.empty()) {
            auto guard = pinned();
            auto beneath = directory_still_empty_after_provisional_claim(guard);
            ASSERT_OK(beneath);
            // The guard's form needs `.kelvarin` (the claim is in it by then).
            EXPECT_EQ(*beneath, c.empty && !c.files.empty());
        }
    }
}

TEST_F(DirectoryClaimTest, ADamagedMarkerStopsTheEmptinessTestByPath)
{
    // A marker that cannot be parsed gives an error and not a plain no, since it does not show who
    // owns the directory.
    put(".kelvarin/directory-owner.json", "{");
    EXPECT_ERROR_TEXT(directory_is_empty_for_owner_claim(root()), "项目身份标记损坏，已停止写入");
}

TEST_F(DirectoryClaimTest, UserContentRollsTheClaimBackUntouched)
{
    put("clip.mov", "user data");
    auto guard = pinned();
    auto result = claim_empty_directory_owner_at_guard(guard, owner);
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().kind(), ErrorKind::OwnerClaimRolledBack);
    EXPECT_EQ(result.error().message(), "目录在首次认领前出现了用户内容，已停止认领");
    EXPECT_EQ(read_file(root() / "clip.mov"), "user data");
    EXPECT_TRUE(entries_of(meta()).empty());
}

TEST_F(DirectoryClaimTest, ContentCreatedAfterTheProvisionalMarkerIsNoticed)
{
    auto guard = pinned();
    SyscallFaults faults;
    bool created = false;
    // The emptiness listing opens "." beneath the guard once the provisional marker is durable.
    faults.on(Sys::openat, [&](const kelvarin::testing::SysCall& call) {
        // The name is tested for null before it becomes a string_view. The check for the claim
        // marker skips openings of "." that happen before it is written, and created limits the
        // write to the first match.
        if (!created && call.name && std::string_view(call.name) == "." && fs::exists(meta() / "directory-claim.json")) {
            created = true;
            write_file(root() / "new.wav", "recorded");
        }
        return 0;
    });
    auto result = claim_empty_directory_owner_at_guard(guard, owner);
    // Proves that the hook fired after the marker was written; without that, the result below
    // would say nothing about late content.
    ASSERT_TRUE(created);
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().kind(), ErrorKind::OwnerClaimRolledBack);
    EXPECT_EQ(read_file(root() / "new.wav"), "recorded");
    EXPECT_FALSE(fs::exists(meta() / "directory-claim.json"));
    EXPECT_FALSE(fs::exists(meta() / "directory-owner.json"));
}

TEST_F(DirectoryClaimTest, AnInterruptedClaimIsFinishedByEitherClaim)
{
    for (bool through_plain_claim : {true, false}) {
        SCOPED_TRACE(through_plain_claim);
        // Takes away the final marker of the first pass; the second pass would otherwise test an
        // owned directory.
        fs::remove_all(meta());
        put(".kelvarin/directory-claim.json", owner_bytes);
        auto guard = pinned();
        // The refusals come before the claim that succeeds, because afterwards other would get the
        // text for an owned directory instead of the one for a claim in progress.
        EXPECT_ERROR_TEXT(claim_directory_owner_at_guard(guard, other), "这个目录正在由另一个项目或用途认领");
        EXPECT_ERROR_TEXT(claim_empty_directory_owner_at_guard(guard, other), "这个目录正在由另一个项目或用途认领");
        ASSERT_OK(through_plain_claim ? claim_directory_owner_at_guard(guard, owner)
                                      : claim_empty_directory_owner_at_guard(guard, owner));
        EXPECT_EQ(entries_of(meta()), std::vector<std::string>{"directory-owner.json"});
    }
}

// The plain claim normally ignores user files. When it finds a provisional marker, it has to
// finish by the rules for an empty directory, or an interruption would turn a refused claim into
// an accepted one.
TEST_F(DirectoryClaimTest, AResumedClaimStillRollsBackOverUserContent)
{
    put(".kelvarin/directory-claim.json", owner_bytes);
    put("notes.txt", "mine");
    auto guard = pinned();
    auto result = claim_directory_owner_at_guard(guard, owner);
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().kind(), ErrorKind::OwnerClaimRolledBack);
    EXPECT_TRUE(entries_of(meta()).empty());
}

TEST_F(DirectoryClaimTest, AnOwnedDirectoryKeepsItsOwner)
{
    put(".kelvarin/directory-owner.json", owner_bytes);
    put(".kelvarin/directory-claim.json", owner_bytes);
    put("clip.mov", "");
    auto guard = pinned();
    // A leftover claim of the same owner is taken away; user content does not matter any more.
    ASSERT_OK(claim_empty_directory_owner_at_guard(guard, owner));
    EXPECT_EQ(entries_of(meta()), std::vector<std::string>{"directory-owner.json"});
    EXPECT_ERROR_TEXT(claim_directory_owner_at_guard(guard, other), "这个目录已经由另一个项目或用途认领");
    EXPECT_ERROR_TEXT(claim_empty_directory_owner_at_guard(guard, other), "这个目录已经由另一个项目或用途认领");
    EXPECT_EQ(read_file(meta() / "directory-owner.json"), owner_bytes);
}

TEST_F(DirectoryClaimTest, ThePlainClaimInstallsAtOnceWhateverTheDirectoryHolds)
{
    put("clip.mov", "");
    auto guard = pinned();
    ASSERT_OK(claim_directory_owner_at_guard(guard, owner));
    EXPECT_EQ(read_file(meta() / "directory-owner.json"), owner_bytes);
    EXPECT_TRUE(fs::exists(root() / "clip.mov"));
}

// The claim rolls back because the directory is not empty, and the marker of the other owner is
// then reported with a text of its own in place of the usual rollback message. The provisional
// marker is removed all the same.
TEST_F(DirectoryClaimTest, EvidenceOfAnotherOwnerAfterARollBackIsReported)
{
    put("clip.mov", "");
    put(".kelvarin/released-backup-owner.json", *owner_marker_bytes(other));
    auto guard = pinned();
    EXPECT_ERROR_TEXT(claim_empty_directory_owner_at_guard(guard, owner), "空目录认领回滚后出现了新的项目身份证据");
    EXPECT_FALSE(fs::exists(meta() / "directory-claim.json"));
}

TEST_F(DirectoryClaimTest, TheVolumeMustBeTheOneRecordedAtPreflight)
{
    auto guard = pinned();
    // Replaces the volume lookup and gives the same answer for any path, so the first two results
    // depend only on the recorded id passed in.
    auto resolver = [](const fs::path&, std::string_view) -> Result<std::string> { return std::string("UUID-A"); };
    EXPECT_OK(ensure_guard_volume_identity(guard, root(), "UUID-A", "实际备份目录", resolver));
    EXPECT_ERROR_TEXT(ensure_guard_volume_identity(guard, root(), "UUID-B", "实际备份目录", resolver),
                      "实际备份目录所在卷与预检记录不一致，已停止认领");
    // A failed lookup is passed on with its own text and is not turned into a mismatch; the label
    // in it is the one given to the check.
    auto failing = [](const fs::path&, std::string_view label) -> Result<std::string> {
        return AppError::other("无法确认" + std::string(label) + "所在的存储卷：路径没有已存在的上级目录");
    };
    EXPECT_ERROR_TEXT(ensure_guard_volume_identity(guard, root(), "UUID-A", "实际备份目录", failing),
                      "无法确认实际备份目录所在的存储卷：路径没有已存在的上级目录");
    // The guard still refers to the moved directory while the path leads to a new one. The
    // resolver would still answer UUID-A, so a check of the volume alone would pass.
    fs::rename(root(), dir / "moved");
    fs::create_directory(root());
    EXPECT_ERROR_TEXT(ensure_guard_volume_identity(guard, root(), "UUID-A", "实际备份目录", resolver),
                      "实际备份目录在任务期间被替换");
}

}  // namespace
