/*
 * Covers the commands that create, rename, delete and fill project groups, and the name check they
 * share. The commands answer with the whole organisation: the groups in listing order, where a row
 * that cannot be read takes its own variant, and a map from project id to group id. The fixture
 * builds on this, as create() finds the new id in the answer and places() turns a fresh listing
 * into short strings. Rows that the commands would refuse to write are put in with plain SQL.
 */
#include "commands/project/project_groups.hpp"

#include "store/store_test_support.hpp"
#include "support/project_catalogue.hpp"

#include <algorithm>
#include <cstdlib>
#include <regex>

using namespace kelvarin;
using namespace kelvarin::commands;
using kelvarin::testing::error_text;
using kelvarin::testing::ProjectCatalogue;

namespace {

struct NameCase {
    std::string name;
    std::string expected;   // the stored name, or the refusal
    bool accepted;
};

std::string repeat(std::string_view text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// Trimming comes first and takes Unicode spaces too, then emptiness, control characters and length
// are checked in that order. The limit counts characters, not bytes: forty times 组 is 120 bytes of
// UTF-8 and passes. A trailing newline is trimmed, so 41 letters plus a newline fail on length.
// The literal "a\x7f" "b" is split because b is a hex digit and would otherwise join the escape.
const NameCase kNameCases[] = {
    {"  婚礼  ", "婚礼", true},
    {"\t\n\u3000客户 A\u00a0\u2003", "客户 A", true},
    {"", "分组名称不能为空", false},
    {"   ", "分组名称不能为空", false},
    {"\t\u3000\n", "分组名称不能为空", false},
    {"婚礼\n现场", "分组名称不能包含控制字符", false},
    {"a\tb", "分组名称不能包含控制字符", false},
    {"a\x7f" "b", "分组名称不能包含控制字符", false},
    {"a\u0085b", "分组名称不能包含控制字符", false},   // white space, but inside the name
    {repeat("组", 40), repeat("组", 40), true},
    {repeat("组", 41), "分组名称不能超过 40 个字符", false},
    {" " + repeat("x", 40) + " ", repeat("x", 40), true},
    {repeat("x", 41), "分组名称不能超过 40 个字符", false},
    {repeat("x", 41) + "\n", "分组名称不能超过 40 个字符", false},
    {repeat("x", 41) + "\x01" "x", "分组名称不能包含控制字符", false},   // control before length
};

TEST(ProjectGroupNames, AreTrimmedAndCheckedInOrder)
{
    for (const auto& c : kNameCases) {
        auto result = sanitize_project_group_name(c.name);
        if (c.accepted) {
            ASSERT_OK(result);
            EXPECT_EQ(*result, c.expected) << c.name;
        } else {
            EXPECT_EQ(error_text(result), c.expected) << c.name;
        }
    }
}

// The group at `place` of a listing, which must be one that reads.
const models::ProjectGroup& group_at(const models::ProjectOrganization& organization, std::size_t place)
{
    // std::get throws when the entry is an unreadable group, and at() when the place does not
    // exist, so a wrong listing cannot pass for a group.
    return std::get<models::ProjectGroup>(organization.groups.at(place));
}

class ProjectGroups : public ProjectCatalogue {
protected:
    // The command answers with the organisation and not with the new id, so the id is looked up by
    // name. That is unambiguous because two groups cannot have the same name. After a failure the
    // id returned is empty.
    std::string create(std::string_view name)
    {
        auto organization = create_project_group_in_connection(db(), name);
        EXPECT_OK(organization);
        if (organization.is_error())
            return {};
        for (const auto& entry : organization->groups) {
            const auto* group = std::get_if<models::ProjectGroup>(&entry);
            // Stored names are trimmed, so the argument has to go through the same check before
            // comparing: "  婚礼 " is listed as "婚礼".
            if (group && group->name == sanitize_project_group_name(name).value())
                return group->id;
        }
        ADD_FAILURE() << "group " << name << " not listed";
        return {};
    }

    models::ProjectOrganization organization()
    {
        auto listed = list_project_organization_in_connection(db());
        EXPECT_OK(listed);
        return listed.has_value() ? *listed : models::ProjectOrganization{};
    }

    // "name:place" per group in listing order; "!id" for a group that does not read.
    std::vector<std::string> places()
    {
        std::vector<std::string> out;
        // organization() returns by value. Binding the loop to a direct member of that temporary
        // keeps the whole object alive until the loop ends; a function call in between would not.
        for (const auto& entry : organization().groups) {
            if (const auto* group = std::get_if<models::ProjectGroup>(&entry))
                out.push_back(group->name + ":" + std::to_string(group->sort_order));
            else
                out.push_back("!" + std::get<models::UnreadableProjectGroup>(entry).id);
        }
        return out;
    }
};

using Lines = std::vector<std::string>;

TEST_F(ProjectGroups, AnEmptyCatalogueHasNoGroupsAndNoMemberships)
{
    EXPECT_EQ(core::to_compact_json(models::project_organization_to_json(organization())),
              R"({"groups":[],"memberships":{}})");
}

TEST_F(ProjectGroups, NewGroupsGoAboveEveryPlaceInUse)
{
    create("a");
    create("b");
    auto c = create("c");
    EXPECT_EQ(places(), (Lines{"a:0", "b:1", "c:2"}));

    // With c gone the highest place in use is 1, so d gets 2 again.
    ASSERT_OK(delete_project_group_in_connection(db(), c));
    create("d");
    EXPECT_EQ(places(), (Lines{"a:0", "b:1", "d:2"}));

    // Copies the id out of the temporary listing before it is destroyed. Deleting the lowest group
    // leaves b:1 and d:2, so e must get 3: counting the groups would give 2 and collide with d,
    // and the gap at 0 is not filled.
    auto a = group_at(organization(), 0).id;
    ASSERT_OK(delete_project_group_in_connection(db(), a));
    create("e");
    EXPECT_EQ(places(), (Lines{"b:1", "d:2", "e:3"}));
}

TEST_F(ProjectGroups, EqualPlacesListByCreationTimeThenId)
{
    // Inserted directly, since the create command would give every group a place of its own. The
    // rows go in against the expected order: w is the oldest at place 0, x and y tie on time and
    // fall back to the id, and v comes last for its place 1 despite the earliest time.
    kelvarin::testing::exec(db(), "INSERT INTO project_groups (id, name, sort_order, created_at) VALUES "
                        "('z', 'late', 0, '2026-01-02'), ('y', 'tie-y', 0, '2026-01-01'), "
                        "('x', 'tie-x', 0, '2026-01-01'), ('w', 'first', 0, '2025-12-31'), ('v', 'after', 1, '2020')");
    EXPECT_EQ(places(), (Lines{"first:0", "tie-x:0", "tie-y:0", "late:0", "after:1"}));
}

TEST_F(ProjectGroups, ANewGroupHasAUuidAndALocalCreationTime)
{
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
    // The zone is set for the process before the command takes the time, and dropped afterwards so
    // that later tests do not inherit it. Shanghai has no daylight saving time now, so the offset
    // is +08:00 on any day of the year.
    create("  婚礼 ");
    ::unsetenv("TZ");
    ::tzset();
    auto group = group_at(organization(), 0);
    EXPECT_EQ(group.name, "婚礼");
    // The pattern demands a random UUID in lower case: version digit 4 at the start of the third
    // part, and one of 8, 9, a or b at the start of the fourth.
    EXPECT_TRUE(std::regex_match(group.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << group.id;
    EXPECT_TRUE(group.created_at.ends_with("+08:00")) << group.created_at;
}

TEST_F(ProjectGroups, NamesCollideIgnoringOnlyAsciiLetterCase)
{
    auto wedding = create("Wedding");
    EXPECT_ERROR_TEXT(create_project_group_in_connection(db(), "wEDDING"), "已存在同名项目分组");
    // The spaces are trimmed before the comparison, so they do not make it a different name.
    EXPECT_ERROR_TEXT(create_project_group_in_connection(db(), " Wedding "), "已存在同名项目分组");
    create("Ｗｅｄｄｉｎｇ");   // full-width letters are other letters
    create("ÉTÉ");
    create("été");             // NOCASE does not fold beyond ASCII

    // The new name differs from the group's own only in letter case. The collision check must
    // leave out the group being renamed, or correcting the case would be impossible.
    auto renamed = rename_project_group_in_connection(db(), wedding, "WEDDING");
    ASSERT_OK(renamed);
    EXPECT_EQ(group_at(*renamed, 0).name, "WEDDING");
    EXPECT_ERROR_TEXT(rename_project_group_in_connection(db(), wedding, "été"), "已存在同名项目分组");
    EXPECT_ERROR_TEXT(rename_project_group_in_connection(db(), wedding, "\n"), "分组名称不能为空");
    EXPECT_ERROR_TEXT(rename_project_group_in_connection(db(), "no-such-group", "x"), "项目分组不存在");
    // The three refused renames before this must have left names and places as they were.
    EXPECT_EQ(places(), (Lines{"WEDDING:0", "Ｗｅｄｄｉｎｇ:1", "ÉTÉ:2", "été:3"}));
}

TEST_F(ProjectGroups, RenameKeepsPlaceTimeAndMembers)
{
    add_project({.id = "p"});
    auto group = create("旧名");
    auto before = group_at(organization(), 0);
    ASSERT_OK(move_project_to_group_in_connection(db(), "p", group));
    auto after = rename_project_group_in_connection(db(), group, " 新名 ");
    ASSERT_OK(after);
    // Compares the whole group, so a rename that wrote a new creation time or place would fail
    // here as well as one that missed the name.
    EXPECT_EQ(group_at(*after, 0), (models::ProjectGroup{group, "新名", before.sort_order, before.created_at}));
    EXPECT_EQ(after->memberships, (std::map<std::string, std::string>{{"p", group}}));
}

TEST_F(ProjectGroups, MovesJoinLeaveAndSwitchGroups)
{
    add_project({.id = "p"});
    add_project({.id = "q", .status = "archived"});
    auto one = create("one");
    auto two = create("two");
    using Members = std::map<std::string, std::string>;

    // Leaving while in no group is a success without effect, so a caller need not check the
    // membership first.
    auto ungrouped = move_project_to_group_in_connection(db(), "p", std::nullopt);
    ASSERT_OK(ungrouped);
    EXPECT_EQ(ungrouped->memberships, Members{});

    ASSERT_OK(move_project_to_group_in_connection(db(), "p", one));
    ASSERT_OK(move_project_to_group_in_connection(db(), "q", one));
    auto switched = move_project_to_group_in_connection(db(), "p", two);
    ASSERT_OK(switched);
    EXPECT_EQ(switched->memberships, (Members{{"p", two}, {"q", one}}));
    // Moving to the group the project is already in is accepted too, and must not add a second
    // membership.
    ASSERT_OK(move_project_to_group_in_connection(db(), "p", two));
    EXPECT_EQ(organization().memberships, (Members{{"p", two}, {"q", one}}));

    auto left = move_project_to_group_in_connection(db(), "q", std::nullopt);
    ASSERT_OK(left);
    EXPECT_EQ(left->memberships, (Members{{"p", two}}));
    // Leaving deletes the membership row instead of blanking it, so only the row of p remains.
    EXPECT_EQ(kelvarin::testing::scalar(db(), "SELECT COUNT(*) FROM project_group_memberships"), "1");
}

struct MoveRefusal {
    std::string project_id;
    // No value means "take the project out of its group". An empty string is not the same: it is
    // an id that matches no group and is refused.
    std::optional<std::string> group_id;   // "@one" stands for the existing group's id
    std::string error;
};

TEST_F(ProjectGroups, MoveRefusalsChangeNothing)
{
    add_project({.id = "p"});
    add_project({.id = "binned", .recycled_at = "2026-02-01T00:00:00+08:00"});
    auto one = create("one");
    ASSERT_OK(move_project_to_group_in_connection(db(), "p", one));
    // Written directly because the move command refuses recycled projects. It gives the refusals a
    // membership they could wrongly remove.
    kelvarin::testing::exec(db(), "INSERT INTO project_group_memberships VALUES ('binned', '" + one + "')");
    // A recycled project is refused for leaving as well as for joining, and an unknown project is
    // refused even where no group is named.
    const MoveRefusal refusals[] = {
        {"nobody", one, "项目不存在或已删除"},
        {"nobody", std::nullopt, "项目不存在或已删除"},
        {"binned", std::nullopt, "这个项目在回收站中，请先恢复后再调整分组"},
        {"binned", one, "这个项目在回收站中，请先恢复后再调整分组"},
        {"p", "", "项目分组不存在"},
        {"p", " " + one, "项目分组不存在"},   // ids are used as received
    };
    for (const auto& r : refusals)
        EXPECT_EQ(error_text(move_project_to_group_in_connection(db(), r.project_id, r.group_id)), r.error)
            << r.project_id << " " << r.group_id.value_or("null");
    // The recycled project keeps its membership and is still listed.
    EXPECT_EQ(organization().memberships, (std::map<std::string, std::string>{{"binned", one}, {"p", one}}));
}

TEST_F(ProjectGroups, DeletingAGroupUngroupsItsProjectsOnly)
{
    for (auto id : {"a", "b", "c", "d"})
        add_project({.id = id});
    auto doomed = create("doomed");
    auto kept = create("kept");
    for (auto id : {"a", "b", "c"})
        ASSERT_OK(move_project_to_group_in_connection(db(), id, doomed));
    ASSERT_OK(move_project_to_group_in_connection(db(), "d", kept));

    auto after = delete_project_group_in_connection(db(), doomed);
    ASSERT_OK(after);
    EXPECT_EQ(after->memberships, (std::map<std::string, std::string>{{"d", kept}}));
    // The remaining group keeps place 1; places are not closed up after a deletion.
    EXPECT_EQ(places(), (Lines{"kept:1"}));
    EXPECT_EQ(kelvarin::testing::scalar(db(), "SELECT COUNT(*) FROM projects"), "4");

    EXPECT_ERROR_TEXT(delete_project_group_in_connection(db(), doomed), "项目分组不存在");
    auto last = delete_project_group_in_connection(db(), kept);
    ASSERT_OK(last);
    EXPECT_EQ(core::to_compact_json(models::project_organization_to_json(*last)), R"({"groups":[],"memberships":{}})");
}

TEST_F(ProjectGroups, AFailureAfterBeginLeavesNoChangeAndNoOpenTransaction)
{
    add_project({.id = "p"});
    auto one = create("one");
    // A trigger stands for any statement failing inside the transaction.
    kelvarin::testing::exec(db(), "CREATE TRIGGER refuse_delete BEFORE DELETE ON project_groups "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    ASSERT_OK(move_project_to_group_in_connection(db(), "p", one));
    auto failed = delete_project_group_in_connection(db(), one);
    // The text given to RAISE comes back behind the general database prefix, which shows that the
    // trigger stopped the command and not an earlier check.
    EXPECT_ERROR_TEXT(failed, "数据库操作失败:refused");
    // A transaction left open would make the next BEGIN on this connection fail, so the error path
    // has to roll back, and p must still be a member afterwards.
    EXPECT_FALSE(db().in_transaction());
    EXPECT_EQ(organization().memberships, (std::map<std::string, std::string>{{"p", one}}));
}

// How a group's row can fail to read: written by another tool, an older or newer build, or by
// hand. The NULL id and the text place get past the schema only with its checks and foreign keys
// turned off.
struct DamagedGroup {
    std::string_view what;
    std::string_view sql;                           // damages the group 'bad', place 1, member p2
    // SQLite's order between types decides the place: text sorts after all numbers, so 'late'
    // comes after c:2, and 2.5 does as well. Damage to the name or the time leaves the group in
    // the middle. A place of -5 is a valid integer, so that row is read and moves to the front.
    std::vector<std::string> places;                // as listed
    // A member is listed as long as the group id has some text form. The blob id appears as "ba"
    // plus a replacement character, the same in the group and the membership; with a NULL id
    // nothing matches p2 any more and it drops out.
    std::map<std::string, std::string> memberships;
    std::string_view reason;                        // "" = the row still reads
};
const std::map<std::string, std::string> kAllMembers{{"p1", "a"}, {"p2", "bad"}, {"p3", "c"}};
const DamagedGroup kDamagedGroups[] = {
    {"a name stored as a blob", "UPDATE project_groups SET name = X'E5A5BD' WHERE id = 'bad'", {"a:0", "!bad", "c:2"},
     kAllMembers, "数据库操作失败:column 1 (name) holds BLOB, expected TEXT"},
    {"a place stored as text", "UPDATE project_groups SET sort_order = 'late' WHERE id = 'bad'", {"a:0", "c:2", "!bad"},
     kAllMembers, "数据库操作失败:column 2 (sort_order) holds TEXT, expected INTEGER"},
    {"a place stored as a fraction", "UPDATE project_groups SET sort_order = 2.5 WHERE id = 'bad'",
     {"a:0", "c:2", "!bad"}, kAllMembers, "数据库操作失败:column 2 (sort_order) holds REAL, expected INTEGER"},
    {"a creation time stored as a blob", "UPDATE project_groups SET created_at = X'00' WHERE id = 'bad'",
     {"a:0", "!bad", "c:2"}, kAllMembers, "数据库操作失败:column 3 (created_at) holds BLOB, expected TEXT"},
    {"no id at all", "UPDATE project_groups SET id = NULL WHERE id = 'bad'", {"a:0", "!", "c:2"},
     {{"p1", "a"}, {"p3", "c"}}, "数据库操作失败:column 0 (id) holds NULL, expected TEXT"},
    {"a blob for the id, its member following it",
     "UPDATE project_groups SET id = X'6261FF' WHERE id = 'bad';"
     "UPDATE project_group_memberships SET group_id = X'6261FF' WHERE project_id = 'p2'",
     {"a:0", "!ba\uFFFD", "c:2"}, {{"p1", "a"}, {"p2", "ba\uFFFD"}, {"p3", "c"}},
     "数据库操作失败:column 0 (id) holds BLOB, expected TEXT"},
    {"a place below zero", "UPDATE project_groups SET sort_order = -5 WHERE id = 'bad'",
     {"坏:-5", "a:0", "c:2"}, kAllMembers, ""},
};

// One group row that does not read is listed at its place under its id with the reader's reason;
// the other groups, every membership and every group command work as before, and the damaged row
// is kept as it is.
TEST_F(ProjectGroups, ARowThatDoesNotReadIsListedAsUnreadableAndTheCommandsWorkAround)
{
    for (const auto& c : kDamagedGroups) {
        SCOPED_TRACE(c.what);
        // Memberships go first and projects last, because foreign keys are on again at this point
        // and a membership refers to both other tables.
        kelvarin::testing::exec(db(), "DELETE FROM project_group_memberships; DELETE FROM project_groups; "
                                      "DELETE FROM projects");
        for (const char* id : {"p1", "p2", "p3"})
            add_project({.id = id});
        kelvarin::testing::exec(db(), "INSERT INTO project_groups (id, name, sort_order, created_at) VALUES "
                                      "('a', 'a', 0, '2026-01-01'), ('bad', '坏', 1, '2026-01-01'), "
                                      "('c', 'c', 2, '2026-01-01');"
                                      "INSERT INTO project_group_memberships (project_id, group_id) VALUES "
                                      "('p1', 'a'), ('p2', 'bad'), ('p3', 'c')");
        // Sent as a separate call ahead of the damage, since SQLite ignores a change of
        // foreign_keys inside a transaction. Both settings are turned back right after it, so that
        // the commands run under the usual rules.
        kelvarin::testing::exec(db(), "PRAGMA foreign_keys = OFF; PRAGMA ignore_check_constraints = ON");
        kelvarin::testing::exec(db(), c.sql);
        kelvarin::testing::exec(db(), "PRAGMA foreign_keys = ON; PRAGMA ignore_check_constraints = OFF");
        // quote() keeps the storage type visible and turns NULL into the word NULL, so the
        // concatenation cannot become NULL as a whole. IS NOT is needed for the same case: id <>
        // 'a' yields NULL for a missing id and would skip the very row that is wanted.
        const auto damaged_row = kelvarin::testing::scalar(
            db(), "SELECT quote(id) || quote(name) || quote(sort_order) || quote(created_at) FROM project_groups "
                  "WHERE id IS NOT 'a' AND id IS NOT 'c'");

        EXPECT_EQ(places(), c.places) << c.what;
        auto listed = organization();
        EXPECT_EQ(listed.memberships, c.memberships) << c.what;
        for (const auto& entry : listed.groups) {
            if (const auto* unreadable = std::get_if<models::UnreadableProjectGroup>(&entry)) {
                // In the case with a place below zero no entry is unreadable, so nothing is
                // compared here; there the expected places prove that the row reads.
                EXPECT_EQ(unreadable->reason, c.reason);
            }
        }

        // Every command answers the whole organisation, the damaged group in it.
        auto renamed = rename_project_group_in_connection(db(), "a", "A2");
        ASSERT_OK(renamed);
        EXPECT_EQ(renamed->groups.size(), 3u) << c.what;
        auto created = create_project_group_in_connection(db(), "new");
        ASSERT_OK(created);
        // The new group is searched for and not expected at a fixed index, because a damaged place
        // such as 'late' sorts behind it. Its place is 3 in every case, one above the 2 of c: a
        // plain MAX over the column would return the text.
        auto placed = places();
        EXPECT_NE(std::find(placed.begin(), placed.end(), "new:3"), placed.end())
            << c.what << ": a new group goes above every place that reads";
        // Gives c a second member before it is deleted, so both commands have to work with the
        // damaged row beside them.
        ASSERT_OK(move_project_to_group_in_connection(db(), "p1", "c"));
        ASSERT_OK(delete_project_group_in_connection(db(), "c"));
        // The group a has a new name but its old id, c is deleted, and the new group's id is
        // generated. Leaving out a by id and the new one by name therefore leaves just the damaged
        // row.
        EXPECT_EQ(kelvarin::testing::scalar(
                      db(), "SELECT quote(id) || quote(name) || quote(sort_order) || quote(created_at) "
                            "FROM project_groups WHERE id IS NOT 'a' AND name IS NOT 'new'"),
                  damaged_row)
            << c.what << ": the damaged row is kept as it is";
    }
}

}  // namespace
