#include "store/catalogue/db.hpp"

#include "core/log.hpp"
#include "store/catalogue/copied_bytes_summaries.hpp"
#include "store/disproved_copies/disproved_copies_table.hpp"
#include "store/disproved_copies/run_set_asides.hpp"
#include "store/catalogue/report_outlines.hpp"
#include "store/catalogue/schema.hpp"
#include "store/catalogue/session_report_time.hpp"
#include "store/catalogue/session_summaries.hpp"
#include "store/network_tasks/network_task_reserve.hpp"
#include "store/report/report_outline_reads.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <string>
#include <system_error>
#include <vector>

namespace kelvarin::store {

namespace {

auto db_logger() { return core::log_target("kelvarin_lib::store::db"); }

// WAL lets read-only connections read a consistent snapshot while the writer commits. A file
// system without shared memory keeps the old mode; the catalogue still works, only readers then
// wait for writers, so this is logged rather than refused.
Result<void> use_write_ahead_log(Connection& connection)
{
    auto statement = TRY(connection.prepare("PRAGMA journal_mode = WAL"));
    if (!TRY(statement.step()))
        return {};
    auto mode = TRY(statement.text(0));
    if (mode != "wal")
        db_logger()->warn("资料库未能切换到 WAL 模式(当前为 {})", mode);
    return {};
}

// What every connection that writes the catalogue sets before its first statement. Deleted rows
// are zeroed only within pages a commit writes anyway, never as whole pages of their own: SQLite
// built to delete securely (as some systems ship it) wrote every page a deletion freed to the log,
// and again into kelvarin.db at the next checkpoint, zeros and all. The one whole-table deletion of
// a transfer's entry rows at its end (tens of MiB for a tree of many small files) made most of the
// pages that transfer wrote. What a commit keeps, and when it is durable, is the same either way.
Result<void> set_up_writer(Connection& connection)
{
    return connection.execute_batch("PRAGMA foreign_keys = ON; PRAGMA secure_delete = FAST");
}

// The card copies a hard stop left unfinished.
constexpr std::string_view kCopyInFlight =
    "status IN ('running','queued','copying','verifying','writingMhl','ejecting')";

// A card copy stopped hard never stored its end: the end the start marks names each copy its run set
// aside, from what the run noted as it moved them. A session whose record does not read keeps its
// message as it stands.
Result<void> name_set_asides_of_stopped_copies(Connection& connection)
{
    std::vector<std::pair<std::string, std::optional<std::string>>> named;
    {
        auto rows = TRY(connection.prepare(fmt::format(
            "SELECT s.id, s.message FROM copy_sessions s WHERE s.{} AND EXISTS (SELECT 1 FROM disproved_copies d "
            "WHERE d.set_aside_by = s.id AND d.set_aside_made = 1)",
            kCopyInFlight)));
        while (TRY(rows.step())) {
            auto id = rows.text(0);
            auto message = rows.optional_text(1);
            if (id.is_error() || message.is_error()) {
                db_logger()->error("中断的拷卡记录无法读取，另存的校验不符副本没有记入它的结果");
                continue;
            }
            named.emplace_back(id.release_value(), message.release_value());
        }
    }
    for (auto& [id, message] : named) {
        const auto set_asides = TRY(set_asides_noted_by(connection, id));
        const auto told = naming_set_asides(message, set_asides, core::disproved::SourceWords::Card);
        if (told != message)
            TRY(connection.execute("UPDATE copy_sessions SET message = ?2 WHERE id = ?1", id, told));
    }
    return {};
}

// A hard stop leaves rows in in-flight states with no process left to finish them. Local archive
// attempts are not touched here: their stored snapshot must change with their state, which is
// the setup hook's work right after this.
Result<void> mark_interrupted_work(Connection& connection)
{
    auto nas = TRY(network_tasks::mark_unfinished_runs(connection));
    // One transaction: a stop in between must not leave a copy marked without what it set aside.
    auto transaction = TRY(connection.begin_immediate());
    TRY(name_set_asides_of_stopped_copies(connection));
    auto copies =
        TRY(connection.execute(fmt::format("UPDATE copy_sessions SET status = 'interrupted' WHERE {}", kCopyInFlight)));
    TRY(transaction.commit());
    if (nas > 0 || copies > 0)
        db_logger()->info("上次运行中断：{} 个 NAS 归档任务、{} 个拷卡任务已标记为中断", nas, copies);
    return {};
}

// Idle read-only connections kept open: enough for the interface's read commands at once
// (each costs a file descriptor and a small page cache); more readers open their own.
constexpr std::size_t kKeptReaders = 4;

std::shared_ptr<ReadConnectionPool> pool_for(const Connection& connection)
{
    auto path = connection.file_path();
    return path ? std::make_shared<ReadConnectionPool>(*path, kKeptReaders) : nullptr;
}

}  // namespace

Db::Db(Connection connection)
    : connection_(std::make_shared<core::Guarded<Connection>>(std::move(connection))),
      readers_(pool_for(*connection_->lock_ignoring_poison())),
      checkpoints_(std::make_shared<CheckpointAfterWrites>(*connection_->lock_ignoring_poison()))
{
}

Result<Db::Lock> Db::lock() const { return connection_->lock(); }

Result<std::optional<ReadConnectionPool::Lease>> Db::borrow_reader() const
{
    if (connection_->is_poisoned())
        return AppError::internal();
    if (!readers_)
        return std::optional<ReadConnectionPool::Lease>{};
    return std::optional<ReadConnectionPool::Lease>(TRY(readers_->borrow()));
}

Result<std::optional<std::filesystem::path>> Db::database_path() const
{
    auto connection = TRY(lock());
    return connection->file_path();
}

Result<Connection> init_db(const std::filesystem::path& catalogue_dir)
{
    std::error_code ec;
    std::filesystem::create_directories(catalogue_dir, ec);
    if (ec)
        return AppError::io(ec.value());

    auto connection = TRY(Connection::open(catalogue_dir / kCatalogueFileName, OpenMode::ReadWriteCreate));
    TRY(set_up_writer(connection));
    TRY(use_write_ahead_log(connection));
    {
        // One transaction: a new catalogue's tables appear together, with one flush.
        auto transaction = TRY(connection.begin());
        TRY(connection.execute_batch(schema::catalogue_tables()));
        TRY(connection.execute_batch(schema::notification_outbox()));
        TRY(transaction.commit());
    }
    TRY(apply_migrations(connection));
    TRY(mark_interrupted_work(connection));
    {
        // The reports written or changed since the last start, all of them in an older catalogue,
        // are read once here, so that the report list's pages need not read them.
        auto transaction = TRY(connection.begin());
        report::outline_changed_reports(connection);
        TRY(transaction.commit());
    }
    TRY(checkpoint_catalogue(connection));
    return connection;
}

Result<void> apply_migrations(Connection& connection)
{
    Transaction transaction = TRY(connection.begin());
    std::vector<std::string> added;
    for (const auto& migration : schema::column_migrations()) {
        if (TRY(has_column(connection, migration.table, migration.column)))
            continue;
        TRY(connection.execute_batch(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", migration.table,
                                                 migration.column, migration.declaration)));
        if (!migration.fill.empty())
            TRY(connection.execute_batch(schema::column_fill(migration)));
        added.push_back(fmt::format("{}.{}", migration.table, migration.column));
    }
    TRY(connection.execute_batch(schema::migrated_column_indexes()));
    TRY(keep_session_report_time_indexes(connection));
    TRY(keep_session_summaries(connection));
    TRY(keep_copied_bytes_summaries(connection));
    TRY(keep_report_outlines(connection));
    TRY(keep_disproved_copies_table(connection));
    TRY(transaction.commit());
    if (!added.empty())
        db_logger()->info("资料库已升级，补充了 {} 列:{}", added.size(), fmt::join(added, ", "));
    return {};
}

Result<Connection> open_read_connection(const Db& db)
{
    // database_path releases the lock before returning: a slow open never holds up the writer.
    auto path = TRY(db.database_path());
    if (!path)
        return AppError::other("资料库缺少可读取的本机路径");
    return Connection::open(*path, OpenMode::ReadOnly);
}

Result<std::optional<Connection>> open_write_connection(const Db& db)
{
    auto path = TRY(db.database_path());
    if (!path || path->empty())
        return std::optional<Connection>{};
    auto connection = TRY(Connection::open(*path, OpenMode::ReadWrite));
    TRY(set_up_writer(connection));
    return std::optional<Connection>(std::move(connection));
}

}  // namespace kelvarin::store
