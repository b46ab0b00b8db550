#pragma once
// A thin RAII layer over SQLite's C interface: connections, prepared statements and
// transactions. Every SQLite failure comes back as AppError::db with SQLite's own message, so
// callers never see a result code.
//
// A connection is used by one thread at a time; sharing one between threads is the job of a
// mutex around it (the catalogue's `Db`).

#include "result.hpp"

#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

struct sqlite3;
struct sqlite3_stmt;

namespace kelvarin::store {

// How long a statement that finds the database locked keeps retrying before it fails. Every
// catalogue connection uses it, so a writer waits for another one instead of failing at once.
inline constexpr std::chrono::milliseconds kBusyTimeout{5000};

// SQLite's process-wide settings, made once before the first connection opens and before any other
// thread can use SQLite (SQLite refuses them later; then it keeps its defaults, which are only
// slower). Its memory statistics are switched off: keeping them takes one process-wide mutex around
// every allocation SQLite makes, so readers on their own connections queued on each other.
void configure_sqlite_for_process();

enum class OpenMode {
    ReadWriteCreate,   // read-write, created when missing, URI names, no SQLite connection mutex
    ReadWrite,         // read-write, never created
    ReadOnly,          // read-only, never created
};

class Statement;
class Transaction;

class Connection {
public:
    // Opens `path` (":memory:" gives a private in-memory database) with extended result codes
    // and the given busy timeout. No pragma is applied: that is the caller's choice.
    static Result<Connection> open(const std::filesystem::path& path, OpenMode mode,
                                   std::chrono::milliseconds busy_timeout = kBusyTimeout);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Runs a batch of statements separated by semicolons, none of which takes parameters.
    Result<void> execute_batch(std::string_view sql);
    // Compiles one statement; text after it is refused rather than silently ignored.
    Result<Statement> prepare(std::string_view sql);
    // Runs one statement with positional parameters (?1, ?2 …) to its end and answers how many
    // rows it inserted, updated or deleted.
    template <typename... Params>
    Result<std::int64_t> execute(std::string_view sql, const Params&... params);

    // "BEGIN DEFERRED": the write lock is taken by the first write.
    Result<Transaction> begin();
    // "BEGIN IMMEDIATE": the write lock is taken now, waiting up to the busy timeout. Use it for
    // read-then-write work that another connection may race: a deferred transaction that has
    // read and then wants to write fails at once when another connection wrote meanwhile.
    Result<Transaction> begin_immediate();

    // The file of the main database, or nothing for an in-memory or temporary database.
    std::optional<std::filesystem::path> file_path() const;
    // True while a transaction is open (the connection is not in autocommit mode).
    bool in_transaction() const;
    // Rows inserted, updated or deleted by the last finished statement.
    std::int64_t changes() const;
    std::int64_t last_insert_rowid() const;
    void set_busy_timeout(std::chrono::milliseconds timeout);

    // The first `length` bytes of the text or blob in `column` of row `rowid` of `table` (all of
    // it when shorter) and its whole length, read without loading the rest of the value: the
    // head of a long text.
    struct ValueHead {
        std::string bytes;
        std::size_t size = 0;
    };
    Result<ValueHead> read_value_head(const char* table, const char* column, std::int64_t rowid, std::size_t length);

    // The error SQLite recorded for the last failed call that returned `result_code`.
    AppError error(int result_code) const;
    sqlite3* handle() const noexcept { return db_; }

private:
    explicit Connection(sqlite3* db) noexcept : db_(db) {}
    sqlite3* db_;
};

// One compiled statement. Parameters are numbered from 1, result columns from 0. Column reads
// are strict about the stored type: a NULL where a value is required, or an integer where text
// is expected, is an error instead of a silent conversion.
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    Result<void> bind(int index, std::nullptr_t);
    Result<void> bind(int index, std::nullopt_t) { return bind(index, nullptr); }
    Result<void> bind(int index, std::int64_t value);
    // Refused above the largest signed 64-bit value, which SQLite cannot store as an integer.
    Result<void> bind(int index, std::uint64_t value);
    Result<void> bind(int index, double value);
    Result<void> bind(int index, std::string_view value);
    Result<void> bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Result<void> bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    // Binds `value` without copying it, for texts of megabytes that a copy would double: it must
    // stay alive and unchanged until the statement is reset or destroyed.
    Result<void> bind_unowned(int index, std::string_view value);
    template <std::integral T>
        requires(!std::same_as<T, std::int64_t> && !std::same_as<T, std::uint64_t>)
    Result<void> bind(int index, T value)
    {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) == sizeof(std::uint64_t))
            return bind(index, static_cast<std::uint64_t>(value));
        else
            return bind(index, static_cast<std::int64_t>(value));
    }
    template <typename T>
    Result<void> bind(int index, const std::optional<T>& value)
    {
        return value ? bind(index, *value) : bind(index, nullptr);
    }
    // Binds the arguments to ?1, ?2 … in order.
    template <typename... Params>
    Result<void> bind_all(const Params&... params);

    // Advances to the next row: true when a row is ready, false when the statement is done.
    Result<bool> step();
    // Steps to the end, ignoring rows.
    Result<void> run();
    // Makes the statement ready to run again; bindings are kept. A failure of the last step
    // has already been answered by `step`, so nothing is reported here.
    void reset();

    int column_count() const;
    bool is_null(int column) const;
    Result<std::string> text(int column) const;
    // The same text without a copy: valid until the statement steps, resets or ends.
    Result<std::string_view> text_view(int column) const;
    // The bytes of a BLOB column (an empty blob included); any other stored type is an error.
    Result<std::string> blob(int column) const;
    Result<std::optional<std::string>> optional_text(int column) const;
    Result<std::int64_t> int64(int column) const;
    Result<std::optional<std::int64_t>> optional_int64(int column) const;
    // Whatever the column holds, as text to show (never to name a file): a blob's or a text's
    // bytes made valid UTF-8, a number's digits, NULL as "". Names a row that did not read.
    std::string display_text(int column) const;

private:
    friend class Connection;
    explicit Statement(sqlite3_stmt* stmt) noexcept : stmt_(stmt) {}
    AppError error(int result_code) const;
    AppError type_error(int column, std::string_view expected) const;

    sqlite3_stmt* stmt_;
};

// An open transaction; rolled back when it dies uncommitted, so an early `return` through TRY
// leaves the database as it was:
//     Transaction tx = TRY(conn.begin_immediate());
//     TRY(conn.execute("UPDATE …", id));
//     TRY(tx.commit());
class Transaction {
public:
    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    ~Transaction();

    Result<void> commit();
    Result<void> rollback();

private:
    friend class Connection;
    explicit Transaction(sqlite3* db) noexcept : db_(db) {}
    // The raw handle rather than the Connection, so that moving the Connection object (into
    // `Db`, out of a Result) never leaves a transaction pointing at a stale address.
    sqlite3* db_;   // null once committed or rolled back
};

// Whether the catalogue holds a table of that name: a table kept from others' rows is filled only
// when it is new.
Result<bool> has_table(Connection& connection, std::string_view name);

// Whether `table` has a column named exactly `column`, byte for byte: a column that differs only in
// letter case is not the one a migration adds, and SQLite then refuses the duplicate, so start-up
// stops instead of running on a column the code does not expect.
Result<bool> has_column(Connection& connection, std::string_view table, std::string_view column);

// Whether `error` is the catalogue's own failure rather than one row's damage: a column holding
// another type than its reader expects (a blob written by another tool) costs only its row.
bool is_catalogue_failure(const AppError& error);

// Steps `statement` through its rows and reads each with `read(const Statement&)`, which answers a
// Result. A row that does not read — any failure but the catalogue's own (is_catalogue_failure): a
// value of another type than `read` takes, NULL where it takes a value, a text it refuses — is that
// row's damage alone: `damaged(const Statement&, const AppError&)` hears of it while the statement
// still stands on the row (to name it, display_text), and the rows after it are read all the same.
// The catalogue's own failure ends the reading with it.
template <typename Read, typename Damaged>
Result<void> read_each_row(Statement& statement, Read&& read, Damaged&& damaged);

template <typename... Params>
Result<void> Statement::bind_all(const Params&... params)
{
    int index = 0;
    Result<void> result;
    // Stops at the first failure: later parameters are not bound.
    ((result.is_error() ? void() : void(result = bind(++index, params))), ...);
    return result;
}

template <typename Read, typename Damaged>
Result<void> read_each_row(Statement& statement, Read&& read, Damaged&& damaged)
{
    while (TRY(statement.step())) {
        const Statement& row = statement;
        auto result = read(row);
        if (!result.is_error())
            continue;
        if (is_catalogue_failure(result.error()))
            return result.error();
        damaged(row, result.error());
    }
    return {};
}

template <typename... Params>
Result<std::int64_t> Connection::execute(std::string_view sql, const Params&... params)
{
    auto statement = TRY(prepare(sql));
    TRY(statement.bind_all(params...));
    TRY(statement.run());
    return changes();
}

}  // namespace kelvarin::store
