/*
 * Drives installing, reading, revalidating and removing owner markers against a real pinned
 * directory, with system calls failed or interrupted at chosen points. Each test pins the root as
 * an Atomic or an Exclusive volume. The first builds a temporary file and publishes it by rename,
 * the second writes the final name directly and tracks progress in an extended attribute. Most
 * checks compare the bytes on disk and the folder listing as well as the returned result, since a
 * refusal must also leave the files of others untouched. Hooks have to be set before the call they
 * disturb, because they count calls from their own creation.
 */
#include "core/ownership/owner_markers.hpp"

#include "core/ownership/owner_marker_files.hpp"
#include "core/ownership/owner_marker_install.hpp"
#include "core/ownership/owner_recovery_record.hpp"
#include "support/syscall_faults.hpp"
#include "support/pinned_directory_fixture.hpp"

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/xattr.h>

using namespace kelvarin;
using namespace kelvarin::core;
using kelvarin::platform::UniqueFd;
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

// The tests read and write this attribute directly, past the production accessors, so the name has
// to equal the one the production code uses. With another name, planted records would go unnoticed
// and installed ones would look absent.
constexpr const char* kOwnerStateXattr = "user.com.kelvarin.owner-state";

// Returns the recovery record on the file, or nullopt when there is no attribute, when it cannot
// be read, or when its text does not parse. A test that needs to tell these apart cannot do so
// through this helper.
std::optional<OwnerExclusiveState> stored_record(const fs::path& file)
{
    // Twice the 4096 bytes that the production reader accepts, so a record of legal size fits.
    // getxattr fails on a larger value instead of cutting it short.
    char value[8192];
    ssize_t got = ::getxattr(file.c_str(), kOwnerStateXattr, value, sizeof value);
    if (got < 0)
        return std::nullopt;
    auto parsed = parse_owner_exclusive_state(std::string_view(value, static_cast<std::size_t>(got)));
    return parsed.has_value() ? std::optional(*parsed) : std::nullopt;
}

// Plants a record as an interrupted install would leave it. The marker file must exist already, as
// an attribute needs a file to hang on; flags of 0 create the attribute or replace an earlier one.
void store_record(const fs::path& file, const OwnerExclusiveState& record)
{
    auto text = *owner_exclusive_state_json(record);
    ASSERT_EQ(::setxattr(file.c_str(), kOwnerStateXattr, text.data(), text.size(), 0), 0);
}

class OwnerMarkerTest : public PinnedDirectoryTest {
protected:
    // Marker constants are paths relative to the root and include the `.kelvarin/` part, so
    // joining them to the root is enough.
    fs::path marker_file(std::string_view marker) const { return root() / std::string(marker); }
    StableDirectoryGuard guard_on(Volume volume) { return pin("项目目录", volume); }

    ProjectOwner owner = ProjectOwner::project_root("p-1", kRootId);
    ProjectOwner other = ProjectOwner::project_root("p-2", kOtherRootId);
    // Has to stay below `owner`: members are initialised in the order of declaration, and the
    // bytes are computed from it.
    std::string owner_bytes = *owner_marker_bytes(owner);
};

// Runs the install twice on each volume kind. The first run must leave one marker and no temporary
// file, and the second must succeed without touching it.
TEST_F(OwnerMarkerTest, InstallWritesExactlyTheOwnerAndConvergesOnBothVolumes)
{
    for (auto volume : {Volume::Atomic, Volume::Exclusive}) {
        SCOPED_TRACE(volume_name(volume));
        // The second round would otherwise find the marker of the first and test no installation
        // at all.
        fs::remove_all(root() / ".kelvarin");
        auto guard = guard_on(volume);
        ASSERT_OK(install_owner_marker_at_guard(guard, kProjectOwnerMarker, owner));
        EXPECT_EQ(read_file(marker_file(kProjectOwnerMarker)), owner_bytes);
        EXPECT_EQ(entries_of(root()), std::vector<std::string>{".kelvarin"});
        EXPECT_EQ(entries_of(root() / ".kelvarin"), std::vector<std::string>{"project-owner.json"});
        auto record = stored_record(marker_file(kProjectOwnerMarker));
        // Only the Exclusive route leaves a record behind. A rename publishes whole content at
        // once, so the Atomic route has no half-written state to describe.
        EXPECT_EQ(record.has_value(), volume == Volume::Exclusive);
        if (record) {
            EXPECT_EQ(record->phase, OwnerExclusivePhase::Complete);
        }

        // Two stamps show that the repeated install wrote nothing: publishing a new file would
        // change the inode, and rewriting in place would change the modification time.
        struct stat before {}, after {};
        ::stat(marker_file(kProjectOwnerMarker).c_str(), &before);
        EXPECT_OK(install_owner_marker_at_guard(guard, kProjectOwnerMarker, owner));
        ::stat(marker_file(kProjectOwnerMarker).c_str(), &after);
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

        auto read = read_owner_marker_at_guard(guard, kProjectOwnerMarker, OwnerScope::ProjectRoot);
        ASSERT_OK(read);
        // The first dereference opens the Result, the second the optional inside it, which is
        // empty when there is no marker.
        EXPECT_EQ(**read, owner);
    }
}

// The foreign marker is complete but carries no recovery record, so on the Exclusive volume too
// the decision rests on its content alone. Both routes must give the same message and keep the
// bytes.
TEST_F(OwnerMarkerTest, AnotherOwnersMarkerIsNeverOverwritten)
{
    for (auto volume : {Volume::Atomic, Volume::Exclusive}) {
        SCOPED_TRACE(volume_name(volume));
        auto other_bytes = *owner_marker_bytes(other);
        put(kDirectoryOwnerMarker, other_bytes);
        auto guard = guard_on(volume);
        EXPECT_ERROR_TEXT(install_owner_marker_at_guard(guard, kDirectoryOwnerMarker, owner), "目录已被另一个项目抢先认领");
        EXPECT_EQ(read_file(marker_file(kDirectoryOwnerMarker)), other_bytes);
    }
}

TEST_F(OwnerMarkerTest, AtomicInstallTakesAwayTemporaryFilesLeftByACrash)
{
    // A name of the temporary pattern with a valid UUID and only ten bytes of content, as a crash
    // in the middle of a write would leave it.
    auto leftover = ".owner-marker-" + std::string(kOtherRootId) + ".kvtmp";
    put(".kelvarin/" + leftover, owner_bytes.substr(0, 10));
    // Only our own temporary names go: anything else in the folder is not ours to remove.
    const std::string foreign = ".owner-marker-not-a-uuid.kvtmp";
    put(".kelvarin/" + foreign, "x");
    // This name matches the pattern, UUID included, but it is a directory. It has to survive the
    // install, so the name alone does not qualify an entry for removal.
    fs::create_directory(root() / ".kelvarin" / (".owner-marker-" + std::string(kRootId) + ".kvtmp"));
    auto guard = guard_on(Volume::Atomic);
    // A leftover temporary file does not count as a marker: with the final name missing, the read
    // succeeds with an empty optional.
    EXPECT_FALSE(read_owner_marker_expected_at_guard(guard, kProjectOwnerMarker, std::nullopt)->has_value());
    ASSERT_OK(install_owner_marker_at_guard(guard, kProjectOwnerMarker, owner));
    EXPECT_EQ(entries_of(root() / ".kelvarin"),
              (std::vector<std::string>{".owner-marker-" + std::string(kRootId) + ".kvtmp", foreign,
                                        "project-owner.json"}));
}

// Fails first the write and then the flush of the temporary file. In both cases the caller must
// get the original EIO, not an error from the cleanup, and the temporary file must be gone.
TEST_F(OwnerMarkerTest, AtomicInstallCleansUpItsTemporaryFileWhenTheWriteFails)
{
    auto guard = guard_on(Volume::Atomic);
    for (auto failing : {Sys::write, Sys::fsync}) {
        // Created anew in each round so that the call numbers start from one again.
        SyscallFaults faults;
        // The first fsync belongs to the creation of `.kelvarin`; the temp file's comes next.
        faults.fail_nth(failing, failing == Sys::fsync ? 2 : 1, EIO);
        auto result = install_owner_marker_at_guard(guard, kProjectOwnerMarker, owner);
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.error().os_error(), EIO);
        EXPECT_TRUE(entries_of(root() / ".kelvarin").empty());
        // The next round counts on `.kelvarin` being created again, since that accounts for its
        // first fsync. Without this removal the second fsync would no longer be the temporary
        // file's.
        fs::remove(root() / ".kelvarin");
    }
}

// A rival's marker appears after the temporary file is ready but just before the rename. The
// install may not replace it: it has to read the winner and judge by owner, so losing to the same
// owner counts as success and losing to another is an error.
TEST_F(OwnerMarkerTest, AtomicInstallThatLosesTheRaceReadsTheWinner)
{
    auto guard = guard_on(Volume::Atomic);
    struct Case {
        ProjectOwner winner;
        std::string error;
    } cases[] = {{owner, ""}, {other, "目录已被另一个项目抢先认领"}};
    for (const auto& c : cases) {
        fs::remove_all(root() / ".kelvarin");
        SyscallFaults faults;
        // Runs inside the install call below, at its first renameat2, so the earlier steps still
        // saw a free name.
        faults.before_nth(Sys::renameat2, 1, [&] { write_file(marker_file(kProjectOwnerMarker), *owner_marker_bytes(c.winner)); });
        auto result = install_owner_marker_at_guard(guard, kProjectOwnerMarker, owner);
        EXPECT_EQ(kelvarin::testing::error_text(result), c.error);
        // The loser's own temporary file must be gone in both cases, whether the install ends in
        // success or in an error.
        EXPECT_EQ(entries_of(root() / ".kelvarin"), std::vector<std::string>{"project-owner.json"});
        EXPECT_EQ(read_file(marker_file(kProjectOwnerMarker)), *owner_marker_bytes(c.winner));
    }
}

TEST_F(OwnerMarkerTest, AtomicInstallRefusesATemporaryFileSwappedBeforeThePublish)
{
    auto guard = guard_on(Volume::Atomic);
    SyscallFaults faults;
    std::string swapped;
    faults.on(Sys::fstatat, [&](const kelvarin::testing::SysCall& call) {
        // `swapped` keeps the name for the final check and also disarms the hook. Only the first
        // look at the temporary name triggers the exchange; later looks, such as those of the
        // cleanup, meet the foreign file undisturbed.
        if (call.name && std::string_view(call.name).starts_with(".owner-marker-") && swapped.empty()) {
            swapped = call.name;
            auto path = root() / ".kelvarin" / swapped;
            fs::remove(path);
            write_file(path, "someone else's");
        }
        return 0;
    });
    EXPECT_ERROR_TEXT(install_owner_marker_at_guard(guard, kProjectOwnerMarker, owner), "项目身份临时文件在发布前被替换");
    // The file put in its place is not ours to delete, and nothing was published.
    EXPECT_EQ(entries_of(root() / ".kelvarin"), std::vector<std::string>{swapped});
}

// A marker cut off after 17 bytes is repaired only for a caller who names the owner that its
// record describes. Reading without an expected owner and installing for another one are both
// refused first, and the bytes must be unchanged before the real repair runs.
TEST_F(OwnerMarkerTest, ExclusiveInstallCompletesAnInterruptedWriteOfTheSameOwner)
{
    // A newly made record is in the Writing phase, which is what marks the short content as
    // unfinished rather than damaged.
    auto record = owner_exclusive_state(owner, owner_bytes);
    put(kBackupOwnerMarker, owner_bytes.substr(0, 17));
    store_record(marker_file(kBackupOwnerMarker), record);
    auto guard = guard_on(Volume::Exclusive);

    EXPECT_ERROR_TEXT(read_owner_marker_expected_at_guard(guard, kBackupOwnerMarker, std::nullopt),
                      "项目身份标记损坏，缺少外部身份依据，已停止自动恢复");
    EXPECT_ERROR_TEXT(install_owner_marker_at_guard(guard, kBackupOwnerMarker, other),
                      "ExFAT 项目身份标记与当前项目不匹配，已保留给人工处理");
    EXPECT_EQ(read_file(marker_file(kBackupOwnerMarker)), owner_bytes.substr(0, 17));

    ASSERT_OK(install_owner_marker_at_guard(guard, kBackupOwnerMarker, owner));
    EXPECT_EQ(read_file(marker_file(kBackupOwnerMarker)), owner_bytes);
    auto stored = stored_record(marker_file(kBackupOwnerMarker));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->phase, OwnerExclusivePhase::Complete);
    // An unchanged token shows that the repair carried the existing record on to Complete instead
    // of starting over with a new one.
    EXPECT_EQ(stored->token, record.token);
}

// The volume is pinned as Atomic although the marker has a record from the Exclusive route. The
// repair therefore has to follow from the record found on the file, not from the kind of volume,
// and even an empty file can be completed.
TEST_F(OwnerMarkerTest, AReadExpectingTheOwnerCompletesAHalfWrittenMarkerOnAnyVolume)
{
    put(kDirectoryOwnerMarker, "");
    store_record(marker_file(kDirectoryOwnerMarker), owner_exclusive_state(owner, owner_bytes));
    auto guard = guard_on(Volume::Atomic);
    // The wrong expectation comes first, so that the empty content can prove that a refused read
    // writes nothing.
    EXPECT_ERROR_TEXT(read_owner_marker_expected_at_guard(guard, kDirectoryOwnerMarker, other),
                      "ExFAT 项目身份恢复标记与外部身份依据不一致，已保留给人工处理");
    EXPECT_EQ(read_file(marker_file(kDirectoryOwnerMarker)), "");

    auto read = read_owner_marker_expected_at_guard(guard, kDirectoryOwnerMarker, owner);
    ASSERT_OK(read);
    EXPECT_EQ(**read, owner);
    EXPECT_EQ(read_file(marker_file(kDirectoryOwnerMarker)), owner_bytes);
    EXPECT_OK(revalidate_directory_owner_at_guard(guard, owner));
}

// Without a record there is no proof of who began the file, so content is the only evidence. The
// full bytes of the same owner are accepted; empty, foreign and oversized content each get their
// own message.
TEST_F(OwnerMarkerTest, ExclusiveFinalNamesWithoutARecord)
{
    auto guard = guard_on(Volume::Exclusive);
    struct Case {
        std::string content;
        std::string error;
    } cases[] = {
        {"", "ExFAT 项目身份最终名已损坏且无恢复标记，已保留，需要人工处理"},
        {owner_bytes, ""},
        {*owner_marker_bytes(other), "目录已被另一个项目抢先认领"},
        {std::string(5000, ' '), "ExFAT 项目身份最终名已存在但没有凯林恢复标记，已保留，需要人工处理"},
    };
    for (const auto& c : cases) {
        put(kArchiveOwnerMarker, c.content);
        EXPECT_EQ(kelvarin::testing::error_text(install_owner_marker_at_guard(guard, kArchiveOwnerMarker, owner)), c.error);
        EXPECT_EQ(read_file(marker_file(kArchiveOwnerMarker)), c.content);
        // Holds for the accepted case too: an install that finds its marker finished does not add
        // a record afterwards.
        EXPECT_FALSE(stored_record(marker_file(kArchiveOwnerMarker)));
    }
}

TEST_F(OwnerMarkerTest, ExclusiveInstallRemovesTheNewFileWhenItsRecordCannotBeWritten)
{
    auto guard = guard_on(Volume::Exclusive);
    SyscallFaults faults;
    // The first attribute write is the volume's capability probe; the second is the record.
    faults.fail_nth(Sys::fsetxattr, 2, ENOSPC);
    auto result = install_owner_marker_at_guard(guard, kProjectOwnerMarker, owner);
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().os_error(), ENOSPC);
    // Without the rollback an empty final name with no record would remain, a state that later
    // installs refuse and leave for manual handling. Only the folder stays.
    EXPECT_TRUE(entries_of(root() / ".kelvarin").empty());
}

// The record cannot be written and the new file cannot be removed either. The error must name both
// causes, because the leftover file now needs someone to look at it.
TEST_F(OwnerMarkerTest, AFailedRollBackOfTheNewFileReportsBothFailures)
{
    auto guard = guard_on(Volume::Exclusive);
    SyscallFaults faults;
    faults.fail_nth(Sys::fsetxattr, 2, ENOSPC);
    faults.fail_nth(Sys::unlinkat, 2, EIO);   // the probe's removal is the first
    auto result = install_owner_marker_at_guard(guard, kProjectOwnerMarker, owner);
    ASSERT_TRUE(result.is_error());
    // The combined error no longer stands for a single system call, so its kind is Other instead
    // of Io.
    EXPECT_EQ(result.error().kind(), ErrorKind::Other);
    EXPECT_EQ(result.error().message(), "文件操作失败:" + AppError::io(ENOSPC).details() +
                                            "；ExFAT 身份文件初始化回滚也失败：文件操作失败:" +
                                            AppError::io(EIO).details() + "。已保留现场，需要人工处理");
    EXPECT_EQ(entries_of(root() / ".kelvarin"), std::vector<std::string>{"project-owner.json"});
}

TEST_F(OwnerMarkerTest, ReadersRefuseUnsafeMarkersWithoutBlocking)
{
    auto guard = guard_on(Volume::Atomic);
    EXPECT_FALSE(read_owner_marker_expected_at_guard(guard, kProjectOwnerMarker, std::nullopt)->has_value());
    fs::create_directory(root() / ".kelvarin");
    // An expected owner does not turn absence into an error: the result is still an empty
    // optional.
    EXPECT_FALSE(read_owner_marker_expected_at_guard(guard, kProjectOwnerMarker, owner)->has_value());

    // One byte above the limit of 4096, so the file is refused for its size before its content
    // matters.
    put(kProjectOwnerMarker, std::string(4097, ' '));
    EXPECT_ERROR_TEXT(read_owner_marker_at_guard(guard, kProjectOwnerMarker, OwnerScope::ProjectRoot),
                      "项目身份标记不是安全的普通文件");
    fs::remove(marker_file(kProjectOwnerMarker));
    // A plain blocking open for reading would wait here for a writer that does not come, and the
    // test would hang instead of failing. It is tried with and without an expected owner.
    ASSERT_EQ(::mkfifo(marker_file(kProjectOwnerMarker).c_str(), 0600), 0);
    for (auto expected : {std::optional<ProjectOwner>(), std::optional<ProjectOwner>(owner)})
        EXPECT_ERROR_TEXT(read_owner_marker_expected_at_guard(guard, kProjectOwnerMarker, expected),
                          "项目身份标记不是安全的普通文件");
    fs::remove(marker_file(kProjectOwnerMarker));
    put(kArchiveOwnerMarker, owner_bytes);
    // The link leads to a valid marker of the right owner, so following it would make the read
    // succeed. The error shows that the link itself is refused.
    fs::create_symlink(marker_file(kArchiveOwnerMarker), marker_file(kProjectOwnerMarker));
    auto linked = read_owner_marker_expected_at_guard(guard, kProjectOwnerMarker, std::nullopt);
    ASSERT_TRUE(linked.is_error());
    EXPECT_EQ(linked.error().kind(), ErrorKind::Io);
}

// The file is small when its size is checked and has 5000 bytes when it is read. The limit must
// therefore hold for the read itself too, and the different message shows that this second check
// caught it.
TEST_F(OwnerMarkerTest, AMarkerGrowingDuringTheReadIsRefused)
{
    put(kProjectOwnerMarker, owner_bytes);
    auto guard = guard_on(Volume::Atomic);
    SyscallFaults faults;
    faults.before_nth(Sys::pread, 1, [&] { write_file(marker_file(kProjectOwnerMarker), std::string(5000, ' ')); });
    EXPECT_ERROR_TEXT(read_owner_marker_expected_at_guard(guard, kProjectOwnerMarker, std::nullopt), "项目身份标记异常过大");
}

// The conflict check has three outcomes: a missing marker passes, one with the stated scope is a
// conflict, and one with a different scope is reported as unsupported.
TEST_F(OwnerMarkerTest, ScopeAndConflictChecks)
{
    auto guard = guard_on(Volume::Atomic);
    EXPECT_OK(reject_conflicting_owner_marker_at_guard(guard, kArchiveOwnerMarker, OwnerScope::ArchiveTarget));
    put(kProjectOwnerMarker, *owner_marker_bytes(owner.archive_target()));
    EXPECT_ERROR_TEXT(read_owner_marker_at_guard(guard, kProjectOwnerMarker, OwnerScope::ProjectRoot),
                      "项目身份标记用途不受支持，请勿继续写入");
    EXPECT_ERROR_TEXT(reject_conflicting_owner_marker_at_guard(guard, kProjectOwnerMarker, OwnerScope::ProjectRoot),
                      "项目身份标记用途不受支持，请勿继续写入");
    put(kArchiveOwnerMarker, *owner_marker_bytes(owner.archive_target()));
    EXPECT_ERROR_TEXT(reject_conflicting_owner_marker_at_guard(guard, kArchiveOwnerMarker, OwnerScope::ArchiveTarget),
                      "目录同时出现了冲突的项目身份标记，已停止写入");

    // The project and archive markers written above are still there, but they do not stand in for
    // the shared directory marker. Missing and changed shared markers are told apart.
    EXPECT_ERROR_TEXT(revalidate_directory_owner_at_guard(guard, owner), "目录的共享身份标记已丢失，已停止写入");
    put(kDirectoryOwnerMarker, *owner_marker_bytes(other));
    EXPECT_ERROR_TEXT(revalidate_directory_owner_at_guard(guard, owner), "目录的共享身份已经改变，已停止写入");
}

TEST_F(OwnerMarkerTest, RemovalTakesAwayOnlyTheExpectedOwner)
{
    auto guard = guard_on(Volume::Atomic);
    // Nothing to remove counts as success, so a removal can be repeated after an interruption.
    EXPECT_OK(remove_matching_owner_marker_at_guard(guard, kDirectoryClaimMarker, owner));

    put(kDirectoryClaimMarker, *owner_marker_bytes(other));
    EXPECT_ERROR_TEXT(remove_matching_owner_marker_at_guard(guard, kDirectoryClaimMarker, owner),
                      "项目身份标记与要解除的项目不匹配，已停止操作");
    EXPECT_TRUE(fs::exists(marker_file(kDirectoryClaimMarker)));

    put(kDirectoryClaimMarker, owner_bytes);
    ASSERT_OK(remove_matching_owner_marker_at_guard(guard, kDirectoryClaimMarker, owner));
    EXPECT_FALSE(fs::exists(marker_file(kDirectoryClaimMarker)));
}

// The replacement has exactly the same bytes, so comparing owners would not notice it. Only the
// identity of the file differs, and the unlink must not hit a file other than the one that was
// read.
TEST_F(OwnerMarkerTest, AMarkerReplacedBeforeTheUnlinkIsKept)
{
    auto guard = guard_on(Volume::Atomic);
    put(kDirectoryClaimMarker, owner_bytes);
    SyscallFaults faults;
    // The identity check before the unlink is the removal's first look at the name.
    faults.before_nth(Sys::fstatat, 1, [&] {
        fs::remove(marker_file(kDirectoryClaimMarker));
        write_file(marker_file(kDirectoryClaimMarker), owner_bytes);
    });
    EXPECT_ERROR_TEXT(remove_matching_owner_marker_at_guard(guard, kDirectoryClaimMarker, owner),
                      "项目身份标记在解除前被替换，已停止操作");
    EXPECT_TRUE(fs::exists(marker_file(kDirectoryClaimMarker)));
}

}  // namespace
