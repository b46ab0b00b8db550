#pragma once
// Publishing one file beneath a NAS archive root: created at its final name with an exclusive
// create (no temporary name, no rename: an SMB share may not rename atomically), or an identical
// file already there accepted as it is, or an earlier run's unfinished file (a proven start of
// the source, or every byte without its planned time) finished in place; then fully synced,
// given its planned modification time and read back in full. Nothing here truncates, replaces
// or deletes: a refused file stays untouched, and the messages say so.

#include "core/cancel.hpp"
#include "core/nas/cancellation.hpp"
#include "core/nas/descriptors.hpp"
#include "core/nas/archive_root/network_archive.hpp"
#include "core/nas/execution/share_proofs.hpp"
#include "core/nas/records/network_plan.hpp"
#include "core/nas/network_progress.hpp"
#include "result.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvarin::core::nas {

struct PublishContext {
    Cancel cancel;
    GuardCheck guard;
    NetworkProgress* progress = nullptr;   // counts the bytes written or hashed as existing
    ProgressSink sink;
    // The folders the run's files went into so far, when it keeps them: one gone is not made again.
    std::set<std::string>* folders_used = nullptr;
    // Checking a verified archive again: a file found complete, with its time, is only read. The
    // run that verified it synced it, and a share that has become read-only can still be checked.
    bool rechecking = false;
    // Where a planned file's copy that a full re-hash finds other than the plan's bytes is kept as
    // proven wrong (none for the manifest, which is no project file).
    ShareProofs* proofs = nullptr;
};

// An InvalidData error: message + "；expected={s}.{ns:09}, actual={s}.{ns:09}".
AppError mtime_mismatch(std::string_view message, const SourceMtime& planned, std::int64_t seconds,
                        std::int64_t nanos);

// What publishing found at the name and did.
enum class Published {
    Accepted,       // a complete, identical file with its time: kept exactly as it was
    Written,        // nothing there: the file was created and written
    Continued,      // a proven start of the source: the rest was written after it
    TimeRestored,   // every byte identical, another time: the planned time was set
};

// Publishes the open `source` (read from its start).
Result<Published> publish_file(const NetworkArchive& archive, std::string_view relative_path, int source,
                               const FileDigest& expected, const std::optional<SourceMtime>& planned_time,
                               const PublishContext& context);
// Publishes bytes held in memory (the manifest); no modification time.
Result<Published> publish_bytes(const NetworkArchive& archive, std::string_view relative_path, std::string_view bytes,
                                const FileDigest& expected, const PublishContext& context);

// Reads the published file back in full and compares it with the plan; answers its stamp.
Result<FileStamp> verify_file(const NetworkArchive& archive, std::string_view relative_path,
                              const FileDigest& expected, const std::optional<SourceMtime>& planned_time,
                              const Cancel& cancel, NetworkProgress* progress, const ProgressSink& sink);

struct SettledFile {
    FileStamp stamp;
    bool time_restored = false;
};
// verify_file, except that a file whose every byte is the plan's but whose time is not (a client
// that reconnected after a stall can apply a stalled write's time to a finished file) gets its
// planned time set again and is verified once more: a byte-identical file never fails the archive.
// `progress`, when given, counts the read-back's chunks; without it each chunk is still reported
// with the context's progress as it stands.
Result<SettledFile> verify_settling_time(const NetworkArchive& archive, std::string_view relative_path,
                                         const FileDigest& expected, const std::optional<SourceMtime>& planned_time,
                                         NetworkProgress* progress, const PublishContext& context);

// The stamp the file at `relative_path` shows now, read from the share, through a parent chain
// proven before and after.
Result<FileStamp> current_stamp(const NetworkArchive& archive, std::string_view relative_path);

}  // namespace kelvarin::core::nas
