/*
 * Keeps notification clicks as rows of one SQLite table, opening a connection for an operation or
 * working on one the caller passes in. Initialization creates the table, reading returns the rows
 * in id order, and an acknowledgement deletes by id up to a bound. Writers that must not create
 * the file go through open_existing, initialization through connect.
 */
#include "store/notification/activation_journal.hpp"

#include <chrono>

namespace kelvarin::store {

namespace {

using namespace std::chrono_literals;

constexpr auto kJournalBusyTimeout = 2000ms;
// AUTOINCREMENT keeps ids rising after rows are deleted. Without it an emptied table would start
// at 1 again, and a late acknowledgement through 5 would delete new clicks.
constexpr std::string_view kSchema = "CREATE TABLE IF NOT EXISTS notification_activations (\n"
                                      "                id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
                                      "                event_key TEXT NOT NULL\n"
                                      "            );";

// Every existing-file writer: never creates the file, waits as long as the journal's writers do.
Result<Connection> open_existing(const std::filesystem::path& path, std::chrono::milliseconds busy_timeout)
{
    auto connection = TRY(Connection::open(path, OpenMode::ReadWrite, busy_timeout));
    // SQLite keeps this setting per connection, so it is set again on every opening for writing.
    TRY(connection.execute_batch("PRAGMA synchronous = FULL"));
    return connection;
}

}  // namespace

Result<void> ActivationJournal::initialize()
{
    // Two threads may both get past this test; the steps below can be repeated, and the flag is
    // set only after the last of them, so a failed call is tried again.
    if (initialized_.load())
        return {};
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    if (ec)
        return AppError::io(ec.value());
    auto connection = TRY(connect(path_));
    TRY(connection.execute_batch(kSchema));
    initialized_.store(true);
    return {};
}

Result<Connection> ActivationJournal::connect(const std::filesystem::path& path)
{
    auto connection = TRY(Connection::open(path, OpenMode::ReadWriteCreate, kJournalBusyTimeout));
    TRY(connection.execute_batch("PRAGMA synchronous = FULL"));
    return connection;
}

Result<Connection> ActivationJournal::open_read_only(const std::filesystem::path& path)
{
    return Connection::open(path, OpenMode::ReadOnly, kJournalBusyTimeout);
}

Result<std::vector<PendingActivation>> ActivationJournal::read_pending(Connection& connection)
{
    auto rows = TRY(connection.prepare("SELECT id,event_key FROM notification_activations ORDER BY id"));
    std::vector<PendingActivation> pending;
    while (TRY(rows.step())) {
        PendingActivation row;
        row.id = TRY(rows.int64(0));
        row.event_key = TRY(rows.text(1));
        pending.push_back(std::move(row));
    }
    return pending;
}

Result<void> ActivationJournal::insert(Connection& connection, std::string_view event_key)
{
    TRY(connection.execute("INSERT INTO notification_activations (event_key) VALUES (?1)", event_key));
    return {};
}

Result<void> ActivationJournal::ack_existing_through(const std::filesystem::path& path, std::int64_t through)
{
    // Row ids start at 1, so a smaller bound covers nothing.
    if (through < 1)
        return {};
    auto connection = TRY(open_existing(path, kJournalBusyTimeout));
    TRY(connection.execute("DELETE FROM notification_activations WHERE id<=?1", through));
    return {};
}

Result<void> ActivationJournal::clear_existing(const std::filesystem::path& path)
{
    // A journal locked by someone else is left for the next try rather than waited for.
    auto connection = TRY(open_existing(path, 0ms));
    TRY(connection.execute("DELETE FROM notification_activations"));
    return {};
}

}  // namespace kelvarin::store
