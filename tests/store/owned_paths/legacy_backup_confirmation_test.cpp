/*
 * Checks when a backup folder that an old copy session named, but that is absent from disk, may be
 * registered as confirmed missing. The fixture supplies an old project with a failed session and a
 * fake volume lookup; a test adjusts these, calls confirm and reads the registry. Success leaves
 * one reserved row, and a refusal must leave none behind. Two small tests at the end cover the
 * system volume lookup and the list of unfinished session statuses.
 */
#include "store/owned_paths/legacy_backup_confirmation.hpp"

#include "owned_path_fixture.hpp"
#include "store/owned_paths/project_owned_targets.hpp"

#include <filesystem>

using kelvarin::Result;
using kelvarin::store::confirm_legacy_missing_backup_target;
using kelvarin::store::legacy_session_may_have_skipped_backup_creation;
using kelvarin::store::VolumeLookup;
using kelvarin::testing::OwnedPathCatalogue;

namespace {

class LegacyBackupConfirmation : public OwnedPathCatalogue {
protected:
    LegacyBackupConfirmation()
    {
        add_project("legacy", at("root"), at("arch"), 0);
        add_session("s-failed", "legacy", destinations("missing"), "failed");
    }

    // Builds the session's JSON list with the work destination first and the backup second. The
    // position matters, because only the second entry can be confirmed as a missing backup.
    std::string destinations(std::string_view backup)
    {
        return "[\"" + at("root") + "\",\"" + at(backup) + "\"]";
    }

    Result<void> confirm(std::string_view rel, std::string_view volume = "VOL", std::string_view project = "legacy")
    {
        return confirm_legacy_missing_backup_target(db(), volumes_, project, base() / rel, volume);
    }

    bool online_ = true;
    std::string current_volume_ = "VOL";
    std::vector<std::string> asked_labels_;
    // Both callbacks read the fixture's members when they are called, so a test can take the
    // volume offline after construction. The labels are kept so that a test can check which name
    // was used when asking for the volume.
    VolumeLookup volumes_{
        [this](const std::filesystem::path&) { return online_; },
        [this](const std::filesystem::path&, std::string_view label) -> Result<std::string> {
            asked_labels_.emplace_back(label);
            return current_volume_;
        },
    };
};

TEST_F(LegacyBackupConfirmation, RecordsAReservedConfirmedAbsentRowOnceAndAgainChangesNothing)
{
    ASSERT_OK(confirm("missing"));
    EXPECT_EQ(registry(), (std::vector<std::string>{"legacy|backupTarget|" + at("missing") + "|VOL|reserved|NULL|1"}));
    EXPECT_EQ(asked_labels_, (std::vector<std::string>{"缺失的旧备份目录"}));
    // The same folder spelled differently must be recognised, so the repeated call succeeds and
    // the registry still has one row.
    ASSERT_OK(confirm("missing/."));
    EXPECT_EQ(registry().size(), 1u);

    // The listing now carries the confirmed absence: nothing is required there.
    auto targets = kelvarin::store::project_owned_targets(db(), "legacy");
    ASSERT_OK(targets);
    ASSERT_EQ(targets->size(), 2u);
    EXPECT_FALSE((*targets)[1].presence_required);
    EXPECT_EQ((*targets)[1].volume_id, "VOL");
}

TEST_F(LegacyBackupConfirmation, RefusalsWriteNothing)
{
    // The last argument is 1 here and 0 for "legacy". It is what gets this project refused as
    // already upgraded, though its session has failed and names a second destination.
    add_project("upgraded", at("root-2"), std::nullopt, 1);
    add_session("s-up", "upgraded", destinations("up-missing"), "failed");
    add_session("s-done", "legacy", destinations("finished"), "done");
    add_session("s-fail2", "legacy", destinations("finished"), "cancelled");
    // This list has a single entry, so the path is a work destination and there is no backup in
    // second place.
    add_session("s-work", "legacy", "[\"" + at("workdest") + "\"]", "failed");
    std::filesystem::create_directories(base() / "exists");
    add_session("s-exists", "legacy", destinations("exists"), "failed");
    add_session("s-arch", "legacy", destinations("arch"), "failed");

    struct Case {
        std::string rel, volume, project;
        std::string error;
    };
    const Case cases[] = {
        {"missing", "  ", "legacy", "缺失备份目录缺少可持久的卷身份"},
        {"missing", "OTHER", "legacy", "缺失备份目录所在卷与本次确认不一致"},
        {"exists", "VOL", "legacy", "备份目录已经出现，不能登记为从未创建"},
        {"missing", "VOL", "nobody", "项目不存在"},
        {"up-missing", "VOL", "upgraded", "只有尚未完成外部路径升级的旧项目可以确认缺失备份"},
        {"arch", "VOL", "legacy", "归档目录不能登记为从未创建的备份目录"},
        // A finished session created it, whatever an unfinished one says.
        {"finished", "VOL", "legacy", "这个路径不是仅来自未完成或已接替旧会话的第二备份目录"},
        // The work destination is never a backup target.
        {"workdest", "VOL", "legacy", "这个路径不是仅来自未完成或已接替旧会话的第二备份目录"},
        {"unknown", "VOL", "legacy", "这个路径不是仅来自未完成或已接替旧会话的第二备份目录"},
    };
    for (const auto& c : cases)
        EXPECT_ERROR_TEXT(confirm(c.rel, c.volume, c.project), c.error);

    online_ = false;
    EXPECT_ERROR_TEXT(confirm("missing"), "缺失备份目录所在原盘当前不在线");
    // One check after every refusal covers them all, including the offline one: a row written by
    // any of the cases would still be there.
    EXPECT_TRUE(registry().empty());
}

TEST_F(LegacyBackupConfirmation, AnExistingRegistrationOrNestingIsRefused)
{
    add_registry_row("legacy", "backupTarget", at("missing"), "VOL", "active");
    EXPECT_ERROR_TEXT(confirm("missing"), "缺失备份路径已有活动、冲突或不完整的持久登记");

    // The path lies inside the project's archive folder "arch". It differs from that folder, so
    // this reaches the overlap check and not the refusal for the archive folder itself.
    add_session("s-nested", "legacy", destinations("arch/inside"), "failed");
    EXPECT_ERROR_TEXT(confirm("arch/inside"), "备份目录与项目 legacy 的归档目录路径重叠，不能复用或互相嵌套");
}

// A copy's list of destinations damaged outside the program may name the folder being confirmed:
// refused as every road refuses it, naming the copy's destination record as stored, and nothing is
// registered.
TEST_F(LegacyBackupConfirmation, DamagedSessionDestinationsAreRefusedNamingTheRecord)
{
    struct Case {
        std::string_view what;
        std::string value;   // SQL
        std::string shown;
    };
    // Each value is spliced into the UPDATE as an SQL literal, and shown is how the message must
    // print it. The last one is the bytes FF 5B 5D: FF is not valid UTF-8 and becomes U+FFFD, and
    // the other two are the brackets.
    const Case cases[] = {
        {"not JSON", "'not json'", "not json"},
        {"not a list", "'{\"a\":1}'", "{\"a\":1}"},
        {"a list holding a number", "'[1]'", "[1]"},
        {"not UTF-8", "X'FF5B5D'", "\uFFFD[]"},
    };
    // The fixture's failed session alone would allow "missing" to be confirmed. This extra session
    // is what causes the refusal, since an unreadable list might name the same folder.
    add_session("torn", "legacy", "[]");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_OK(db().execute("UPDATE copy_sessions SET destinations = " + c.value + " WHERE id = 'torn'"));
        EXPECT_ERROR_TEXT(confirm("missing"), "拷卡目的地的记录损坏，已原样保留：项目“legacy”，路径“" + c.shown +
                                                  "”。与它有关的改动暂不能进行，其他项目照常可用；要继续，请先修复"
                                                  "这条记录（例如从备份恢复程序的数据库）");
        EXPECT_TRUE(registry().empty());
    }
}

TEST_F(LegacyBackupConfirmation, TheSystemLookupSeesALocalDirectoryAsOnline)
{
    EXPECT_TRUE(kelvarin::store::system_volume_lookup().mount_available(base()));
}

TEST(LegacySessionStatus, TheSixUnfinishedStatusesMayHaveSkippedBackupCreation)
{
    for (auto status : {"queued", "failed", "resumed", "cancelled", "abandoned", "interrupted"})
        EXPECT_TRUE(legacy_session_may_have_skipped_backup_creation(status)) << status;
    // The comparison is exact: a capital letter or a leading space is enough to make a status
    // unknown, and an unknown or empty status counts as one that may have created the backup.
    for (auto status : {"done", "running", "copying", "Failed", " failed", ""})
        EXPECT_FALSE(legacy_session_may_have_skipped_backup_creation(status)) << status;
}

}  // namespace
