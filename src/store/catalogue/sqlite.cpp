/*
 * Wraps SQLite's C handles in owning objects and turns its result codes into AppError values. A
 * Connection compiles Statements and opens Transactions; a Statement is bound, stepped and read,
 * and reset before it is bound again. Each object holds a raw pointer that a move sets to null, so
 * a handle is released once. Errors carry the primary result code, and a value of the wrong type
 * is reported as SQLITE_MISMATCH, which is how one damaged row is told apart from a failure of the
 * catalogue.
 */
#include "store/catalogue/sqlite.hpp"

#include "core/encoding/lossy_utf8.hpp"
#include "core/log.hpp"
#include "platform/run_fence.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <memory>
#include <sqlite3.h>
#include <utility>

namespace kelvarin::store {

namespace {

int open_flags(OpenMode mode)
{
    // A connection is used by one thread at a time: the shared one behind a mutex of ours, every
    // other one by the thread that opened or borrowed it. SQLite's own mutex would only be taken
    // and released again at every call (every column of every row read).
    switch (mode) {
    case OpenMode::ReadWriteCreate:
        return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    case OpenMode::ReadWrite:
        return SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    case OpenMode::ReadOnly:
        return SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
    }
    // Reached only by a value outside the enum, which gets the mode with the fewest rights.
    return SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
}

const char* type_name(int type)
{
    switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
    }
}

// SQLite keeps the message of the last failed call on the connection; fall back to the generic
// text when that message belongs to another call.
AppError error_of(sqlite3* db, int result_code)
{
    // Only the low byte is compared, because it holds the primary code while the higher bits
    // refine it. SQLITE_BUSY_SNAPSHOT is 517, for example, and 517 & 0xff is 5, SQLITE_BUSY.
    if (db != nullptr && (sqlite3_extended_errcode(db) & 0xff) == (result_code & 0xff))
        return AppError::db(result_code & 0xff, sqlite3_errmsg(db));
    return AppError::db(result_code & 0xff, sqlite3_errstr(result_code));
}

Result<void> execute_on(sqlite3* db, const char* sql)
{
    char* message = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (rc == SQLITE_OK)
        return {};
    // The message is allocated by sqlite3_exec, so the error has to be built from it before it is
    // freed.
    AppError failure = message != nullptr ? AppError::db(rc & 0xff, message) : error_of(db, rc);
    sqlite3_free(message);
    return failure;
}

// A comment after the statement counts as text here: the rest of "SELECT 1; -- note" is refused,
// that of "SELECT 1; " is not.
bool only_separators(std::string_view rest)
{
    return rest.find_first_not_of(" \t\r\n;") == std::string_view::npos;
}

}  // namespace

void configure_sqlite_for_process() { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); }

// --- Connection -----------------------------------------------------------------------------

Result<Connection> Connection::open(const std::filesystem::path& path, OpenMode mode,
                                    std::chrono::milliseconds busy_timeout)
{
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, open_flags(mode), nullptr);
    // SQLite normally hands back a handle even when opening fails, and that handle must be closed
    // as well. It is null only when there was no memory for one, and then there is no connection
    // to ask for a message.
    if (db == nullptr)
        return AppError::db(rc & 0xff, sqlite3_errstr(rc));
    Connection connection(db);   // closes the handle on every early return below
    if (rc != SQLITE_OK)
        return connection.error(rc);
    sqlite3_extended_result_codes(db, 1);
    connection.set_busy_timeout(busy_timeout);
    return connection;
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept
{
    if (this != &other) {
        // Closing a null handle does nothing, so assigning to a moved-from connection works.
        sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

// close_v2 defers the close while statements of this connection are still alive.
Connection::~Connection() { sqlite3_close_v2(db_); }

AppError Connection::error(int result_code) const { return error_of(db_, result_code); }

// Uses SQLite's incremental blob reading. Opening fails when the row does not exist or the value
// is neither text nor blob, NULL included. Lengths are in bytes, so the head of a text may end in
// the middle of a character.
Result<Connection::ValueHead> Connection::read_value_head(const char* table, const char* column, std::int64_t rowid,
                                                          std::size_t length)
{
    sqlite3_blob* opened = nullptr;
    const int rc = sqlite3_blob_open(db_, "main", table, column, rowid, /*flags=*/0, &opened);
    const std::unique_ptr<sqlite3_blob, int (*)(sqlite3_blob*)> blob(opened, sqlite3_blob_close);
    if (rc != SQLITE_OK)
        return error(rc);
    ValueHead head;
    head.size = static_cast<std::size_t>(sqlite3_blob_bytes(blob.get()));
    // The read must stay within the value, since SQLite refuses one that runs past its end. Asking
    // for 100 bytes of a 40-byte value gives 40 bytes and size 40.
    head.bytes.resize(std::min(length, head.size));
    if (const int read = sqlite3_blob_read(blob.get(), head.bytes.data(), static_cast<int>(head.bytes.size()), 0);
        read != SQLITE_OK)
        return error(read);
    return head;
}

// The copy supplies the terminating zero that sqlite3_exec needs and a string_view does not
// promise.
Result<void> Connection::execute_batch(std::string_view sql) { return execute_on(db_, std::string(sql).c_str()); }

Result<Statement> Connection::prepare(std::string_view sql)
{
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
    if (rc != SQLITE_OK)
        return error(rc);
    // Takes ownership before the checks below, so a refused statement is finalized on return.
    Statement statement(raw);
    // SQLite reports success with no statement for text that is empty or only a comment.
    if (raw == nullptr)
        return AppError::db(SQLITE_MISUSE, fmt::format("no SQL statement in \"{}\"", sql));
    std::string_view rest(tail, sql.data() + sql.size() - tail);
    if (!only_separators(rest))
        return AppError::db(SQLITE_MISUSE, fmt::format("more than one statement in \"{}\"", sql));
    // A run given up after its cancel changes nothing in the catalogue either once its stuck call
    // returns: the give-up stored how it ended, and a late task row, ledger row, receipt or
    // notification would overwrite that or tell of work that was refused. Every write of every
    // connection is compiled here; reads and transaction control pass.
    if (platform::current_run_given_up() && sqlite3_stmt_readonly(raw) == 0)
        return AppError::io(platform::kGivenUpErrno);
    return statement;
}

// The Transaction keeps the raw handle, so the connection must stay open until it has ended.
// SQLite does not nest BEGIN: inside an open transaction this fails.
Result<Transaction> Connection::begin()
{
    TRY(execute_batch("BEGIN DEFERRED"));
    return Transaction(db_);
}

Result<Transaction> Connection::begin_immediate()
{
    TRY(execute_batch("BEGIN IMMEDIATE"));
    return Transaction(db_);
}

std::optional<std::filesystem::path> Connection::file_path() const
{
    const char* name = sqlite3_db_filename(db_, "main");
    // SQLite answers an empty name for a database that has no file.
    if (name == nullptr || *name == '\0')
        return std::nullopt;
    return std::filesystem::path(name);
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

// Rows changed by triggers are not counted. A statement that is no INSERT, UPDATE or DELETE leaves
// the number of the one before it.
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

void Connection::set_busy_timeout(std::chrono::milliseconds timeout)
{
    // A timeout of zero or less turns waiting off, and a locked database then fails at once.
    sqlite3_busy_timeout(db_, static_cast<int>(timeout.count()));
}

// --- Statement ------------------------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        sqlite3_finalize(stmt_);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

AppError Statement::error(int result_code) const { return error_of(sqlite3_db_handle(stmt_), result_code); }

// Like the other overloads, this fails for an index the statement does not have, and for a
// statement that was stepped and not yet reset.
Result<void> Statement::bind(int index, std::nullptr_t)
{
    if (int rc = sqlite3_bind_null(stmt_, index); rc != SQLITE_OK)
        return error(rc);
    return {};
}

Result<void> Statement::bind(int index, std::int64_t value)
{
    if (int rc = sqlite3_bind_int64(stmt_, index, value); rc != SQLITE_OK)
        return error(rc);
    return {};
}

Result<void> Statement::bind(int index, std::uint64_t value)
{
    // 9223372036854775807 still passes; one more is refused here, where the cast below would have
    // made it negative.
    if (value > static_cast<std::uint64_t>(INT64_MAX))
        return AppError::db(SQLITE_MISMATCH,
                            fmt::format("integer {} does not fit a 64-bit SQLite integer", value));
    return bind(index, static_cast<std::int64_t>(value));
}

Result<void> Statement::bind(int index, double value)
{
    if (int rc = sqlite3_bind_double(stmt_, index, value); rc != SQLITE_OK)
        return error(rc);
    return {};
}

Result<void> Statement::bind(int index, std::string_view value)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes before returning, so the caller's text may go
    // away at once. A view whose data pointer is null is bound as NULL, not as an empty text.
    int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK)
        return error(rc);
    return {};
}

Result<void> Statement::bind_unowned(int index, std::string_view value)
{
    int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (rc != SQLITE_OK)
        return error(rc);
    return {};
}

Result<bool> Statement::step()
{
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    return error(rc);
}

Result<void> Statement::run()
{
    while (TRY(step())) {
    }
    return {};
}

void Statement::reset() { sqlite3_reset(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

// Call it while the statement stands on the row, and before the column is converted, since the
// message names the stored type.
AppError Statement::type_error(int column, std::string_view expected) const
{
    const char* name = sqlite3_column_name(stmt_, column);
    return AppError::db(SQLITE_MISMATCH,
                        fmt::format("column {} ({}) holds {}, expected {}", column, name ? name : "?",
                                    type_name(sqlite3_column_type(stmt_, column)), expected));
}

Result<std::string> Statement::text(int column) const
{
    return std::string(TRY(text_view(column)));
}

Result<std::string_view> Statement::text_view(int column) const
{
    // The type is checked first because sqlite3_column_text would turn a number into its digits
    // without complaint.
    if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT)
        return type_error(column, "TEXT");
    auto data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    // The length comes from SQLite rather than from the terminator, so a text holding a zero byte
    // is not cut short.
    return std::string_view(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

Result<std::string> Statement::blob(int column) const
{
    if (sqlite3_column_type(stmt_, column) != SQLITE_BLOB)
        return type_error(column, "BLOB");
    auto data = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
    auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
    // SQLite returns a null pointer for an empty blob, and a std::string must not be built from
    // one.
    return data ? std::string(data, size) : std::string();
}

// Reading a number or a blob this way may convert the column in place, after which its reported
// type is no longer defined. Do the typed reads of a column first.
std::string Statement::display_text(int column) const
{
    if (is_null(column))
        return {};
    // sqlite3_column_text converts numbers to their digits and hands a blob's bytes as they are.
    auto data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (data == nullptr)
        return {};
    return core::lossy_utf8(std::string_view(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))));
}

// Only NULL becomes an empty optional; a number or a blob is still a type error.
Result<std::optional<std::string>> Statement::optional_text(int column) const
{
    if (is_null(column))
        return std::optional<std::string>();
    return std::optional<std::string>(TRY(text(column)));
}

Result<std::int64_t> Statement::int64(int column) const
{
    // A REAL is refused even when it holds a whole number such as 3.0.
    if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER)
        return type_error(column, "INTEGER");
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<std::optional<std::int64_t>> Statement::optional_int64(int column) const
{
    if (is_null(column))
        return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(TRY(int64(column)));
}

// --- Transaction ----------------------------------------------------------------------------

Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

// After a successful commit the handle is null and this does nothing. A destructor cannot return
// an error, so a failed rollback is only logged.
Transaction::~Transaction()
{
    if (auto rolled_back = rollback(); rolled_back.is_error())
        core::log_target("kelvarin_lib::store::sqlite")
            ->warn("回滚事务失败:{}", rolled_back.error().message());
}

// When the transaction is still open after a failure, the handle is kept, so the caller can commit
// again or let the destructor roll back.
Result<void> Transaction::commit()
{
    auto committed = execute_on(db_, "COMMIT");
    // A failed COMMIT may leave the transaction open (busy) or SQLite may already have rolled it
    // back (I/O error, full disk); only in the first case is there still something to roll back.
    if (committed.has_value() || sqlite3_get_autocommit(db_) != 0)
        db_ = nullptr;
    return committed;
}

Result<void> Transaction::rollback()
{
    // Gives up the handle first, so a rollback is tried once, and a later call or the destructor
    // finds nothing to do.
    sqlite3* db = std::exchange(db_, nullptr);
    // SQLite ends the transaction by itself after some errors; ROLLBACK would then fail.
    if (db == nullptr || sqlite3_get_autocommit(db) != 0)
        return {};
    return execute_on(db, "ROLLBACK");
}

Result<bool> has_table(Connection& connection, std::string_view name)
{
    auto found = TRY(connection.prepare("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1)"));
    TRY(found.bind(1, name));
    // SELECT EXISTS gives exactly one row, 0 or 1, so whether a row came need not be tested.
    TRY(found.step());
    return TRY(found.int64(0)) != 0;
}

Result<bool> has_column(Connection& connection, std::string_view table, std::string_view column)
{
    // The table name is put into the text as it is, so it must be a plain identifier chosen by the
    // code. An unknown table gives no rows and so the answer false.
    auto statement = TRY(connection.prepare(fmt::format("PRAGMA table_info({})", table)));
    while (TRY(statement.step())) {
        // Column 1 of table_info is the column's name; column 0 is its position.
        if (TRY(statement.text(1)) == column)
            return true;
    }
    return false;
}

// The exempted code is the one type_error gives, so a reader of many rows can skip a badly typed
// one, while a locked or corrupt database still stops it.
bool is_catalogue_failure(const AppError& error)
{
    return error.kind() == ErrorKind::Db && error.sqlite_code() != SQLITE_MISMATCH;
}

}  // namespace kelvarin::store
