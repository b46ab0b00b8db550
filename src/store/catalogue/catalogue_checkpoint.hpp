#pragma once
// Keeps the catalogue in kelvarin.db itself rather than in its write-ahead log. SQLite leaves
// committed pages in kelvarin.db-wal until a checkpoint copies them over, and the program ends
// without closing its connection, so without these checkpoints a backup of kelvarin.db alone, or
// a lost or damaged log, would lose the catalogue without a word.

#include "result.hpp"
#include "store/catalogue/sqlite.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace kelvarin::store {

// Copies every committed page of the log into kelvarin.db and empties the log, waiting up to
// the connection's busy timeout for readers of older snapshots. For start-up and exit, when a
// short wait costs nothing.
Result<void> checkpoint_catalogue(Connection& connection);

// Checkpoints after batches of commits: once the log holds `kFramesPerBatch` pages, or on the
// first commit after `kQuietInterval` without a checkpoint. Below `kFramesBound` it never waits for
// a reader: with one still on an older snapshot it copies what it can and leaves the rest for the
// next batch, so a committing writer is not held up. Replaces SQLite's own automatic checkpoint.
// A transfer commits its receipts and record pages many times over on the same few pages; the
// batch is SQLite's own default (about 4 MiB of log), so each checkpoint copies a page once for
// many commits and its two flushes are paid rarely. The quiet interval still bounds how long a
// commit stays in the log alone.
// The log can only start over when no reader is on a snapshot inside it, and page reads that
// follow one another closely during a deep-tree transfer (tens of MiB a commit) left no such moment:
// the log grew with every commit past the catalogue itself, enough to fill a small disk. Past the bound
// the checkpoint waits up to `kReaderPatience` for the readers it found; readers that start
// meanwhile read the catalogue file and do not hold it up, so the log starts over and is cut back.
// Every start-over also cuts the file back to `kLogSizeLimit`, so a log that grew while one reader
// held an old snapshot does not keep its size once that reader is done.
class CheckpointAfterWrites {
public:
    static constexpr int kFramesPerBatch = 1000;
    static constexpr std::chrono::seconds kQuietInterval{10};
    static constexpr int kFramesBound = 16 * kFramesPerBatch;
    static constexpr std::chrono::milliseconds kReaderPatience{250};
    static constexpr std::int64_t kLogSizeLimit = 8 * 1024 * 1024;

    // `connection` must not outlive this object; the hook is removed when this object dies.
    explicit CheckpointAfterWrites(Connection& connection);
    ~CheckpointAfterWrites();
    CheckpointAfterWrites(const CheckpointAfterWrites&) = delete;
    CheckpointAfterWrites& operator=(const CheckpointAfterWrites&) = delete;

private:
    static int after_commit(void* self, sqlite3* db, const char* schema, int frames);

    sqlite3* db_;
    std::atomic<std::chrono::steady_clock::rep> last_checkpoint_;
};

}  // namespace kelvarin::store
