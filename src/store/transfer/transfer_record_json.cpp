/*
 * Writes transfer records as compact JSON and reads them back in two layouts: one text with plan,
 * receipts and claims together, or a text of the other fields with the plan in a text of its own
 * and receipts and claims left as empty maps. Writers stream into a `JsonSink`, except that the
 * snapshot is built as a value first. Readers work on a parsed document, and the first error ends
 * the read. The plan must be in the record before the other fields are read, because receipt keys
 * are resolved against its items.
 */
#include "store/transfer/transfer_record_json.hpp"

#include "core/encoding/stored_fields.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace kelvarin::store::transfer {

using core::Json;
using core::JsonDocument;
using core::OrderedJson;
using core::StoredFields;

namespace {

// The names as stored, to be kept in step with the writers and readers below.
// `claimed_directories` is spelled unlike its neighbours on both sides; changing it in one place
// would cut the reader off from stored claims.
constexpr std::string_view kRecordFields[] = {"plan",     "snapshot",         "startedAt",
                                              "finishedAt", "completed",      "pendingPublications",
                                              "claimed_directories", "pendingDirectories", "retryOf"};
constexpr std::string_view kSnapshotFields[] = {"id",         "kind",        "projectId",    "projectName",
                                                "state",      "filesDone",   "filesTotal",   "bytesDone",
                                                "bytesTotal", "currentFile", "destinations", "verify",
                                                "message",    "failed",      "createdAt"};
constexpr std::string_view kDestinationFields[] = {"path",      "label",      "state",        "bytesDone",
                                                   "bytesTotal", "filesDone", "filesTotal",   "verifyPassed",
                                                   "verifyDescription", "message"};
constexpr std::string_view kFailedFields[] = {"sourcePath", "destination", "reason"};
constexpr std::string_view kReceiptFields[] = {"relative", "size", "hash"};
constexpr std::string_view kPublicationFields[] = {"token", "staging", "identity"};

template <typename T>
OrderedJson optional_json(const std::optional<T>& value)
{
    // An empty value becomes an explicit null, so the key is still present in the snapshot.
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// The order of the assignments is the order of the keys in the text, as `OrderedJson` keeps
// insertion order.
OrderedJson destination_to_json(const DestinationStatus& destination)
{
    OrderedJson json = OrderedJson::object();
    json["path"] = destination.path;
    json["label"] = destination.label;
    json["state"] = destination.state;
    json["bytesDone"] = destination.bytes_done;
    json["bytesTotal"] = destination.bytes_total;
    json["filesDone"] = destination.files_done;
    json["filesTotal"] = destination.files_total;
    json["verifyPassed"] = optional_json(destination.verify_passed);
    json["verifyDescription"] = optional_json(destination.verify_description);
    json["message"] = optional_json(destination.message);
    return json;
}

// Mirrors `destination_to_json`: the three members that may be written as null are read as
// optional, the rest are required.
Result<DestinationStatus> read_destination(const JsonDocument& document, const Json& value)
{
    auto fields = TRY(StoredFields::of(document, value, "struct DestinationStatus", kDestinationFields));
    DestinationStatus destination;
    destination.path = TRY(fields.required<std::string>("path"));
    destination.label = TRY(fields.required<std::string>("label"));
    destination.state = TRY(fields.required<std::string>("state"));
    destination.bytes_done = TRY(fields.required<std::uint64_t>("bytesDone"));
    destination.bytes_total = TRY(fields.required<std::uint64_t>("bytesTotal"));
    destination.files_done = TRY(fields.required<std::uint64_t>("filesDone"));
    destination.files_total = TRY(fields.required<std::uint64_t>("filesTotal"));
    destination.verify_passed = TRY(fields.optional<bool>("verifyPassed"));
    destination.verify_description = TRY(fields.optional<std::string>("verifyDescription"));
    destination.message = TRY(fields.optional<std::string>("message"));
    return destination;
}

template <typename Value, typename ReadOne>
Result<std::map<std::string, Value>> read_map(const Json* object, ReadOne read_one)
{
    // A null `object` stands for a field that was left out and gives an empty map. One entry that
    // fails to read fails the whole map, so a caller never gets part of one.
    std::map<std::string, Value> map;
    if (!object)
        return map;
    for (const auto& [key, value] : object->items())
        map.insert_or_assign(key, TRY(read_one(value)));
    return map;
}


}  // namespace

// Builds a value instead of streaming, so the same snapshot can be used outside a record;
// `write_fields_after_plan` embeds it as the member `snapshot`. Empty optionals appear as null
// here, while the publications further down leave them out.
OrderedJson snapshot_to_json(const TransferTaskSnapshot& snapshot)
{
    OrderedJson json = OrderedJson::object();
    json["id"] = snapshot.id;
    json["kind"] = snapshot.kind;
    json["projectId"] = optional_json(snapshot.project_id);
    json["projectName"] = optional_json(snapshot.project_name);
    json["state"] = snapshot.state;
    json["filesDone"] = snapshot.files_done;
    json["filesTotal"] = snapshot.files_total;
    json["bytesDone"] = snapshot.bytes_done;
    json["bytesTotal"] = snapshot.bytes_total;
    json["currentFile"] = optional_json(snapshot.current_file);
    OrderedJson destinations = OrderedJson::array();
    for (const auto& destination : snapshot.destinations)
        destinations.push_back(destination_to_json(destination));
    json["destinations"] = std::move(destinations);
    json["verify"] = snapshot.verify;
    json["message"] = optional_json(snapshot.message);
    OrderedJson failed = OrderedJson::array();
    for (const auto& file : snapshot.failed)
        failed.push_back(OrderedJson{{"sourcePath", file.source_path}, {"destination", file.destination},
                                     {"reason", file.reason}});
    json["failed"] = std::move(failed);
    json["createdAt"] = snapshot.created_at;
    return json;
}

void write_receipt(core::JsonSink& out, const Receipt& receipt)
{
    out.begin_object();
    out.text_member("relative", receipt.relative);
    out.number_member("size", receipt.size);
    // The key is put out whether or not there is a hash, so a receipt has the same three members
    // in each case.
    out.key("hash");
    out.optional_number(receipt.hash);
    out.end_object();
}

void write_directory_publication(core::JsonSink& out, const DirectoryPublication& publication)
{
    // Members without a value are left out, so a publication that holds nothing yet becomes `{}`.
    // The reader takes a missing member as empty, which makes the two agree.
    out.begin_object();
    if (publication.token)
        out.text_member("token", *publication.token);
    if (publication.staging)
        out.text_member("staging", *publication.staging);
    if (publication.identity) {
        out.key("identity");
        core::transfer::write_identity(out, *publication.identity);
    }
    out.end_object();
}

namespace {

// `Value` is deduced from both the map and the function pointer, so `write` has to be a plain
// function such as `write_receipt`; a lambda would not compile here. The map's own ordering makes
// equal maps give equal text.
template <typename Value>
void write_map(core::JsonSink& out, const std::map<std::string, Value>& map,
               void (*write)(core::JsonSink&, const Value&))
{
    out.begin_object();
    for (const auto& [key, value] : map) {
        out.key(key);
        write(out, value);
    }
    out.end_object();
}

// The committed receipts keyed "{root}:{item source}" in key order, as earlier builds stored them.
void write_receipts(core::JsonSink& out, const Record& record)
{
    std::vector<std::pair<std::string, Receipt>> keyed;
    keyed.reserve(record.completed.size());
    // A place holds only an index into the plan, so the record's plan must be the one its receipts
    // were set against; otherwise the keys would name other files.
    record.completed.for_each([&](ReceiptPlace place, const Receipt& receipt) {
        keyed.emplace_back(entry_key(place.root, record.plan.items.at(place.item).source), receipt);
    });
    // Receipts arrive by root number and plan order, which is not the order of the keys as text:
    // root 10 is visited after root 2, yet `10:a` sorts before `2:a`.
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out.begin_object();
    for (const auto& [key, receipt] : keyed) {
        out.key(key);
        write_receipt(out, receipt);
    }
    out.end_object();
}

// Every field of the record after its plan, in their stored order; the receipts and claimed
// directories only when asked (else empty maps: the catalogue keeps them in rows).
void write_fields_after_plan(core::JsonSink& out, const Record& record, bool with_rows)
{
    out.key("snapshot");
    out.value(snapshot_to_json(record.snapshot));
    out.key("startedAt");
    out.optional_text(record.started_at);
    out.key("finishedAt");
    out.optional_text(record.finished_at);
    out.key("completed");
    if (with_rows) {
        write_receipts(out, record);
    } else {
        // `completed` is a required field when the record is read, so it is written as an empty
        // object and not left out.
        out.begin_object();
        out.end_object();
    }
    // Left out when empty; the reader asks for it with `defaulted_object` and ends up with an
    // empty map again.
    if (!record.pending_publications.empty()) {
        out.key("pendingPublications");
        write_map(out, record.pending_publications, write_receipt);
    }
    out.key("claimed_directories");
    if (with_rows) {
        out.begin_object();
        for (const auto* claim : record.claimed_directories.sorted()) {
            out.key(claim->key);
            core::transfer::write_identity(out, claim->identity);
        }
        out.end_object();
    } else {
        out.begin_object();
        out.end_object();
    }
    if (!record.pending_directories.empty()) {
        out.key("pendingDirectories");
        write_map(out, record.pending_directories, write_directory_publication);
    }
    if (record.retry_of)
        out.text_member("retryOf", *record.retry_of);
}

}  // namespace

std::string plan_json_text(const TransferPlan& plan) { return core::compact_json_text(core::transfer::write_plan, plan); }

// Goes together with `plan_json_text`: the two texts are what the two-argument `read_record`
// takes. A record read back from them has no receipts and no claimed directories until the caller
// adds those from their rows.
std::string record_fields_json_text(const Record& record)
{
    std::string text;
    core::CompactJsonWriter out(text);
    out.begin_object();
    write_fields_after_plan(out, record, /*with_rows=*/false);
    out.end_object();
    return text;
}

std::string record_to_json_text(const Record& record)
{
    std::string text;
    core::CompactJsonWriter out(text);
    out.begin_object();
    out.key("plan");
    // The plan's text is inserted as it stands, so both layouts carry the same plan text.
    out.raw(plan_json_text(record.plan));
    write_fields_after_plan(out, record, /*with_rows=*/true);
    out.end_object();
    return text;
}

// Shared by the full readers and `read_outline_fields`, so a snapshot is held to the same rules
// whether the whole record is loaded or just its outline.
Result<TransferTaskSnapshot> read_snapshot_json(const JsonDocument& document, const Json& value)
{
    auto fields = TRY(StoredFields::of(document, value, "struct TransferTaskSnapshot", kSnapshotFields));
    TransferTaskSnapshot snapshot;
    snapshot.id = TRY(fields.required<std::string>("id"));
    snapshot.kind = TRY(fields.required<std::string>("kind"));
    snapshot.project_id = TRY(fields.optional<std::string>("projectId"));
    snapshot.project_name = TRY(fields.optional<std::string>("projectName"));
    snapshot.state = TRY(fields.required<std::string>("state"));
    snapshot.files_done = TRY(fields.required<std::uint64_t>("filesDone"));
    snapshot.files_total = TRY(fields.required<std::uint64_t>("filesTotal"));
    snapshot.bytes_done = TRY(fields.required<std::uint64_t>("bytesDone"));
    snapshot.bytes_total = TRY(fields.required<std::uint64_t>("bytesTotal"));
    snapshot.current_file = TRY(fields.optional<std::string>("currentFile"));
    // Elements are appended in stored order, which keeps the destinations lined up with the plan's
    // roots.
    for (const auto& element : *TRY(fields.required_array("destinations")))
        snapshot.destinations.push_back(TRY(read_destination(document, element)));
    snapshot.verify = TRY(fields.required<std::string>("verify"));
    snapshot.message = TRY(fields.optional<std::string>("message"));
    for (const auto& element : *TRY(fields.required_array("failed"))) {
        auto failed = TRY(StoredFields::of(document, element, "struct FailedFile", kFailedFields));
        // The initialisers follow the member order of `FailedFile`, and braces evaluate them from
        // left to right, so the first bad member is the one reported. All three are texts, so a
        // swapped pair would still compile.
        snapshot.failed.push_back({TRY(failed.required<std::string>("sourcePath")),
                                   TRY(failed.required<std::string>("destination")),
                                   TRY(failed.required<std::string>("reason"))});
    }
    snapshot.created_at = TRY(fields.required<std::string>("createdAt"));
    return snapshot;
}

Result<Receipt> read_receipt_json(const JsonDocument& document, const Json& value)
{
    auto fields = TRY(StoredFields::of(document, value, "struct Receipt", kReceiptFields));
    // Filled by position: the order must stay that of the members of `Receipt`.
    return Receipt{TRY(fields.required<std::string>("relative")), TRY(fields.required<std::uint64_t>("size")),
                   TRY(fields.optional<std::uint64_t>("hash"))};
}

Result<DirectoryPublication> read_directory_publication_json(const JsonDocument& document, const Json& value)
{
    auto fields = TRY(StoredFields::of(document, value, "struct DirectoryPublication", kPublicationFields));
    DirectoryPublication publication;
    publication.token = TRY(fields.optional<std::string>("token"));
    publication.staging = TRY(fields.optional<std::string>("staging"));
    // A missing identity and a null one both leave it empty; any other value must read as an
    // identity or the publication is refused.
    if (const Json* identity = fields.find("identity"); identity && !identity->is_null())
        publication.identity = TRY(core::transfer::read_identity_json(document, *identity));
    return publication;
}

namespace {

// Receipts stored keyed by text, as earlier builds kept them all, put in their places. The record's
// plan is read first.
Result<void> read_receipts(Record& record, const std::map<std::string, Receipt>& keyed)
{
    // Returning here spares hashing each planned source for an index nobody would use. Records
    // written by `record_fields_json_text` take this way, since their `completed` is empty.
    if (keyed.empty())
        return {};
    // Refers to `record.plan` without copying it, so the plan has to be complete by now and stay
    // put through the loop.
    const ReceiptKeys keys(record.plan);
    record.completed.reserve(record.plan.roots.size(), record.plan.items);
    for (const auto& [key, receipt] : keyed) {
        const auto place = TRY(keys.place_of(key));
        // Handing over the plan's items lets a receipt at its planned path share that path instead
        // of keeping a second copy. A key that names no planned file has already ended the read
        // above.
        record.completed.set(place.root, place.item, receipt, record.plan.items);
    }
    return {};
}

// Reads a plan's text only as far as its `project_id`: the project when the plan is an object that
// names one as text or null before the parse stops, else nothing (the whole reader then decides).
class PlanProjectReader final : public nlohmann::json_sax<Json> {
public:
    // The outer optional says whether an answer was found, the inner one what it is: a null
    // project sets the outer and leaves the inner empty.
    std::optional<std::optional<std::string>> project;

    // For a value that is not the project's, `other_value` is true and the parse goes on. For the
    // project's it is false, so `take` runs, keeps the value and stops the parse.
    bool null() override { return other_value() || take({}); }
    // A project of the wrong type stops the parse with `project` still unset, so it counts as no
    // answer. The same holds for the numbers below.
    bool boolean(bool) override { return other_value(); }
    bool number_integer(number_integer_t) override { return other_value(); }
    bool number_unsigned(number_unsigned_t) override { return other_value(); }
    bool number_float(number_float_t, const string_t&) override { return other_value(); }
    bool binary(binary_t&) override { return other_value(); }
    bool string(string_t& text) override { return other_value() || take(std::move(text)); }
    bool start_object(std::size_t) override { return open(); }
    // An array at the very top is refused, as depth is still 0 there; arrays inside the plan are
    // passed through.
    bool start_array(std::size_t) override { return depth_ > 0 && open(); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& key) override
    {
        // Only a key directly in the outermost object counts. In
        // `{"x":{"project_id":"a"},"project_id":"b"}` the first is met at depth 2 and skipped, and
        // the second gives `b`. Being set anew at each key, the flag never carries over to a later
        // member.
        named_ = depth_ == 1 && key == "project_id";
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Whether the parse goes on past a value: not past the project's.
    bool other_value() const { return !named_; }
    bool take(std::optional<std::string> value)
    {
        // `emplace` sets the outer optional even when `value` is empty, and the false below tells
        // the parser to stop, so the rest of the plan is not parsed.
        project.emplace(std::move(value));
        return false;
    }
    // An object or array named as the project is the whole reader's to refuse.
    bool open()
    {
        // Arrays count towards the depth as objects do, so `close` can serve both and keys of
        // objects inside a list stay below the top level.
        ++depth_;
        return !named_;
    }
    bool close()
    {
        --depth_;
        return true;
    }

    int depth_ = 0;
    bool named_ = false;
};

// The fields of a record whose plan is kept apart: a plan in both places could disagree, and
// neither would say which one ran.
Result<StoredFields> fields_apart(const JsonDocument& document)
{
    auto fields = TRY(StoredFields::of(document, document.root, "struct Record", kRecordFields));
    // The message is worded as for a repeated field, although the other plan lies in a separate
    // text.
    if (fields.find("plan"))
        return AppError::json("duplicate field `plan`");
    return fields;
}

// Every field but the plan, from the record's own document.
Result<void> read_fields_after_plan(const JsonDocument& document, const StoredFields& fields, Record& record)
{
    // Precondition: `record.plan` is already filled. `read_receipts` below looks up roots and
    // items in it, and with an empty plan any stored receipt would be refused.
    record.snapshot = TRY(read_snapshot_json(document, *TRY(fields.required_value("snapshot"))));
    record.started_at = TRY(fields.optional<std::string>("startedAt"));
    record.finished_at = TRY(fields.optional<std::string>("finishedAt"));
    const Json* completed = TRY(fields.required_value("completed"));
    // The shape is checked before `read_map` walks the entries, because `items()` also works on an
    // array and would hand out `0`, `1` and so on as keys.
    TRY(core::require_json_object(*completed));
    auto receipt = [&](const Json& value) { return read_receipt_json(document, value); };
    TRY(read_receipts(record, TRY(read_map<Receipt>(completed, receipt))));
    record.pending_publications = TRY(read_map<Receipt>(TRY(fields.defaulted_object("pendingPublications")), receipt));
    // The claims are read into a plain map first, so a bad identity ends the read before any claim
    // is added to the record.
    for (auto& [key, identity] : TRY(read_map<Identity>(
             TRY(fields.defaulted_object("claimed_directories")),
             [&](const Json& value) { return core::transfer::read_identity_json(document, value); })))
        record.claimed_directories[key] = identity;
    record.pending_directories = TRY(read_map<DirectoryPublication>(
        TRY(fields.defaulted_object("pendingDirectories")),
        [&](const Json& value) { return read_directory_publication_json(document, value); }));
    record.retry_of = TRY(fields.optional<std::string>("retryOf"));
    return {};
}

}  // namespace

Result<Record> read_record(std::string_view text)
{
    const auto document = TRY(core::parse_json_document(text));
    auto fields = TRY(StoredFields::of(document, document.root, "struct Record", kRecordFields));
    Record record;
    // Read from the same document as the other fields, and ahead of them for the sake of the
    // receipt keys.
    record.plan = TRY(core::transfer::read_plan_json(document, *TRY(fields.required_value("plan"))));
    TRY(read_fields_after_plan(document, fields, record));
    return record;
}

Result<RecordOutline> read_outline_fields(std::string_view fields_text)
{
    const auto document = TRY(core::parse_json_document(fields_text));
    auto fields = TRY(fields_apart(document));
    // Only the snapshot and `retryOf` are filled in. `project_id` stays empty because it belongs
    // to the plan, which this text must not contain; `plan_project` gets it from the plan's own
    // text. `interrupted_at_start` keeps its default of false.
    RecordOutline outline;
    outline.snapshot = TRY(read_snapshot_json(document, *TRY(fields.required_value("snapshot"))));
    outline.retry_of = TRY(fields.optional<std::string>("retryOf"));
    return outline;
}

std::optional<PlanProject> plan_project(std::string_view head)
{
    PlanProjectReader reader;
    // The result is ignored because it is false both when the project was found and when the text
    // broke off; `reader.project` tells them apart. So `head` may be just the start of a plan:
    // `{"project_id":"p7","ite` gives `p7`, while `{"project_id":"p` gives nothing.
    Json::sax_parse(head.begin(), head.end(), &reader, Json::input_format_t::json, /*strict=*/false);
    if (!reader.project)
        return std::nullopt;
    // Reached for a null project too, so the caller can tell a plan without a project from one
    // whose start did not settle the question.
    return PlanProject{std::move(*reader.project)};
}

Result<Record> read_record(std::string_view fields_text, std::string_view plan_text)
{
    const auto document = TRY(core::parse_json_document(fields_text));
    // Refuses a second plan among the fields before the plan's text is even parsed.
    auto fields = TRY(fields_apart(document));
    Record record;
    const auto plan = TRY(core::parse_json_document(plan_text));
    // Here the plan is the root of its own document, not a member of the record's, and it is again
    // read before the fields that depend on it.
    record.plan = TRY(core::transfer::read_plan_json(plan, plan.root));
    TRY(read_fields_after_plan(document, fields, record));
    return record;
}

}  // namespace kelvarin::store::transfer
