/*
 * Drives a registry row through its life and checks the refusals along the way. A reservation
 * stores the row as `reserved` with its volume; beginning a claim makes it `active` with a token;
 * activation drops the token and leaves the state; completion ends in `completed`; rollback leads
 * back to `reserved`. Tests reach a state through these calls or by seeding a row directly, then
 * compare the stored row, since a refused call must leave it as it was. One test interleaves two
 * connections to the same database to show that checking and inserting happen under one write
 * lock.
 */
#include "store/owned_paths/owned_paths.hpp"

#include "owned_path_fixture.hpp"

#include <sqlite3.h>

using kelvarin::store::activate_owned_path;
using kelvarin::store::begin_owned_path_claim;
using kelvarin::store::complete_owned_path;
using kelvarin::store::ensure_owned_path_volume;
using kelvarin::store::OwnedPathRole;
using kelvarin::store::OwnedPathScope;
using kelvarin::store::reserve_owned_path_with_policy;
using kelvarin::store::rollback_pending_owned_path_claim;
using kelvarin::testing::OwnedPathCatalogue;
using kelvarin::testing::scalar;

namespace {

// Scopes include ProjectRoot, which a reservation refuses. begin_owned_path_claim takes an
// OwnedPathRole instead, so the claim tests spell the role out.
constexpr auto kBackupScope = OwnedPathScope::BackupTarget;
constexpr auto kArchiveScope = OwnedPathScope::ArchiveTarget;

class OwnedPaths : public OwnedPathCatalogue {
protected:
    // The root is a sibling of the folders the tests register. A folder under `p1-root` would be
    // refused as overlapping it whenever the nesting check is on.
    OwnedPaths() { add_project("p1", at("p1-root")); }

    // Gives the row's changing columns as one string, such as `active|NULL|0`. The coalesce is
    // needed because `||` with a NULL operand makes the whole result NULL. The path is pasted into
    // the SQL and is the only filter, so it must hold no single quote and should belong to one
    // row.
    std::string row_of(const std::string& path)
    {
        return scalar(db(), "SELECT state || '|' || coalesce(claim_token, 'NULL') || '|' || confirmed_absent "
                            "FROM owned_paths WHERE path = '" + path + "'");
    }
};

TEST_F(OwnedPaths, ReservingTwiceWithTheSameVolumeAnswersTheNormalisedPathAndKeepsOneRow)
{
    // Written with a trailing "." and a ".." detour: stored once, in normalised form.
    auto first = reserve_owned_path_with_policy(db(), "p1", kBackupScope, base() / "backup" / ".", "VOL-1", true);
    ASSERT_OK(first);
    EXPECT_EQ(*first, at("backup"));
    // `x` is not created here: the detour through it still has to come out as `backup`, or a
    // second row would appear.
    auto second = reserve_owned_path_with_policy(db(), "p1", kBackupScope, base() / "x" / ".." / "backup", "VOL-1", true);
    ASSERT_OK(second);
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(registry(), (std::vector<std::string>{"p1|backupTarget|" + at("backup") + "|VOL-1|reserved|NULL|0"}));
}

TEST_F(OwnedPaths, ReservingAgainInAnyStateLeavesTheRowAsItIs)
{
    // Seeded with a token so that the comparison below also shows that reserving again does not
    // drop a pending claim.
    add_registry_row("p1", "backupTarget", at("b-active"), "V", "active", "6f1c1d1e-8d43-4a0f-9a55-3c3c1b4c5d6e");
    add_registry_row("p1", "archiveTarget", at("a-done"), "V", "completed");
    auto before = registry();
    EXPECT_OK(reserve_owned_path_with_policy(db(), "p1", kBackupScope, at("b-active"), "V", true));
    EXPECT_OK(reserve_owned_path_with_policy(db(), "p1", kArchiveScope, at("a-done"), "V", true));
    EXPECT_EQ(registry(), before);
}

TEST_F(OwnedPaths, ReservationRefusalsChangeNothing)
{
    add_project("p2", at("p2-root"));
    add_registry_row("p2", "backupTarget", at("theirs"), "V", "reserved");
    add_registry_row("p1", "archiveTarget", at("archive"), "V", "reserved");
    // No volume was recorded, so there is nothing to compare the offered "V" with; the reservation
    // refuses instead of filling it in.
    add_registry_row("p1", "backupTarget", at("old"), std::nullopt, "reserved");
    add_registry_row("p1", "backupTarget", at("moved"), "V", "active");

    struct Case {
        std::string project;
        OwnedPathScope scope;
        std::string path;
        std::string volume;
        // Switches the nesting check. It has to be off for `theirs` and `archive` to reach the
        // refusal for a path that is already held.
        bool check;
        std::string error;
    };
    const Case cases[] = {
        // Only spaces: refused before the (empty, otherwise refused) path is looked at.
        {"p1", kBackupScope, "", " \t\u3000", true, "备份目录缺少可持久的卷身份"},
        {"p1", kBackupScope, at("theirs"), "V", false, "备份目录已由另一个项目或用途持久预留"},
        {"p1", kBackupScope, at("archive"), "V", false, "备份目录已由另一个项目或用途持久预留"},
        // With the nesting check on, the other project's registration is met there first.
        {"p1", kBackupScope, at("theirs"), "V", true, "备份目录与项目 p2 的备份目录路径重叠，不能复用或互相嵌套"},
        {"p1", kBackupScope, at("old"), "V", true, "备份目录的旧登记缺少卷身份，不能自动续写"},
        {"p1", kBackupScope, at("moved"), "OTHER", true, "备份目录所在卷与首次预留时不同，已拒绝在替换盘上续写"},
        {"p1", kArchiveScope, at("archive"), "OTHER", true, "归档目录所在卷与首次预留时不同，已拒绝在替换盘上续写"},
        {"p1", OwnedPathScope::ProjectRoot, at("elsewhere"), "V", true, "项目根目录由 projects 表持久化，不能重复登记"},
        {"p1", kBackupScope, "", "V", true, "备份目录不能为空"},
    };
    // Taken after seeding and compared once after the loop, so a write by any of the refused calls
    // would show. The cases share these rows and do not depend on their order.
    auto before = registry();
    for (const auto& c : cases) {
        auto reserved = reserve_owned_path_with_policy(db(), c.project, c.scope, c.path, c.volume, c.check);
        EXPECT_ERROR_TEXT(reserved, c.error);
    }
    EXPECT_EQ(registry(), before);
}

// Another connection (another window's command, the task worker's private connection) reserves
// a path nested in ours while our reservation is between its nesting check and its insert.
TEST_F(OwnedPaths, TwoConnectionsCannotRegisterNestedPathsAtOnce)
{
    add_project("p2", at("p2-root"));
    // The wait is kept short because this connection's reservation runs inside a callback of ours,
    // on the same thread: our lock cannot be released until that attempt gives up.
    auto other = kelvarin::store::Connection::open(*db().file_path(), kelvarin::store::OpenMode::ReadWrite,
                                                   std::chrono::milliseconds(50));
    ASSERT_OK(other);
    struct Race {
        kelvarin::store::Connection* other;
        std::string nested;
        std::optional<kelvarin::Result<std::string>> outcome;
    } race{&*other, at("shared/inner"), std::nullopt};
    // SQLite calls this as a traced statement starts to run, with the statement's SQL text as the
    // last argument. It captures nothing, as a C callback requires, so the state travels through
    // the context pointer.
    auto on_statement = [](unsigned, void* context, void*, void* sql) -> int {
        auto& race = *static_cast<Race*>(context);
        // The prefix must match the reservation's own insert; if that SQL is reworded, the race
        // never runs and the `has_value` assertion below fails. The outcome test limits the
        // attempt to one.
        if (!race.outcome && std::string_view(static_cast<const char*>(sql)).starts_with("INSERT OR IGNORE INTO owned_paths"))
            race.outcome = reserve_owned_path_with_policy(*race.other, "p2", kBackupScope, race.nested, "V", true);
        return 0;
    };
    sqlite3_trace_v2(db().handle(), SQLITE_TRACE_STMT, on_statement, &race);
    auto ours = reserve_owned_path_with_policy(db(), "p1", kBackupScope, at("shared"), "V", true);
    // Removed before going on, because the connection belongs to the fixture and outlives `race`,
    // which the callback points to.
    sqlite3_trace_v2(db().handle(), 0, nullptr, nullptr);

    ASSERT_OK(ours);
    ASSERT_TRUE(race.outcome.has_value()) << "the other reservation ran inside ours";
    EXPECT_TRUE(race.outcome->is_error()) << "it must wait for our write lock, not slip in";
    EXPECT_EQ(registry(), (std::vector<std::string>{"p1|backupTarget|" + at("shared") + "|V|reserved|NULL|0"}));
    // Once ours is stored the other connection sees it and refuses the nesting.
    EXPECT_ERROR_TEXT(reserve_owned_path_with_policy(*other, "p2", kBackupScope, at("shared/inner"), "V", true),
                      "备份目录与项目 p1 的备份目录路径重叠，不能复用或互相嵌套");
}

TEST_F(OwnedPaths, TheVolumeIdentityIsStoredAsGivenAndComparedByteForByte)
{
    ASSERT_OK(reserve_owned_path_with_policy(db(), "p1", kBackupScope, at("b"), " VOL ", true));
    EXPECT_EQ(scalar(db(), "SELECT volume_id FROM owned_paths"), " VOL ");
    EXPECT_ERROR_TEXT(reserve_owned_path_with_policy(db(), "p1", kBackupScope, at("b"), "VOL", true),
                      "备份目录所在卷与首次预留时不同，已拒绝在替换盘上续写");
}

TEST_F(OwnedPaths, AClaimBeginsOnceIsResumedUnderItsTokenAndEndsWithActivation)
{
    ASSERT_OK(reserve_owned_path_with_policy(db(), "p1", kBackupScope, at("b"), "V", true));
    auto token = begin_owned_path_claim(db(), "p1", OwnedPathRole::BackupTarget, at("b"));
    ASSERT_OK(token);
    ASSERT_TRUE(token->has_value());
    // The hyphenated UUID form: 32 hex digits and 4 hyphens.
    EXPECT_EQ((*token)->size(), 36u);
    EXPECT_EQ(row_of(at("b")), "active|" + **token + "|0");

    // A claim interrupted after this point is resumed under the same token.
    auto again = begin_owned_path_claim(db(), "p1", OwnedPathRole::BackupTarget, at("b"));
    ASSERT_OK(again);
    EXPECT_EQ(*again, *token);

    ASSERT_OK(activate_owned_path(db(), "p1", kBackupScope, at("b")));
    EXPECT_EQ(row_of(at("b")), "active|NULL|0");
    auto after_activation = begin_owned_path_claim(db(), "p1", OwnedPathRole::BackupTarget, at("b"));
    ASSERT_OK(after_activation);
    // Success with an empty optional means there is no claim left to make, unlike an error. The
    // row is `active` both before and after activation; only the token tells a pending claim from
    // a finished one.
    EXPECT_FALSE(after_activation->has_value());
    // Activating again is harmless.
    EXPECT_OK(activate_owned_path(db(), "p1", kBackupScope, at("b")));
}

TEST_F(OwnedPaths, BeginningAClaimOnACompletedOrMissingOrDamagedRow)
{
    // The state decides before the token: a completed row yields no claim even though a valid
    // token is still stored in it.
    add_registry_row("p1", "archiveTarget", at("done"), "V", "completed", "6f1c1d1e-8d43-4a0f-9a55-3c3c1b4c5d6e");
    add_registry_row("p1", "archiveTarget", at("torn"), "V", "active", "not-a-uuid");
    auto completed = begin_owned_path_claim(db(), "p1", OwnedPathRole::ArchiveTarget, at("done"));
    ASSERT_OK(completed);
    EXPECT_FALSE(completed->has_value());
    EXPECT_ERROR_TEXT(begin_owned_path_claim(db(), "p1", OwnedPathRole::ArchiveTarget, at("torn")),
                      "归档目录持久认领令牌损坏，不能自动恢复");
    // Any form a UUID is written in is a token to resume under.
    add_registry_row("p1", "backupTarget", at("simple"), "V", "active", "6F1C1D1E8D434A0F9A553C3C1B4C5D6E");
    auto simple = begin_owned_path_claim(db(), "p1", OwnedPathRole::BackupTarget, at("simple"));
    ASSERT_OK(simple);
    // The token comes back exactly as stored, upper case and without hyphens, not rewritten into
    // the 36-character form.
    EXPECT_EQ(*simple, std::optional<std::string>("6F1C1D1E8D434A0F9A553C3C1B4C5D6E"));
    EXPECT_ERROR_TEXT(begin_owned_path_claim(db(), "p1", OwnedPathRole::BackupTarget, at("nowhere")),
                      "备份目录没有可开始认领的持久预留");
    // Another project's reservation is not this project's to claim.
    add_registry_row("p2", "backupTarget", at("p2-backup"), "V", "reserved");
    EXPECT_ERROR_TEXT(begin_owned_path_claim(db(), "p1", OwnedPathRole::BackupTarget, at("p2-backup")),
                      "备份目录没有可开始认领的持久预留");
    EXPECT_EQ(row_of(at("p2-backup")), "reserved|NULL|0");
}

TEST_F(OwnedPaths, RollbackNeedsTheClaimsOwnToken)
{
    ASSERT_OK(reserve_owned_path_with_policy(db(), "p1", kArchiveScope, at("a"), "V", true));
    auto token = begin_owned_path_claim(db(), "p1", OwnedPathRole::ArchiveTarget, at("a")).value();
    ASSERT_TRUE(token.has_value());

    // A well-formed token that is not the stored one, so the refusal comes from the comparison and
    // not from the format. The claim stays pending under its real token.
    EXPECT_ERROR_TEXT(rollback_pending_owned_path_claim(db(), "p1", kArchiveScope, at("a"),
                                                        std::string("0b7e5a3c-2f1d-4e6a-8c9b-1a2b3c4d5e6f")),
                      "归档目录认领状态已经改变，不能自动回滚");
    EXPECT_EQ(row_of(at("a")), "active|" + *token + "|0");

    // No token: nothing was begun, nothing changes, not even the path is looked at.
    EXPECT_OK(rollback_pending_owned_path_claim(db(), "p1", kArchiveScope, "", std::nullopt));
    EXPECT_EQ(row_of(at("a")), "active|" + *token + "|0");

    ASSERT_OK(rollback_pending_owned_path_claim(db(), "p1", kArchiveScope, at("a"), token));
    EXPECT_EQ(row_of(at("a")), "reserved|NULL|0");
    // Rolled back once: the same token no longer matches.
    EXPECT_ERROR_TEXT(rollback_pending_owned_path_claim(db(), "p1", kArchiveScope, at("a"), token),
                      "归档目录认领状态已经改变，不能自动回滚");
}

TEST_F(OwnedPaths, ActivationAndCompletionNeedAClaimedRowAndClearConfirmedAbsence)
{
    EXPECT_ERROR_TEXT(activate_owned_path(db(), "p1", kBackupScope, at("b")),
                      "备份目录没有已认领或已完成的持久记录，已停止提交");
    add_registry_row("p1", "backupTarget", at("b"), "V", "reserved");
    EXPECT_ERROR_TEXT(activate_owned_path(db(), "p1", kBackupScope, at("b")),
                      "备份目录没有已认领或已完成的持久记录，已停止提交");
    // Completion takes no scope and concerns archive folders only: `b` does have a row here, but
    // as a backup.
    EXPECT_ERROR_TEXT(complete_owned_path(db(), "p1", at("b")), "归档目录没有持久预留记录，已停止提交");

    add_registry_row("p1", "backupTarget", at("confirmed"), "V", "active", "6f1c1d1e-8d43-4a0f-9a55-3c3c1b4c5d6e", 1);
    ASSERT_OK(activate_owned_path(db(), "p1", kBackupScope, at("confirmed")));
    EXPECT_EQ(row_of(at("confirmed")), "active|NULL|0");

    add_registry_row("p1", "archiveTarget", at("a"), "V", "active", "6f1c1d1e-8d43-4a0f-9a55-3c3c1b4c5d6e");
    ASSERT_OK(complete_owned_path(db(), "p1", at("a")));
    EXPECT_EQ(row_of(at("a")), "completed|NULL|0");
    EXPECT_OK(complete_owned_path(db(), "p1", at("a")));
    // Activating a completed row succeeds without moving it back to `active`, as the next line
    // checks.
    EXPECT_OK(activate_owned_path(db(), "p1", kArchiveScope, at("a")));
    EXPECT_EQ(row_of(at("a")), "completed|NULL|0");
}

TEST_F(OwnedPaths, TheVolumeCheckRefusesAReplacedDiskAndPassesUnregisteredTargets)
{
    add_registry_row("p1", "backupTarget", at("b"), "V", "active");
    add_registry_row("p1", "backupTarget", at("old"), std::nullopt, "active");
    EXPECT_OK(ensure_owned_path_volume(db(), "p1", kBackupScope, at("b"), "V"));
    // A path with no row passes whatever the volume, since there is no recorded identity to
    // contradict. A row that exists but lacks its volume is refused below.
    EXPECT_OK(ensure_owned_path_volume(db(), "p1", kBackupScope, at("never-registered"), "anything"));
    EXPECT_ERROR_TEXT(ensure_owned_path_volume(db(), "p1", kBackupScope, at("b"), "W"), "备份目录所在卷已被替换，已停止操作");
    EXPECT_ERROR_TEXT(ensure_owned_path_volume(db(), "p1", kBackupScope, at("old"), "V"),
                      "备份目录的旧登记缺少卷身份，不能自动写入");
}

}  // namespace
