#include "store/transfer/transfer_tasks.hpp"

#include "core/encoding/time_text.hpp"
#include "core/encoding/wide_json.hpp"
#include "store/catalogue/schema.hpp"
#include "store/notification/notification_outbox.hpp"
#include "store/report/report_outline_reads.hpp"
#include "store/transfer/transfer_record_json.hpp"
#include "store/transfer/transfer_set_asides.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <optional>
#include <variant>

namespace kelvarin::store::transfer {

namespace {

constexpr std::string_view kTransferTables =
    "CREATE TABLE IF NOT EXISTS transfer_tasks (id TEXT PRIMARY KEY, record_json TEXT NOT NULL); "
    "CREATE TABLE IF NOT EXISTS transfer_plans (task_id TEXT PRIMARY KEY, plan_json TEXT NOT NULL); "
    "CREATE TABLE IF NOT EXISTS transfer_asset_mappings (project_id TEXT PRIMARY KEY, mapping_json TEXT NOT NULL); "
    "CREATE TABLE IF NOT EXISTS project_asset_files (project_id TEXT NOT NULL, relative_path TEXT NOT NULL, "
    "bytes INTEGER NOT NULL, verified INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(project_id,relative_path))";

// A committed receipt per row, by root and plan item: a save writes the receipts made since the
// last one, not every receipt of the transfer. The hash is the xxHash64's bits as a signed integer.
constexpr std::string_view kReceiptTable =
    "CREATE TABLE IF NOT EXISTS transfer_receipts (task_id TEXT NOT NULL, root INTEGER NOT NULL, "
    "item INTEGER NOT NULL, relative TEXT NOT NULL, size INTEGER NOT NULL, hash INTEGER, "
    "PRIMARY KEY(task_id, root, item)) WITHOUT ROWID";

// A claimed directory per row, under the record's key "{root}:{relative path}", its identity as JSON.
constexpr std::string_view kClaimTable =
    "CREATE TABLE IF NOT EXISTS transfer_claims (task_id TEXT NOT NULL, directory TEXT NOT NULL, "
    "identity_json TEXT NOT NULL, PRIMARY KEY(task_id, directory)) WITHOUT ROWID";

// A plan's items, a row each in their order, written with the plan: its text holds an empty list. The
// identity is its JSON, exact however wide its time.
constexpr std::string_view kPlanItemTable =
    "CREATE TABLE IF NOT EXISTS transfer_plan_items (task_id TEXT NOT NULL, item INTEGER NOT NULL, "
    "source TEXT NOT NULL, relative TEXT NOT NULL, identity_json TEXT NOT NULL, PRIMARY KEY(task_id, item)) "
    "WITHOUT ROWID";

// Entry rows live only between two saves of the whole record; `value_json` NULL is a removal.
constexpr std::string_view kEntryTable =
    "CREATE TABLE IF NOT EXISTS transfer_record_entries (seq INTEGER PRIMARY KEY AUTOINCREMENT, "
    "task_id TEXT NOT NULL, map TEXT NOT NULL, entry_key TEXT NOT NULL, value_json TEXT); "
    "CREATE INDEX IF NOT EXISTS idx_transfer_record_entries_task ON transfer_record_entries(task_id, seq)";

constexpr std::string_view kUpsert =
    "INSERT INTO transfer_tasks(id,record_json) VALUES(?1,?2) ON CONFLICT(id) DO UPDATE SET "
    "record_json=excluded.record_json";

Result<void> store_receipt(Statement& insert, const std::string& task_id, ReceiptPlace place, const Receipt& receipt)
{
    TRY(insert.bind_all(task_id, static_cast<std::int64_t>(place.root), static_cast<std::int64_t>(place.item),
                        receipt.relative, receipt.size));
    TRY(insert.bind(6, receipt.hash ? std::optional(static_cast<std::int64_t>(*receipt.hash)) : std::nullopt));
    TRY(insert.run());
    insert.reset();
    return {};
}

// Writes the receipts the catalogue does not hold yet under the record's id: all of them the
// first time (a new task, a retry's new attempt, a record read from an earlier build's text),
// else those made or removed since the last save. The caller holds the transaction.
Result<void> store_receipts(Connection& connection, const Record& record)
{
    const auto& id = record.snapshot.id;
    const auto unsaved = record.completed.unsaved(id);
    auto insert = TRY(connection.prepare("INSERT OR REPLACE INTO transfer_receipts(task_id,root,item,relative,size,hash) "
                                         "VALUES(?1,?2,?3,?4,?5,?6)"));
    if (unsaved.whole) {
        TRY(connection.execute("DELETE FROM transfer_receipts WHERE task_id=?1", id));
        Result<void> stored;
        record.completed.for_each([&](ReceiptPlace place, const Receipt& receipt) {
            if (!stored.is_error())
                stored = store_receipt(insert, id, place, receipt);
        });
        return stored;
    }
    auto remove = TRY(connection.prepare("DELETE FROM transfer_receipts WHERE task_id=?1 AND root=?2 AND item=?3"));
    for (const auto& place : unsaved.places) {
        if (auto receipt = record.completed.find(place.root, place.item)) {
            TRY(store_receipt(insert, id, place, *receipt));
            continue;
        }
        TRY(remove.bind_all(id, static_cast<std::int64_t>(place.root), static_cast<std::int64_t>(place.item)));
        TRY(remove.run());
        remove.reset();
    }
    return {};
}

// As `store_receipts`, for the claimed directories.
Result<void> store_claims(Connection& connection, const Record& record)
{
    const auto& id = record.snapshot.id;
    const auto& claims = record.claimed_directories;
    const auto unsaved = claims.unsaved(id);
    auto insert = TRY(connection.prepare(
        "INSERT OR REPLACE INTO transfer_claims(task_id,directory,identity_json) VALUES(?1,?2,?3)"));
    const auto store_claim = [&](std::string_view key, const Identity& identity) -> Result<void> {
        TRY(insert.bind_all(id, key, core::compact_json_text(core::transfer::write_identity, identity)));
        TRY(insert.run());
        insert.reset();
        return {};
    };
    if (unsaved.whole) {
        TRY(connection.execute("DELETE FROM transfer_claims WHERE task_id=?1", id));
        for (const auto& claim : claims)
            TRY(store_claim(claim.key, claim.identity));
        return {};
    }
    for (const auto& key : unsaved.keys) {
        if (const auto claim = claims.find(key); claim != claims.end())
            TRY(store_claim(key, claim->identity));
        else
            TRY(connection.execute("DELETE FROM transfer_claims WHERE task_id=?1 AND directory=?2", id, key));
    }
    return {};
}

// Writes the plan's items under the record's id, one row each: a text of them all would be as
// large as the items themselves, and held twice more while the catalogue took it.
Result<void> store_plan_items(Connection& connection, const Record& record)
{
    auto insert = TRY(connection.prepare(
        "INSERT INTO transfer_plan_items(task_id,item,source,relative,identity_json) VALUES(?1,?2,?3,?4,?5)"));
    std::string identity;
    for (std::size_t at = 0; at < record.plan.items.size(); ++at) {
        const auto& item = record.plan.items[at];
        identity.clear();
        core::CompactJsonWriter out(identity);
        core::transfer::write_identity(out, item.identity);
        TRY(insert.bind_all(record.snapshot.id, static_cast<std::int64_t>(at)));
        TRY(insert.bind_unowned(3, item.source));
        TRY(insert.bind_unowned(4, item.relative));
        TRY(insert.bind_unowned(5, identity));
        TRY(insert.run());
        insert.reset();
    }
    return {};
}

// Writes the record's row, with its plan the first time: the plan is fixed once the task is queued,
// so every later save writes only what changes. The caller holds the transaction.
Result<void> store_record(Connection& connection, const Record& record)
{
    auto stored = TRY(connection.prepare("SELECT 1 FROM transfer_plans WHERE task_id=?1"));
    TRY(stored.bind(1, record.snapshot.id));
    // The texts of a large transfer are megabytes each: bound as they are, not copied.
    if (!TRY(stored.step())) {
        const auto plan = core::compact_json_text(core::transfer::write_plan_without_items, record.plan);
        auto insert = TRY(connection.prepare("INSERT INTO transfer_plans(task_id,plan_json) VALUES(?1,?2)"));
        TRY(insert.bind(1, record.snapshot.id));
        TRY(insert.bind_unowned(2, plan));
        TRY(insert.run());
        TRY(store_plan_items(connection, record));
    }
    const auto fields = record_fields_json_text(record);
    auto upsert = TRY(connection.prepare(kUpsert));
    TRY(upsert.bind(1, record.snapshot.id));
    TRY(upsert.bind_unowned(2, fields));
    TRY(upsert.run());
    const auto& snapshot = record.snapshot;
    TRY(report::keep_transfer_outline(connection, snapshot.id, snapshot.kind, snapshot.project_id, snapshot.state,
                                      snapshot.created_at));
    TRY(store_receipts(connection, record));
    return store_claims(connection, record);
}

std::string_view map_name(RecordMap map)
{
    switch (map) {
    case RecordMap::PendingPublications: return "pendingPublications";
    case RecordMap::ClaimedDirectories: return "claimed_directories";
    case RecordMap::PendingDirectories: return "pendingDirectories";
    }
    return "";
}

// Entries are inserted this many to a statement, in their order (rows of one VALUES list go in as
// listed): each run of an insert sets up its cursors and reads and updates the table's AUTOINCREMENT
// counter, which, one row at a time, was most of what saving a deep tree's folder batch cost.
constexpr std::size_t kEntriesPerInsert = 64;

// The insert of `rows` entries of one task: ?1 the task, then map, key and value per row.
std::string entries_insert(std::size_t rows)
{
    std::string sql = "INSERT INTO transfer_record_entries(task_id,map,entry_key,value_json) VALUES";
    for (std::size_t row = 0; row < rows; ++row)
        sql += fmt::format("{}(?1,?{},?{},?{})", row == 0 ? "" : ",", 2 + 3 * row, 3 + 3 * row, 4 + 3 * row);
    return sql;
}

std::optional<std::string> entry_value_json(const Record& record, RecordMap map, const std::string& key)
{
    switch (map) {
    case RecordMap::PendingPublications:
        if (auto it = record.pending_publications.find(key); it != record.pending_publications.end())
            return core::compact_json_text(write_receipt, it->second);
        break;
    case RecordMap::ClaimedDirectories:
        if (auto it = record.claimed_directories.find(key); it != record.claimed_directories.end())
            return core::compact_json_text(core::transfer::write_identity, it->identity);
        break;
    case RecordMap::PendingDirectories:
        if (auto it = record.pending_directories.find(key); it != record.pending_directories.end())
            return core::compact_json_text(write_directory_publication, it->second);
        break;
    }
    return std::nullopt;
}

template <typename Value>
void apply(std::map<std::string, Value>& map, const std::string& key, std::optional<Value> value)
{
    if (value)
        map.insert_or_assign(key, std::move(*value));
    else
        map.erase(key);
}

// Applies one entry row to the record read from its task row. Receipts were entry rows of their
// own in earlier builds; a catalogue they left may still hold some.
Result<void> apply_entry(Record& record, std::string_view map, const std::string& key,
                         const std::optional<std::string>& value_json, std::optional<ReceiptKeys>& receipt_keys)
{
    std::optional<core::JsonDocument> document;
    if (value_json)
        document = TRY(core::parse_json_document(*value_json));
    if (map == "completed") {
        if (!receipt_keys)
            receipt_keys.emplace(record.plan);
        const auto place = TRY(receipt_keys->place_of(key));
        if (document)
            record.completed.set(place.root, place.item, TRY(read_receipt_json(*document, document->root)),
                                 record.plan.items);
        else
            record.completed.erase(place.root, place.item);
    } else if (map == "pendingPublications") {
        std::optional<Receipt> receipt;
        if (document)
            receipt = TRY(read_receipt_json(*document, document->root));
        apply(record.pending_publications, key, std::move(receipt));
    } else if (map == "claimed_directories") {
        std::optional<Identity> identity;
        if (document)
            identity = TRY(core::transfer::read_identity_json(*document, document->root));
        if (identity)
            record.claimed_directories[key] = *identity;
        else
            record.claimed_directories.erase(key);
    } else if (map == "pendingDirectories") {
        std::optional<DirectoryPublication> publication;
        if (document)
            publication = TRY(read_directory_publication_json(*document, document->root));
        apply(record.pending_directories, key, std::move(publication));
    } else {
        return AppError::json("unknown transfer record map `" + std::string(map) + "`");
    }
    return {};
}

// Removes a task's entry rows once its whole record holds them. When they are all the table holds
// (one task at a time, the usual case), the table is emptied whole: SQLite then gives its pages
// back at once, where deleting the rows one by one rewrote the table and its index for each entry,
// and a deep tree's run leaves several per folder (most of what its last save cost). Both looks
// for another task's rows go down the index; the caller holds the transaction, so none can come
// between the look and the removal.
Result<void> forget_entries(Connection& connection, const std::string& task_id)
{
    auto others = TRY(connection.prepare(
        "SELECT EXISTS(SELECT 1 FROM transfer_record_entries WHERE task_id<?1) "
        "OR EXISTS(SELECT 1 FROM transfer_record_entries WHERE task_id>?1)"));
    TRY(others.bind(1, task_id));
    if (TRY(others.step()) && TRY(others.int64(0)) != 0) {
        TRY(connection.execute("DELETE FROM transfer_record_entries WHERE task_id=?1", task_id));
        return {};
    }
    TRY(connection.execute("DELETE FROM transfer_record_entries"));
    return {};
}

// Everything in one record that was still running becomes interrupted; true when it changed. The
// run never stored its end: each destination's message names the copies it set aside there.
Result<bool> mark_interrupted(Connection& connection, Record& record)
{
    if (!active(record.snapshot.state))
        return false;
    record.snapshot.state = std::string(kStateInterrupted);
    for (auto& destination : record.snapshot.destinations)
        if (active(destination.state))
            destination.state = std::string(kStateInterrupted);
    TRY(name_noted_set_asides(connection, record.snapshot, record.plan));
    return true;
}

}  // namespace

Result<void> create_transfer_tables(Connection& connection)
{
    // One transaction: on a new catalogue the tables appear together, with one flush instead of
    // one per statement.
    auto transaction = TRY(connection.begin());
    TRY(connection.execute_batch(kTransferTables));
    TRY(connection.execute_batch(kEntryTable));
    TRY(connection.execute_batch(kReceiptTable));
    TRY(connection.execute_batch(kClaimTable));
    TRY(connection.execute_batch(kPlanItemTable));
    TRY(connection.execute_batch(schema::notification_outbox()));
    return transaction.commit();
}

Result<void> save_record(Connection& connection, const Record& record,
                         const std::function<Result<void>(Connection&)>& alongside)
{
    auto transaction = TRY(connection.begin());
    TRY(store_record(connection, record));
    if (alongside)
        TRY(alongside(connection));
    TRY(forget_entries(connection, record.snapshot.id));
    const auto& snapshot = record.snapshot;
    if ((snapshot.state == kStateDone || snapshot.state == kStateFailed) &&
        (snapshot.kind == "fileCopy" || snapshot.kind == "projectAssets"))
        TRY(enqueue(connection, notification_event_key(snapshot.kind, snapshot.id, "1", snapshot.state), snapshot.kind,
                    snapshot.id, snapshot.state, core::now_epoch_seconds()));
    TRY(transaction.commit());
    record.completed.mark_saved(snapshot.id);
    record.claimed_directories.mark_saved(snapshot.id);
    return {};
}

Result<void> save_record_entries(Connection& connection, const Record& record, RecordMap map,
                                 const std::vector<std::string>& keys)
{
    std::vector<EntryRef> entries;
    entries.reserve(keys.size());
    for (const auto& key : keys)
        entries.push_back({map, key});
    return save_record_entries(connection, record, entries);
}

Result<void> save_record_entries(Connection& connection, const Record& record, const std::vector<EntryRef>& entries)
{
    auto transaction = TRY(connection.begin_immediate());
    std::optional<Statement> full;   // the insert of a whole group, prepared once
    for (std::size_t first = 0; first < entries.size(); first += kEntriesPerInsert) {
        const auto rows = std::min(kEntriesPerInsert, entries.size() - first);
        std::optional<Statement> last;   // the insert of a shorter last group
        if (rows < kEntriesPerInsert)
            last = TRY(connection.prepare(entries_insert(rows)));
        else if (!full)
            full = TRY(connection.prepare(entries_insert(rows)));
        auto& statement = last ? *last : *full;
        TRY(statement.bind(1, record.snapshot.id));
        for (std::size_t row = 0; row < rows; ++row) {
            const auto& entry = entries[first + row];
            const int at = static_cast<int>(2 + 3 * row);
            TRY(statement.bind(at, map_name(entry.map)));
            TRY(statement.bind(at + 1, entry.key));
            TRY(statement.bind(at + 2, entry_value_json(record, entry.map, entry.key)));
        }
        TRY(statement.run());
        statement.reset();
    }
    return transaction.commit();
}

namespace {

// One stored record with its entry rows applied, or why it cannot be read; none when no row has
// the id. A record or plan stored as anything but text (a blob written by another tool) is that
// row's damage alone, so it is read as a result and judged with the rest of the record.
struct StoredRecord {
    Result<Record> record;
    bool had_entries = false;
};

// The plan's items from their rows, in their order, when its text held none (as this build stores
// them). A row missing from the order is damage: the receipts name items by their place.
Result<void> read_plan_items(Connection& connection, Record& record)
{
    if (!record.plan.items.empty())
        return {};
    auto rows = TRY(connection.prepare(
        "SELECT item, source, relative, identity_json FROM transfer_plan_items WHERE task_id=?1 ORDER BY item"));
    TRY(rows.bind(1, record.snapshot.id));
    while (TRY(rows.step())) {
        if (TRY(rows.int64(0)) != static_cast<std::int64_t>(record.plan.items.size()))
            return AppError::json(fmt::format("plan item row {} is missing", record.plan.items.size()));
        const auto identity = TRY(core::parse_json_document(TRY(rows.text_view(3))));
        record.plan.items.add(TRY(rows.text_view(1)), TRY(rows.text_view(2)),
                              TRY(core::transfer::read_identity_json(identity, identity.root)));
    }
    return {};
}

// Adds the record's receipt and claim rows to what its text held. A record whose text held them (an
// earlier build's) is not yet kept in rows: its next save writes them all there.
Result<void> read_rows(Connection& connection, Record& record)
{
    const bool receipts_in_text = !record.completed.empty();
    const bool claims_in_text = !record.claimed_directories.empty();
    record.completed.reserve(record.plan.roots.size(), record.plan.items);
    auto rows = TRY(connection.prepare("SELECT root, item, relative, size, hash FROM transfer_receipts WHERE task_id=?1"));
    TRY(rows.bind(1, record.snapshot.id));
    while (TRY(rows.step())) {
        const auto root = TRY(rows.int64(0));
        const auto item = TRY(rows.int64(1));
        const auto size = TRY(rows.int64(3));
        if (root < 0 || static_cast<std::uint64_t>(root) >= record.plan.roots.size() || item < 0 ||
            static_cast<std::uint64_t>(item) >= record.plan.items.size())
            return AppError::json(fmt::format("receipt row ({}, {}) names no planned file", root, item));
        if (size < 0)
            return AppError::json(fmt::format("receipt row ({}, {}) holds a negative size ({})", root, item, size));
        const auto hash = TRY(rows.optional_int64(4));
        record.completed.set(static_cast<std::size_t>(root), static_cast<std::size_t>(item),
                             Receipt{TRY(rows.text(2)), static_cast<std::uint64_t>(size),
                                     hash ? std::optional(static_cast<std::uint64_t>(*hash)) : std::nullopt},
                             record.plan.items);
    }
    auto claims = TRY(connection.prepare("SELECT directory, identity_json FROM transfer_claims WHERE task_id=?1"));
    TRY(claims.bind(1, record.snapshot.id));
    while (TRY(claims.step())) {
        const auto document = TRY(core::parse_json_document(TRY(claims.text_view(1))));
        record.claimed_directories[TRY(claims.text(0))] = TRY(core::transfer::read_identity_json(document, document.root));
    }
    if (!receipts_in_text)
        record.completed.mark_saved(record.snapshot.id);
    if (!claims_in_text)
        record.claimed_directories.mark_saved(record.snapshot.id);
    return {};
}

constexpr std::string_view kOtherTasksRecord = "传输任务记录 ID 不一致";

// The project of the plan in row `plan_row` of `transfer_plans`, read from the head of its text,
// more of it each time it does not yet show it; nothing when even the whole text does not (the
// whole reader then decides).
Result<std::optional<PlanProject>> plan_project_of_row(Connection& connection, std::int64_t plan_row)
{
    // Where this build's plan names its project: past the preview's top entries and destinations.
    constexpr std::size_t kFirstHead = 16 * 1024;
    for (std::size_t length = kFirstHead;; length *= 8) {
        const auto head = TRY(connection.read_value_head("transfer_plans", "plan_json", plan_row, length));
        if (auto project = plan_project(head.bytes))
            return project;
        if (head.bytes.size() >= head.size)
            return std::optional<PlanProject>();
    }
}

// A task's fields and the row of its plan, when its plan's text is text (else the whole reader
// names what it is).
constexpr std::string_view kTextsApart = "SELECT t.record_json, p.rowid FROM transfer_tasks t "
                                         "JOIN transfer_plans p ON p.task_id = t.id "
                                         "WHERE t.id = ?1 AND typeof(p.plan_json) = 'text'";

// The start reads this task whole instead: it is still running, or its plan does not show its
// project early (an odd text, which the whole reader judges).
struct ReadWhole {};

// What the start makes of task `id`, kept apart, from `texts` (kTextsApart): its outline from its
// own fields and the head of its plan, or why it cannot be read.
Result<std::variant<RecordOutline, UnreadableRecord, ReadWhole>> outline_at_start(Connection& connection,
                                                                                  Statement& texts,
                                                                                  const std::string& id)
{
    texts.reset();
    TRY(texts.bind(1, id));
    if (!TRY(texts.step()))
        return ReadWhole{};
    const auto plan_row = TRY(texts.int64(1));
    auto text = texts.text_view(0);
    auto fields = text.is_error() ? Result<RecordOutline>(text.error()) : read_outline_fields(*text);
    texts.reset();
    if (fields.is_error())
        return UnreadableRecord{id, fields.error().message()};
    // A record under another row's id would be kept, and saved back, as that other task.
    if (fields->snapshot.id != id)
        return UnreadableRecord{id, std::string(kOtherTasksRecord)};
    if (active(fields->snapshot.state))
        return ReadWhole{};
    auto project = TRY(plan_project_of_row(connection, plan_row));
    if (!project)
        return ReadWhole{};
    fields->project_id = std::move(project->id);
    return fields.release_value();
}

// A record's texts as they are stored: "SELECT record_json, plan_json" of its task row and plan row.
constexpr std::string_view kStoredTexts = "SELECT t.record_json, p.plan_json FROM transfer_tasks t "
                                          "LEFT JOIN transfer_plans p ON p.task_id=t.id WHERE t.id=?1";

// The record that `texts` holds: the whole record, or its fields and its plan kept apart, without
// the rows kept beside them.
Result<Record> record_of_texts(const Statement& texts, const std::string& id)
{
    auto text = texts.text_view(0);
    if (text.is_error())
        return text.error();
    auto record = [&]() -> Result<Record> {
        if (texts.is_null(1))
            return read_record(*text);
        auto plan = texts.text_view(1);
        return plan.is_error() ? Result<Record>(plan.error()) : read_record(*text, *plan);
    }();
    // A record under another row's id would be kept, and saved back, as that other task.
    if (!record.is_error() && record->snapshot.id != id)
        return AppError::other(std::string(kOtherTasksRecord));
    return record;
}

Result<std::optional<StoredRecord>> read_stored(Connection& connection, const std::string& id)
{
    auto row = TRY(connection.prepare(kStoredTexts));
    TRY(row.bind(1, id));
    if (!TRY(row.step()))
        return std::optional<StoredRecord>();
    const bool plan_apart = !row.is_null(1);
    // Made in place: the record is read into the answer and never moved.
    std::optional<StoredRecord> found(std::in_place, record_of_texts(row, id));
    auto& stored = *found;
    if (stored.record.is_error())
        return found;
    // Damage in the rows kept beside the record costs that record alone.
    auto rows_read = [&]() -> Result<void> {
        if (plan_apart)
            TRY(read_plan_items(connection, *stored.record));
        return read_rows(connection, *stored.record);
    }();
    if (rows_read.is_error()) {
        stored.record = rows_read.error();
        return found;
    }
    auto entries = TRY(connection.prepare(
        "SELECT map, entry_key, value_json FROM transfer_record_entries WHERE task_id=?1 ORDER BY seq"));
    TRY(entries.bind(1, id));
    std::optional<ReceiptKeys> receipt_keys;
    while (TRY(entries.step())) {
        stored.had_entries = true;
        auto applied = [&]() -> Result<void> {
            return apply_entry(*stored.record, TRY(entries.text(0)), TRY(entries.text(1)), TRY(entries.optional_text(2)),
                               receipt_keys);
        }();
        if (applied.is_error()) {
            stored.record = applied.error();
            break;
        }
    }
    return found;
}

}  // namespace

Result<std::optional<Record>> load_record(Connection& connection, const std::string& id)
{
    auto stored = TRY(read_stored(connection, id));
    if (!stored)
        return std::optional<Record>();
    if (stored->record.is_error())
        return stored->record.release_error();
    return std::optional(stored->record.release_value());
}

Result<std::vector<UnreadableRecord>> load_outlines_marking_interrupted(Connection& connection,
                                                                        const std::function<void(RecordOutline)>& keep)
{
    struct Task {
        std::string id;
        bool apart;   // its fields and plan are texts of their own, and it has no entry rows
    };
    std::vector<Task> tasks;
    std::vector<UnreadableRecord> unreadable;
    {
        auto statement = TRY(connection.prepare(
            "SELECT t.id, p.task_id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM transfer_record_entries e "
            "WHERE e.task_id = t.id) FROM transfer_tasks t LEFT JOIN transfer_plans p ON p.task_id = t.id "
            "ORDER BY t.rowid"));
        // A task whose id is not text can be found by no id: it is listed under its id as shown.
        TRY(read_each_row(
            statement,
            [&](const Statement& row) -> Result<void> {
                tasks.push_back({TRY(row.text(0)), TRY(row.int64(1)) != 0});
                return {};
            },
            [&](const Statement& row, const AppError& error) {
                unreadable.push_back({row.display_text(0), error.message()});
            }));
    }
    auto transaction = TRY(connection.begin());
    auto texts = TRY(connection.prepare(kTextsApart));
    for (const auto& task : tasks) {
        if (task.apart) {
            auto read = TRY(outline_at_start(connection, texts, task.id));
            if (auto* outline = std::get_if<RecordOutline>(&read)) {
                keep(std::move(*outline));
                continue;
            }
            if (auto* damaged = std::get_if<UnreadableRecord>(&read)) {
                unreadable.push_back(std::move(*damaged));
                continue;
            }
        }
        auto stored = TRY(read_stored(connection, task.id));
        if (!stored)
            continue;
        if (stored->record.is_error()) {
            unreadable.push_back({task.id, stored->record.error().message()});
            continue;
        }
        auto& record = *stored->record;
        const bool interrupted = TRY(mark_interrupted(connection, record));
        if (interrupted || stored->had_entries) {
            TRY(store_record(connection, record));
            TRY(forget_entries(connection, task.id));
        }
        keep({std::move(record.snapshot), std::move(record.plan.project_id), std::move(record.retry_of), interrupted});
    }
    TRY(transaction.commit());
    return unreadable;
}

Result<void> save_asset_receipts(Connection& connection, std::string_view project_id,
                                 const std::vector<AssetReceipt>& receipts)
{
    if (receipts.empty())
        return {};
    auto transaction = TRY(connection.begin_immediate());
    auto upsert = TRY(connection.prepare("INSERT INTO project_asset_files(project_id,relative_path,bytes,verified) "
                                         "VALUES(?1,?2,?3,?4) ON CONFLICT(project_id,relative_path) DO UPDATE SET "
                                         "bytes=excluded.bytes,verified=excluded.verified"));
    for (const auto& [receipt, verified] : receipts) {
        TRY(upsert.bind_all(project_id, receipt.relative, receipt.size, verified ? 1 : 0));
        TRY(upsert.run());
        upsert.reset();
    }
    return transaction.commit();
}

}  // namespace kelvarin::store::transfer
