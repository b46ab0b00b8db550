#pragma once
// The catalogue: one SQLite file, kelvarin.db, that holds every durable record of the back end
// that is not a file on a volume (projects and groups, card copies and the copied-files ledger,
// archive attempts, NAS archive tasks, transfers, the owned-path registry, retired project
// identities, the notification outbox).
//
// One read-write connection serves the whole process behind the `Db` mutex; read commands borrow
// read-only connections from a small pool and long readers take one of their own, which WAL lets
// read while the writer commits.

#include "core/guarded.hpp"
#include "result.hpp"
#include "store/catalogue/catalogue_checkpoint.hpp"
#include "store/catalogue/read_connection_pool.hpp"
#include "store/catalogue/sqlite.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

namespace kelvarin::store {

inline constexpr std::string_view kCatalogueFileName = "kelvarin.db";

// The shared catalogue handle. Copies share one mutex and the one read-write connection, which
// lives as long as the last copy and is checkpointed after batches of writes. Lock it for the length of a statement or a transaction only.
// Lock order across the program: the update gate, the project operation gate and the copy
// preflight gate before `Db`; the task manager's mutex after it.
class Db {
public:
    static constexpr std::string_view kManagedName = "Db";
    using Lock = core::Guarded<Connection>::Lock;

    explicit Db(Connection connection);

    // The connection for as long as the returned lock lives, or "内部状态错误" when a former
    // holder's work ended abnormally while holding it (the connection may be mid-transaction).
    Result<Lock> lock() const;

    // The catalogue file's path, read under the lock; nothing for an in-memory catalogue. For
    // code that opens a connection of its own so as not to hold the lock while it works.
    Result<std::optional<std::filesystem::path>> database_path() const;

    // A read-only connection borrowed from the pool shared by all copies, for work that only
    // reads; nothing for an in-memory catalogue, which only the shared connection can see.
    // "内部状态错误" while the shared connection's lock is poisoned, as for `lock`.
    Result<std::optional<ReadConnectionPool::Lease>> borrow_reader() const;

private:
    std::shared_ptr<core::Guarded<Connection>> connection_;
    // Null for an in-memory catalogue.
    std::shared_ptr<ReadConnectionPool> readers_;
    // Declared after the connection, so it is removed from it before the connection closes.
    std::shared_ptr<CheckpointAfterWrites> checkpoints_;
};

// Opens (and creates) kelvarin.db in `catalogue_dir`, creating the directory and its missing
// ancestors: foreign keys on, WAL, the whole schema, the column migrations, then the start-up
// repairs that mark work interrupted by a hard stop, the report list's outlines of the reports
// changed since the last start (store/catalogue/report_outlines.hpp), then a checkpoint so that kelvarin.db alone
// holds the result. Run once per process, before any command
// or worker touches the catalogue. A directory that cannot be created is an Io error; every
// SQLite failure a Db error, with nothing after the failing step run.
Result<Connection> init_db(const std::filesystem::path& catalogue_dir);

// Adds every column an older file lacks, then the indexes on those columns, in one transaction:
// the file is either fully migrated or left as it was. Called by `init_db`.
Result<void> apply_migrations(Connection& connection);

// A new read-only connection on the catalogue file, for readers that work long. `Db` is locked
// only to copy the path; the new connection is opened after the lock is released.
Result<Connection> open_read_connection(const Db& db);

// A new read-write connection of its own on the catalogue file (never creating it, foreign keys
// on), for work that must not hold the shared writer while it waits on something else; nothing
// for an in-memory catalogue. `Db` is locked only to copy the path.
Result<std::optional<Connection>> open_write_connection(const Db& db);

// Runs `work(connection)` on a read-write connection of its own (`open_write_connection`), for
// work that looks at user folders between its statements: a folder on a share that stopped
// answering then holds up only this work, never the shared writer. An in-memory catalogue, which
// only the shared connection sees, runs it under the lock instead.
template <typename Work>
auto with_own_write_connection(const Db& db, Work&& work) -> std::invoke_result_t<Work, Connection&>
{
    auto own = TRY(open_write_connection(db));
    if (own)
        return work(*own);
    auto shared = TRY(db.lock());
    return work(*shared);
}

}  // namespace kelvarin::store
