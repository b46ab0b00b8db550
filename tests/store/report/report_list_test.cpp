/*
 * Checks how the report list turns stored rows into reports, orders them and cuts them into pages.
 * The fixture opens a fresh catalogue for each test and writes session rows with defaults, so a
 * test names just the columns it is about. The earlier tests look at how records are read: sound,
 * damaged, rebuilt from columns or kept from purged projects. The later ones mainly compare
 * list_page with the same slice of list, over times, kinds and records that are read by different
 * routes, and again after rows change or indexes are dropped.
 */
#include "store/catalogue/db.hpp"
#include "store/catalogue/session_report_time.hpp"
#include "store/report/card_copy_reports.hpp"
#include "store/report/derived_reports.hpp"
#include "store/report/report_list.hpp"
#include "store/store_test_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

// The session rows below name only the columns each case is about.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kelvarin::store::report {
namespace {

using core::report::ReportFilter;
using core::report::TaskReport;
using testing::error_text;
using testing::exec;
using testing::TempDir;

// GoogleTest builds a new fixture object for every test, so no rows carry over from one test to
// the next.
class ReportListTest : public ::testing::Test {
protected:
    ReportListTest() : connection_(std::move(init_db(dir_.path())).value()) {}

    // Needed only where a report has to find its project's name; sessions can be stored without
    // the project's row.
    void add_project(std::string_view id, std::string_view name)
    {
        ASSERT_OK(connection_.execute("INSERT INTO projects (id,name,shoot_date,root_path,preset_id,preset_name,kind,"
                                      "created_at) VALUES (?1,?2,'2026-01-01','/p','std','Std','video','x')",
                                      std::string(id), std::string(name)));
    }

    // The defaults describe a finished copy of p1 that began at 02:00Z and has no stored report.
    // Designated initializers must follow the order of these members, so moving one can break the
    // calls that name it.
    struct Session {
        std::string id;
        std::string project_id = "p1";
        std::string started_at = "2026-03-01T10:00:00+08:00";
        std::optional<std::string> finished_at;
        // Signed, so that a test can store a count that no report can show, such as -1.
        std::int64_t file_count = 2;
        std::int64_t total_bytes = 2048;
        std::string verify_mode = "quick";
        std::optional<std::string> verify_result;
        std::optional<std::string> mhl_path;
        // JSON text as the column holds it, not a list, which lets a test store text that is no
        // array.
        std::string destinations = "[]";
        std::optional<std::string> failed_files;
        std::string status = "done";
        // Left empty it is stored as NULL, and the session is then rebuilt from its columns
        // instead of being read from a record.
        std::optional<std::string> report_json;
        std::optional<std::string> retry_of;
        std::optional<std::string> message;
    };

    // Card id, label and slot are the same for every session; the label and the slot come back in
    // the source label of a rebuilt report.
    void add_session(const Session& s)
    {
        ASSERT_OK(connection_.execute(
            "INSERT INTO copy_sessions (id,project_id,card_id,card_label,camera_slot,started_at,finished_at,file_count,"
            "total_bytes,verify_mode,verify_result,mhl_path,destinations,failed_files,status,report_json,retry_of,"
            "message) VALUES (?1,?2,'card','A001','CAM A',?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15)",
            s.id, s.project_id, s.started_at, s.finished_at, s.file_count, s.total_bytes, s.verify_mode,
            s.verify_result, s.mhl_path, s.destinations, s.failed_files, s.status, s.report_json, s.retry_of,
            s.message));
    }

    static std::string stored(const TaskReport& report) { return core::report::task_report_json_text(report); }

    // Uses EXPECT_OK because GoogleTest's fatal assertions cannot be used in a function that
    // returns a value. After an error the result is empty, so a caller that expects no keys relies
    // on this check to notice the failure.
    std::vector<std::string> listed_keys(const ReportFilter& filter)
    {
        auto listed = list(connection_, filter);
        EXPECT_OK(listed);
        std::vector<std::string> keys;
        if (listed.has_value())
            for (const auto& report : *listed)
                keys.push_back(report.key);
        return keys;
    }

    // Declared before the connection: members are built in this order and destroyed in reverse, so
    // the catalogue is opened after its directory exists and closed before dir_ is destroyed.
    TempDir dir_;
    Connection connection_;
};

TEST_F(ReportListTest, EmptyCatalogueListsNothing)
{
    EXPECT_TRUE(listed_keys({}).empty());
    // There is nothing to compare with the bound and it is refused all the same, so an invalid
    // date is reported whatever the catalogue holds.
    ReportFilter bad_bound;
    bad_bound.from = "2026-03-01";
    EXPECT_EQ(error_text(list(connection_, bad_bound)), "报告日期必须使用 RFC3339 格式");
}

// The row decides on state, retry and message: "done" replaces the stored "copying", the NULL
// retry_of clears "s0", and the row's message goes behind the stored warnings. The project name
// works the other way round: the stored one wins over the name in the projects table.
TEST_F(ReportListTest, StoredReportTakesTheRowsStatusRetryAndMessage)
{
    add_project("p1", "Joined name");
    auto report = TaskReport::make("cardCopy", "s1", "copying");
    report.retry_of = "s0";
    report.project_name = "Stored name";
    report.warnings = {"first"};
    add_session({.id = "s1", .status = "done", .report_json = stored(report), .message = "row message"});

    auto reports = card_copies(connection_);
    ASSERT_OK(reports);
    ASSERT_EQ(reports->size(), 1u);
    const auto& listed = reports->front();
    EXPECT_EQ(listed.state, "done");
    EXPECT_FALSE(listed.retry_of);
    EXPECT_EQ(listed.project_name, "Stored name");
    EXPECT_EQ(listed.warnings, (std::vector<std::string>{"first", "row message"}));
}

// A damaged record costs only its own entry. The sound s2 beside it must come through unchanged in
// each case, and the call as a whole must succeed.
TEST_F(ReportListTest, InconsistentOrUnreadableStoredReportsAreListedAsUnreadableAlone)
{
    struct Case {
        std::string_view name;
        std::string report_json;
        std::string_view reason;
    };
    // make takes key and attempt id from the same argument. The first record has both wrong for
    // the row s1; the second keeps the right key and has just its attempt id changed, so each of
    // the two is checked by itself.
    auto other_key = TaskReport::make("cardCopy", "other", "done");
    auto other_attempt = TaskReport::make("cardCopy", "s1", "done");
    other_attempt.attempt_id = "other";
    const Case cases[] = {
        {"key of another session", stored(other_key), "拷卡结果记录 ID 不一致"},
        {"attempt of another session", stored(other_attempt), "拷卡结果记录 ID 不一致"},
        {"empty text", "", ""},
        {"not a report", R"({"a":1})", "missing field `schemaVersion`"},
    };
    add_project("p1", "Project one");
    // Dated a day after the start of s1, so it comes first and the damaged report is found at
    // index 1.
    auto sound = TaskReport::make("cardCopy", "s2", "done");
    sound.created_at = "2026-03-02T10:00:00+08:00";
    add_session({.id = "s2", .report_json = stored(sound)});
    for (const auto& c : cases) {
        // The cases share the id s1, so the previous row has to go before the next one is added.
        // On the first pass there is nothing to delete.
        exec(connection_, "DELETE FROM copy_sessions WHERE id='s1'");
        add_session({.id = "s1", .report_json = c.report_json});
        auto listed = list(connection_, {});
        ASSERT_OK(listed);
        ASSERT_EQ(listed->size(), 2u) << c.name;
        EXPECT_EQ((*listed)[0], sound) << c.name;
        const auto& damaged = (*listed)[1];
        EXPECT_EQ(damaged.key, "cardCopy:s1") << c.name;
        EXPECT_EQ(damaged.state, kUnreadableReportState) << c.name;
        // Still found under its project and at its time, so a filtered list shows it too.
        EXPECT_EQ(damaged.project_id, "p1") << c.name;
        EXPECT_EQ(damaged.project_name, "Project one") << c.name;
        EXPECT_EQ(damaged.created_at, "2026-03-01T10:00:00+08:00") << c.name;
        ASSERT_EQ(damaged.warnings.size(), 1u) << c.name;
        // Only a part is looked for, since the reason stands inside a longer warning text.
        EXPECT_NE(damaged.warnings[0].find(c.reason), std::string::npos) << c.name << ": " << damaged.warnings[0];
    }
}

// What the columns cannot supply stays absent in the report instead of being filled in, and each
// rebuilt report ends its warnings with legacyCardEvidenceUnknown.
TEST_F(ReportListTest, OlderSessionsAreRebuiltFromTheirColumns)
{
    add_project("p1", "Project one");
    // A negative number cannot count files, so source_files is expected to be absent while the
    // 2048 bytes are kept.
    add_session({.id = "old1", .file_count = -1, .verify_mode = "none", .verify_result = "2 files ok",
                 .destinations = R"( ["/work/a", "/backup/b"] )"});
    // Damaged text has different results by column: unreadable destinations give an empty list
    // without a warning, an unreadable failure list adds legacyFailureListUnreadable.
    add_session({.id = "old2", .project_id = "gone", .verify_mode = "quick", .destinations = "not an array",
                 .failed_files = "{not json", .message = "stopped"});
    // The key "extra" is ignored, and the last field of the failure, for which the text has no
    // value, comes out as "unknown".
    add_session({.id = "old3", .failed_files = R"([{"relPath":"C/x.mov","destLabel":"Backup","reason":"io","extra":1}])"});
    // Without its reason the entry is incomplete, and the list counts as unreadable just as if it
    // were not JSON.
    add_session({.id = "old4", .failed_files = R"([{"relPath":"C/x.mov","destLabel":"Backup"}])"});

    auto reports = card_copies(connection_);
    ASSERT_OK(reports);
    ASSERT_EQ(reports->size(), 4u);

    const auto& first = (*reports)[0];
    EXPECT_EQ(first.key, "cardCopy:old1");
    EXPECT_EQ(first.project_name, "Project one");
    EXPECT_EQ(first.source_label, "A001 \u00b7 CAM A");
    // The row's start becomes the creation time, with its offset as written. The report's own
    // started_at stays absent, as the next check shows.
    EXPECT_EQ(first.created_at, "2026-03-01T10:00:00+08:00");
    EXPECT_FALSE(first.started_at || first.source_files || first.duration_secs);
    EXPECT_EQ(first.source_bytes, 2048u);
    ASSERT_EQ(first.destinations.size(), 2u);
    // The session has one verify mode, one result and one status, and they are applied to each
    // destination. Counts per destination are not in the row and stay empty.
    for (const auto& destination : first.destinations) {
        EXPECT_EQ(destination.label, destination.path);
        EXPECT_EQ(destination.verification, "notRun");
        EXPECT_EQ(destination.verify_description, "2 files ok");
        EXPECT_EQ(destination.state, "done");
        EXPECT_FALSE(destination.copied_files || destination.completed_files || destination.message);
    }
    EXPECT_EQ(first.destinations[1].path, "/backup/b");
    EXPECT_EQ(first.warnings, (std::vector<std::string>{"legacyCardEvidenceUnknown"}));

    const auto& second = (*reports)[1];
    EXPECT_FALSE(second.project_name);
    EXPECT_TRUE(second.destinations.empty());
    EXPECT_TRUE(second.failures.empty());
    // The order is fixed: the row's message, then the warning about the failure list, then the one
    // common to rebuilt reports.
    EXPECT_EQ(second.warnings,
              (std::vector<std::string>{"stopped", "legacyFailureListUnreadable", "legacyCardEvidenceUnknown"}));

    const auto& third = (*reports)[2];
    ASSERT_EQ(third.failures.size(), 1u);
    EXPECT_EQ(third.failures[0], (core::report::ReportFailure{"C/x.mov", "Backup", "io", "unknown"}));
    EXPECT_EQ(third.warnings, (std::vector<std::string>{"legacyCardEvidenceUnknown"}));

    const auto& fourth = (*reports)[3];
    EXPECT_TRUE(fourth.failures.empty());
    EXPECT_EQ(fourth.warnings, (std::vector<std::string>{"legacyFailureListUnreadable", "legacyCardEvidenceUnknown"}));
}

TEST_F(ReportListTest, RetiredReportsComeBackUnchangedOrUnreadableOnAForeignKey)
{
    auto report = TaskReport::make("cardCopy", "r1", "done");
    report.project_name = "Purged";
    ASSERT_OK(connection_.execute("INSERT INTO retired_copy_reports (id,project_id,report_json) VALUES ('r1','p',?1)",
                                  stored(report)));
    auto listed = list(connection_, {});
    ASSERT_OK(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front(), report);

    // The same text under r2 carries the key of r1. The list shows it under the row's own id, so
    // r1 does not appear twice. Neither report has a time, so key order puts r1 first.
    ASSERT_OK(connection_.execute("INSERT INTO retired_copy_reports (id,project_id,report_json) VALUES ('r2','p',?1)",
                                  stored(report)));
    listed = list(connection_, {});
    ASSERT_OK(listed);
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ(listed->front(), report);
    EXPECT_EQ(listed->back().key, "cardCopy:r2");
    EXPECT_EQ(listed->back().state, kUnreadableReportState);
    EXPECT_EQ(listed->back().warnings,
              (std::vector<std::string>{"这条任务记录无法读取，已原样保留：已删除项目的拷卡报告 ID 不一致"}));
}

TEST_F(ReportListTest, FiltersAndNewestFirstOrder)
{
    // The rows keep the default start of 02:00Z, later than any time given here, and it must not
    // influence the order: a readable report is filed by its own creation time, or by its own
    // start if it has none.
    auto with_times = [](std::string_view id, std::optional<std::string> created, std::optional<std::string> started,
                         std::string_view state = "done") {
        auto report = TaskReport::make("cardCopy", id, state);
        report.created_at = std::move(created);
        report.started_at = std::move(started);
        report.project_id = id == "e" ? std::optional<std::string>("") : std::optional<std::string>("p1");
        return report;
    };
    const std::vector<TaskReport> reports = {
        with_times("a", "2026-03-01T08:00:00.9+08:00", std::nullopt),     // 00:00:00 UTC
        with_times("b", "2026-03-01T00:00:01Z", std::nullopt, "failed"),  // one second later
        with_times("c", std::nullopt, "2026-03-01T00:00:00Z"),            // filed by its start
        with_times("d", "not a time", "2026-03-01T00:00:00Z"),            // unreadable: no time
        with_times("e", std::nullopt, std::nullopt),                      // no time at all
    };
    for (const auto& report : reports)
        add_session({.id = report.attempt_id, .status = report.state, .report_json = stored(report)});

    // a at 00:00:00.9 comes before c at 00:00:00. d has a valid start, but its creation time is
    // present and unreadable, and the start does not stand in for it; so d ends up with the
    // untimed reports, before e by key.
    EXPECT_EQ(listed_keys({}), (std::vector<std::string>{"cardCopy:b", "cardCopy:a", "cardCopy:c", "cardCopy:d",
                                                         "cardCopy:e"}));

    // Both bounds are the same instant, 00:00:00Z. a lies 0.9 seconds past it and still matches,
    // because bounds work on whole seconds; b is one second later and drops out, and so do d and
    // e, which have no time.
    ReportFilter same_second;
    same_second.from = "2026-03-01T00:00:00Z";
    same_second.until = "2026-03-01T08:00:00+08:00";
    EXPECT_EQ(listed_keys(same_second), (std::vector<std::string>{"cardCopy:a", "cardCopy:c"}));

    ReportFilter failed;
    failed.state = "failed";
    EXPECT_EQ(listed_keys(failed), (std::vector<std::string>{"cardCopy:b"}));

    ReportFilter empty_project;
    empty_project.project_id = "";
    EXPECT_EQ(listed_keys(empty_project), (std::vector<std::string>{"cardCopy:e"}));

    ReportFilter other_type;
    other_type.task_type = "fileCopy";
    EXPECT_TRUE(listed_keys(other_type).empty());

    // A time without an offset names no instant, so it is refused like a bare date.
    ReportFilter bad_until;
    bad_until.until = "2026-03-01T00:00:00";
    EXPECT_EQ(error_text(list(connection_, bad_until)), "报告日期必须使用 RFC3339 格式");
}

// Rows go in as z, a, m, so neither the order of insertion nor its reverse gives the expected
// answer. Keys ascend within a tie although times descend.
TEST_F(ReportListTest, EqualTimesAreOrderedByKeyBytes)
{
    const std::string time = "2026-03-01T00:00:00Z";
    for (std::string_view id : {"z", "a", "m"}) {
        auto report = TaskReport::make("cardCopy", id, "done");
        report.created_at = time;
        add_session({.id = std::string(id), .report_json = stored(report)});
    }
    EXPECT_EQ(listed_keys({}), (std::vector<std::string>{"cardCopy:a", "cardCopy:m", "cardCopy:z"}));
}

// A card copy's start is stored to the nanosecond: copies started within the same second are
// listed by it, newest first, whatever its digits or offset, in the whole list and on every page
// (which reads them from the index of whole seconds).
TEST_F(ReportListTest, CopiesStartedInTheSameSecondAreListedByTheirFullStart)
{
    add_project("p1", "Project one");
    const std::pair<std::string_view, std::string_view> starts[] = {
        {"a", "2026-03-01T10:00:00.2Z"},
        {"b", "2026-03-01T10:00:00.7Z"},
        {"c", "2026-03-01T18:00:00.45+08:00"},
        {"d", "2026-03-01T10:00:00.200000001Z"},
        {"e", "2026-03-01T10:00:00Z"},
        {"f", "2026-03-01T10:00:00.2000000019Z"},   // past nine digits the program reads no further
    };
    for (const auto& [id, started_at] : starts) {
        auto report = TaskReport::make("cardCopy", id, "done");
        report.project_id = "p1";
        report.started_at = std::string(started_at);
        add_session({.id = std::string(id), .project_id = "p1", .started_at = std::string(started_at),
                     .report_json = stored(report)});
    }
    // c is 10:00:00.45Z once its offset is applied. f is cut to .200000001 and ties with d, which
    // goes first by key; rounded it would be .200000002 and stand before d.
    const std::vector<std::string> newest_first = {"cardCopy:b", "cardCopy:c", "cardCopy:d",
                                                   "cardCopy:f", "cardCopy:a", "cardCopy:e"};
    EXPECT_EQ(listed_keys({}), newest_first);
    // The tied d and f stand at positions 2 and 3: {0, 2} ends just before them, {1, 3} takes in
    // both and {4, 2} starts right behind. {0, 1} has to pick b although all six copies share one
    // whole second.
    for (auto [offset, limit] : {std::pair<std::uint64_t, std::uint32_t>{0, 1}, {0, 2}, {1, 3}, {4, 2}, {0, 10}}) {
        core::report::ReportPage page;
        page.offset = offset;
        page.limit = limit;
        auto listed = list_page(connection_, {}, page);
        ASSERT_OK(listed);
        std::vector<std::string> keys;
        for (const auto& report : listed->reports)
            keys.push_back(report.key);
        const auto first = std::min<std::size_t>(offset, newest_first.size());
        const auto last = std::min<std::size_t>(first + limit, newest_first.size());
        EXPECT_EQ(keys, std::vector<std::string>(newest_first.begin() + first, newest_first.begin() + last))
            << "offset " << offset << ", limit " << limit;
    }
}

// A catalogue of 2,000 card copies, one a minute, with one damaged record among them: pages are
// cut from the newest-first list, the total counts every match, and the damaged record takes its
// place in time like any other.
TEST_F(ReportListTest, PagesOfALargeCatalogueWithADamagedRecord)
{
    constexpr int kSessions = 2000;
    constexpr int kDamaged = 1234;
    auto session_id = [](int i) { return fmt::format("s{:04}", i); };
    // One transaction for the whole catalogue, so that 2,000 inserts are not 2,000 commits.
    exec(connection_, "BEGIN");
    for (int i = 0; i < kSessions; ++i) {
        auto report = TaskReport::make("cardCopy", session_id(i), "done");
        // A day has 1440 minutes: copy 1234 falls at 20:34 on 1 March and copy 1999 at 09:19 on 2
        // March.
        report.created_at = fmt::format("2026-03-{:02}T{:02}:{:02}:00Z", 1 + i / 1440, i / 60 % 24, i % 60);
        // The row's start repeats the report's creation time. For the damaged record it is the
        // only time left, and it gives that record its place.
        add_session({.id = session_id(i),
                     .started_at = *report.created_at,
                     .report_json = i == kDamaged ? std::string("{\"schemaVersion\":") : stored(report)});
    }
    exec(connection_, "COMMIT");

    core::report::ReportPage page;
    page.limit = 50;
    auto first = list_page(connection_, {}, page);
    ASSERT_OK(first);
    EXPECT_EQ(first->total, static_cast<std::uint64_t>(kSessions));
    ASSERT_EQ(first->reports.size(), 50u);
    EXPECT_EQ(first->reports.front().key, "cardCopy:" + session_id(kSessions - 1));
    EXPECT_EQ(first->reports.back().key, "cardCopy:" + session_id(kSessions - 50));

    // Newest first, copy i stands at position 1999 - i, so the damaged one is at 765. The page of
    // two begins with it and goes on to the sound copy 1233.
    page.offset = kSessions - kDamaged - 1;
    page.limit = 2;
    auto around_damage = list_page(connection_, {}, page);
    ASSERT_OK(around_damage);
    ASSERT_EQ(around_damage->reports.size(), 2u);
    EXPECT_EQ(around_damage->reports[0].key, "cardCopy:" + session_id(kDamaged));
    EXPECT_EQ(around_damage->reports[0].state, kUnreadableReportState);
    EXPECT_EQ(around_damage->reports[1].state, "done");

    // Offset 1970 leaves 30 of the 2,000, so a limit of 50 gives a short page that ends with the
    // oldest copy.
    page.offset = kSessions - 30;
    page.limit = 50;
    auto last = list_page(connection_, {}, page);
    ASSERT_OK(last);
    EXPECT_EQ(last->total, static_cast<std::uint64_t>(kSessions));
    ASSERT_EQ(last->reports.size(), 30u);
    EXPECT_EQ(last->reports.back().key, "cardCopy:" + session_id(0));

    // An offset equal to the total is no error: the page is empty and the total still counts every
    // match.
    page.offset = kSessions;
    auto past_the_end = list_page(connection_, {}, page);
    ASSERT_OK(past_the_end);
    EXPECT_TRUE(past_the_end->reports.empty());
    EXPECT_EQ(past_the_end->total, static_cast<std::uint64_t>(kSessions));

    // Types narrow the total as well as the page: none of these is a transfer.
    page.offset = 0;
    page.task_types = std::vector<std::string>{"fileCopy", "projectAssets"};
    auto transfers_only = list_page(connection_, {}, page);
    ASSERT_OK(transfers_only);
    EXPECT_EQ(transfers_only->total, 0u);
    EXPECT_TRUE(transfers_only->reports.empty());
}

// A page holds exactly what the whole list holds at its place, however each record is read: records
// as a job writes them (read only for the page), records whose stored start or project differ from
// their row's, a creation time of their own, a record that SQLite's JSON reader accepts and the
// strict one refuses (a key twice), a malformed one, an older session without a record, and a row
// whose column has the wrong type. Every filter and every cut of the list.
TEST_F(ReportListTest, EveryPageIsTheWholeListsSliceWhateverTheRecords)
{
    add_project("p1", "Project one");
    add_project("p2", "Project two");
    // No creation time is set, so the start files the report; a case that needs something else
    // sets created_at on the result.
    auto as_a_job_writes = [](std::string_view id, std::string_view project, std::string started,
                              std::string_view state = "done") {
        auto report = TaskReport::make("cardCopy", id, state);
        report.project_id = std::string(project);
        report.started_at = std::move(started);
        return report;
    };
    auto time = [](int minute) { return fmt::format("2026-03-01T10:{:02}:00Z", minute); };
    // The project depends on i modulo 3 and the state on i modulo 4, so the two mix: row 0 is a
    // failed copy of p2, row 4 a failed copy of p1.
    for (int i = 0; i < 30; ++i) {
        const auto id = fmt::format("s{:02}", i);
        const std::string project = i % 3 == 0 ? "p2" : "p1";
        const auto state = i % 4 == 0 ? "failed" : "done";
        add_session({.id = id, .project_id = project, .started_at = time(i), .status = state,
                     .report_json = stored(as_a_job_writes(id, project, time(i), state))});
    }
    // Stored start later than the row's: filed by the record, at the top.
    add_session({.id = "later", .started_at = time(5), .report_json = stored(as_a_job_writes("later", "p1", time(59)))});
    // Stored project other than the row's.
    add_session({.id = "moved", .project_id = "p1", .started_at = time(7),
                 .report_json = stored(as_a_job_writes("moved", "p2", time(7)))});
    // Starts at minute 8 but is filed at minute 1 by its creation time, so a page cut by the row's
    // start would misplace it.
    auto created = as_a_job_writes("created", "p1", time(8));
    created.created_at = time(1);
    add_session({.id = "created", .started_at = time(8), .report_json = stored(created)});
    // Inserted right after the opening brace, so "state" stands twice in a record that is
    // otherwise sound.
    auto twice = stored(as_a_job_writes("twice", "p1", time(9)));
    twice.insert(1, "\"state\":\"done\",");
    add_session({.id = "twice", .started_at = time(9), .report_json = twice});
    add_session({.id = "malformed", .started_at = time(11), .report_json = std::string("{\"schemaVersion\":")});
    add_session({.id = "older", .started_at = time(12), .report_json = std::nullopt});
    // Rows changed after they were written: the record given a creation time of its own, the row
    // a start its record does not name, and a record put right again.
    add_session({.id = "rewritten", .started_at = time(14), .report_json = stored(as_a_job_writes("rewritten", "p1", time(14)))});
    auto rewritten = as_a_job_writes("rewritten", "p1", time(14));
    rewritten.created_at = time(58);
    exec(connection_, "UPDATE copy_sessions SET report_json = '" + stored(rewritten) + "' WHERE id = 'rewritten'");
    // Here only the row moves, to minute 2, while the record still says 15. A page that trusted
    // the row's time would differ from the list.
    add_session({.id = "restarted", .started_at = time(15), .report_json = stored(as_a_job_writes("restarted", "p1", time(15)))});
    exec(connection_, "UPDATE copy_sessions SET started_at = '" + time(2) + "' WHERE id = 'restarted'");
    add_session({.id = "mended", .started_at = time(16), .report_json = std::string("{")});
    exec(connection_, "UPDATE copy_sessions SET report_json = '" + stored(as_a_job_writes("mended", "p1", time(16))) +
                          "' WHERE id = 'mended'");
    // The record is sound here; the damage is in a column beside it. SQLite lets a column hold a
    // value of another type, so file_count becomes text and the copy is listed as unreadable.
    add_session({.id = "typeless", .started_at = time(13), .report_json = stored(as_a_job_writes("typeless", "p1", time(13)))});
    exec(connection_, "UPDATE copy_sessions SET file_count = 'many' WHERE id = 'typeless'");

    // filters[0] stays empty, so the unfiltered list is among the cases.
    std::vector<ReportFilter> filters(5);
    filters[1].project_id = "p2";
    filters[2].state = "failed";
    filters[3].from = time(10);
    filters[4].task_type = "cardCopy";
    filters[4].until = time(20);
    for (std::size_t f = 0; f < filters.size(); ++f) {
        auto whole = list(connection_, filters[f]);
        ASSERT_OK(whole);
        // Thirty regular rows and ten special ones make forty, so {30, 50} takes the last ten of
        // the unfiltered list.
        for (auto [offset, limit] : {std::pair<std::uint64_t, std::uint32_t>{0, 5}, {0, 100}, {3, 7}, {20, 5}, {30, 50}}) {
            core::report::ReportPage page;
            page.offset = offset;
            page.limit = limit;
            auto listed = list_page(connection_, filters[f], page);
            ASSERT_OK(listed);
            const auto first = std::min<std::size_t>(offset, whole->size());
            const auto last = std::min<std::size_t>(first + limit, whole->size());
            EXPECT_EQ(listed->total, whole->size()) << "filter " << f;
            EXPECT_EQ(listed->reports, std::vector<TaskReport>(whole->begin() + first, whole->begin() + last))
                << "filter " << f << ", offset " << offset << ", limit " << limit;
        }
    }
    // The cases above are what they say: the unreadable ones are listed as such.
    auto everything = list(connection_, {});
    ASSERT_OK(everything);
    std::vector<std::string> unreadable;
    for (const auto& report : *everything)
        if (report.state == kUnreadableReportState)
            unreadable.push_back(report.attempt_id);
    // The list comes in time order; sorting lets the ids be compared without depending on the
    // minutes above.
    std::sort(unreadable.begin(), unreadable.end());
    EXPECT_EQ(unreadable, (std::vector<std::string>{"malformed", "twice", "typeless"}));
    // Both lead by the times in their records, minutes 59 and 58, although their rows say 5 and
    // 14.
    EXPECT_EQ(everything->front().attempt_id, "later");
    EXPECT_EQ((*everything)[1].attempt_id, "rewritten");
}


// Card copies, the card copies of purged projects and the other kinds' reports make one list: newest
// first by the instant (not the text) of their time, whatever its offset, equal instants by key bytes
// across kinds, reports without a time last. Every page, with or without a narrowing to some kinds, is
// that list's slice.
TEST_F(ReportListTest, PagesAcrossKindsAreSlicesOfTheOneOrder)
{
    add_project("p1", "Project one");
    auto as_a_job_writes = [](std::string_view id, std::string started) {
        auto report = TaskReport::make("cardCopy", id, "done");
        report.project_id = "p1";
        report.started_at = std::move(started);
        return report;
    };
    auto retire = [&](std::string_view id, const std::string& report_json) {
        ASSERT_OK(connection_.execute("INSERT INTO retired_copy_reports (id,project_id,report_json) VALUES (?1,'gone',?2)",
                                      std::string(id), report_json));
    };
    auto retired_at = [](std::string_view id, std::string created) {
        auto report = TaskReport::make("cardCopy", id, "done");
        report.created_at = std::move(created);
        return core::report::task_report_json_text(report);
    };
    // 04:00Z and 02:00Z written with an offset; the purged project's 03:00Z sorts between them
    // although its text sorts first.
    add_session({.id = "s_late", .started_at = "2026-03-01T12:00:00+08:00",
                 .report_json = stored(as_a_job_writes("s_late", "2026-03-01T12:00:00+08:00"))});
    add_session({.id = "s_tie", .started_at = "2026-03-01T10:00:00+08:00",
                 .report_json = stored(as_a_job_writes("s_tie", "2026-03-01T10:00:00+08:00"))});
    retire("r_mid", retired_at("r_mid", "2026-03-01T03:00:00Z"));
    retire("r_tie", retired_at("r_tie", "2026-03-01T02:00:00Z"));
    retire("r_bad", "{\"schemaVersion\":");
    ASSERT_OK(connection_.execute("INSERT INTO transfer_tasks (id, record_json) VALUES ('t_bad', '{\"plan\":')"));

    // s_late is at 04:00Z and r_mid at 03:00Z. r_tie and s_tie are both at 02:00Z and go by key,
    // though one is retired and the other is not. r_bad and t_bad have no time and come last,
    // again by key.
    const std::vector<std::string> order = {"cardCopy:s_late", "cardCopy:r_mid", "cardCopy:r_tie", "cardCopy:s_tie",
                                            "cardCopy:r_bad",  "fileCopy:t_bad"};
    // Fatal on purpose: the pages below are measured against this list, so a wrong order here
    // would leave them nothing to be compared with.
    ASSERT_EQ(listed_keys({}), order);
    auto whole = list(connection_, {});
    ASSERT_OK(whole);
    using Kinds = std::optional<std::vector<std::string>>;
    // t_bad is filed as fileCopy although its record cannot be read, so the last narrowing holds
    // exactly one report.
    for (const Kinds& kinds : {Kinds{}, Kinds{{"cardCopy"}}, Kinds{{"fileCopy", "projectAssets"}}}) {
        std::vector<TaskReport> expected;
        for (const auto& report : *whole)
            if (!kinds || std::find(kinds->begin(), kinds->end(), report.task_type) != kinds->end())
                expected.push_back(report);
        // Runs up to and including the size, so the last round starts behind the final report and
        // expects an empty page.
        for (std::uint64_t offset = 0; offset <= order.size(); ++offset) {
            for (std::uint32_t limit : {1u, 2u, 4u}) {
                core::report::ReportPage page;
                page.offset = offset;
                page.limit = limit;
                page.task_types = kinds;
                auto listed = list_page(connection_, {}, page);
                ASSERT_OK(listed);
                const auto first = std::min<std::size_t>(offset, expected.size());
                const auto last = std::min<std::size_t>(first + limit, expected.size());
                EXPECT_EQ(listed->total, expected.size());
                EXPECT_EQ(listed->reports, std::vector<TaskReport>(expected.begin() + first, expected.begin() + last))
                    << "kinds " << (kinds ? kinds->size() : 0) << ", offset " << offset << ", limit " << limit;
            }
        }
    }
}

}  // namespace
}  // namespace kelvarin::store::report

namespace kelvarin::store::report {
namespace {

// One start as text, together with the route it must take. The flag is compared with the
// catalogue's own condition, so a wrong one shows apart from the page checks.
struct StartCase {
    std::string_view id;
    std::string_view started_at;
    bool timed;   // read in time order from the catalogue's index, else read and ordered one by one
};
// Written with its offset, 04:59 at -05:01 is 10:00Z and 23:00 at +14:00 is 09:00Z. A false flag
// does not by itself mean that the report has no time, only that the index does not supply it.
const StartCase kStartCases[] = {
    {"utc", "2026-03-01T10:00:00Z", true},
    {"east", "2026-03-01T18:00:00+08:00", true},           // the same instant as "utc"
    {"west", "2026-03-01T04:59:00-05:01", true},            // the same instant as "utc"
    {"far_east", "2026-03-01T23:00:00+14:00", true},
    {"leap_day", "2024-02-29T10:00:00Z", true},
    {"fraction", "2026-03-01T10:00:00.5Z", true},           // the same second as "utc"
    {"nanoseconds", "2026-03-01T18:00:00.999999999+08:00", true},   // the same second too, not the next
    {"no_digits", "2026-03-01T10:00:00.Z", false},
    {"not_digits", "2026-03-01T10:00:00.5x+08:00", false},
    {"lower_case", "2026-03-01t10:00:00z", false},
    {"space", "2026-03-01 11:00:00Z", false},
    {"no_such_day", "2026-02-29T10:00:00Z", false},        // no time: listed last
    {"hour_24", "2026-03-01T24:00:00Z", false},
    {"leap_second", "2026-03-01T09:59:60Z", false},
    {"offset_past_14", "2026-03-01T23:59:00+23:59", false},
    {"year_999", "0999-03-01T10:00:00Z", false},
    {"no_zone", "2026-03-01T10:00:00", false},
};

// A page of the report list reads the card copies it shows from an index ordered by their time,
// where SQLite reads the start exactly as the list does, and every other copy one by one: whatever
// the starts, every page is the whole list's slice and the total is the whole list's, after each
// write and in an older catalogue brought forward.
TEST_F(ReportListTest, PagesReadFromTheTimeIndexAreSlicesOfTheWholeListAfterEveryWrite)
{
    add_project("p1", "Project one");
    add_project("p2", "Project two");
    // The row and the record get the same start, so the record never contradicts the index at
    // first; the updates further down change that.
    auto add = [&](std::string_view id, std::string_view project, std::string_view started_at) {
        auto report = TaskReport::make("cardCopy", id, "done");
        report.project_id = std::string(project);
        report.started_at = std::string(started_at);
        add_session({.id = std::string(id), .project_id = std::string(project), .started_at = std::string(started_at),
                     .report_json = stored(report)});
    };
    for (const auto& c : kStartCases)
        add(c.id, "p1", c.started_at);
    // Hour and offset grow together, so copy i starts at minute i past 10:00Z: n13 is written
    // 14:13+04:00 and means 10:13Z. The texts therefore sort otherwise than the instants. Even
    // numbers go to p2, odd ones to p1.
    for (int i = 0; i < 40; ++i)
        add(fmt::format("n{:02}", i), i % 2 ? "p1" : "p2",
            fmt::format("2026-03-01T{:02}:{:02}:00+0{}:00", 10 + i % 9, i, i % 9));

    std::vector<std::string> untimed;
    for (const auto& c : kStartCases)
        if (!c.timed)
            untimed.emplace_back(c.id);
    // std::string compares by bytes, as SQLite does by default in the ORDER BY below.
    std::sort(untimed.begin(), untimed.end());
    // For the starts it turns down, the condition must be false and not NULL: in SQL, NOT NULL is
    // NULL again, and the row would be missing here. None of the forty generated copies may
    // appear, so all of those have to count as timed.
    EXPECT_EQ(testing::rows(connection_, fmt::format("SELECT c.id FROM copy_sessions c WHERE NOT {} ORDER BY c.id",
                                                     kTimedSession)),
              untimed);

    // Every copy, and those of a range of times (its total counted apart from the rows it reads),
    // with and without one project.
    std::vector<ReportFilter> filters(3);
    // The window takes in the forty generated copies, which lie between 10:00Z and 10:39Z, and
    // leaves out far_east at 09:00Z and leap_day in 2024.
    filters[1].from = "2026-03-01T09:30:00Z";
    filters[1].until = "2026-03-01T12:00:00+00:00";
    filters[2] = filters[1];
    filters[2].project_id = "p2";
    // Calls list anew each time, so the pages are measured against the catalogue as the latest
    // change left it and not against a remembered answer.
    const auto pages_are_slices = [&](std::string_view when) {
        for (std::size_t f = 0; f < filters.size(); ++f) {
            // No report in this test has the type "transfer", so that narrowing must give a total
            // of 0 and empty pages.
            const std::vector<std::optional<std::vector<std::string>>> kinds = {
                std::nullopt, std::vector<std::string>{"cardCopy"}, std::vector<std::string>{"transfer"}};
            auto whole = list(connection_, filters[f]);
            ASSERT_OK(whole);
            for (const auto& kind : kinds) {
                std::vector<TaskReport> shown;
                for (const auto& report : *whole)
                    if (!kind || report.task_type == kind->front())
                        shown.push_back(report);
                // There are 57 copies at first, 17 named and 40 generated, so {52, 50} takes the
                // last five of the unfiltered list. With p2, which has twenty, the cuts at 45 and
                // 52 fall past the end.
                for (auto [offset, limit] :
                     {std::pair<std::uint64_t, std::uint32_t>{0, 1}, {0, 100}, {3, 7}, {45, 5}, {52, 50}}) {
                    core::report::ReportPage page;
                    page.offset = offset;
                    page.limit = limit;
                    page.task_types = kind;
                    auto listed = list_page(connection_, filters[f], page);
                    ASSERT_OK(listed);
                    const auto first = std::min<std::size_t>(offset, shown.size());
                    const auto last = std::min<std::size_t>(first + limit, shown.size());
                    EXPECT_EQ(listed->total, shown.size()) << when << ", filter " << f;
                    EXPECT_EQ(listed->reports, std::vector<TaskReport>(shown.begin() + first, shown.begin() + last))
                        << when << ", filter " << f << ", offset " << offset << ", limit " << limit;
                }
            }
        }
    };
    pages_are_slices("as written");
    // Only the row changes; the record keeps its old start of 10:03Z. From here on the row and its
    // record disagree, and pages must still match the list.
    exec(connection_, "UPDATE copy_sessions SET started_at = '2026-03-01T10:00:00.250+00:00' WHERE id = 'n03'");
    // Turns a start that was read one by one into one that the index can hold, so the copy changes
    // its route while its record stays as it was.
    exec(connection_, "UPDATE copy_sessions SET started_at = '2026-03-01T10:00:00Z' WHERE id = 'space'");
    // One named and one generated copy go, both with timed starts, so a total or an index entry
    // left over from before would show.
    exec(connection_, "DELETE FROM copy_sessions WHERE id IN ('utc', 'n10')");
    pages_are_slices("after starts changed and rows deleted");
    // A project whose name does not read: its copies are read in full, wherever they start.
    exec(connection_, "UPDATE projects SET name = X'41' WHERE id = 'p2'");
    pages_are_slices("with a damaged project");
    // The project's name is put back first, so this pass is about the dropped indexes alone.
    // apply_migrations then works on the open connection instead of a fresh start.
    exec(connection_, "UPDATE projects SET name = 'Project two' WHERE id = 'p2'; "
                      "DROP INDEX idx_sessions_report_start; DROP INDEX idx_sessions_unread_start");
    ASSERT_OK(apply_migrations(connection_));
    pages_are_slices("brought forward");
}

}  // namespace
}  // namespace kelvarin::store::report
