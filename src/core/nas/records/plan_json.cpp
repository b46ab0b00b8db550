// The stored text of a NAS plan and its strict reader. The text is hashed as written and never
// re-serialised to compare, so the writer is the only producer of plan bytes in the program.
#include "core/nas/records/network_plan.hpp"
#include "core/nas/records/strict_record.hpp"

#include <fmt/format.h>

namespace kelvarin::core::nas {

namespace {

OrderedJson mtime_json(const SourceMtime& time)
{
    OrderedJson json = OrderedJson::object();
    json["seconds"] = time.seconds;
    json["nanos"] = time.nanos;
    return json;
}

// A time that is not set leaves its key out instead of writing null. The reader takes both alike,
// but the stored text is hashed, so writing null would give the same plan different bytes.
OrderedJson planned_source_json(const PlannedSource& file)
{
    OrderedJson digest = OrderedJson::object();
    digest["size"] = file.digest.size;
    digest["sha256"] = file.digest.sha256;
    digest["xxh64"] = file.digest.xxh64;
    OrderedJson json = OrderedJson::object();
    json["relativePath"] = file.relative_path;
    json["digest"] = std::move(digest);
    if (file.mtime)
        json["mtime"] = mtime_json(*file.mtime);
    if (file.target_mtime)
        json["targetMtime"] = mtime_json(*file.target_mtime);
    return json;
}

Result<SourceMtime> read_mtime(const Json& value)
{
    auto record = TRY(StrictRecord::of(value, "struct SourceMtime", {"seconds", "nanos"}));
    return SourceMtime{TRY(required_as<std::int64_t>(record, 0)), TRY(required_as<std::uint32_t>(record, 1))};
}

// Three outcomes: a time, an empty optional when the field is absent or null, or an error when a
// value is there but malformed.
Result<std::optional<SourceMtime>> read_optional_mtime(const StrictRecord& record, std::size_t index)
{
    const Json* value = record.optional(index);
    // Null has to count as absent because the array form cannot skip a field: a file without times
    // is [path, digest, null, null].
    if (value == nullptr)
        return std::optional<SourceMtime>{};
    return std::optional<SourceMtime>(TRY(read_mtime(*value)));
}

// Checks types only. A `sha256` of "abc" is read here and refused later by validate, which asks
// for 64 lower-case hex digits.
Result<FileDigest> read_digest(const Json& value)
{
    auto record = TRY(StrictRecord::of(value, "struct FileDigest", {"size", "sha256", "xxh64"}));
    return FileDigest{TRY(required_as<std::uint64_t>(record, 0)), TRY(required_as<std::string>(record, 1)),
                      TRY(required_as<std::uint64_t>(record, 2))};
}

Result<PlannedSource> read_planned_source(const Json& value)
{
    auto record = TRY(
        StrictRecord::of(value, "struct PlannedSource", {"relativePath", "digest", "mtime", "targetMtime"}));
    PlannedSource file;
    file.relative_path = TRY(required_as<std::string>(record, 0));
    file.digest = TRY(read_digest(*TRY(record.required(1))));
    file.mtime = TRY(read_optional_mtime(record, 2));
    file.target_mtime = TRY(read_optional_mtime(record, 3));
    return file;
}

// Reads the elements in order with `read_one`. The first failing element fails the whole sequence,
// and an empty array gives an empty vector.
template <typename T, typename ReadOne>
Result<std::vector<T>> read_sequence(const Json& value, ReadOne read_one)
{
    // Needed before the loop, since iterating a JSON object would walk its values and let it pass
    // for a list.
    if (!value.is_array())
        return AppError::json(fmt::format("invalid type: {}, expected a sequence", describe_json_value(value)));
    std::vector<T> items;
    items.reserve(value.size());
    for (const auto& item : value)
        items.push_back(TRY(read_one(item)));
    return items;
}

}  // namespace

Result<std::string> write_plan_json(const NetworkPlan& plan)
{
    OrderedJson files = OrderedJson::array();
    for (const auto& file : plan.files)
        files.push_back(planned_source_json(file));
    OrderedJson json = OrderedJson::object();
    // Keys are written in the order they are assigned, so moving one of these lines changes the
    // text, and with it the hash, of an otherwise equal plan.
    json["schemaVersion"] = plan.schema_version;
    json["binding"] = plan.binding.to_json();
    json["sourcePath"] = plan.source_path;
    json["sourceVolumeId"] = plan.source_volume_id;
    json["sourceInode"] = plan.source_inode;
    json["targetParent"] = plan.target_parent;
    json["targetParentInode"] = plan.target_parent_inode;
    json["creator"] = plan.creator.to_json();
    json["files"] = std::move(files);
    // The reader turns the missing key back into an empty list, so a plan without exclusions
    // survives the round trip.
    if (!plan.excludes.empty())
        json["excludes"] = plan.excludes;
    // Both words come from the constants, not from the plan, and read_plan_json compares against
    // the same two.
    json["claimPolicy"] = kClaimPolicy;
    json["guarantee"] = kGuarantee;
    // dump throws on invalid UTF-8. The catch turns that into an error result, so callers meet it
    // like other failures and get no partial text.
    try {
        // Strict: a path that is not UTF-8 must never be stored with replaced characters, since
        // the stored text is what the archive on the share is proven against.
        return json.dump(-1, ' ', false, OrderedJson::error_handler_t::strict);
    } catch (const OrderedJson::exception& error) {
        return AppError::json(error.what());
    }
}

Result<NetworkPlan> read_plan_json(std::string_view text)
{
    auto json = TRY(parse_json_strict(text));
    // The numbers used below are positions in this list. A key inserted in the middle shifts each
    // later index, and a key added anywhere changes the length the array form must have. `json`
    // must outlive `record`, which points into it.
    auto record = TRY(StrictRecord::of(json, "struct NetworkPlan",
                                       {"schemaVersion", "binding", "sourcePath", "sourceVolumeId", "sourceInode",
                                        "targetParent", "targetParentInode", "creator", "files", "excludes",
                                        "claimPolicy", "guarantee"}));
    NetworkPlan plan;
    // Whatever 32-bit version the text holds is accepted at this point; a version other than
    // kPlanSchemaVersion is refused by validate.
    plan.schema_version = TRY(required_as<std::uint32_t>(record, 0));
    // The binding is read as a strict record of its own, so an unknown key inside it is refused
    // just as one at the top level is.
    plan.binding = TRY(JournalBinding::from_json(*TRY(record.required(1))));
    plan.source_path = TRY(required_as<std::string>(record, 2));
    plan.source_volume_id = TRY(required_as<std::string>(record, 3));
    plan.source_inode = TRY(required_as<std::uint64_t>(record, 4));
    plan.target_parent = TRY(required_as<std::string>(record, 5));
    plan.target_parent_inode = TRY(required_as<std::uint64_t>(record, 6));
    plan.creator = TRY(mhl::MhlCreator::from_json(*TRY(record.required(7))));
    plan.files = TRY(read_sequence<PlannedSource>(*TRY(record.required(8)), read_planned_source));
    // Absent means no exclusions; an explicit null is a wrong type like any other.
    if (const Json* excludes = record.present(9))
        plan.excludes = TRY(read_sequence<std::string>(*excludes, [](const Json& item) {
            return read_json_as<std::string>(item);
        }));
    // The two words are checked and then dropped, as NetworkPlan has no member for them.
    TRY(read_unit_variant(*TRY(record.required(10)), kClaimPolicy));
    TRY(read_unit_variant(*TRY(record.required(11)), kGuarantee));
    return plan;
}

}  // namespace kelvarin::core::nas
