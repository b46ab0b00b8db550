#pragma once
// The two self-checking records of a NAS archive attempt in its archive root: "prepared",
// written before the first archive file, and "committed", written after every file and the
// manifest were published and verified. A record is created exclusively, written once, fully
// synced and read back; it is never repaired, replaced or removed, so a later run of the same
// attempt finds what an earlier one wrote and checks it instead of writing it again. The one
// exception is a record of 0 bytes while the attempt was never verified: a run stopped between
// creating its record and writing it (a client restarted, the program killed) left its own
// unfinished work, which the next run writes, as it finishes a file cut short. Once the attempt
// was verified its records were proven, and an empty one is damage, kept as found.

#include "core/nas/records/journal_binding.hpp"
#include "core/nas/records/manifest_reference.hpp"
#include "platform/unique_fd.hpp"
#include "result.hpp"

#include <cstdint>
#include <string>

namespace kelvarin::core::nas {

enum class JournalPhase { Prepared, Committed };

struct JournalPayload {
    std::uint32_t schema_version = 1;
    JournalBinding binding;
    ManifestReference manifest;
    JournalPhase phase = JournalPhase::Prepared;
    bool operator==(const JournalPayload&) const = default;

    // The compact text the digest covers.
    std::string to_text() const;
};

// The lower-case hex SHA-256 of the payload's compact text.
std::string digest(const JournalPayload& payload);

// The record in `file`, checked: a regular file with one link of 1 to 65536 bytes that did not
// change while it was read, an envelope of exactly its keys, version 1 and a matching digest.
// The caps keep a record on a share someone else can write from being read without bound.
Result<JournalPayload> read_payload(int file);

// "{attemptId}.prepared.json" or "{attemptId}.committed.json".
std::string record_name(const JournalBinding& binding, JournalPhase phase);

class NetworkJournal {
public:
    // Takes the directory (closed on failure); it must be a directory and the binding well formed.
    // `records_proven`: the attempt was verified, so no record of it can be unfinished work.
    static Result<NetworkJournal> from_directory(platform::UniqueFd directory, JournalBinding binding,
                                                 bool records_proven = false);

    // A matching prepared record exists and is durable, and no committed record exists without it.
    Result<void> record_prepared(const ManifestReference& manifest) const;
    // Requires the matching prepared record, then makes a matching committed record exist durably.
    Result<void> record_committed(const ManifestReference& manifest) const;

private:
    NetworkJournal(platform::UniqueFd directory, JournalBinding binding, bool records_proven)
        : directory_(std::move(directory)), binding_(std::move(binding)), records_proven_(records_proven) {}

    Result<platform::UniqueFd> open(JournalPhase phase, bool write, bool create) const;
    Result<JournalPayload> payload(JournalPhase phase, const ManifestReference& manifest) const;
    Result<platform::UniqueFd> open_matching(const JournalPayload& expected, bool write) const;
    Result<std::optional<platform::UniqueFd>> optional_record(const JournalPayload& expected) const;
    Result<void> revalidate(int held, const JournalPayload& expected) const;
    Result<void> append(const JournalPayload& expected) const;
    // An existing record of 0 bytes that this attempt's own earlier run created and never wrote.
    Result<bool> is_unfinished(JournalPhase phase) const;
    // A refusal of the record of `phase` as found, naming it on the share.
    AppError about(JournalPhase phase, const AppError& error) const;

    platform::UniqueFd directory_;
    JournalBinding binding_;
    bool records_proven_ = false;
};

}  // namespace kelvarin::core::nas
