/*
 * Checks the life of an archive root on a share, which a temporary directory stands for here.
 * Creation makes the directory, hands its identity to a recorder and only then installs the owner
 * and ready markers; reopening demands both markers intact. Further tests cover the boundary
 * check, chains of parent directories below the root, and the anchor file beside the root, which
 * one call creates and later ones verify. Many of them change the tree by hand between two calls
 * and expect the second to notice.
 */
#include "core/nas/archive_root/network_archive.hpp"

#include "core/nas/descriptors.hpp"
#include "core/nas/archive_root/parent_anchor.hpp"
#include "core/nas/execution/parent_chain.hpp"
#include "support/network_plan_fixture.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

namespace kelvarin::core::nas {
namespace {

namespace fs = std::filesystem;
using platform::IoKind;
using platform::UniqueFd;

// Binding and root name come from the same sample plan in each call, so a root made by create is
// found again by open_existing.
class NetworkArchiveTest : public ::testing::Test {
protected:
    // Opens a new descriptor on each call, because the archive functions take ownership of the one
    // they are given.
    UniqueFd parent() const { return UniqueFd(::open(share_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }
    JournalBinding binding() const { return testing::sample_network_plan().binding; }
    fs::path root_path() const { return share_ / archive_root_name(binding()); }

    // An empty recorder is replaced by one that keeps the identity in recorded_ and succeeds.
    // Tests pass their own to fail the claim or to touch the root while it is being recorded.
    Result<NetworkArchive> create(ClaimRecorder record = {})
    {
        if (!record)
            record = [this](const OpenedDirectoryIdentity& identity) {
                recorded_ = identity;
                return Result<void>{};
            };
        return NetworkArchive::create_new_recorded(parent(), binding(), record);
    }

    testing::TempDir share_;
    // Stays empty as long as the default recorder has not run, which tells a refusal before the
    // claim from one after it.
    std::optional<OpenedDirectoryIdentity> recorded_;
};

TEST_F(NetworkArchiveTest, CreatesARecordedRootWithItsTwoMarkers)
{
    auto archive = create();
    ASSERT_OK(archive);
    EXPECT_EQ(testing::entries_of(root_path()),
              (std::vector<std::string>{".kelvarin-network-owner.json", ".kelvarin-network-ready.json"}));
    auto owner = testing::read_file(root_path() / ".kelvarin-network-owner.json");
    // Compared byte for byte, because the ready marker is derived from these bytes: another key
    // order would change both files.
    EXPECT_EQ(owner,
              R"({"schemaVersion":1,"projectId":"11111111-1111-4111-8111-111111111111",)"
              R"("sourceRootId":"22222222-2222-4222-8222-222222222222",)"
              R"("archiveRootId":"33333333-3333-4333-8333-333333333333","targetVolumeId":"smb-volume"})");
    EXPECT_EQ(testing::read_file(root_path() / ".kelvarin-network-ready.json"), NetworkArchive::ready_bytes(owner));
    struct stat info {};
    ::stat(root_path().c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_TRUE(recorded_.has_value());
    // The identity given to the recorder must be that of the directory on disk and of the one the
    // archive holds open.
    EXPECT_EQ(recorded_->inode, info.st_ino);
    EXPECT_EQ(archive.value().opened_identity().value(), *recorded_);
    EXPECT_OK(NetworkArchive::open_existing(parent(), binding()));
}

TEST_F(NetworkArchiveTest, RefusesAnExistingRootAndWritesNothing)
{
    fs::create_directory(root_path());
    auto archive = create();
    ASSERT_TRUE(archive.is_error());
    // An existing directory is refused even when it is empty, and before the recorder is called.
    EXPECT_EQ(platform::io_kind(archive.error()), IoKind::AlreadyExists);
    EXPECT_TRUE(testing::entries_of(root_path()).empty());
    EXPECT_FALSE(recorded_.has_value());
}

TEST_F(NetworkArchiveTest, WritesNothingIntoTheRootBeforeTheClaimIsRecorded)
{
    // The recorder looks at the root at the moment of the claim: the directory exists by then, but
    // neither marker does.
    auto refused = create([this](const OpenedDirectoryIdentity&) {
        EXPECT_TRUE(testing::entries_of(root_path()).empty());
        return Result<void>(AppError::io(EIO));
    });
    ASSERT_TRUE(refused.is_error());
    // A failed claim leaves the empty directory in place; it is not removed again.
    EXPECT_TRUE(fs::is_directory(root_path()));
    EXPECT_TRUE(testing::entries_of(root_path()).empty());
}

TEST_F(NetworkArchiveTest, StopsWhenSomethingAppearsInTheRootDuringTheClaim)
{
    auto archive = create([this](const OpenedDirectoryIdentity&) {
        testing::write_file(root_path() / "intruder", "x");
        return Result<void>{};
    });
    // Only an empty root gets its owner marker. The foreign file is left as it was, and no marker
    // is put beside it.
    EXPECT_ERROR_TEXT(archive, "文件操作失败:持久认领期间目录出现内容，停止安装 owner");
    EXPECT_EQ(testing::entries_of(root_path()), std::vector<std::string>{"intruder"});
}

TEST_F(NetworkArchiveTest, ReopensOnlyARootWithBothMarkersIntact)
{
    ASSERT_OK(create());
    auto ready = root_path() / ".kelvarin-network-ready.json";
    auto owner = root_path() / ".kelvarin-network-owner.json";
    auto good_ready = testing::read_file(ready);

    auto flipped = good_ready;
    // Changes one character and keeps the length, so the comparison of contents has to find it,
    // not a check of size. Whatever stood there, the new character differs from it.
    flipped[flipped.size() - 2] = flipped[flipped.size() - 2] == '1' ? '2' : '1';
    fs::remove(ready);
    testing::write_file(ready, flipped);
    auto changed = NetworkArchive::open_existing(parent(), binding());
    ASSERT_TRUE(changed.is_error());
    EXPECT_NE(changed.error().message().find("contentMatches=false"), std::string::npos);

    fs::remove(ready);
    auto missing = NetworkArchive::open_existing(parent(), binding());
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(platform::io_kind(missing.error()), IoKind::NotFound);
    // Putting the original bytes back is enough to open the root again, so the earlier failures
    // left no trace.
    testing::write_file(ready, good_ready);
    EXPECT_OK(NetworkArchive::open_existing(parent(), binding()));

    // A second name raises the link count of the owner marker to 2. The link lies outside the
    // root, so the root's own entries are unchanged and the count is what gets it refused.
    fs::create_hard_link(owner, share_ / "second-link");
    EXPECT_ERROR_TEXT(NetworkArchive::open_existing(parent(), binding()), "文件操作失败:归档文件不是独立普通文件");
    fs::remove(share_ / "second-link");

    // A link with the root's name, to a directory holding the same markers, is not followed.
    fs::rename(root_path(), share_ / "elsewhere");
    fs::create_directory_symlink(share_ / "elsewhere", root_path());
    EXPECT_TRUE(NetworkArchive::open_existing(parent(), binding()).is_error());
}

TEST_F(NetworkArchiveTest, TheBoundaryStopsOnCancellationAndOnTheGuard)
{
    auto archive = create().value();
    Cancel cancel;
    EXPECT_OK(archive.boundary(cancel, [] { return Result<void>{}; }));
    // The guard's error comes through with its own text inside the message, so a caller can tell a
    // removed volume from a cancellation.
    auto guard_error = archive.boundary(cancel, [] { return Result<void>(AppError::other("卷已移除")); });
    ASSERT_TRUE(guard_error.is_error());
    EXPECT_EQ(platform::io_kind(guard_error.error()), IoKind::Other);
    EXPECT_NE(guard_error.error().message().find("卷已移除"), std::string::npos);
    cancel.set();
    // Once cancelled, the boundary answers with the cancellation even though it is given an empty
    // guard.
    EXPECT_ERROR_TEXT(archive.boundary(cancel, {}), "文件操作失败:NAS 归档已取消，已写文件保留");
}

TEST_F(NetworkArchiveTest, ParentChainsCreateOnlyWhenAsked)
{
    auto archive = create().value();
    fs::create_directory(root_path() / "a");
    // The folder a exists but a/b does not, and with creation off the missing level is reported,
    // not made.
    auto missing = ParentChain::open(archive.root(), "a/b/c.mov", false, archive.identity_rule());
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(platform::io_kind(missing.error()), IoKind::NotFound);
    // The chain covers the parent directories; c.mov is kept as a name and no file is made for it.
    auto chain = ParentChain::open(archive.root(), "a/b/c.mov", true, archive.identity_rule());
    ASSERT_OK(chain);
    EXPECT_EQ(chain.value().file_name(), "c.mov");
    struct stat info {};
    ::stat((root_path() / "a/b").c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Renaming keeps the old directory alive, so the new a/b cannot be given its inode number. The
    // path looks the same, but the identity held by the chain no longer matches.
    fs::rename(root_path() / "a/b", root_path() / "a/old");
    fs::create_directory(root_path() / "a/b");
    EXPECT_ERROR_TEXT(chain.value().revalidate(), "文件操作失败:归档路径身份发生变化");
    // A parent step is refused even with creation on.
    EXPECT_TRUE(ParentChain::open(archive.root(), "../x", true, archive.identity_rule()).is_error());
}

TEST_F(NetworkArchiveTest, TheParentAnchorIsMadeOnceAndThenOnlyVerified)
{
    auto plan = testing::sample_network_plan();
    // The anchor functions borrow the raw descriptor, so dir has to outlive the calls below.
    auto dir = parent();
    auto anchor = share_ / parent_anchor_name(plan.binding);
    // Resume does not make a missing anchor; it reports NotFound.
    auto missing = verify_parent_anchor(dir.get(), plan, AnchorUse::Resume);
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(platform::io_kind(missing.error()), IoKind::NotFound);

    ASSERT_OK(verify_parent_anchor(dir.get(), plan, AnchorUse::Create));
    EXPECT_EQ(testing::read_file(anchor),
              R"({"binding":{"archiveRootId":"33333333-3333-4333-8333-333333333333",)"
              R"("attemptId":"44444444-4444-4444-8444-444444444444","projectId":"11111111-1111-4111-8111-111111111111",)"
              R"("sourceRootId":"22222222-2222-4222-8222-222222222222","targetVolumeId":"smb-volume"},"schemaVersion":1})");
    // Create is strict: a second call fails even though the anchor on disk is the right one, and
    // Resume is the way to accept it.
    auto again = verify_parent_anchor(dir.get(), plan, AnchorUse::Create);
    ASSERT_TRUE(again.is_error());
    EXPECT_EQ(platform::io_kind(again.error()), IoKind::AlreadyExists);
    EXPECT_OK(verify_parent_anchor(dir.get(), plan, AnchorUse::Resume));

    // The same keys in another order: another length is incomplete, the same length a mismatch.
    auto bytes = testing::read_file(anchor);
    fs::remove(anchor);
    // The added space leaves the JSON equal in meaning but one byte longer, and length alone makes
    // it count as incomplete.
    testing::write_file(anchor, bytes + " ");
    EXPECT_ERROR_TEXT(verify_parent_anchor(dir.get(), plan, AnchorUse::Resume), "文件操作失败:NAS 父目录标记残缺，不能自动恢复");
    fs::remove(anchor);
    auto json = Json::parse(bytes);
    // Swapping the two outer keys moves the same characters about, so the length stays equal and
    // the difference in bytes is what is reported.
    testing::write_file(anchor, R"({"schemaVersion":1,"binding":)" + json["binding"].dump() + "}");
    EXPECT_ERROR_TEXT(verify_parent_anchor(dir.get(), plan, AnchorUse::Resume), "文件操作失败:NAS 父目录标记不匹配");
}

}  // namespace
}  // namespace kelvarin::core::nas
