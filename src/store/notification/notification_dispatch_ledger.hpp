#pragma once
// The dispatch ledger: the durable per-event record of what was done about each notification
// event of the outbox. A record is made durable before the system is asked to post and again
// when it answers, so after a crash anywhere in between the ledger still tells whether the
// event was, or may have been, posted already; such an event is never posted a second time.
//
// It lives beside the catalogue in "notification-dispatch-ledger": "manifest.json" ties it to
// this application and remembers whether the outbox has been imported once, and "events" holds
// one record per event, named by the SHA-256 of the event key. Every file is a durable JSON
// envelope. One in-process mutex and a lock file beside the directory admit one locked section
// at a time; a second lock file admits one sender at a time across processes.

#include "core/guarded.hpp"
#include "core/encoding/json.hpp"
#include "core/encoding/uuid.hpp"
#include "result.hpp"
#include "store/notification/notification_lock_file.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace kelvarin::store {

inline constexpr std::string_view kDispatchLedgerDirectoryName = "notification-dispatch-ledger";

enum class DispatchPhase { Prepared, Accepted, Rejected, Uncertain };
enum class EvidenceSource { NativeAttempt, NativeCallback, ConflictingCallback, DeliveredList, LegacyOutbox, LegacyAmbiguous };

std::string_view phase_text(DispatchPhase phase);
std::string_view evidence_text(EvidenceSource source);

struct DispatchManifest {
    std::uint32_t version = 1;
    std::string identifier;
    core::Uuid store_id = core::Uuid::random_v4();
    bool bootstrap_complete = false;
};

// One event's dispatch receipt.
struct DispatchRecord {
    std::uint32_t version = 1;
    std::string identifier;
    core::Uuid store_id = core::Uuid::random_v4();
    std::string event_key;
    core::Uuid attempt_id = core::Uuid::random_v4();
    DispatchPhase phase = DispatchPhase::Prepared;
    std::int64_t prepared_epoch = 0;
    std::optional<std::int64_t> result_epoch;
    EvidenceSource evidence = EvidenceSource::NativeAttempt;
};

struct PreparedAttempt {
    std::string event_key;
    core::Uuid attempt_id;
};

enum class DispatchOutcome { Accepted, Rejected };

// What an older outbox row says about an event that has no record.
struct LegacyEvidence {
    enum class Kind { Accepted, Ambiguous } kind = Kind::Ambiguous;
    std::optional<std::int64_t> accepted_epoch;   // for Accepted, when the row had one
};

// The record file name of an event: the lower-case SHA-256 of the key and ".json".
std::string dispatch_record_file_name(std::string_view event_key);

class DispatchLedger {
public:
    // Touches nothing on disk; the directory is built by the first operation that misses it.
    DispatchLedger(std::filesystem::path directory, std::string identifier);

    Result<std::optional<DispatchRecord>> get(std::string_view event_key);
    // A new prepared attempt when the event has no record or a rejected one; nothing otherwise.
    // Refused until the first complete reconciliation pass has finished the bootstrap.
    Result<std::optional<PreparedAttempt>> prepare(std::string_view event_key, std::int64_t prepared_epoch);
    // The system's answer for `attempt_id`: true when the record now carries an answer for that
    // attempt, false when there is no record or it belongs to another attempt.
    Result<bool> complete(std::string_view event_key, const core::Uuid& attempt_id, DispatchOutcome outcome,
                          std::int64_t result_epoch);
    // The event is among the notifications the system still shows: it was accepted.
    Result<void> observe_delivered(std::string_view event_key, std::int64_t epoch);
    Result<void> import_legacy(std::string_view event_key, const LegacyEvidence& evidence);
    Result<void> finish_bootstrap();
    // The manifest as it is now (this creates the ledger when it is missing).
    Result<DispatchManifest> manifest();

    // Removes what writers that died left behind: temporary record files in the ledger and its
    // "events", and ledgers that were being built beside it. Only names of those patterns are
    // touched, only while the ledger's lock is held (so no live writer owns them), and a
    // half-built ledger holding anything else is left alone. Answers how many were removed.
    Result<std::size_t> remove_stale_temporaries();

    // The cross-process sender lock; held while the returned value lives.
    Result<HeldLockFile> sender_lock();

    const std::filesystem::path& directory() const { return directory_; }

private:
    struct Section {
        int parent;
        int ledger;
        int events;
        DispatchManifest& manifest;
    };
    // Every section takes the locks and checks the manifest. Reads flush nothing, so a pass of
    // the dispatcher over settled events does not wait for the disk. Sections that write flush
    // what they decide on, and first make the ledger's own directory entries durable, once per
    // ledger directory in this process.
    enum class Access { Read, Write };
    template <typename T>
    Result<T> locked(Access access, const std::function<Result<T>(Section&)>& work);

    // The device and inode of the ledger directory whose entries were last made durable.
    struct SyncedDirectory {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const SyncedDirectory&) const = default;
    };

    const std::filesystem::path directory_;
    const std::string identifier_;
    core::Guarded<std::optional<SyncedDirectory>> mutex_;
};

}  // namespace kelvarin::store
