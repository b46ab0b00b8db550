/*
 * Checks two dashboard answers: the copied bytes of a year with its largest and smallest project,
 * and the capacity of a storage path. The figures are tested by writing project and copy rows to a
 * catalogue, asking for a year and comparing totals, months, projects and JSON. Rows are also
 * changed, damaged and migrated between questions, so the sums must follow the data and not merely
 * the first insert. The capacity tests need no catalogue: they build real files, folders, links
 * and a mount that can be stopped, then compare the reported state.
 */
#include "commands/dashboard/dashboard.hpp"

#include "store/catalogue/db.hpp"
#include "store/store_test_support.hpp"
#include "support/answer_within.hpp"
#include "support/project_catalogue.hpp"
#include "support/stoppable_mount.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <limits>

using namespace kelvarin;
using kelvarin::testing::ProjectCatalogue;

namespace {

using Months = std::array<std::uint64_t, 12>;

// Each test writes rows through the catalogue helpers and reads the figures back through stats(),
// on the same connection.
class DashboardStats : public ProjectCatalogue {
protected:
    models::DashboardStats stats(std::int32_t year)
    {
        auto loaded = commands::dashboard_stats_in_connection(db(), year);
        // A failed load is recorded here, and the default figures returned below let the test run
        // on to its own comparisons instead of dereferencing an empty result.
        EXPECT_OK(loaded);
        return loaded.has_value() ? *loaded : models::DashboardStats{};
    }

    // Writes one copy row. Bytes are signed so that a test can store a negative count, and an
    // empty finished_at stands for a copy without a finishing time.
    void copy(std::string id, std::string project, std::optional<std::string> finished_at, std::int64_t bytes,
              std::string status = "done")
    {
        add_session({.id = std::move(id), .project_id = std::move(project), .status = std::move(status),
                     .finished_at = std::move(finished_at), .total_bytes = bytes});
    }
};

// Every finishing time is counted by the date written in it: a copy finished late on New Year's
// Eve in New York is December's, whatever zone this machine is in when the dashboard is read.
TEST_F(DashboardStats, MonthsComeFromTheStoredTextInEveryTimeZone)
{
    add_project({.id = "p"});
    // In UTC this is already 2026-01-01T04:30, so converting before taking the date would move the
    // 100 bytes out of 2025.
    copy("dec", "p", "2025-12-31T23:30:00-05:00", 100);
    // The opposite case: in UTC this is still 2025-12-31T15:10, yet the 7 bytes belong to January
    // 2026.
    copy("jan", "p", "2026-01-01T00:10:00+09:00", 7);
    copy("utc", "p", "2025-06-30T23:59:59Z", 5);
    copy("jun", "p", "2025-06-01T08:00:00+08:00", 1);

    Months expected_2025{};
    // Months are indexed from zero, so June is 5 and holds 5 + 1 = 6 bytes; December is 11 with
    // 100, which makes 106 for the year.
    expected_2025[5] = 6;
    expected_2025[11] = 100;
    // The zones run from UTC+14 to UTC-11, so a date taken in local time would slip in at least
    // one of them. tzset makes the C library take up the changed TZ, and the variable is removed
    // after the loop because it belongs to the whole process and would reach later tests.
    for (const char* zone : {"UTC", "America/New_York", "Asia/Tokyo", "Pacific/Kiritimati", "Pacific/Pago_Pago"}) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        auto y2025 = stats(2025);
        EXPECT_EQ(y2025.copied_bytes, 106u) << zone;
        EXPECT_EQ(y2025.monthly_copied_bytes, expected_2025) << zone;
        auto y2026 = stats(2026);
        EXPECT_EQ(y2026.copied_bytes, 7u) << zone;
        EXPECT_EQ(y2026.monthly_copied_bytes[0], 7u) << zone;
    }
    ::unsetenv("TZ");
    ::tzset();
}

// One finishing text and whether its copy belongs to 2025. Every counted case must mean March,
// since the test looks for the bytes at month index 2.
struct FinishedAtCase {
    std::optional<std::string> finished_at;
    bool counted;
};

// The month is the two bytes after the first dash. "2025-0" has just one byte there, "2025-+3-01"
// gives "+3", and in "2025-é3-01" the two bytes of the letter fill the place before the digit is
// reached.
const FinishedAtCase kFinishedAtCases[] = {
    {"2025-03-01T00:00:00+08:00", true},
    {"2025-03", true},                      // seven bytes are enough
    {"2025-+3-01", true},                   // the month may carry a plus sign
    {"2025-13-01T00:00:00Z", false},
    {"2025-00-01T00:00:00Z", false},
    {"2025-3-01", false},                   // "3-" is no month
    {"2025/03/01", false},
    {"2025-0", false},
    {"2025-x3-01", false},
    {"2025-é3-01", false},
    {"   ", false},
    {"", false},
    {std::nullopt, false},
    {"2024-03-01T00:00:00Z", false},
};

TEST_F(DashboardStats, OnlyWellFormedMonthsOfTheYearCount)
{
    add_project({.id = "p"});
    for (const auto& c : kFinishedAtCases) {
        // Removing the earlier row lets the id "s" be used again and keeps its 10 bytes out of
        // this case. The project stays.
        kelvarin::testing::exec(db(), "DELETE FROM copy_sessions");
        copy("s", "p", c.finished_at, 10);
        auto year = stats(2025);
        EXPECT_EQ(year.copied_bytes, c.counted ? 10u : 0u) << c.finished_at.value_or("NULL");
        // Each counted case holds a text, so the dereference in the message has a value.
        if (c.counted) {
            EXPECT_EQ(year.monthly_copied_bytes[2], 10u) << *c.finished_at;
        }
    }
}

TEST_F(DashboardStats, OnlyFinishedCopiesCountAndNegativeBytesAddNothing)
{
    add_project({.id = "p"});
    copy("done", "p", "2025-04-01T00:00:00Z", 10);
    copy("failed", "p", "2025-04-01T00:00:00Z", 1000, "failed");
    copy("running", "p", "2025-04-01T00:00:00Z", 1000, "running");
    // A negative count adds zero: subtracting it would give 10 - 500, which an unsigned total
    // cannot hold.
    copy("negative", "p", "2025-04-01T00:00:00Z", -500);
    auto year = stats(2025);
    EXPECT_EQ(year.copied_bytes, 10u);
    EXPECT_EQ(year.monthly_copied_bytes[3], 10u);
    // Stops the test when no project came back, because the next line dereferences it.
    ASSERT_TRUE(year.largest_project);
    EXPECT_EQ(year.largest_project->total_bytes, 10u);
}

TEST_F(DashboardStats, SumsStopAtTheLargestValue)
{
    // Three copies are needed to pass the limit: two of 2^63 - 1 make 2^64 - 2, which still fits
    // in 64 unsigned bits, and the third goes beyond. Year, month and project total must each stay
    // at the maximum and not wrap round.
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    add_project({.id = "p"});
    copy("a", "p", "2025-01-01T00:00:00Z", kMax);
    copy("b", "p", "2025-01-02T00:00:00Z", kMax);
    copy("c", "p", "2025-01-03T00:00:00Z", kMax);
    auto year = stats(2025);
    EXPECT_EQ(year.copied_bytes, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(year.monthly_copied_bytes[0], std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(year.largest_project->total_bytes, std::numeric_limits<std::uint64_t>::max());
}

TEST_F(DashboardStats, AYearBeforeOneThousandIsMatchedWithFourDigits)
{
    add_project({.id = "p"});
    copy("old", "p", "0987-02-01T00:00:00Z", 3);
    // The year 987 has to be compared as "0987"; without the leading zero the stored text would
    // not match.
    EXPECT_EQ(stats(987).monthly_copied_bytes[1], 3u);
    // 9870 shares its digits with the stored year but is another year, so it finds nothing.
    EXPECT_EQ(stats(9870).copied_bytes, 0u);
}

TEST_F(DashboardStats, LargestAndSmallestSpanAllYearsOutsideTheBin)
{
    add_project({.id = "big", .name = "大", .created_at = "2024-01-01"});
    add_project({.id = "small", .name = "小", .created_at = "2024-02-01"});
    // Its copies add 0 and nothing for -3, so it has no copied bytes and must not be named the
    // smallest project.
    add_project({.id = "empty", .created_at = "2024-03-01"});
    // A project with recycled_at set is passed over for largest and smallest; with 10,001 bytes it
    // would otherwise win.
    add_project({.id = "binned", .created_at = "2024-04-01", .recycled_at = "2026-01-01"});
    copy("b1", "big", "2019-05-01T00:00:00Z", 500);
    copy("b2", "big", "2020-05-01T00:00:00Z", 500);
    copy("s1", "small", "2021-05-01T00:00:00Z", 20);
    copy("e1", "empty", "2021-05-01T00:00:00Z", 0);
    copy("e2", "empty", "2021-05-01T00:00:00Z", -3);
    copy("x1", "binned", "2030-05-01T00:00:00Z", 10'000);
    copy("x2", "binned", "2030-05-01T00:00:00Z", 1);
    // If these bytes counted, "small" would reach 1,000,020 and take the place of "big" with its
    // 1,000.
    copy("tab", "small", "\t", 1'000'000);   // no finishing time, though SQL's trim keeps it

    auto year = stats(2030);
    EXPECT_EQ(year.copied_bytes, 10'001u);   // the bin still counts for the year
    // The total joins 500 bytes from 2019 and 500 from 2020, although the question was about 2030.
    EXPECT_EQ(year.largest_project, (models::DashboardProjectStat{"big", "大", 1000}));
    EXPECT_EQ(year.smallest_project, (models::DashboardProjectStat{"small", "小", 20}));

    auto empty_year = stats(2000);
    EXPECT_EQ(empty_year.copied_bytes, 0u);
    EXPECT_EQ(empty_year.monthly_copied_bytes, Months{});
    // The year picks the copied bytes and months but has no bearing on the projects, so a year
    // without copies names the same largest one.
    EXPECT_EQ(empty_year.largest_project, year.largest_project);
}

// Both projects hold 50 bytes. At first "b" wins by its earlier creation date despite the larger
// id; once the dates are equal, "a" wins by id. The same order settles largest and smallest, so
// one project can be both.
TEST_F(DashboardStats, TiesGoToTheOlderProjectThenTheSmallerId)
{
    add_project({.id = "b", .created_at = "2024-01-01"});
    add_project({.id = "a", .created_at = "2024-06-01"});
    copy("1", "a", "2025-01-01", 50);
    copy("2", "b", "2025-01-01", 50);
    auto older = stats(2025);
    EXPECT_EQ(older.largest_project->project_id, "b");
    EXPECT_EQ(older.smallest_project->project_id, "b");

    kelvarin::testing::exec(db(), "UPDATE projects SET created_at = '2024-01-01'");
    auto same_time = stats(2025);
    EXPECT_EQ(same_time.largest_project->project_id, "a");
    EXPECT_EQ(same_time.smallest_project->project_id, "a");
}

TEST_F(DashboardStats, WithoutCopiedBytesBothProjectsAreLeftOut)
{
    add_project({.id = "p"});
    copy("zero", "p", "2025-01-01", 0);
    auto year = stats(2025);
    // The exact text also shows that the two project keys are dropped altogether, not written as
    // null, and that no count of unreadable rows appears when there are none.
    EXPECT_EQ(core::to_compact_json(models::dashboard_stats_to_json(year)),
              R"({"year":2025,"copiedBytes":0,"monthlyCopiedBytes":[0,0,0,0,0,0,0,0,0,0,0,0],"isDemo":false})");

    // The zero-byte copy remains, so these 9 bytes alone make the project appear, as both largest
    // and smallest because no other exists.
    copy("one", "p", "2025-02-01", 9);
    EXPECT_EQ(core::to_compact_json(models::dashboard_stats_to_json(stats(2025))),
              R"({"year":2025,"copiedBytes":9,"monthlyCopiedBytes":[0,9,0,0,0,0,0,0,0,0,0,0],)"
              R"("largestProject":{"projectId":"p","projectName":"项目","totalBytes":9},)"
              R"("smallestProject":{"projectId":"p","projectName":"项目","totalBytes":9},"isDemo":false})");
}

// One kind of damage, done by SQL to the rows the test has just written, and the figures expected
// afterwards.
struct DamagedStatsCase {
    std::string_view what;
    std::string_view sql;
    std::uint64_t copied_bytes;          // in 2025
    std::string_view largest;
    std::uint64_t unreadable;            // rows left out, each once
};
// Undamaged, 2025 holds 500 + 20 + 10,000 = 10,520 bytes. Damage to the copy "h" takes its 10,000
// away and leaves 520. Damage to the name of "huge" leaves the year's bytes alone, but the project
// can no longer be named, so "big" becomes the largest. With two copies the damaged project still
// counts once, and the added 7 bytes fall in 2023.
const DamagedStatsCase kDamagedStatsCases[] = {
    {"nothing damaged", "SELECT 1", 10'520, "huge", 0},
    {"a project name stored as a blob", "UPDATE projects SET name = X'41' WHERE id = 'huge'", 10'520, "big", 1},
    {"a project name stored as a blob, the project with two copies",
     "INSERT INTO copy_sessions (id, project_id, card_id, card_label, camera_slot, started_at, finished_at, "
     "total_bytes, verify_mode, status) VALUES ('h2', 'huge', 'c', 'A', 'A', '2023-01-01', '2023-01-01T00:00:00Z', "
     "7, 'full', 'done'); UPDATE projects SET name = X'41' WHERE id = 'huge'",
     10'520, "big", 1},
    {"a copy's bytes stored as a fraction", "UPDATE copy_sessions SET total_bytes = 2.5 WHERE id = 'h'", 520, "big", 1},
    {"a copy's bytes stored as text", "UPDATE copy_sessions SET total_bytes = 'many' WHERE id = 'h'", 520, "big", 1},
    {"a copy's finishing time stored as a blob", "UPDATE copy_sessions SET finished_at = X'32' WHERE id = 'h'",
     520, "big", 1},
    {"a project and its copy both",
     "UPDATE projects SET name = X'41' WHERE id = 'huge'; UPDATE copy_sessions SET total_bytes = 'x' WHERE id = 'h'",
     520, "big", 2},
};

// A row that does not read is left out of the figures it cannot give, the rest are as before, and
// the figures say how many rows they left out.
TEST_F(DashboardStats, ARowThatDoesNotReadIsLeftOutOfTheFiguresAndCounted)
{
    for (const auto& c : kDamagedStatsCases) {
        // Both tables are emptied because every case writes the same ids again and must not
        // inherit the last one's damage.
        kelvarin::testing::exec(db(), "DELETE FROM projects; DELETE FROM copy_sessions");
        add_project({.id = "big", .name = "大", .created_at = "2024-01-01"});
        add_project({.id = "small", .name = "小", .created_at = "2024-02-01"});
        add_project({.id = "huge", .created_at = "2024-03-01"});
        copy("b", "big", "2025-01-01T00:00:00Z", 500);
        copy("s", "small", "2025-01-01T00:00:00Z", 20);
        copy("h", "huge", "2025-02-01T00:00:00Z", 10'000);
        // The damage comes after good rows are in place and goes through raw SQL, since copy()
        // takes typed values and could not store a blob or a fraction.
        kelvarin::testing::exec(db(), c.sql);
        auto year = stats(2025);
        EXPECT_EQ(year.copied_bytes, c.copied_bytes) << c.what;
        ASSERT_TRUE(year.largest_project.has_value()) << c.what;
        EXPECT_EQ(year.largest_project->project_id, c.largest) << c.what;
        EXPECT_EQ(year.smallest_project->project_id, "small") << c.what;
        EXPECT_EQ(year.unreadable_records, c.unreadable) << c.what;
        const auto json = core::to_compact_json(models::dashboard_stats_to_json(year));
        // The count is left out at zero; otherwise it stands just before isDemo, at the end of the
        // object. The doubled brace in the format prints one.
        if (c.unreadable == 0)
            EXPECT_EQ(json.find("unreadableRecords"), std::string::npos) << json;
        else
            EXPECT_NE(json.find(fmt::format(R"(,"unreadableRecords":{},"isDemo":false}})", c.unreadable)),
                      std::string::npos)
                << json;
    }
}

// One write and the figures expected after it. The first two figures belong to 2025, while the
// largest project and its bytes span all years.
struct KeptStep {
    std::string_view write;
    std::uint64_t copied_bytes;   // in 2025
    std::uint64_t march;          // of those, in March
    std::string_view largest;     // "" for none
    std::uint64_t largest_bytes;
    std::uint64_t unreadable;
};
// The cap for a sum. With two copies of 2^63 - 1 in March the month is 2^64 - 2, one below the
// cap, and the 500 bytes of January push the year over it. Deleting one of the two must bring the
// year down to the exact 9223372036854775807 + 500.
constexpr auto kMost = std::numeric_limits<std::uint64_t>::max();
// Each write on the rows "b" (project big) and "s" (project small) that the dashboard's sums meet.
const KeptStep kKeptSteps[] = {
    {"SELECT 1", 520, 0, "big", 500, 0},
    {"INSERT INTO copy_sessions (id, project_id, card_id, card_label, camera_slot, started_at, verify_mode, status) "
     "VALUES ('q', 'small', 'c', 'A', 'A', '2025-03-01', 'full', 'queued')",
     520, 0, "big", 500, 0},
    {"UPDATE copy_sessions SET status = 'done', finished_at = '2025-03-02T10:00:00+09:00', total_bytes = 4000 "
     "WHERE id = 'q'",
     4520, 4000, "small", 4020, 0},
    {"UPDATE copy_sessions SET finished_at = '2024-03-02T10:00:00Z' WHERE id = 'q'", 520, 0, "small", 4020, 0},
    {"UPDATE copy_sessions SET project_id = 'big' WHERE id = 'q'", 520, 0, "big", 4500, 0},
    {"UPDATE copy_sessions SET status = 'failed' WHERE id = 'q'", 520, 0, "big", 500, 0},
    {"UPDATE copy_sessions SET total_bytes = 9223372036854775807, status = 'done', "
     "finished_at = '2025-03-01' WHERE id = 'q'; UPDATE copy_sessions SET total_bytes = 9223372036854775807, "
     "finished_at = '2025-03-31' WHERE id = 's'",
     kMost, kMost - 1, "big", 9223372036854776307u, 0},
    {"DELETE FROM copy_sessions WHERE id = 's'", 9223372036854776307u, 9223372036854775807u, "big",
     9223372036854776307u, 0},
    {"UPDATE copy_sessions SET total_bytes = -1 WHERE id = 'q'", 500, 0, "big", 500, 0},
    {"UPDATE copy_sessions SET total_bytes = 'x' WHERE id = 'q'", 500, 0, "big", 500, 1},
    {"UPDATE copy_sessions SET total_bytes = 70, finished_at = ' 2025-03-01' WHERE id = 'q'", 500, 0, "big", 570, 0},
    {"UPDATE projects SET recycled_at = '2026-01-01' WHERE id = 'big'", 500, 0, "", 0, 0},
    {"UPDATE projects SET recycled_at = NULL, name = X'41' WHERE id = 'big'", 500, 0, "", 0, 1},
    {"UPDATE projects SET name = 'B' WHERE id = 'big'; DELETE FROM copy_sessions WHERE project_id = 'big'",
     0, 0, "", 0, 0},
};

// The sums are kept by the catalogue as rows are written: after every write a copy's row or its
// project meets (queued, finished, moved in time or to another project, failed, damaged, binned,
// purged) the dashboard answers as its rows would, saturating sums included; a catalogue that had
// copies before the sums were kept gets them filled at start and answers the same.
TEST_F(DashboardStats, TheKeptSumsFollowEveryWriteAndAreFilledForAnOlderCatalogue)
{
    add_project({.id = "big", .name = "B", .created_at = "2024-01-01"});
    add_project({.id = "small", .name = "S", .created_at = "2024-02-01"});
    // Compares one step's figures; the prefix in the messages tells whether the sums were kept by
    // the writes or filled by the migration. A missing largest project compares as "" with 0
    // bytes.
    const auto check = [&](const KeptStep& step, std::string_view when) {
        auto year = stats(2025);
        EXPECT_EQ(year.copied_bytes, step.copied_bytes) << when << step.write;
        EXPECT_EQ(year.monthly_copied_bytes[2], step.march) << when << step.write;
        EXPECT_EQ(year.largest_project ? year.largest_project->project_id : "", step.largest) << when << step.write;
        EXPECT_EQ(year.largest_project ? year.largest_project->total_bytes : 0, step.largest_bytes)
            << when << step.write;
        EXPECT_EQ(year.unreadable_records, step.unreadable) << when << step.write;
    };
    // Takes away the triggers, sum tables and index, leaving the project and copy rows, so that
    // the migrations have to build them again and fill the sums from those rows.
    const auto bring_forward = [&] {
        kelvarin::testing::exec(db(), "DROP TRIGGER copy_sessions_bytes_on_insert; "
                                      "DROP TRIGGER copy_sessions_bytes_on_update; "
                                      "DROP TRIGGER copy_sessions_bytes_on_delete; DROP TABLE copied_bytes_by_month; "
                                      "DROP TABLE copied_bytes_by_project; DROP INDEX idx_sessions_irregular_finish");
        // A failure here leaves the lambda alone, not the test, so the check after it still runs.
        ASSERT_OK(store::apply_migrations(db()));
    };
    copy("b", "big", "2025-01-01T00:00:00Z", 500);
    copy("s", "small", "2025-02-01T00:00:00Z", 20);
    // The steps build on one another, so their order matters: "q" is queued, finished, moved and
    // changed over several writes. Once "s" is deleted "small" has no copies left, which is why no
    // largest project remains when "big" is binned. A finishing time with a leading space counts
    // for the project (500 + 70 = 570) but not for the year.
    for (const auto& step : kKeptSteps) {
        kelvarin::testing::exec(db(), step.write);
        check(step, "kept: ");
        // The same rows in a catalogue of a build that kept no sums, brought forward.
        bring_forward();
        // The next step then writes against the rebuilt triggers, so those are tested as well as
        // the filled sums.
        check(step, "filled: ");
    }
}

}  // namespace

namespace {

using kelvarin::testing::TempDir;

TEST(StorageCapacity, EachKindOfPathHasItsState)
{
    TempDir dir;
    kelvarin::testing::write_file(dir / "file", "x");
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_directory_symlink(dir / "folder", dir / "link");
    // The target is never created, so the link exists but leads nowhere and is expected to read as
    // missing.
    std::filesystem::create_symlink(dir / "gone", dir / "dangling");

    struct Case {
        std::optional<std::string> path;
        std::string state;
    };
    // A path below a plain file is unavailable, not missing, because its parent cannot hold
    // entries. The path with a zero byte is given its length of 6 so that the byte and the "x"
    // survive; a C call would read just "/tmp".
    const Case cases[] = {
        {std::nullopt, "unconfigured"},
        {(dir / "missing").string(), "missing"},
        {(dir / "dangling").string(), "missing"},
        {(dir / "file").string(), "notDirectory"},
        {(dir / "file" / "below").string(), "unavailable"},
        {std::string("/tmp\0x", 6), "unavailable"},
        {".", "unavailable"},   // relative paths would name the program's working directory
        {"..", "unavailable"},
        {"folder", "unavailable"},
        {(dir / "folder").string(), "available"},
        {(dir / "link").string(), "available"},
        {"", "available"},
    };
    for (const auto& c : cases) {
        auto capacity = commands::inspect_storage_capacity(c.path);
        EXPECT_EQ(capacity.state, c.state) << c.path.value_or("null");
        // An unset path comes back as an empty text.
        EXPECT_EQ(capacity.path, c.path.value_or("")) << "the requested text comes back unchanged";
        EXPECT_FALSE(capacity.is_demo);
        if (c.state == "available") {
            EXPECT_GT(capacity.total_bytes, 0u);
            // Free space may equal the total or be zero; only a total of zero is ruled out for an
            // available path.
            EXPECT_LE(capacity.free_bytes, capacity.total_bytes);
        } else {
            EXPECT_EQ(capacity.total_bytes, 0u);
            EXPECT_EQ(capacity.free_bytes, 0u);
        }
    }
}

TEST(StorageCapacity, WritesItsKeysInOrder)
{
    // Comparing the whole text fixes the order of the keys, and shows that an unset path still
    // writes all of them.
    EXPECT_EQ(core::to_compact_json(models::storage_capacity_to_json(commands::inspect_storage_capacity(std::nullopt))),
              R"({"path":"","state":"unconfigured","totalBytes":0,"freeBytes":0,"isDemo":false})");
}

// The dashboard asks for the NAS folder's capacity on every load: a share that stopped answering
// reads as unavailable instead of holding the question (and the bridge thread that serves it),
// and the questions asked while the first one is stuck do not wait at all.
TEST(StorageCapacity, AShareThatStoppedAnsweringIsUnavailable)
{
    TempDir dir;
    kelvarin::testing::StoppableMount mount(dir / "share");
    // Where the mount cannot be set up the test is skipped with the reason, since there is no
    // share to stop.
    if (!mount.ready())
        GTEST_SKIP() << mount.why_not();
    mount.stop();
    // Names never looked up before: the kernel's cache cannot answer for the stopped daemon.
    for (const auto& path : {mount.path() / "fresh", mount.path() / "dir" / "other", mount.path() / "fresh"}) {
        // The question runs under a time limit, and an empty result means no answer came in time.
        // The lambda holds its own copy of the path, so a call that is still stuck does not depend
        // on the loop's variable.
        auto capacity = kelvarin::testing::answer_within<models::StorageCapacity>(
            [path] { return commands::inspect_storage_capacity(path.string()); });
        ASSERT_TRUE(capacity.has_value()) << "no capacity answer for " << path << " while the share is stopped";
        // "fresh" is asked first and again last, so a repeated question about the same stuck name
        // must also be answered.
        EXPECT_EQ(capacity->state, "unavailable") << path;
        EXPECT_EQ(capacity->path, path.string());
    }
}

}  // namespace
