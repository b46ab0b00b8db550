// Read commands answer from their own read-only connections: a writer holding the catalogue's
// write transaction open (and the shared connection's lock) neither holds them up nor shows
// them its uncommitted rows.
#include "commands/dashboard/dashboard.hpp"
#include "commands/project/project.hpp"
#include "commands/registry/db_work.hpp"
#include "commands/report/report.hpp"
#include "store/catalogue/db.hpp"
#include "store/store_test_support.hpp"

#include <chrono>
#include <future>

namespace kelvarin::commands {
namespace {

using testing::TempDir;

// Binds only the id and byte count, so sessions added here share one project and the same times
// and differ just in key and size. ASSERT_OK needs a void function and returns from this helper
// alone, so a caller carries on after a failed insert.
void add_finished_copy(store::Connection& connection, const std::string& id, std::int64_t bytes)
{
    ASSERT_OK(connection.execute(
        "INSERT INTO copy_sessions (id, project_id, card_id, card_label, camera_slot, started_at, finished_at, "
        "total_bytes, verify_mode, verify_result, destinations, status) VALUES (?1, 'p1', 'card', 'A001', 'A', "
        "'2026-01-02T09:00:00+08:00', '2026-01-02T10:00:00+08:00', ?2, 'full', 'passed', '[\"/work/a\"]', 'done')",
        id, bytes));
}

// One snapshot of what the read commands answer, so the state during and after a write can be
// compared field by field.
struct Seen {
    std::uint64_t copied_bytes = 0;
    std::size_t reports = 0;
    std::size_t projects = 0;
    std::vector<std::string> first_page;   // the reports dialog's first page, by key
    std::uint64_t total = 0;               // and the count it shows
};

// Runs the reads in turn and stops at the first error, which becomes the result. The page limit of
// 100 is far above the two sessions used here, so the first page holds every report.
Result<Seen> read_through_commands(const store::Db& db)
{
    auto stats = TRY(load_dashboard_stats(db, 2026));
    auto reports = TRY(list_task_reports(db, core::report::ReportFilter{}));
    auto projects = TRY(run_db_read(db, list_projects_in_connection));
    core::report::ReportPage page;
    page.limit = 100;
    auto listed = TRY(list_task_report_page(db, core::report::ReportFilter{}, page));
    Seen seen{stats.copied_bytes, reports.size(), projects.size(), {}, listed.total};
    for (const auto& report : listed.reports)
        seen.first_page.push_back(report.key);
    return seen;
}

// The directory is declared before the catalogue, so it exists when init_db runs and is removed
// only after the catalogue has been closed.
class ReadCommands : public ::testing::Test {
protected:
    ReadCommands() : db_(store::init_db(dir_.path()).value())
    {
        // This handle lives until the constructor ends, so the shared connection is free again
        // when a test body takes its own lock.
        auto connection = db_.lock();
        EXPECT_OK(connection);
        EXPECT_OK((*connection)->execute(
            "INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, status, "
            "total_bytes, total_files, created_at) VALUES ('p1', '项目', '2026-01-01', '/projects/p1', "
            "'builtin-video', '视频', 'video', 'active', 0, 0, '2026-01-01T09:00:00+08:00')"));
        add_finished_copy(**connection, "s1", 100);
    }

    TempDir dir_;
    store::Db db_;
};

TEST_F(ReadCommands, AnswerWhileAWriterHoldsItsTransactionOpenAndSeeOnlyCommittedRows)
{
    auto writer = db_.lock();
    ASSERT_OK(writer);
    // An immediate transaction takes SQLite's write lock at once, before the insert of s2.
    auto transaction = (*writer)->begin_immediate();
    ASSERT_OK(transaction);
    add_finished_copy(**writer, "s2", 20);

    // The launch policy forces a real thread. A deferred call would run nothing until get(), and
    // wait_for would report deferred instead of ready.
    auto reading = std::async(std::launch::async, [this] { return read_through_commands(db_); });
    // Generous: the reads take milliseconds idle. Were they queued on the writer's lock they
    // would never finish while it is held, so the transaction is given up before failing.
    if (reading.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ASSERT_OK(transaction->rollback());
        FAIL() << "the read commands did not answer while a writer held its transaction open";
    }
    auto during = reading.get();
    ASSERT_OK(during);
    // Only s1 counts here: its 100 bytes, without the 20 of the uncommitted s2.
    EXPECT_EQ(during->copied_bytes, 100u);
    EXPECT_EQ(during->reports, 1u);
    EXPECT_EQ(during->projects, 1u);
    EXPECT_EQ(during->first_page, std::vector<std::string>{"cardCopy:s1"});
    EXPECT_EQ(during->total, 1u);

    // The writer handle stays in scope, so the second round of reads also runs while the shared
    // connection is locked. What changes is the commit: 100 + 20 gives 120 bytes and two reports.
    ASSERT_OK(transaction->commit());
    auto after = read_through_commands(db_);
    ASSERT_OK(after);
    EXPECT_EQ(after->copied_bytes, 120u);
    EXPECT_EQ(after->reports, 2u);
    // Both sessions have identical times, so this also pins the order of ties: s1 before s2.
    EXPECT_EQ(after->first_page, (std::vector<std::string>{"cardCopy:s1", "cardCopy:s2"}));
    EXPECT_EQ(after->total, 2u);
}

TEST_F(ReadCommands, ReadWorkCannotWriteAndItsFailureLeavesTheNextReadSound)
{
    auto refused = run_db_read(db_, [](store::Connection& connection) -> Result<std::int64_t> {
        return connection.execute("DELETE FROM copy_sessions");
    });
    EXPECT_ERROR_TEXT(refused, "数据库操作失败:attempt to write a readonly database");
    // A count of one shows both that the DELETE removed nothing and that the failed work did not
    // spoil later reads.
    auto seen = read_through_commands(db_);
    ASSERT_OK(seen);
    EXPECT_EQ(seen->reports, 1u);
}

// In SQLite every separate open of ":memory:" gets its own empty database. A read that opened a
// second connection would not find table t, so the answer "7" proves the original connection was
// used.
TEST(ReadWork, AnInMemoryCatalogueIsReadThroughItsOneConnection)
{
    auto memory = store::Connection::open(":memory:", store::OpenMode::ReadWriteCreate);
    ASSERT_OK(memory);
    ASSERT_OK(memory->execute_batch("CREATE TABLE t (a); INSERT INTO t VALUES (7)"));
    store::Db db(std::move(memory).value());
    auto read = run_db_read(db, [](store::Connection& connection) -> Result<std::string> {
        auto statement = TRY(connection.prepare("SELECT a FROM t"));
        TRY(statement.step());
        return std::to_string(TRY(statement.int64(0)));
    });
    ASSERT_OK(read);
    EXPECT_EQ(*read, "7");
}

}  // namespace
}  // namespace kelvarin::commands
