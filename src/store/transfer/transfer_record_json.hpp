#pragma once
// The stored and sent JSON forms of transfer records: compact text, keys in a fixed order,
// absent optional values written as null where the key is always present and left out where it
// is written only when present. Readers skip unknown keys, refuse a field given twice, accept
// the array form of every record and keep integers of any width exact.

#include "core/encoding/wide_json.hpp"
#include "store/transfer/transfer_record.hpp"

#include <string>
#include <string_view>

namespace kelvarin::store::transfer {

core::OrderedJson snapshot_to_json(const TransferTaskSnapshot& snapshot);
void write_receipt(core::JsonSink& out, const Receipt& receipt);
void write_directory_publication(core::JsonSink& out, const DirectoryPublication& publication);

// A plan does not change once its task is queued and is most of a large record's bytes, so the
// catalogue keeps it apart, written once: `transfer_plans.plan_json` holds the plan without its
// items (rows of their own, transfer_tasks.hpp; earlier builds stored `plan_json_text`), and
// `transfer_tasks.record_json` the rest of the record, `record_fields_json_text`, whose receipts
// and claimed directories are empty: the catalogue keeps those in rows (transfer_tasks.hpp).
std::string plan_json_text(const TransferPlan& plan);
std::string record_fields_json_text(const Record& record);

// The whole record with its plan, receipts and claimed directories, as one text: what earlier
// builds stored in `transfer_tasks.record_json`, which rows they wrote still hold.
std::string record_to_json_text(const Record& record);

// Reads one stored record: the whole form, or the record's fields and its plan kept apart (the
// fields then hold no plan of their own); errors are Json errors with the reader's texts.
Result<Record> read_record(std::string_view text);
Result<Record> read_record(std::string_view fields_text, std::string_view plan_text);

// The outline of a record kept apart, from its fields' text: its snapshot and the attempt it
// retries (the project is its plan's, `plan_project`). Only what the outline reads is checked; the
// whole reader judges the rest.
Result<RecordOutline> read_outline_fields(std::string_view fields_text);

// The project a plan's text names (none for a plan of no project), read from as much of the text as
// `head` holds: the plan names it before its items and source folders, thousands of each in a
// large transfer. Nothing when `head` does not show it as text or null (too short, or damaged: the
// whole reader then decides).
struct PlanProject {
    std::optional<std::string> id;
};
std::optional<PlanProject> plan_project(std::string_view head);

Result<TransferTaskSnapshot> read_snapshot_json(const core::JsonDocument& document, const core::Json& value);
Result<Receipt> read_receipt_json(const core::JsonDocument& document, const core::Json& value);
Result<DirectoryPublication> read_directory_publication_json(const core::JsonDocument& document,
                                                             const core::Json& value);

}  // namespace kelvarin::store::transfer
