// The paged form of the report listing: what a page request may say, and what its answer holds
// (every field of each report, or only the keys and states "select all" needs).
#include "commands/report/report.hpp"
#include "core/report/report_page.hpp"
#include "core/report/task_report.hpp"
#include "store/catalogue/db.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace kelvarin::commands {
namespace {

using core::Json;
using core::report::ReportPage;
using core::report::TaskReport;
using testing::error_text;
using testing::TempDir;

// The limit is required and must lie in 1–5000, both ends included; the other fields may be absent
// or null, and an unknown field is ignored. A negative number fails while it is being read, with
// "invalid value", before the range message can apply.
TEST(ReportPageArgument, ReadsBoundsAndRefusesTheRest)
{
    struct Case {
        std::string_view json;
        std::string_view error;   // "" = accepted
    };
    const Case cases[] = {
        {R"({"limit":1})", ""},
        {R"({"offset":4000,"limit":5000,"keysOnly":true,"taskTypes":["fileCopy"],"other":1})", ""},
        {R"({"offset":null,"limit":50,"keysOnly":null,"taskTypes":null})", ""},
        {R"({})", "missing field `limit`"},
        {R"({"limit":0})", "每页报告数必须在 1–5000 之间"},
        {R"({"limit":5001})", "每页报告数必须在 1–5000 之间"},
        {R"({"limit":-1})", "invalid value"},
        {R"({"limit":50,"offset":-1})", "invalid value"},
        {R"({"limit":50,"keysOnly":"yes"})", "invalid type"},
        {R"({"limit":50,"taskTypes":"fileCopy"})", "invalid type"},
        {R"({"limit":50,"taskTypes":[1]})", "invalid type"},
        {R"([50])", "invalid type"},
    };
    for (const auto& c : cases) {
        // Errors are matched by a part of their text, so the parser may add details around it.
        auto page = core::report::report_page_from_json(Json::parse(c.json));
        if (c.error.empty())
            EXPECT_FALSE(page.is_error()) << c.json << ": " << error_text(page);
        else
            EXPECT_NE(error_text(page).find(c.error), std::string::npos) << c.json << ": " << error_text(page);
    }
}

class ReportPageAnswer : public ::testing::Test {
protected:
    // Stores three reports one second apart, from a at second 1 to c at second 3, with b the only
    // failed one. The distinct times make the listing order certain.
    ReportPageAnswer() : db_(store::init_db(dir_.path()).value())
    {
        auto connection = db_.lock();
        EXPECT_OK(connection);
        for (std::string_view id : {"a", "b", "c"}) {
            auto report = TaskReport::make("cardCopy", id, id == "b" ? "failed" : "done");
            report.created_at = "2026-03-01T00:00:0" + std::string(id == "a" ? "1" : id == "b" ? "2" : "3") + "Z";
            EXPECT_OK((*connection)->execute(
                "INSERT INTO copy_sessions (id,project_id,card_id,card_label,camera_slot,started_at,verify_mode,"
                "destinations,status,report_json) VALUES (?1,'p1','card','A001','A',?2,'full','[]',?3,?4)",
                std::string(id), *report.created_at, report.state, core::report::task_report_json_text(report)));
        }
    }

    // Passes the answer through its JSON text and back, so the tests compare what a client would
    // read instead of the value in memory.
    Json answer(const ReportPage& page)
    {
        auto listed = list_task_report_page(db_, {}, page);
        EXPECT_OK(listed);
        return Json::parse(core::to_compact_json(report_page_to_json(*listed, page.keys_only)));
    }

    // Must stay ahead of db_, which is opened inside this directory.
    TempDir dir_;
    store::Db db_;
};

// The newest report comes first, so the order is c, b, a.
TEST_F(ReportPageAnswer, HoldsThePageAndTheTotal)
{
    ReportPage page;
    // Skipping one and taking one yields b, while the total still counts all three reports and not
    // just the page.
    page.offset = 1;
    page.limit = 1;
    auto whole = answer(page);
    EXPECT_EQ(whole["total"], 3);
    ASSERT_EQ(whole["reports"].size(), 1u);
    EXPECT_EQ(whole["reports"][0]["key"], "cardCopy:b");
    EXPECT_EQ(whole["reports"][0]["createdAt"], "2026-03-01T00:00:02Z");

    page.offset = 0;
    page.limit = 5000;
    page.keys_only = true;
    // The whole answer is compared, so a field beyond key and state would fail the test.
    EXPECT_EQ(answer(page), Json::parse(R"({"reports":[{"key":"cardCopy:c","state":"done"},
        {"key":"cardCopy:b","state":"failed"},{"key":"cardCopy:a","state":"done"}],"total":3})"));
}

}  // namespace
}  // namespace kelvarin::commands
