#include "store/catalogue/catalogue_checkpoint.hpp"

#include "core/log.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

namespace kelvarin::store {

namespace {

auto checkpoint_logger() { return core::log_target("kelvarin_lib::store::db"); }

std::chrono::steady_clock::rep now_ticks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

}  // namespace

Result<void> checkpoint_catalogue(Connection& connection)
{
    int log_frames = 0;
    int copied_frames = 0;
    const int rc = sqlite3_wal_checkpoint_v2(connection.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log_frames,
                                             &copied_frames);
    if (rc != SQLITE_OK)
        return connection.error(rc);
    return {};
}

CheckpointAfterWrites::CheckpointAfterWrites(Connection& connection)
    : db_(connection.handle()), last_checkpoint_(now_ticks())
{
    sqlite3_wal_hook(db_, &CheckpointAfterWrites::after_commit, this);
    const auto limit = fmt::format("PRAGMA journal_size_limit = {}", kLogSizeLimit);
    if (const int rc = sqlite3_exec(db_, limit.c_str(), nullptr, nullptr, nullptr); rc != SQLITE_OK)
        checkpoint_logger()->warn("资料库日志大小上限未能设置:{}", sqlite3_errstr(rc));
}

CheckpointAfterWrites::~CheckpointAfterWrites() { sqlite3_wal_hook(db_, nullptr, nullptr); }

int CheckpointAfterWrites::after_commit(void* self, sqlite3* db, const char* schema, int frames)
{
    auto& schedule = *static_cast<CheckpointAfterWrites*>(self);
    const auto now = now_ticks();
    const auto quiet = std::chrono::steady_clock::duration(now - schedule.last_checkpoint_.load());
    if (frames < kFramesPerBatch && quiet < kQuietInterval)
        return SQLITE_OK;
    schedule.last_checkpoint_.store(now);

    // Without a busy handler a truncating checkpoint does not wait: when a reader still needs
    // the log it copies what it can, as a passive one would, and says SQLITE_BUSY. Past the bound
    // it waits a little for the readers it finds, so that overlapping reads cannot keep the log
    // from ever starting over.
    if (frames < kFramesBound)
        sqlite3_busy_handler(db, nullptr, nullptr);
    else
        sqlite3_busy_timeout(db, static_cast<int>(kReaderPatience.count()));
    const int rc = sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_busy_timeout(db, static_cast<int>(kBusyTimeout.count()));
    if (rc != SQLITE_OK && rc != SQLITE_BUSY)
        checkpoint_logger()->warn("资料库检查点失败:{}", sqlite3_errstr(rc));
    // The commit itself succeeded; a checkpoint that could not finish is retried with the next.
    return SQLITE_OK;
}

}  // namespace kelvarin::store
