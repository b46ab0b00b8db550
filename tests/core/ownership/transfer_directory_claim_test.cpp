/*
 * Checks the claim a transfer puts on its destination folder: a token kept in an extended
 * attribute, installed, verified and removed through a guard that holds the folder open. The guard
 * stays with the folder when it is renamed, so the tests can move it away or put another in its
 * place and see that install and remove notice. System call faults are injected to follow the
 * error paths. stored_claim reads the attribute by path, independently of the code under test.
 */
#include "core/ownership/transfer_directory_claim.hpp"

#include "platform/io_error_kind.hpp"
#include "support/syscall_faults.hpp"
#include "support/pinned_directory_fixture.hpp"

#include <filesystem>
#include <sys/xattr.h>

using namespace kelvarin;
using namespace kelvarin::core;
using kelvarin::testing::Sys;
using kelvarin::testing::SyscallFaults;
using kelvarin::testing::PinnedDirectoryTest;
namespace fs = std::filesystem;

namespace {

// Two different tokens of 36 bytes, well inside the accepted 1 to 128.
constexpr std::string_view kToken = "6f1c2a9e-3d4b-4c5a-9e8f-0a1b2c3d4e5f";
constexpr std::string_view kOtherToken = "0d9e8f7a-6b5c-4d3e-8f2a-1b0c9d8e7f6a";

class TransferClaimTest : public PinnedDirectoryTest {
protected:
    TransferClaimTest() : PinnedDirectoryTest("dest") {}
    void SetUp() override
    {
        PinnedDirectoryTest::SetUp();
        // The label given here is the start of the message when the folder turns out to have been
        // replaced.
        guard.emplace(pin("新建传输目录"));
    }
    std::string stored_claim()
    {
        // Room for twice the longest token. A missing attribute reads as an empty string, and so
        // does a value over 256 bytes, for which getxattr fails.
        char value[256];
        ssize_t got = ::getxattr((root()).c_str(), "user.com.kelvarin.transfer-directory-claim", value, sizeof value);
        return got < 0 ? std::string() : std::string(value, static_cast<std::size_t>(got));
    }

    std::optional<StableDirectoryGuard> guard;
};

TEST_F(TransferClaimTest, TheSameTokenMayBeInstalledTwiceAnotherNever)
{
    // Without a claim the answer is false, not an error; a claim with another token is an error.
    EXPECT_FALSE(*verify_transfer_directory_claim(guard->fd(), kToken));
    ASSERT_OK(install_transfer_directory_claim(*guard, kToken));
    EXPECT_EQ(stored_claim(), kToken);
    EXPECT_OK(install_transfer_directory_claim(*guard, kToken));
    EXPECT_TRUE(*verify_transfer_directory_claim(guard->fd(), kToken));

    EXPECT_ERROR_TEXT(install_transfer_directory_claim(*guard, kOtherToken), "传输目录归属标记与任务记录不匹配");
    EXPECT_ERROR_TEXT(remove_transfer_directory_claim(*guard, kOtherToken), "传输目录归属标记与任务记录不匹配");
    EXPECT_EQ(stored_claim(), kToken);

    ASSERT_OK(remove_transfer_directory_claim(*guard, kToken));
    EXPECT_EQ(stored_claim(), "");
    // Nothing left to remove.
    EXPECT_OK(remove_transfer_directory_claim(*guard, kToken));
}

TEST_F(TransferClaimTest, RemovingFromAFolderMovedAwayIsRefusedWithOrWithoutAMarkAndLeavesTheMark)
{
    // Callers count on the removal proving the folder's path, whether or not a mark was left.
    for (const bool marked : {true, false}) {
        SCOPED_TRACE(marked ? "marked" : "unmarked");
        if (marked)
            ASSERT_OK(install_transfer_directory_claim(*guard, kToken));
        const auto moved = fs::path(root().string() + "-moved");
        fs::rename(root(), moved);
        // The guard still holds the folder, now under its new name, but the path no longer leads
        // to it.
        EXPECT_TRUE(remove_transfer_directory_claim(*guard, kToken, ClaimFlush::ByCaller).is_error());
        fs::rename(moved, root());
        EXPECT_EQ(stored_claim(), marked ? kToken : "");
        // With the folder back in place the same guard works again, and the mark is cleared for
        // the next round.
        ASSERT_OK(remove_transfer_directory_claim(*guard, kToken));
        EXPECT_EQ(stored_claim(), "");
    }
}

TEST_F(TransferClaimTest, AFolderMovedAwayIsRefusedWhetherOrNotItsPathWasProvenFirst)
{
    // A caller that has just proven the path skips the first proof; the one after the mark still
    // refuses a folder moved in between, and the mark is only ever on the held folder.
    for (const auto proof : {ClaimPathProof::First, ClaimPathProof::JustDone}) {
        SCOPED_TRACE(proof == ClaimPathProof::First ? "proven first" : "just proven");
        const auto moved = fs::path(root().string() + "-moved");
        fs::rename(root(), moved);
        // A different folder now stands at the path, so finding something there is not enough; it
        // has to be the one held.
        fs::create_directory(root());
        EXPECT_ERROR_TEXT(install_transfer_directory_claim(*guard, kToken, ClaimFlush::ByCaller, proof),
                          "新建传输目录在任务期间被替换");
        // Read by path, so this looks at the replacement and shows that the mark did not land on
        // it.
        EXPECT_EQ(stored_claim(), "");
        fs::remove(root());
        fs::rename(moved, root());
        // The held folder may have kept a mark from the refused install; removal succeeds with or
        // without one.
        ASSERT_OK(remove_transfer_directory_claim(*guard, kToken));
    }
}

TEST_F(TransferClaimTest, TokensOutsideOneTo128BytesAreRefused)
{
    EXPECT_ERROR_TEXT(install_transfer_directory_claim(*guard, ""), "传输目录归属令牌无效");
    EXPECT_ERROR_TEXT(install_transfer_directory_claim(*guard, std::string(129, 'a')), "传输目录归属令牌无效");
    // Exactly 128 bytes still passes, which pins the limit together with the 129 above.
    EXPECT_OK(install_transfer_directory_claim(*guard, std::string(128, 'a')));
}

TEST_F(TransferClaimTest, AnOversizedStoredClaimIsRefusedUnread)
{
    // The largest token a claim can hold is only another task's; one byte more, or far more than
    // the buffer the claim is read into, is refused as oversized.
    struct Case {
        std::size_t size;
        const char* refusal;
    };
    for (const auto& [size, refusal] : {Case{128, "传输目录归属标记与任务记录不匹配"},
                                        Case{129, "传输目录归属标记异常过大"},
                                        Case{3000, "传输目录归属标记异常过大"}}) {
        SCOPED_TRACE(size);
        const std::string stored(size, 'x');
        // Written directly, as install would refuse a token of 129 bytes. Flag 0 overwrites the
        // value of the previous round, so nothing has to be removed in between.
        ASSERT_EQ(::setxattr(root().c_str(), "user.com.kelvarin.transfer-directory-claim", stored.data(), stored.size(), 0),
                  0);
        EXPECT_ERROR_TEXT(verify_transfer_directory_claim(guard->fd(), kToken), refusal);
    }
}

TEST_F(TransferClaimTest, AClaimThatVanishesAfterTheExclusiveSetFailedReportsTheConflict)
{
    SyscallFaults faults;
    // Only the first call fails, and no claim is really there when it is read back. The install
    // must report EEXIST and not try again: a second attempt would succeed and leave a claim
    // behind.
    faults.fail_nth(Sys::fsetxattr, 1, EEXIST);   // as if another writer's claim were there
    auto result = install_transfer_directory_claim(*guard, kToken);
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().os_error(), EEXIST);
    EXPECT_EQ(stored_claim(), "");
}

TEST_F(TransferClaimTest, AFailedFlushLeavesTheErrorToTheCaller)
{
    SyscallFaults faults;
    // The install flushes by itself when no ClaimFlush is given, so the fault reaches it and EIO
    // comes back unchanged.
    faults.fail_nth(Sys::fsync, 1, EIO);
    auto result = install_transfer_directory_claim(*guard, kToken);
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().os_error(), EIO);
}

}  // namespace
