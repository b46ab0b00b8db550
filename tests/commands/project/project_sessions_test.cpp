/*
 * Checks how the stored copies of a project become the list shown for it and the totals per
 * camera. Rows are written straight into the catalogue, some with values the application would not
 * write, and read back through list_sessions. Odd text in a readable row costs just the derived
 * value, while a column of the wrong type makes the whole row an unreadable entry that keeps its
 * place. camera_summaries then works on that list and has to pass over unreadable and unfinished
 * copies.
 */
#include "commands/project/project_sessions.hpp"

#include "store/store_test_support.hpp"
#include "support/project_catalogue.hpp"

using namespace kelvarin;
using kelvarin::testing::ProjectCatalogue;

namespace {

// The helpers here work on project "p" and, unless told otherwise, on the session "s".
class ProjectSessions : public ProjectCatalogue {
protected:
    // A failed listing is reported and comes back empty, so callers check the size or use at()
    // before they read an entry.
    std::vector<models::CopySessionSummary> sessions()
    {
        auto listed = commands::list_sessions(db(), "p");
        EXPECT_OK(listed);
        return listed.has_value() ? *listed : std::vector<models::CopySessionSummary>{};
    }
    // The value goes into the statement as SQL, so text has to bring its own quotes, as in
    // "'A001'", while numbers are written bare.
    void set(std::string_view column, std::string_view sql_value, std::string_view id = "s")
    {
        ASSERT_OK(db().execute("UPDATE copy_sessions SET " + std::string(column) + " = " + std::string(sql_value) +
                               " WHERE id = ?1", id));
    }
};

TEST_F(ProjectSessions, ListsEveryCopyOfTheProjectNewestStartFirst)
{
    // Added out of order, so that neither insertion order nor its reverse gives the expected list.
    add_session({.id = "old", .project_id = "p", .status = "failed", .started_at = "2026-01-01T00:00:00Z"});
    add_session({.id = "new", .project_id = "p", .started_at = "2026-03-01T00:00:00Z"});
    add_session({.id = "mid", .project_id = "p", .status = "interrupted", .started_at = "2026-02-01T00:00:00Z"});
    add_session({.id = "other", .project_id = "q"});
    std::vector<std::string> ids;
    for (const auto& s : sessions())
        ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"new", "mid", "old"}));
}

TEST_F(ProjectSessions, ReadsEachColumnIntoTheSummary)
{
    // The failed files are of three different kinds, and failedCount is still 3: entries are
    // counted without looking at what they are.
    add_session({.id = "s", .project_id = "p", .camera_slot = "B", .finished_at = "2026-01-02T10:00:00+08:00",
                 .total_bytes = 99, .verify_result = "passed", .destinations = R"(["/w","/b"])",
                 .failed_files = R"(["x",1,{}])", .started_at = "2026-01-02T09:00:00+08:00"});
    set("mhl_path", "'/w/a.mhl'");
    set("file_count", "7");
    set("roll_name", "'A001'");
    // The duration is not stored: 09:00 to 10:00 in the same offset gives the 3600 seconds below.
    auto json = core::to_compact_json(models::copy_session_summary_to_json(sessions().at(0)));
    EXPECT_EQ(json, R"({"id":"s","cardLabel":"A001","cameraSlot":"B","rollName":"A001",)"
                    R"("startedAt":"2026-01-02T09:00:00+08:00","finishedAt":"2026-01-02T10:00:00+08:00",)"
                    R"("fileCount":7,"totalBytes":99,"verifyMode":"full","verifyResult":"passed",)"
                    R"("mhlPath":"/w/a.mhl","reportPath":null,"destinations":["/w","/b"],"failedCount":3,)"
                    R"("status":"done","durationSecs":3600})");
}

// An empty duration means it is not known, which differs from 0, a copy that took no measurable
// time.
struct DerivedCase {
    std::string_view what;
    std::optional<std::string> finished_at;
    std::string destinations;
    std::optional<std::string> failed_files;
    std::optional<std::int64_t> duration;
    std::vector<std::string> listed_destinations;
    std::uint64_t failed;
};

// All start at 09:00:00+08:00, which is 01:00:00 UTC. An end of 02:00:30+01:00 is 01:00:30 UTC,
// hence 30 seconds; an end one minute early gives 0 rather than -60. A single destination that is
// not text empties the whole list, and failures that are not a JSON array count as 0.
const DerivedCase kDerivedCases[] = {
    {"unfinished", std::nullopt, "[]", std::nullopt, std::nullopt, {}, 0},
    {"finished before it started", "2026-01-02T08:59:00+08:00", "[\"/a\"]", "[]", 0, {"/a"}, 0},
    {"another offset", "2026-01-02T02:00:30+01:00", "[\"/a\"]", "[]", 30, {"/a"}, 0},
    {"fractions truncate", "2026-01-02T09:00:01.999+08:00", "[\"/a\"]", "[]", 1, {"/a"}, 0},
    {"unreadable end", "yesterday", "broken", "{\"a\":1}", std::nullopt, {}, 0},
    {"destinations not all text", "2026-01-02T09:00:00+08:00", "[\"/a\",2]", "broken", 0, {}, 0},
};

TEST_F(ProjectSessions, DurationsDestinationsAndFailuresTolerateOddText)
{
    for (const auto& c : kDerivedCases) {
        // Each case reuses the id "s", so the row of the case before has to go first.
        kelvarin::testing::exec(db(), "DELETE FROM copy_sessions");
        add_session({.id = "s", .project_id = "p", .finished_at = c.finished_at, .destinations = c.destinations,
                     .failed_files = c.failed_files, .started_at = "2026-01-02T09:00:00+08:00"});
        auto listed = sessions();
        ASSERT_EQ(listed.size(), 1u) << c.what;
        EXPECT_EQ(listed[0].duration_secs, c.duration) << c.what;
        EXPECT_EQ(listed[0].destinations, c.listed_destinations) << c.what;
        EXPECT_EQ(listed[0].failed_count, c.failed) << c.what;
    }
}

// Each case damages one column of a row that was sound, so the reason can be traced to that column
// alone.
struct DamagedSession {
    std::string_view what;
    std::string_view sql;   // run on the row of id 'bad'
    std::string_view shown_id;
    std::string_view reason;
};
// SQLite lets these values stand in typed columns: a blob is kept as it is, "many" cannot be
// turned into a number, and 2.5 cannot become an integer without loss. The column numbers in the
// reasons are positions in the reader's query, counted from 0.
const DamagedSession kDamagedSessions[] = {
    {"a blob where text belongs", "UPDATE copy_sessions SET roll_name = X'41' WHERE id = 'bad'", "bad",
     "数据库操作失败:column 3 (roll_name) holds BLOB, expected TEXT"},
    {"text where a number belongs", "UPDATE copy_sessions SET file_count = 'many' WHERE id = 'bad'", "bad",
     "数据库操作失败:column 6 (file_count) holds TEXT, expected INTEGER"},
    {"a fraction where a count belongs", "UPDATE copy_sessions SET total_bytes = 2.5 WHERE id = 'bad'", "bad",
     "数据库操作失败:column 7 (total_bytes) holds REAL, expected INTEGER"},
    {"no id at all", "UPDATE copy_sessions SET id = NULL WHERE id = 'bad'", "",
     "数据库操作失败:column 0 (id) holds NULL, expected TEXT"},
};

// The copy that does not read is listed at its place with its id and the reader's reason only;
// the other copies, and the cameras they sum to, are as before.
TEST_F(ProjectSessions, ARowThatDoesNotReadIsListedAsUnreadableAndTheOthersAsBefore)
{
    for (const auto& c : kDamagedSessions) {
        kelvarin::testing::exec(db(), "DELETE FROM copy_sessions");
        add_session({.id = "new", .project_id = "p", .camera_slot = "A", .started_at = "2026-03-01T00:00:00Z"});
        add_session({.id = "bad", .project_id = "p", .camera_slot = "B", .started_at = "2026-02-01T00:00:00Z"});
        add_session({.id = "old", .project_id = "p", .camera_slot = "A", .started_at = "2026-01-01T00:00:00Z"});
        // The start time is left alone, so the damaged row still sorts between the other two.
        kelvarin::testing::exec(db(), c.sql);
        auto listed = sessions();
        ASSERT_EQ(listed.size(), 3u) << c.what;
        EXPECT_EQ(listed[0].id, "new") << c.what;
        EXPECT_EQ(listed[2].id, "old") << c.what;
        EXPECT_EQ(listed[1].id, c.shown_id) << c.what;
        EXPECT_EQ(listed[1].unreadable_reason, std::string(c.reason)) << c.what;
        // Just these three keys are written. The fields of an ordinary summary are left out, so no
        // default can pass for a stored value.
        EXPECT_EQ(core::to_compact_json(models::copy_session_summary_to_json(listed[1])),
                  core::to_compact_json(core::OrderedJson{{"id", c.shown_id}, {"unreadable", true}, {"reason", c.reason}}))
            << c.what;
        // The damaged copy was the one with camera B, so a summary for B would show that it had
        // been counted.
        auto cameras = commands::camera_summaries(listed);
        ASSERT_EQ(cameras.size(), 1u) << c.what;
        EXPECT_EQ(cameras[0].sessions, 2u) << c.what;
    }
}

TEST(CameraSummaries, SumFinishedCopiesPerSlotInSlotOrder)
{
    auto session = [](std::string slot, std::string status, std::int64_t files, std::int64_t bytes) {
        models::CopySessionSummary s;
        s.camera_slot = std::move(slot);
        s.status = std::move(status);
        s.file_count = files;
        s.total_bytes = bytes;
        return s;
    };
    // B sums to 2 + 3 = 5 files, but to 20 bytes and not 15, because a negative size adds nothing.
    // C has no finished copy and so gets no entry at all, rather than one with zeros.
    auto cameras = commands::camera_summaries({
        session("B", "done", 2, 20),
        session("A", "done", 1, 10),
        session("B", "done", 3, -5),
        session("C", "failed", 9, 90),
        session("A", "interrupted", 9, 90),
    });
    EXPECT_EQ(cameras, (std::vector<models::CameraSummary>{{"A", 1, 1, 10}, {"B", 2, 5, 20}}));
    EXPECT_TRUE(commands::camera_summaries({}).empty());
}

}  // namespace
