#pragma once
// The catalogue rows of transfer tasks: one `transfer_tasks` row per task holding its record
// (its plan, written once, in `transfer_plans` with its items a row each in `transfer_plan_items`;
// its committed receipts and claimed directories, a row each, in `transfer_receipts` and
// `transfer_claims`), and small entry rows that make single
// publications and directory claims durable between two saves of the record.
//
// A large transfer (thousands of files) has megabytes of receipts; writing them all before every
// file is published would make a run quadratic in its file count. So the moments that must be
// durable before the disk changes (a publication about to happen, a directory reserved, observed
// or cleaned) save only the one map entry they change, and the record is saved at the run's coarse
// points with the receipts and claims changed since the last save, which folds the entries in and
// deletes them in the same transaction. Reading a record always applies its entries, oldest first.
//
// Earlier builds kept the receipts (keyed by text) and claims in the record's text; such a record
// reads as it did, and its first save moves them into rows in the same transaction, so a
// catalogue is never converted half way.

#include "store/catalogue/sqlite.hpp"
#include "store/transfer/transfer_record.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::store::transfer {

// The record maps an entry row may change.
enum class RecordMap { PendingPublications, ClaimedDirectories, PendingDirectories };

// `transfer_tasks`, `transfer_asset_mappings`, `project_asset_files`, the entry rows and the
// notification outbox; every statement IF NOT EXISTS.
Result<void> create_transfer_tables(Connection& connection);

// Saves the whole record in one transaction: its row (and its plan, the first time: see
// transfer_record_json.hpp), the removal of its entry rows and, for a file copy or asset import
// that ended done or failed, its notification outbox row (an existing event key is left as it is,
// so saving one end twice notifies once). `alongside`, when given, writes in that same transaction
// what must land with the record or not at all.
Result<void> save_record(Connection& connection, const Record& record,
                         const std::function<Result<void>(Connection&)>& alongside = {});

// Saves map entries of the record, all in one transaction: each key's current value there, or
// its removal when the map no longer holds the key.
Result<void> save_record_entries(Connection& connection, const Record& record, RecordMap map,
                                 const std::vector<std::string>& keys);

// One entry of one map of a record.
struct EntryRef {
    RecordMap map;
    std::string key;
};
// As `save_record_entries`, for entries of several maps in one transaction, in the given order.
Result<void> save_record_entries(Connection& connection, const Record& record, const std::vector<EntryRef>& entries);

// A stored row that could not be read; it is left as it is.
struct UnreadableRecord {
    std::string id;
    std::string reason;
    bool operator==(const UnreadableRecord&) const = default;
};

// At start: the outline of every stored record, one at a time, handed to `keep` in the order the
// records were first stored. A task that ended is read from its own fields and the head of its
// plan's text, up to where the plan names its project: the plan's source folders, items, receipts
// and claimed folders, most of a large transfer's bytes, stay where they are until a retry, a
// cancel or a report reads the record whole (`load_record`), and damage there is found then. Read
// whole are only the tasks still queued, copying or verifying, which become interrupted (and such
// destinations) and are saved back; those with entry rows, which are folded in and saved back;
// records an earlier build stored whole in one text; and a plan whose text does not name its project
// as the program writes it. One unreadable row is skipped and answered, never fatal: the other
// tasks load.
Result<std::vector<UnreadableRecord>> load_outlines_marking_interrupted(Connection& connection,
                                                                        const std::function<void(RecordOutline)>& keep);

// The stored record `id` with its entry rows applied (none when no row has it; an error when it
// cannot be read).
Result<std::optional<Record>> load_record(Connection& connection, const std::string& id);

// One imported asset file of a project, and whether its copy was verified.
struct AssetReceipt {
    Receipt receipt;
    bool verified = false;
};

// Upserts imported asset files of a project, in their order (a later row of the same file wins),
// in one transaction.
Result<void> save_asset_receipts(Connection& connection, std::string_view project_id,
                                 const std::vector<AssetReceipt>& receipts);

}  // namespace kelvarin::store::transfer
