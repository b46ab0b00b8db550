/*
 * Checks that a page of the report list is the slice of the full list for the same filter,
 * whichever way the catalogue holds the rows. One helper fills a catalogue with card copies,
 * retired copies, transfers, local archives and network archives; another compares list and
 * list_page with keys written out by hand. The tests take such catalogues through their states:
 * rows just written, outlines kept by a start, rows rewritten afterwards, and a schema without the
 * outline table. A second init_db on the same directory plays a program start, so connections are
 * scoped to close before the next one opens.
 */
#include "core/nas/records/network_plan.hpp"
#include "store/catalogue/db.hpp"
#include "store/network_tasks/network_tasks.hpp"
#include "store/report/derived_reports.hpp"
#include "store/report/report_list.hpp"
#include "store/report/report_outline_reads.hpp"
#include "store/report/report_rows_fixture.hpp"
#include "store/store_test_support.hpp"
#include "store/transfer/transfer_tasks.hpp"
#include "support/network_plan_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace kelvarin::store::report {
namespace {

using core::report::ReportFilter;
using core::report::ReportPage;
using core::report::TaskReport;
using nlohmann::json;
using testing::error_text;
using testing::TempDir;

// The first attempt gets two runs, the second only one. kNasProject has to match the project
// inside the sample plan: the rows put into network_archive_runs name no project, and their report
// is still expected under it.
constexpr const char* kAttempt = "44444444-4444-4444-8444-444444444444";
constexpr const char* kOtherAttempt = "55555555-5555-4555-8555-555555555555";
constexpr const char* kNasProject = "11111111-1111-4111-8111-111111111111";

std::string at(int minute) { return fmt::format("2026-03-01T10:{:02}:00Z", minute); }

// Every kind of report, readable and not, each at its own minute of one morning (a few without a
// time), in two projects and the NAS plan's project, in every state the filters tell apart.
void fill_every_kind(Connection& connection)
{
    // ?1 fills both id and name, so a project is named after its id. No row is made for "gone" or
    // for the NAS plan's project, whose reports must be found without one.
    for (const char* project : {"p1", "p2"})
        ASSERT_OK(connection.execute("INSERT INTO projects (id,name,shoot_date,root_path,preset_id,preset_name,kind,"
                                     "created_at) VALUES (?1,?1,'2026-01-01','/p','std','Std','video','x')",
                                     std::string(project)));
    // An absent report_json is bound as NULL, which makes c4 a session without a stored report.
    auto card_copy = [&](std::string id, std::string project, std::string started, std::string status,
                         std::optional<std::string> report_json) {
        ASSERT_OK(connection.execute(
            "INSERT INTO copy_sessions (id,project_id,card_id,card_label,camera_slot,started_at,file_count,total_bytes,"
            "verify_mode,destinations,status,report_json) VALUES (?1,?2,'card','A001','CAM A',?3,2,2048,'quick','[]',"
            "?4,?5)",
            id, project, started, status, report_json));
    };
    // Sets no creation time, so the list files the copy by its start, which here repeats the row's
    // started_at.
    auto as_a_job_writes = [](std::string id, std::string project, std::string started, std::string state) {
        auto report = TaskReport::make("cardCopy", id, state);
        report.project_id = std::move(project);
        report.started_at = std::move(started);
        return core::report::task_report_json_text(report);
    };
    card_copy("c1", "p1", at(1), "done", as_a_job_writes("c1", "p1", at(1), "done"));
    card_copy("c2", "p2", at(3), "failed", as_a_job_writes("c2", "p2", at(3), "failed"));
    // The text stops after a key and cannot be parsed. The cases still expect c3 under p1 and
    // inside date ranges, so its project and time have to come from the row.
    card_copy("c3", "p1", at(5), "done", std::string("{\"schemaVersion\":"));
    card_copy("c4", "p1", at(7), "done", std::nullopt);   // an older session, rebuilt from its columns
    const auto fraction = "2026-03-01T10:09:00.5Z";     // read one by one, not from the index of times
    card_copy("c5", "p1", fraction, "done", as_a_job_writes("c5", "p1", fraction, "done"));

    auto retire = [&](std::string id, std::string report_json) {
        ASSERT_OK(connection.execute("INSERT INTO retired_copy_reports (id,project_id,report_json) VALUES (?1,'gone',?2)",
                                     id, report_json));
    };
    auto retired = TaskReport::make("cardCopy", "r1", "done");
    retired.project_id = "gone";
    retired.created_at = at(2);
    retire("r1", core::report::task_report_json_text(retired));
    // The stored report belongs to "other" and the row to r2, so the list shows it as unreadable.
    // It also carries no time, which puts it after the timed reports and outside any date range.
    retire("r2", core::report::task_report_json_text(TaskReport::make("cardCopy", "other", "done")));

    auto transfer = [&](std::string id, std::string kind, std::string project, std::string state, int minute) {
        auto record = transfer_record(id, kind, "full", json::array({destination(true)}), at(minute), at(minute + 1),
                                      json::array());
        // The snapshot is where a transfer's project, state and creation time are filtered from,
        // so the fixture's own values are overwritten here.
        record["snapshot"]["projectId"] = project;
        record["snapshot"]["state"] = state;
        record["snapshot"]["createdAt"] = at(minute);
        ASSERT_OK(connection.execute("INSERT INTO transfer_tasks (id, record_json) VALUES (?1, ?2)", id, record.dump()));
    };
    transfer("t1", "fileCopy", "p1", "done", 4);
    transfer("t2", "projectAssets", "p2", "failed", 6);
    // Neither kind nor time can be read from this text. The cases expect t3 as a fileCopy report
    // at the very end of the list.
    ASSERT_OK(connection.execute("INSERT INTO transfer_tasks (id, record_json) VALUES ('t3', '{\"plan\":')"));

    // Both rows name project p1 and the state done. The snapshot of a2 cannot be parsed, and the
    // cases expect it as unreadable, at the row's minute 10, but under no project: filtering by p1
    // leaves it out.
    auto archive = [&](std::string id, std::string snapshot, int minute) {
        ASSERT_OK(connection.execute("INSERT INTO archive_attempts (id,project_id,snapshot_json,created_at,state) "
                                     "VALUES (?1,'p1',?2,?3,'done')",
                                     id, snapshot, at(minute)));
    };
    archive("a1",
            json{{"id", "a1"}, {"projectId", "p1"}, {"projectName", "p1"}, {"targetDir", "/arch"}, {"state", "done"},
                 {"filesDone", 1}, {"filesTotal", 1}, {"bytesDone", 1}, {"bytesTotal", 1}, {"message", nullptr}}
                .dump(),
            8);
    archive("a2", "{\"id\":\"a2\",", 10);

    // One plan text serves all three rows. Whether a row can be read depends on the digest given
    // with it: kAttempt gets the hash of this very text, kOtherAttempt a digest not taken from it,
    // and so it is expected as unreadable.
    const auto plan = core::nas::write_plan_json(kelvarin::testing::sample_network_plan()).value();
    auto network = [&](std::string attempt, std::int64_t run, std::string state, std::string digest, int minute,
                       std::string_view table) {
        if (table == "network_archive_runs") {
            // SQLite composes report_key from the attempt and the run, ending in #1 for run 1, the
            // same tail that the expected key has.
            ASSERT_OK(connection.execute(
                "INSERT INTO network_archive_runs (report_key,attempt_id,run_sequence,plan_json,plan_sha256,state,"
                "created_at) VALUES (?1||'#'||?2,?1,?2,?3,?4,?5,?6)",
                attempt, run, plan, digest, state, at(minute)));
            return;
        }
        // ?1 also serves as the root and as the last part of the target path, so the two attempts
        // differ in both.
        ASSERT_OK(connection.execute(
            "INSERT INTO network_archive_tasks (attempt_id,project_id,root_id,target_path,plan_json,plan_sha256,state,"
            "run_sequence,created_at) VALUES (?1,?2,?1,'/nas/'||?1,?3,?4,?5,?6,?7)",
            attempt, std::string(kNasProject), plan, digest, state, run, at(minute)));
    };
    // Run 2 is in the tasks table and run 1 in the runs table, so one attempt yields two reports,
    // at minutes 11 and 0. The state "verified" stands by itself: the "done" filter does not take
    // it in.
    network(kAttempt, 2, "verified", network_tasks::hash(plan), 11, "network_archive_tasks");
    network(kAttempt, 1, "failed", network_tasks::hash(plan), 0, "network_archive_runs");
    network(kOtherAttempt, 1, "failed", std::string(64, '0'), 12, "network_archive_tasks");
}

// One filter with its answer. The keys are literal rather than computed, so a mistake that list
// and list_page share still shows.
struct FilterCase {
    std::string_view name;
    ReportFilter filter;
    std::vector<std::string> keys;   // the whole list, newest first
};

// The number after # is the run, so one attempt can stand in the list twice under different keys.
const std::string kNas = fmt::format("networkArchive:{}#2", kAttempt);
const std::string kNasEarlier = fmt::format("networkArchive:{}#1", kAttempt);
const std::string kNasUnreadable = fmt::format("networkArchive:{}#1", kOtherAttempt);

// The order follows the minutes in fill_every_kind: the network runs at 12 and 11, a2 at 10, c5
// half a second past 9, a1 at 8, and so on down to the earlier network run at 0. r2 and t3 have no
// time and close the list in key order. A row added to the fixture has to be placed in every case
// it matches.
std::vector<FilterCase> filter_cases()
{
    auto filter = [](std::optional<std::string> project, std::optional<std::string> type,
                     std::optional<std::string> state, std::optional<std::string> from,
                     std::optional<std::string> until) { return ReportFilter{project, type, state, from, until}; };
    const std::nullopt_t none = std::nullopt;
    // Both bounds are inclusive and compared as instants: 18:08+08:00 is 10:08Z, so "dates" holds
    // a1 at minute 8 and c2 at minute 3, but not c5 at 10:09:00.5. Reports without a time match no
    // range, even one with a single bound, so "state and dates" leaves out r2 and t3.
    return {
        {"everything", {},
         {kNasUnreadable, kNas, "localArchive:a2", "cardCopy:c5", "localArchive:a1", "cardCopy:c4",
          "projectAssets:t2", "cardCopy:c3", "fileCopy:t1", "cardCopy:c2", "cardCopy:r1", "cardCopy:c1", kNasEarlier,
          "cardCopy:r2", "fileCopy:t3"}},
        {"one project", filter("p1", none, none, none, none),
         {"cardCopy:c5", "localArchive:a1", "cardCopy:c4", "cardCopy:c3", "fileCopy:t1", "cardCopy:c1"}},
        {"another project", filter("p2", none, none, none, none), {"projectAssets:t2", "cardCopy:c2"}},
        {"the NAS plan's project", filter(kNasProject, none, none, none, none), {kNas, kNasEarlier}},
        {"a project with no report", filter("p9", none, none, none, none), {}},
        {"done", filter(none, none, "done", none, none),
         {"cardCopy:c5", "localArchive:a1", "cardCopy:c4", "fileCopy:t1", "cardCopy:r1", "cardCopy:c1"}},
        {"failed", filter(none, none, "failed", none, none), {"projectAssets:t2", "cardCopy:c2", kNasEarlier}},
        {"unreadable", filter(none, none, "unreadable", none, none),
         {kNasUnreadable, "localArchive:a2", "cardCopy:c3", "cardCopy:r2", "fileCopy:t3"}},
        {"dates", filter(none, none, none, at(3), "2026-03-01T18:08:00+08:00"),
         {"localArchive:a1", "cardCopy:c4", "projectAssets:t2", "cardCopy:c3", "fileCopy:t1", "cardCopy:c2"}},
        {"from alone", filter(none, none, none, at(10), none), {kNasUnreadable, kNas, "localArchive:a2"}},
        {"one kind", filter(none, "fileCopy", none, none, none), {"fileCopy:t1", "fileCopy:t3"}},
        {"project and state", filter("p1", none, "done", none, none),
         {"cardCopy:c5", "localArchive:a1", "cardCopy:c4", "fileCopy:t1", "cardCopy:c1"}},
        {"project and dates", filter("p1", none, none, at(5), none),
         {"cardCopy:c5", "localArchive:a1", "cardCopy:c4", "cardCopy:c3"}},
        {"state and dates", filter(none, none, "unreadable", none, at(10)), {"localArchive:a2", "cardCopy:c3"}},
        {"kind and state", filter(none, "cardCopy", "done", none, none),
         {"cardCopy:c5", "cardCopy:c4", "cardCopy:r1", "cardCopy:c1"}},
        {"everything at once", filter("p1", "cardCopy", "done", at(1), at(7)), {"cardCopy:c4", "cardCopy:c1"}},
    };
}

std::vector<std::string> keys_of(const std::vector<TaskReport>& reports)
{
    std::vector<std::string> keys;
    for (const auto& report : reports)
        keys.push_back(report.key);
    return keys;
}

// Each filter's whole list is what it was, and every page of it, narrowed to some kinds or not, is
// that list's slice with its total.
void expect_every_filter_lists_its_reports(Connection& connection, std::string_view when)
{
    using Kinds = std::optional<std::vector<std::string>>;
    // The full list is checked against the written keys first; after that its reports are the
    // reference for the pages.
    for (const auto& c : filter_cases()) {
        auto whole = list(connection, c.filter);
        ASSERT_OK(whole);
        EXPECT_EQ(keys_of(*whole), c.keys) << when << ": " << c.name;
        // This narrowing belongs to the page and works on top of the filter's own type. With the
        // filter "one kind", which asks for fileCopy, and a page narrowed to cardCopy, nothing is
        // left and the total must be 0.
        for (const Kinds& kinds : {Kinds{}, Kinds{{"cardCopy"}}, Kinds{{"fileCopy", "projectAssets"}},
                                   Kinds{{"localArchive", "networkArchive"}}}) {
            std::vector<TaskReport> shown;
            for (const auto& report : *whole)
                if (!kinds || std::find(kinds->begin(), kinds->end(), report.task_type) != kinds->end())
                    shown.push_back(report);
            // {14, 9} leaves one of the fifteen unfiltered reports. For the shorter lists it
            // starts past the end, where an empty page with the unchanged total is expected.
            for (auto [offset, limit] : {std::pair<std::uint64_t, std::uint32_t>{0, 1}, {0, 100}, {2, 3}, {5, 4}, {14, 9}}) {
                ReportPage page;
                page.offset = offset;
                page.limit = limit;
                page.task_types = kinds;
                auto listed = list_page(connection, c.filter, page);
                ASSERT_OK(listed);
                // Clamping both ends keeps the iterators below inside the vector. With six
                // reports, offset 5 and limit 4 give first 5 and last 6.
                const auto first = std::min<std::size_t>(offset, shown.size());
                const auto last = std::min<std::size_t>(first + limit, shown.size());
                EXPECT_EQ(listed->total, shown.size()) << when << ": " << c.name;
                // Whole reports are compared, not just keys, so a page must carry the same content
                // as the list and not only the same order.
                EXPECT_EQ(listed->reports, std::vector<TaskReport>(shown.begin() + first, shown.begin() + last))
                    << when << ": " << c.name << ", offset " << offset << ", limit " << limit;
            }
        }
    }
}

// Counts the outlines that have to be taken again. A changed row leaves nanos NULL, while a start
// sets it even for reports that have no time, so zero means nothing is pending. The count comes
// back as text.
std::string changed_outlines(Connection& connection)
{
    return testing::scalar(connection, "SELECT count(*) FROM report_outlines WHERE nanos IS NULL");
}

// The same answers whether the reports are read whole (written since the last start), from the
// outlines the catalogue keeps (after a start), or some of each (rows rewritten since).
TEST(FilteredReportPages, EveryFilterListsTheSameReportsAndEveryPageIsTheirSlice)
{
    // Declared before the connections, so the directory outlives each of them.
    TempDir dir;
    {
        auto connection = init_db(dir.path());
        ASSERT_OK(connection);
        fill_every_kind(*connection);
        expect_every_filter_lists_its_reports(*connection, "as written");

        // Tasks that end keep their outlines at once, readable or not.
        for (const auto& [source, row] : {std::pair{kLocalArchiveOutlines, "a1"}, std::pair{kLocalArchiveOutlines, "a2"},
                                          std::pair{kNetworkArchiveOutlines, kOtherAttempt}})
            keep_outline_of_row(*connection, source, row);
        // The rows went in as plain SQL and no start has run since, so just the three kept above
        // are outlined. Ids compare by bytes, which places the UUID beginning with 5 before a1.
        EXPECT_EQ(testing::rows(*connection, "SELECT row_id, state FROM report_outlines WHERE outlined = 1 ORDER BY row_id"),
                  (std::vector<std::string>{std::string(kOtherAttempt) + "|unreadable", "a1|done", "a2|unreadable"}));
        expect_every_filter_lists_its_reports(*connection, "some kept as their tasks ended");

        // A bare date is refused with this exact text, although the project and the limit beside
        // it are valid.
        ReportFilter bad_bound;
        bad_bound.project_id = "p1";
        bad_bound.until = "2026-03-01";
        ReportPage page;
        page.limit = 10;
        EXPECT_EQ(error_text(list_page(*connection, bad_bound, page)), "报告日期必须使用 RFC3339 格式");
    }
    // This second init_db is the start that outlines whatever is still pending. Without it the
    // next check would merely repeat the previous one.
    auto connection = init_db(dir.path());
    ASSERT_OK(connection);
    EXPECT_EQ(changed_outlines(*connection), "0");
    expect_every_filter_lists_its_reports(*connection, "after a start");

    // Each statement writes a column back unchanged. SQLite fires update triggers even so, which
    // makes outlines stale while the right answer stays the same. Projects are among them because
    // a card copy's report depends on its project's name, as the blob further down shows.
    for (const auto* rewrite : {"UPDATE copy_sessions SET status = status WHERE id IN ('c2', 'c3')",
                                "UPDATE transfer_tasks SET record_json = record_json WHERE id = 't3'",
                                "UPDATE transfer_plans SET plan_json = plan_json",
                                "UPDATE archive_attempts SET state = state WHERE id = 'a1'",
                                "UPDATE network_archive_runs SET state = state",
                                "UPDATE retired_copy_reports SET report_json = report_json WHERE id = 'r2'",
                                "UPDATE projects SET name = name WHERE id = 'p2'"})
        testing::exec(*connection, rewrite);
    // Guards the check after it: with nothing pending, that check would no longer cover a mixture
    // of kept and stale outlines.
    EXPECT_NE(changed_outlines(*connection), "0");
    expect_every_filter_lists_its_reports(*connection, "some rows rewritten since");

    // A project whose name another tool stored as a blob makes its card copies unreadable.
    testing::exec(*connection, "UPDATE projects SET name = X'41' WHERE id = 'p2'");
    // The third position of ReportFilter is the state. Five reports were unreadable before, and a
    // limit of 20 leaves room for what the damaged project adds.
    auto unreadable = list_page(*connection, ReportFilter{std::nullopt, std::nullopt, "unreadable"}, ReportPage{.limit = 20});
    ASSERT_OK(unreadable);
    auto whole = list(*connection, ReportFilter{std::nullopt, std::nullopt, "unreadable"});
    ASSERT_OK(whole);
    const auto keys = keys_of(*whole);
    EXPECT_EQ(keys_of(unreadable->reports), keys);
    // c2 was listed as failed until now. Exactly one occurrence means it has moved to the new
    // state and is not listed twice through two ways of reading it.
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "cardCopy:c2"), 1);
}

// Reports of every kind made within one second, each later one under a key that sorts after the one
// made before it, are listed by their full time, newest first, whatever the filter: read whole, from
// the outlines a start keeps, and from outlines an earlier build kept in whole seconds.
TEST(FilteredReportPages, ReportsOfOneSecondAreListedByTheirFullTimeWhateverTheFilter)
{
    TempDir dir;
    // The fractions run .9, .8, .7, .4, .3 and .123456789. By whole seconds these six would tie,
    // and ties go by key, which would put cardCopy:c1 first instead of last.
    const std::vector<std::string> newest_first = {"localArchive:a2", "fileCopy:t2", "cardCopy:c2",
                                                   "localArchive:a1", "fileCopy:t1", "cardCopy:c1"};
    {
        auto connection = init_db(dir.path());
        ASSERT_OK(connection);
        ASSERT_OK(connection->execute("INSERT INTO projects (id,name,shoot_date,root_path,preset_id,preset_name,kind,"
                                      "created_at) VALUES ('p1','p1','2026-01-01','/p','std','Std','video','x')"));
        auto time = [](std::string_view fraction) { return fmt::format("2026-03-01T10:00:00.{}Z", fraction); };
        for (const auto& [id, fraction] : {std::pair{"c1", "123456789"}, std::pair{"c2", "7"}}) {
            auto report = TaskReport::make("cardCopy", id, "done");
            report.project_id = "p1";
            report.started_at = time(fraction);
            ASSERT_OK(connection->execute(
                "INSERT INTO copy_sessions (id,project_id,card_id,card_label,camera_slot,started_at,verify_mode,"
                "destinations,status,report_json) VALUES (?1,'p1','card','A001','CAM A',?2,'quick','[]','done',?3)",
                std::string(id), *report.started_at, core::report::task_report_json_text(report)));
        }
        for (const auto& [id, fraction] : {std::pair{"t1", "3"}, std::pair{"t2", "8"}}) {
            auto record = transfer_record(id, "fileCopy", "full", json::array({destination(true)}), time(fraction),
                                          time(fraction), json::array());
            record["snapshot"]["projectId"] = "p1";
            record["snapshot"]["state"] = "done";
            record["snapshot"]["createdAt"] = time(fraction);
            ASSERT_OK(connection->execute("INSERT INTO transfer_tasks (id, record_json) VALUES (?1, ?2)", std::string(id),
                                          record.dump()));
        }
        for (const auto& [id, fraction] : {std::pair{"a1", "4"}, std::pair{"a2", "9"}}) {
            // The snapshot holds no time, so an archive's place in the order can come only from
            // the row's created_at.
            const auto snapshot = json{{"id", id},          {"projectId", "p1"}, {"projectName", "p1"},
                                       {"targetDir", "/a"}, {"state", "done"},   {"filesDone", 1},
                                       {"filesTotal", 1},   {"bytesDone", 1},    {"bytesTotal", 1},
                                       {"message", nullptr}};
            ASSERT_OK(connection->execute("INSERT INTO archive_attempts (id,project_id,snapshot_json,created_at,state) "
                                          "VALUES (?1,'p1',?2,?3,'done')",
                                          std::string(id), snapshot.dump(), time(fraction)));
        }
    }
    // Going through newest_first in the outer loop keeps its order, whatever order the types come
    // in. The colon makes the whole kind match and not just its beginning.
    const auto only = [&](std::initializer_list<std::string_view> types) {
        std::vector<std::string> kept;
        for (const auto& key : newest_first)
            for (auto type : types)
                if (key.starts_with(fmt::format("{}:", type)))
                    kept.push_back(key);
        return kept;
    };
    // In the fourth filter both bounds are 10:00:00Z, and a2 at 10:00:00.9 is still expected.
    // Bounds therefore work on whole seconds, while the order uses the fraction.
    const std::vector<std::pair<ReportFilter, std::vector<std::string>>> filters = {
        {ReportFilter{}, newest_first},
        {ReportFilter{std::nullopt, std::nullopt, "done"}, newest_first},
        {ReportFilter{"p1"}, newest_first},
        {ReportFilter{"p1", std::nullopt, "done", "2026-03-01T10:00:00Z", "2026-03-01T10:00:00Z"}, newest_first},
        {ReportFilter{std::nullopt, "cardCopy"}, only({"cardCopy"})},
        {ReportFilter{std::nullopt, "cardCopy", "done"}, only({"cardCopy"})},
        {ReportFilter{"p1", "fileCopy", "done"}, only({"fileCopy"})},
    };
    const auto expect_full_time_order = [&](Connection& connection, std::string_view when) {
        for (const auto& [filter, keys] : filters) {
            const auto what = fmt::format("{}: project {}, kind {}, state {}, dates {}", when,
                                          filter.project_id.value_or("-"), filter.task_type.value_or("-"),
                                          filter.state.value_or("-"), filter.from ? "yes" : "no");
            auto whole = list(connection, filter);
            ASSERT_OK(whole);
            EXPECT_EQ(keys_of(*whole), keys) << what;
            // The pages of one and two are the hard ones: a cut made before the fractions are
            // compared would keep the wrong reports. A page of 100 holds all six and would not
            // show that.
            for (std::uint32_t limit : {1u, 2u, 100u}) {
                auto page = list_page(connection, filter, ReportPage{.limit = limit});
                ASSERT_OK(page);
                EXPECT_EQ(keys_of(page->reports),
                          std::vector<std::string>(keys.begin(), keys.begin() + std::min<std::size_t>(limit, keys.size())))
                    << what << ", limit " << limit;
                EXPECT_EQ(page->total, keys.size()) << what;
            }
        }
    };
    {
        // Opened without init_db, because a start would outline the rows and this pass is about
        // rows that have not been through one.
        auto connection = Connection::open(dir.path() / kCatalogueFileName, OpenMode::ReadWrite);
        ASSERT_OK(connection);
        expect_full_time_order(*connection, "as written");
    }
    {
        auto connection = init_db(dir.path());
        ASSERT_OK(connection);
        EXPECT_EQ(testing::scalar(*connection, "SELECT count(*) FROM report_outlines WHERE nanos IS NULL"), "0");
        expect_full_time_order(*connection, "from the kept outlines");
        // As an earlier build outlines a row: whole seconds alone.
        testing::exec(*connection, "UPDATE report_outlines SET nanos = NULL WHERE row_id IN ('c2', 't1', 'a2')");
        // One report of each kind now has whole seconds only, while the other keeps its
        // nanoseconds, so both sorts of outline have to be merged correctly within a single
        // second.
        expect_full_time_order(*connection, "some outlined by an earlier build");
    }
    // This start has to find the outlines without nanos and take them again; the count must be
    // back at zero before the order is checked.
    auto connection = init_db(dir.path());
    ASSERT_OK(connection);
    EXPECT_EQ(testing::scalar(*connection, "SELECT count(*) FROM report_outlines WHERE nanos IS NULL"), "0");
    expect_full_time_order(*connection, "outlined again at the next start");
}

// A catalogue an earlier build made has no outlines: the first start takes them all, and the list
// answers as before.
TEST(FilteredReportPages, ACatalogueOfAnEarlierBuildListsTheSameReports)
{
    TempDir dir;
    {
        auto connection = init_db(dir.path());
        ASSERT_OK(connection);
        // What this build adds, taken away: the file is then as an earlier build left it.
        for (const auto& name : testing::rows(*connection, "SELECT name FROM sqlite_master WHERE type = 'trigger' "
                                                           "AND name LIKE '%report_outline_on_%' AND sql LIKE '%report_outlines%'"))
            testing::exec(*connection, "DROP TRIGGER " + name);
        testing::exec(*connection, "DROP TABLE report_outlines; DROP INDEX idx_sessions_report_start; "
                                   "DROP INDEX idx_sessions_project_report_start; DROP INDEX idx_sessions_unread_start");
        // Filled only once the triggers and the table are gone: a trigger left behind would make
        // these inserts fail on the missing table.
        fill_every_kind(*connection);
    }
    auto connection = init_db(dir.path());
    ASSERT_OK(connection);
    // Five card copies, two retired ones, three transfers, two local archives and three network
    // runs: each gets an outline, readable or not.
    EXPECT_EQ(testing::scalar(*connection, "SELECT count(*) FROM report_outlines"), "15");
    EXPECT_EQ(changed_outlines(*connection), "0");
    expect_every_filter_lists_its_reports(*connection, "brought forward");
}

// An earlier build's long history is outlined at the first start, batch after batch, every row.
TEST(FilteredReportPages, TheFirstStartOutlinesAHistoryLongerThanABatch)
{
    TempDir dir;
    // Three full batches and seven rows over, so the work does not end on a batch boundary. The
    // start times below stay within March for at most 1860 copies, which limits how far
    // kChangedBatch can grow under this scheme.
    constexpr int kCopies = 3 * SourceRows::kChangedBatch + 7;
    {
        auto connection = init_db(dir.path());
        ASSERT_OK(connection);
        // Dropping this table does not remove triggers on other tables that write to it, so those
        // are dropped separately before the first insert.
        testing::exec(*connection, "DROP TABLE report_outlines");
        // One transaction for all the inserts saves a commit per row.
        testing::exec(*connection, "BEGIN");
        for (const auto& name : testing::rows(*connection, "SELECT name FROM sqlite_master WHERE type = 'trigger' "
                                                           "AND sql LIKE '%report_outlines%'"))
            testing::exec(*connection, "DROP TRIGGER " + name);
        for (int i = 0; i < kCopies; ++i) {
            // Every fifth copy fails, beginning with s0000. Sixty copies fill a day's hour and the
            // next goes to the following day: copy 61 starts on 2 March at 10:01.
            auto report = TaskReport::make("cardCopy", fmt::format("s{:04}", i), i % 5 ? "done" : "failed");
            report.project_id = "p1";
            report.started_at = fmt::format("2026-03-{:02}T10:{:02}:00Z", 1 + i / 60, i % 60);
            ASSERT_OK(connection->execute(
                "INSERT INTO copy_sessions (id,project_id,card_id,card_label,camera_slot,started_at,verify_mode,status,"
                "report_json) VALUES (?1,'p1','card','A001','CAM A',?2,'quick',?3,?4)",
                report.attempt_id, *report.started_at, report.state, core::report::task_report_json_text(report)));
        }
        testing::exec(*connection, "COMMIT");
    }
    auto connection = init_db(dir.path());
    ASSERT_OK(connection);
    EXPECT_EQ(testing::scalar(*connection, "SELECT count(*) FROM report_outlines WHERE outlined = 1"),
              std::to_string(kCopies));
    const ReportFilter failed{std::nullopt, std::nullopt, "failed"};
    auto whole = list(*connection, failed);
    ASSERT_OK(whole);
    auto page = list_page(*connection, failed, ReportPage{.offset = 40, .limit = 50});
    ASSERT_OK(page);
    EXPECT_EQ(page->total, whole->size());
    // The slice needs at least 90 failed copies to exist, which takes 446 copies in all; with a
    // much smaller batch size these iterators would leave the vector.
    EXPECT_EQ(page->reports, std::vector<TaskReport>(whole->begin() + 40, whole->begin() + 90));
}

// A transfer the program saves keeps its outline as it is saved: its pages need not read it whole,
// and they answer as the whole list does at each of its states.
TEST(FilteredReportPages, ATransferSavedByTheProgramIsFiledAsItsWholeReport)
{
    TempDir dir;
    auto connection = init_db(dir.path());
    ASSERT_OK(connection);
    fill_every_kind(*connection);
    ASSERT_OK(transfer::create_transfer_tables(*connection));
    transfer::Record record;
    // The kind and the verify mode appear in both the plan and the snapshot and are given the same
    // values; files_total agrees with the single item.
    record.plan.preview.preview_id = "p";
    record.plan.preview.kind = "projectAssets";
    record.plan.preview.files_total = 1;
    record.plan.verify = "full";
    record.plan.items = {core::transfer::TransferItem{"/src/one", "one", transfer::Identity{1, 20, 10, 7, false}}};
    record.snapshot.id = "t9";
    record.snapshot.kind = "projectAssets";
    record.snapshot.project_id = "p2";
    record.snapshot.verify = "full";
    record.snapshot.created_at = "2026-03-01T18:06:30+08:00";   // just after t2
    // The same id is saved twice, so the second save has to renew the outline left by the first:
    // t9 belongs to the "failed" filter on the second pass only.
    for (const auto* state : {"queued", "failed"}) {
        record.snapshot.state = state;
        ASSERT_OK(transfer::save_record(*connection, record));
        // Read straight after the save, with no start in between, so it is the save itself that
        // must have outlined the row.
        EXPECT_EQ(testing::scalar(*connection, "SELECT outlined FROM report_outlines WHERE row_id = 't9'"), "1");
        for (const auto& filter : {ReportFilter{"p2"}, ReportFilter{std::nullopt, std::nullopt, "failed"},
                                   ReportFilter{std::nullopt, "projectAssets", std::nullopt, at(5)}}) {
            auto whole = list(*connection, filter);
            ASSERT_OK(whole);
            auto page = list_page(*connection, filter, ReportPage{.limit = 100});
            ASSERT_OK(page);
            EXPECT_EQ(page->reports, *whole) << state;
            EXPECT_EQ(page->total, whole->size()) << state;
        }
    }
    // t9 at 10:06:30Z comes before t2 at 10:06 and c2 at 10:03. The page shows the first alone,
    // while the total counts all three.
    auto failed = list_page(*connection, ReportFilter{"p2", std::nullopt, "failed"}, ReportPage{.limit = 1});
    ASSERT_OK(failed);
    ASSERT_EQ(failed->reports.size(), 1u);
    EXPECT_EQ(failed->reports[0].key, "projectAssets:t9");
    EXPECT_EQ(failed->total, 3u);
}

}  // namespace
}  // namespace kelvarin::store::report
