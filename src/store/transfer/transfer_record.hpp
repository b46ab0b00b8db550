#pragma once
// The durable record of one transfer task (a file and folder copy or a project asset import)
// and its live snapshot, the view the page follows. One record per task is stored as compact
// JSON in `transfer_tasks.record_json`, its committed receipts in rows of their own; the snapshot
// is also the payload of the transfer events and of the task list.
//
// Committed receipts are kept by root and item index (receipts.hpp), claimed directories in rows
// of their own too; the pending publications are keyed "{root index}:{item source}", directory
// maps "{root index}:{item relative path}", the index counting the plan's roots from 0.

#include "core/transfer/transfer_plan.hpp"
#include "store/transfer/claimed_directories.hpp"
#include "store/transfer/receipts.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelvarin::store::transfer {

using core::transfer::Identity;
using core::transfer::TransferPlan;

struct DestinationStatus {
    std::string path;
    std::string label;
    std::string state;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    std::uint64_t files_done = 0;
    std::uint64_t files_total = 0;
    std::optional<bool> verify_passed;
    std::optional<std::string> verify_description;
    std::optional<std::string> message;
    bool operator==(const DestinationStatus&) const = default;
};

struct FailedFile {
    std::string source_path;
    std::string destination;
    std::string reason;
    bool operator==(const FailedFile&) const = default;
};

// Kind, state and verify are kept as the texts the record holds, so whatever was stored is
// written back unchanged.
struct TransferTaskSnapshot {
    std::string id;
    std::string kind;
    std::optional<std::string> project_id;
    std::optional<std::string> project_name;
    std::string state;
    std::uint64_t files_done = 0;
    std::uint64_t files_total = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    std::optional<std::string> current_file;
    std::vector<DestinationStatus> destinations;   // in the order of the plan's roots
    std::string verify;
    std::optional<std::string> message;
    std::vector<FailedFile> failed;
    std::string created_at;
    bool operator==(const TransferTaskSnapshot&) const = default;
};

// A transfer directory whose creation, claim or clean-up is under way.
struct DirectoryPublication {
    std::optional<std::string> token;     // the claim marker's value, stored before the directory is made
    std::optional<std::string> staging;   // only records of an older format carry it
    std::optional<Identity> identity;     // once the claimed directory has been seen
    bool operator==(const DirectoryPublication&) const = default;
};

struct Record {
    TransferPlan plan;
    TransferTaskSnapshot snapshot;
    std::optional<std::string> started_at;
    std::optional<std::string> finished_at;
    Receipts completed;
    std::map<std::string, Receipt> pending_publications;
    ClaimedDirectories claimed_directories;
    std::map<std::string, DirectoryPublication> pending_directories;
    std::optional<std::string> retry_of;
    bool operator==(const Record&) const = default;
};

// What the program keeps of a stored task for its life: what the task list shows, the project of
// its plan and the attempt it retries.
struct RecordOutline {
    TransferTaskSnapshot snapshot;
    std::optional<std::string> project_id;
    std::optional<std::string> retry_of;
    // Its run was found unfinished by this start (the program was killed or lost power under it)
    // and marked interrupted: what it left on its destinations is still to be told.
    bool interrupted_at_start = false;
};

inline constexpr std::string_view kStateQueued = "queued";
inline constexpr std::string_view kStateCopying = "copying";
inline constexpr std::string_view kStateVerifying = "verifying";
inline constexpr std::string_view kStateDone = "done";
inline constexpr std::string_view kStateFailed = "failed";
inline constexpr std::string_view kStateCancelled = "cancelled";
inline constexpr std::string_view kStateInterrupted = "interrupted";
// Only ever listed, never stored: a stored record that could not be read.
inline constexpr std::string_view kStateUnreadable = "unreadable";

// Queued, copying and verifying: the task has not ended.
bool active(std::string_view state);

// "{root}:{text}": the key of a file (text = item source) or directory (text = item relative).
std::string entry_key(std::size_t root, std::string_view text);

// The places of receipts stored keyed "{root}:{item source}", as earlier builds kept them. The
// plan must outlive it.
class ReceiptKeys {
public:
    explicit ReceiptKeys(const TransferPlan& plan);
    // An error when the key names no root or no planned item.
    Result<ReceiptPlace> place_of(std::string_view key) const;

private:
    const TransferPlan& plan_;
    // Item indices by the hash of their source path: the plan puts its paths together when asked,
    // so a key is checked against the item's path once found.
    std::unordered_multimap<std::size_t, std::size_t> items_;
};

// Bytes still to copy to each root, in root order: the planned files without a committed
// receipt there (a pending publication does not count as committed).
std::vector<std::uint64_t> required_bytes(const Record& record);

}  // namespace kelvarin::store::transfer
