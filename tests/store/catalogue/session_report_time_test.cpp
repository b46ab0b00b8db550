// The index of card copies' start times: every start a row can hold as this program or an earlier
// build wrote it is in it, so a page of the report list costs the same on ten times the history.

#include "core/encoding/time_text.hpp"
#include "core/report/task_report.hpp"
#include "store/catalogue/db.hpp"
#include "store/catalogue/session_report_time.hpp"
#include "store/report/card_copy_reports.hpp"
#include "store/report/report_list.hpp"
#include "store/store_test_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <string>

namespace kelvarin::store {
namespace {

using namespace std::chrono;
using core::SecondsFormat;
using core::SystemTime;

std::string with_offset(std::string utc, std::string_view offset)
{
    return utc.replace(utc.size() - 6, 6, offset);
}

// A start as each writer puts it in a row. Each row's time has nanoseconds, so every fraction has
// digits to show.
struct StartForm {
    std::string_view name;
    std::function<std::string(SystemTime)> write;
};
const StartForm kStartForms[] = {
    {"a card copy's start, as the program writes it", [](SystemTime t) { return core::format_rfc3339_local(t); }},
    {"a failed copy's row, as the program writes it", [](SystemTime t) { return core::format_rfc3339_utc(t); }},
    {"seconds, Z", [](SystemTime t) { return core::format_rfc3339_utc(t, SecondsFormat::Secs, true); }},
    {"seconds, offset", [](SystemTime t) { return with_offset(core::format_rfc3339_utc(t, SecondsFormat::Secs), "+08:00"); }},
    {"milliseconds, Z", [](SystemTime t) { return core::format_rfc3339_utc(t, SecondsFormat::Millis, true); }},
    {"milliseconds, offset", [](SystemTime t) { return with_offset(core::format_rfc3339_utc(t, SecondsFormat::Millis), "-05:30"); }},
    {"microseconds, offset", [](SystemTime t) { return with_offset(core::format_rfc3339_utc(t, SecondsFormat::Micros), "+09:00"); }},
    {"nanoseconds, Z", [](SystemTime t) { return core::format_rfc3339_utc(t, SecondsFormat::Nanos, true); }},
    {"nanoseconds, offset", [](SystemTime t) { return with_offset(core::format_rfc3339_utc(t, SecondsFormat::Nanos), "+14:00"); }},
    // SQLite would round this one into the next second, where the list floors it.
    {"the last nanosecond of its second",
     [](SystemTime t) { return core::format_rfc3339_utc(floor<seconds>(t) + nanoseconds(999'999'999), SecondsFormat::Nanos); }},
    {"more digits than nanoseconds", [](SystemTime t) { return core::format_rfc3339_utc(t, SecondsFormat::Nanos, true).insert(29, "75"); }},
};

class SessionReportTimeTest : public ::testing::Test {
protected:
    // A catalogue of `count` finished card copies in two projects, a quarter of an hour apart.
    Connection catalogue(const StartForm& form, int count)
    {
        auto connection = std::move(init_db(dir_.path() / fmt::format("c{}", ++made_))).value();
        testing::exec(connection, "INSERT INTO projects (id,name,shoot_date,root_path,preset_id,preset_name,kind,"
                                  "created_at) VALUES ('p1','One','2026-01-01','/p1','std','Std','video','x'),"
                                  "('p2','Two','2026-01-01','/p2','std','Std','video','x')");
        const auto first = sys_days(2026y / March / 1) + 10h + nanoseconds(123'456'789);
        auto written = connection.begin();
        EXPECT_OK(written);
        for (int i = 0; i < count; ++i) {
            const auto id = fmt::format("s{:04}", i);
            const auto project = i % 2 ? "p1" : "p2";
            const auto started = form.write(first + minutes(15 * i));
            auto report = core::report::TaskReport::make("cardCopy", id, "done");
            report.project_id = project;
            report.started_at = started;
            EXPECT_OK(connection.execute(
                "INSERT INTO copy_sessions (id,project_id,card_id,card_label,camera_slot,started_at,finished_at,"
                "verify_mode,status,report_json) VALUES (?1,?2,'card','A001','CAM A',?3,?3,'full','done',?4)",
                id, std::string(project), started, core::report::task_report_json_text(report)));
        }
        EXPECT_OK(written->commit());
        return connection;
    }

    testing::TempDir dir_;
    int made_ = 0;
};

// The steps SQLite takes through whole tables and indexes (a scan not narrowed by the index's
// order or a key) in every statement `work` runs: what reading the history costs, counted rather
// than timed.
std::int64_t steps_of(Connection& connection, const std::function<void()>& work)
{
    std::int64_t steps = 0;
    sqlite3_trace_v2(
        connection.handle(), SQLITE_TRACE_PROFILE,
        [](unsigned, void* total, void* statement, void*) {
            *static_cast<std::int64_t*>(total) +=
                sqlite3_stmt_status(static_cast<sqlite3_stmt*>(statement), SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
            return 0;
        },
        &steps);
    work();
    sqlite3_trace_v2(connection.handle(), 0, nullptr, nullptr);
    return steps;
}

TEST_F(SessionReportTimeTest, EveryStartAsItsWritersWriteItIsPagedFromTheIndex)
{
    constexpr int kFew = 20;
    constexpr int kMany = 200;
    for (const auto& form : kStartForms) {
        SCOPED_TRACE(form.name);
        auto few = catalogue(form, kFew);
        auto many = catalogue(form, kMany);
        // Every row is in the index of times; none is left to be read and ordered one by one.
        EXPECT_EQ(testing::scalar(many, fmt::format("SELECT count(*) FROM {} WHERE {}", kTimedSessions, kTimedSession)),
                  std::to_string(kMany));
        auto untimed = report::untimed_outlines(many);
        ASSERT_OK(untimed);
        EXPECT_TRUE(untimed->empty());

        core::report::ReportPage page;
        page.limit = 10;
        for (const auto& filter : {core::report::ReportFilter{}, core::report::ReportFilter{.project_id = "p1"}}) {
            SCOPED_TRACE(filter.project_id ? "one project's first page" : "the first page");
            std::vector<std::int64_t> steps;
            for (auto* connection : {&few, &many}) {
                std::optional<report::ReportListPage> answer;
                steps.push_back(steps_of(*connection, [&] {
                    auto listed = report::list_page(*connection, filter, page);
                    ASSERT_OK(listed);
                    answer = listed.release_value();
                }));
                ASSERT_TRUE(answer);
                EXPECT_EQ(answer->total, (connection == &few ? kFew : kMany) / (filter.project_id ? 2 : 1));
                // The newest first, as the whole list orders them.
                auto whole = report::list(*connection, filter);
                ASSERT_OK(whole);
                whole->resize(page.limit);
                EXPECT_EQ(answer->reports, *whole);
            }
            // A page reads its newest rows down the index and stops; what it counts it counts from
            // indexes without stepping through them.
            EXPECT_LE(steps[1], steps[0]) << "steps on " << kFew << " rows: " << steps[0] << ", on " << kMany << ": "
                                          << steps[1];
            EXPECT_GT(steps[1], 0) << "the page read no index at all";
        }
    }
}

}  // namespace
}  // namespace kelvarin::store
