/*
 * Exercises the SQLite wrapper against real databases: in memory where one connection is enough,
 * in a temporary file where the open mode or a second connection matters. A connection hands out
 * statements and transactions, and its calls return results that the tests assert before using the
 * value inside. A statement has to be stepped onto a row before its columns are read, and reset
 * before it is run again. A transaction dropped without a commit takes its writes with it. The
 * last two tests set several connections on one file against each other for SQLite's single write
 * lock.
 */
#include "store/catalogue/sqlite.hpp"

#include "store/store_test_support.hpp"

#include <cstdint>
#include <sqlite3.h>
#include <thread>
#include <vector>

using kelvarin::Result;
using kelvarin::store::Connection;
using kelvarin::store::OpenMode;
using kelvarin::store::Transaction;
using kelvarin::testing::exec;
using kelvarin::testing::rows;
using kelvarin::testing::scalar;
using kelvarin::testing::TempDir;

namespace {

// SQLite gives every ":memory:" connection a private database, so each call starts empty and the
// table t of one test never meets that of another.
Connection open_memory()
{
    auto connection = Connection::open(":memory:", OpenMode::ReadWriteCreate);
    EXPECT_OK(connection);
    return std::move(connection).value();
}

TEST(SqliteConnection, OpensFilesByModeAndNeverCreatesWithoutTheCreateMode)
{
    TempDir dir;
    auto missing = dir / "missing.db";
    // Both modes are tried before the existence check below, so a file left behind by either of
    // them would be noticed.
    EXPECT_ERROR_TEXT(Connection::open(missing, OpenMode::ReadOnly), "数据库操作失败:unable to open database file");
    EXPECT_ERROR_TEXT(Connection::open(missing, OpenMode::ReadWrite), "数据库操作失败:unable to open database file");
    EXPECT_FALSE(std::filesystem::exists(missing));

    auto created = Connection::open(missing, OpenMode::ReadWriteCreate);
    ASSERT_OK(created);
    // The table gives the read-only insert below a real target: that insert then fails because of
    // the mode and not for want of a table.
    exec(*created, "CREATE TABLE t (a INTEGER)");
    EXPECT_EQ(created->file_path(), missing);
    // A database in memory has no file behind it, which is reported as no path rather than as an
    // empty one or ":memory:".
    EXPECT_EQ(open_memory().file_path(), std::nullopt);

    auto reader = Connection::open(missing, OpenMode::ReadOnly);
    ASSERT_OK(reader);
    // Opening read-only succeeds; the refusal comes when the write is executed.
    EXPECT_ERROR_TEXT(reader->execute("INSERT INTO t VALUES (1)"),
                      "数据库操作失败:attempt to write a readonly database");
}

TEST(SqliteConnection, FailuresCarrySqlitesMessageAndPrimaryCode)
{
    auto connection = open_memory();
    exec(connection, "CREATE TABLE t (a TEXT PRIMARY KEY)");
    ASSERT_OK(connection.execute("INSERT INTO t VALUES (?1)", "x"));

    auto duplicate = connection.execute("INSERT INTO t VALUES (?1)", "x");
    EXPECT_ERROR_TEXT(duplicate, "数据库操作失败:UNIQUE constraint failed: t.a");
    EXPECT_EQ(duplicate.error().kind(), kelvarin::ErrorKind::Db);
    // SQLite's extended code for a repeated primary key is 1555, whose low byte is 19,
    // SQLITE_CONSTRAINT. The error carries that primary code, so callers can compare it with the
    // plain constants.
    EXPECT_EQ(duplicate.error().sqlite_code(), SQLITE_CONSTRAINT);

    EXPECT_ERROR_TEXT(connection.prepare("SELECT nope FROM t"), "数据库操作失败:no such column: nope");
    EXPECT_ERROR_TEXT(connection.execute_batch("CREATE TABLE t (b)"), "数据库操作失败:table t already exists");
    // A second statement after the first would otherwise be dropped without a word.
    EXPECT_ERROR_TEXT(connection.prepare("DELETE FROM t; DROP TABLE t"),
                      "数据库操作失败:more than one statement in \"DELETE FROM t; DROP TABLE t\"");
    // Text holding just a comment compiles to no statement at all, so it is refused here instead
    // of yielding a statement with nothing to run.
    EXPECT_ERROR_TEXT(connection.prepare("  -- nothing"), "数据库操作失败:no SQL statement in \"  -- nothing\"");
    // A closing semicolon and whitespace do not count as a second statement.
    EXPECT_OK(connection.prepare("SELECT a FROM t;\n"));
    // The one row is still there: the duplicate was refused, and preparing the DELETE ran neither
    // it nor the DROP behind it.
    EXPECT_EQ(scalar(connection, "SELECT count(*) FROM t"), "1");
}

TEST(SqliteStatement, BindsParametersInOrderAndCountsChanges)
{
    auto connection = open_memory();
    exec(connection, "CREATE TABLE t (k INTEGER, s TEXT, o TEXT, n INTEGER)");
    std::optional<std::string> absent;
    std::optional<std::string> present = "p";
    // Arguments go to ?1, ?2 and so on by position. An empty optional and nullptr both store NULL,
    // while an optional that holds a value stores that value, as the second insert shows.
    ASSERT_OK(connection.execute("INSERT INTO t VALUES (?1, ?2, ?3, ?4)", 1, std::string("one"), absent, nullptr));
    ASSERT_OK(connection.execute("INSERT INTO t VALUES (?1, ?2, ?3, ?4)", std::uint64_t{2}, "two", present,
                                 std::optional<std::int64_t>(7)));
    EXPECT_EQ(rows(connection, "SELECT k, s, o, n FROM t ORDER BY k"),
              (std::vector<std::string>{"1|one|NULL|NULL", "2|two|p|7"}));

    // true binds as the integer 1. Both rows have k >= 1, so the change count is 2.
    auto changed = connection.execute("UPDATE t SET n = ?1 WHERE k >= ?2", true, 1);
    ASSERT_OK(changed);
    EXPECT_EQ(*changed, 2);

    // 2^63 is one more than the largest signed 64-bit value, 9223372036854775807. A plain cast
    // would store it as a negative number, so binding reports it; the std::uint64_t{2} above fits
    // and passes.
    EXPECT_ERROR_TEXT(connection.execute("INSERT INTO t (k) VALUES (?1)", std::uint64_t{1} << 63),
                      "数据库操作失败:integer 9223372036854775808 does not fit a 64-bit SQLite integer");
    // Two values for one placeholder: the surplus value is an error and is not ignored. SQLite
    // words a bad parameter index as a column index.
    EXPECT_ERROR_TEXT(connection.execute("INSERT INTO t (k) VALUES (?1)", 1, 2),
                      "数据库操作失败:column index out of range");
}

TEST(SqliteStatement, ReadsColumnsStrictlyByStoredType)
{
    auto connection = open_memory();
    // A SELECT without a table yields exactly one row, here with one column each of INTEGER, TEXT
    // and NULL.
    auto statement = connection.prepare("SELECT 5 AS number, 'five' AS word, NULL AS absent");
    ASSERT_OK(statement);
    ASSERT_TRUE(statement->step().value());

    EXPECT_EQ(statement->int64(0).value(), 5);
    EXPECT_EQ(statement->text(1).value(), "five");
    EXPECT_EQ(statement->optional_text(2).value(), std::nullopt);
    EXPECT_EQ(statement->optional_int64(2).value(), std::nullopt);
    EXPECT_EQ(statement->optional_text(1).value(), "five");

    // SQLite itself would convert 5 to "5" on request. The readers compare the stored type first,
    // and the error names the column by its zero-based index and its alias.
    EXPECT_ERROR_TEXT(statement->text(0), "数据库操作失败:column 0 (number) holds INTEGER, expected TEXT");
    EXPECT_ERROR_TEXT(statement->int64(1), "数据库操作失败:column 1 (word) holds TEXT, expected INTEGER");
    EXPECT_ERROR_TEXT(statement->text(2), "数据库操作失败:column 2 (absent) holds NULL, expected TEXT");
    // The optional readers relax the rule for NULL alone; a value of another type is still
    // refused.
    EXPECT_ERROR_TEXT(statement->optional_int64(1), "数据库操作失败:column 1 (word) holds TEXT, expected INTEGER");
    EXPECT_FALSE(statement->step().value());
}

// A row whose value is of another type than its reader takes, NULL where it takes a value, or a text
// it refuses costs only itself: the rows after it are read, and the damaged one is named while the
// statement stands on it. The catalogue's own failure ends the reading.
TEST(SqliteStatement, ReadingEachRowTakesARowThatDoesNotReadAsThatRowsDamageAlone)
{
    auto connection = open_memory();
    // A blob put into a TEXT column stays a BLOB, as column affinity does not convert it, so row 2
    // fails on its type before its bytes matter.
    exec(connection, "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT);"
                     "INSERT INTO t VALUES (1, 'one'), (2, X'E4B8'), (3, 'three'), (4, NULL), (5, 'refused'), (6, 'six')");
    auto statement = connection.prepare("SELECT id, name FROM t ORDER BY id");
    ASSERT_OK(statement);
    std::vector<std::string> read;
    std::vector<std::string> damaged;
    auto read_all = kelvarin::store::read_each_row(
        *statement,
        [&](const kelvarin::store::Statement& row) -> Result<void> {
            // A failed read leaves the callback here with a database error. It has the same
            // message prefix as the I/O failure further down, yet it must count as damage to this
            // row and not end the reading.
            auto name = TRY(row.text(1));
            if (name == "refused")
                return kelvarin::AppError::other("名称不可用");
            read.push_back(name);
            return {};
        },
        [&](const kelvarin::store::Statement& row, const kelvarin::AppError& error) {
            // The statement still stands on the damaged row, so its id can be read to name it.
            damaged.push_back(row.display_text(0) + ": " + error.message());
        });
    ASSERT_OK(read_all);
    EXPECT_EQ(read, (std::vector<std::string>{"one", "three", "six"}));
    EXPECT_EQ(damaged, (std::vector<std::string>{"2: 数据库操作失败:column 1 (name) holds BLOB, expected TEXT",
                                                 "4: 数据库操作失败:column 1 (name) holds NULL, expected TEXT",
                                                 "5: 名称不可用"}));

    // Puts the statement back before its first row, so the second reading starts again at id 1.
    statement->reset();
    int seen = 0;
    auto failed = kelvarin::store::read_each_row(
        *statement,
        [&](const kelvarin::store::Statement&) -> Result<void> {
            ++seen;
            // Returned for the first of six rows: the count of 1 below shows that no further row
            // was tried, and the damage handler must not be called.
            return kelvarin::AppError::db(SQLITE_IOERR, "disk I/O error");
        },
        [](const kelvarin::store::Statement&, const kelvarin::AppError&) { ADD_FAILURE() << "not a row's damage"; });
    EXPECT_ERROR_TEXT(failed, "数据库操作失败:disk I/O error");
    EXPECT_EQ(seen, 1);
}

// A body that fails halfway: its transaction must vanish with everything it wrote.
Result<void> insert_then_fail(Connection& connection)
{
    // The guard has to outlive the inserts: when a TRY returns early, its destruction rolls the
    // transaction back. SQLite undoes just the failing statement on a constraint error, so without
    // the guard the first insert would stay pending in an open transaction.
    Transaction transaction = TRY(connection.begin());
    TRY(connection.execute("INSERT INTO t VALUES (?1)", "first"));
    TRY(connection.execute("INSERT INTO t VALUES (?1)", "first"));   // duplicate key
    TRY(transaction.commit());
    return {};
}

TEST(SqliteTransaction, RollsBackUnlessCommitted)
{
    auto connection = open_memory();
    exec(connection, "CREATE TABLE t (a TEXT PRIMARY KEY)");

    EXPECT_ERROR_TEXT(insert_then_fail(connection), "数据库操作失败:UNIQUE constraint failed: t.a");
    EXPECT_FALSE(connection.in_transaction());
    EXPECT_EQ(scalar(connection, "SELECT count(*) FROM t"), "0");

    {
        auto transaction = connection.begin_immediate();
        ASSERT_OK(transaction);
        EXPECT_TRUE(connection.in_transaction());
        ASSERT_OK(connection.execute("INSERT INTO t VALUES ('kept')"));
        ASSERT_OK(transaction->commit());
    }
    {
        auto transaction = connection.begin();
        ASSERT_OK(transaction);
        ASSERT_OK(connection.execute("INSERT INTO t VALUES ('dropped')"));
        ASSERT_OK(transaction->rollback());
        EXPECT_OK(transaction->rollback());   // a second rollback has nothing left to do
    }
    EXPECT_FALSE(connection.in_transaction());
    EXPECT_EQ(rows(connection, "SELECT a FROM t"), (std::vector<std::string>{"kept"}));

    // Left open on purpose to the end of the test. Declared after the connection, it is destroyed
    // before it, so the rollback still has a connection to run on.
    auto outer = connection.begin();
    ASSERT_OK(outer);
    EXPECT_ERROR_TEXT(connection.begin_immediate(), "数据库操作失败:cannot start a transaction within a transaction");
}

TEST(SqliteTransaction, StatementsAndTransactionsSurviveAMoveOfTheirConnection)
{
    auto connection = open_memory();
    exec(connection, "CREATE TABLE t (a TEXT PRIMARY KEY)");
    auto transaction = connection.begin();
    ASSERT_OK(transaction);
    auto insert = connection.prepare("INSERT INTO t VALUES ('x')");
    ASSERT_OK(insert);

    // The statement and the transaction were made from the old object, so they must not depend on
    // its address; the work below goes on through them after the move.
    Connection moved = std::move(connection);   // as when a connection is handed to its owner
    ASSERT_OK(insert->run());
    insert->reset();
    // The repeated key fails this statement but leaves the transaction open, so the commit still
    // keeps the first row.
    EXPECT_ERROR_TEXT(insert->run(), "数据库操作失败:UNIQUE constraint failed: t.a");
    ASSERT_OK(transaction->commit());
    EXPECT_FALSE(moved.in_transaction());
    EXPECT_EQ(scalar(moved, "SELECT count(*) FROM t"), "1");
}

// Each writer reads the counter and writes it back incremented. With BEGIN IMMEDIATE the
// second writer waits on the busy timeout for the first instead of failing, and no increment
// is lost; a deferred read-then-write would fail as soon as another connection wrote meanwhile.
TEST(SqliteTransaction, ImmediateWritersOnSeparateConnectionsAllSucceed)
{
    TempDir dir;
    auto path = dir / "counter.db";
    {
        auto setup = Connection::open(path, OpenMode::ReadWriteCreate);
        ASSERT_OK(setup);
        // WAL mode is stored in the database file, so the connections the writers open later use
        // it without asking.
        exec(*setup, "PRAGMA journal_mode = WAL; CREATE TABLE counter (n INTEGER NOT NULL); INSERT INTO counter VALUES (0)");
    }
    constexpr int kWriters = 4;
    constexpr int kIncrements = 50;
    // One list per writer, so the threads share no list and need no lock; they are read after the
    // joins.
    std::vector<std::string> failures[kWriters];
    std::vector<std::thread> writers;
    // The index is captured by value because the loop changes it while the threads run; the rest
    // is captured by reference and outlives them.
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            auto connection = Connection::open(path, OpenMode::ReadWrite);
            if (connection.is_error()) {
                failures[w].push_back(connection.error().message());
                return;
            }
            auto increment = [&]() -> Result<void> {
                // The write lock is taken before the read. If two writers could both read 5, both
                // would write 6 and one increment would be lost; here the second waits, reads 6
                // and writes 7.
                Transaction transaction = TRY(connection->begin_immediate());
                auto read = TRY(connection->prepare("SELECT n FROM counter"));
                TRY(read.step());
                auto n = TRY(read.int64(0));
                // A single step leaves the SELECT standing on its row; the reset ends that read
                // before the update and the commit.
                read.reset();
                TRY(connection->execute("UPDATE counter SET n = ?1", n + 1));
                TRY(transaction.commit());
                return {};
            };
            for (int i = 0; i < kIncrements; ++i)
                if (auto done = increment(); done.is_error())
                    failures[w].push_back(done.error().message());
        });
    for (auto& writer : writers)
        writer.join();
    // The message is streamed when the check fails, so front() is not called on an empty list.
    for (const auto& failure : failures)
        EXPECT_TRUE(failure.empty()) << failure.front();
    auto check = Connection::open(path, OpenMode::ReadOnly);
    ASSERT_OK(check);
    // 4 writers with 50 increments each make 200; a lost update would leave less.
    EXPECT_EQ(scalar(*check, "SELECT n FROM counter"), std::to_string(kWriters * kIncrements));
}

TEST(SqliteTransaction, AWriterWithoutPatienceReportsTheDatabaseBusy)
{
    TempDir dir;
    auto path = dir / "busy.db";
    auto holder = Connection::open(path, OpenMode::ReadWriteCreate);
    ASSERT_OK(holder);
    exec(*holder, "PRAGMA journal_mode = WAL; CREATE TABLE t (a INTEGER)");
    auto held = holder->begin_immediate();
    ASSERT_OK(held);

    // A timeout of zero makes the attempt below fail at once instead of waiting for the holder.
    auto impatient = Connection::open(path, OpenMode::ReadWrite, std::chrono::milliseconds(0));
    ASSERT_OK(impatient);
    auto refused = impatient->begin_immediate();
    EXPECT_ERROR_TEXT(refused, "数据库操作失败:database is locked");
    EXPECT_EQ(refused.error().sqlite_code(), SQLITE_BUSY);
    // The refused begin leaves no transaction behind, so the same connection can begin again once
    // the holder has committed.
    EXPECT_FALSE(impatient->in_transaction());

    ASSERT_OK(held->commit());
    auto admitted = impatient->begin_immediate();
    ASSERT_OK(admitted);
    EXPECT_OK(admitted->commit());
}

}  // namespace
