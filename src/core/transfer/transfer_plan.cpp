#include "core/transfer/transfer_plan.hpp"

#include "core/encoding/stored_fields.hpp"

#include <cmath>
#include <fmt/format.h>

namespace kelvarin::core::transfer {

namespace {

constexpr std::string_view kEntryFields[] = {
    "sourcePath", "name", "relativePath", "isDirectory", "size", "fileCount", "category", "reason",
    "durationSeconds", "destinationRelativePath", "createsDirectory", "children"};
constexpr std::string_view kDestinationFields[] = {"path", "label", "freeBytes", "requiredBytes"};
constexpr std::string_view kPreviewFields[] = {"previewId", "kind",       "entries",  "destinations",
                                               "filesTotal", "bytesTotal", "blockers", "warnings"};
constexpr std::string_view kItemFields[] = {"source", "relative", "identity"};
constexpr std::string_view kPlanFields[] = {"asset_directories", "preview", "verify", "project_id",
                                            "project_name", "items", "source_directories", "roots"};

OrderedJson optional_text(const std::optional<std::string>& text)
{
    return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

OrderedJson texts_to_json(const std::vector<std::string>& texts)
{
    OrderedJson json = OrderedJson::array();
    for (const auto& text : texts)
        json.push_back(text);
    return json;
}

Result<std::vector<std::string>> read_texts(const Json& list)
{
    std::vector<std::string> texts;
    texts.reserve(list.size());
    for (const auto& element : list)
        texts.push_back(TRY(read_json_as<std::string>(element)));
    return texts;
}

Result<TransferEntry> read_entry(const JsonDocument& document, const Json& value)
{
    auto fields = TRY(StoredFields::of(document, value, "struct TransferEntry", kEntryFields));
    TransferEntry entry;
    entry.source_path = TRY(fields.required<std::string>("sourcePath"));
    entry.name = TRY(fields.required<std::string>("name"));
    entry.relative_path = TRY(fields.required<std::string>("relativePath"));
    entry.is_directory = TRY(fields.required<bool>("isDirectory"));
    entry.size = TRY(fields.required<std::uint64_t>("size"));
    entry.file_count = TRY(fields.required<std::uint64_t>("fileCount"));
    if (const Json* category = fields.find("category"); category && !category->is_null())
        entry.category = TRY(assets::read_asset_category(*category));
    entry.reason = TRY(fields.optional<std::string>("reason"));
    entry.duration_seconds = TRY(fields.optional<double>("durationSeconds"));
    entry.destination_relative_path = TRY(fields.required<std::string>("destinationRelativePath"));
    entry.creates_directory = TRY(fields.required<bool>("createsDirectory"));
    const Json* children = TRY(fields.required_array("children"));
    entry.children.reserve(children->size());
    for (const auto& child : *children)
        entry.children.push_back(TRY(read_entry(document, child)));
    return entry;
}

Result<TransferDestination> read_destination(const JsonDocument& document, const Json& value)
{
    auto fields = TRY(StoredFields::of(document, value, "struct TransferDestination", kDestinationFields));
    TransferDestination destination;
    destination.path = TRY(fields.required<std::string>("path"));
    destination.label = TRY(fields.required<std::string>("label"));
    destination.free_bytes = TRY(fields.optional<std::uint64_t>("freeBytes"));
    destination.required_bytes = TRY(fields.required<std::uint64_t>("requiredBytes"));
    return destination;
}

Result<const Json*> tuple_of(const Json& value, std::size_t size)
{
    const auto expected = fmt::format("a tuple of size {}", size);
    if (!value.is_array())
        return AppError::json(fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected));
    if (value.size() < size)
        return AppError::json(fmt::format("invalid length {}, expected {}", value.size(), expected));
    if (value.size() > size)
        return AppError::json("trailing characters");
    return &value;
}

}  // namespace

OrderedJson entry_to_json(const TransferEntry& entry)
{
    OrderedJson json = OrderedJson::object();
    json["sourcePath"] = entry.source_path;
    json["name"] = entry.name;
    json["relativePath"] = entry.relative_path;
    json["isDirectory"] = entry.is_directory;
    json["size"] = entry.size;
    json["fileCount"] = entry.file_count;
    if (entry.category)
        json["category"] = std::string(assets::asset_category_text(*entry.category));
    if (entry.reason)
        json["reason"] = *entry.reason;
    if (entry.duration_seconds)
        json["durationSeconds"] =
            std::isfinite(*entry.duration_seconds) ? OrderedJson(*entry.duration_seconds) : OrderedJson(nullptr);
    json["destinationRelativePath"] = entry.destination_relative_path;
    json["createsDirectory"] = entry.creates_directory;
    OrderedJson children = OrderedJson::array();
    for (const auto& child : entry.children)
        children.push_back(entry_to_json(child));
    json["children"] = std::move(children);
    return json;
}

OrderedJson preview_to_json(const TransferPreview& preview)
{
    OrderedJson json = OrderedJson::object();
    json["previewId"] = preview.preview_id;
    json["kind"] = preview.kind;
    OrderedJson entries = OrderedJson::array();
    for (const auto& entry : preview.entries)
        entries.push_back(entry_to_json(entry));
    json["entries"] = std::move(entries);
    OrderedJson destinations = OrderedJson::array();
    for (const auto& destination : preview.destinations) {
        OrderedJson line = OrderedJson::object();
        line["path"] = destination.path;
        line["label"] = destination.label;
        line["freeBytes"] = destination.free_bytes ? OrderedJson(*destination.free_bytes) : OrderedJson(nullptr);
        line["requiredBytes"] = destination.required_bytes;
        destinations.push_back(std::move(line));
    }
    json["destinations"] = std::move(destinations);
    json["filesTotal"] = preview.files_total;
    json["bytesTotal"] = preview.bytes_total;
    json["blockers"] = texts_to_json(preview.blockers);
    json["warnings"] = texts_to_json(preview.warnings);
    return json;
}

OrderedJson plan_to_json(const TransferPlan& plan)
{
    OrderedJson json = OrderedJson::object();
    OrderedJson folders = OrderedJson::object();
    for (const auto& [category, folder] : plan.asset_directories)
        folders[std::string(assets::asset_category_text(category))] = folder;
    json["asset_directories"] = std::move(folders);
    json["preview"] = preview_to_json(plan.preview);
    json["verify"] = plan.verify;
    json["project_id"] = optional_text(plan.project_id);
    json["project_name"] = optional_text(plan.project_name);
    OrderedJson items = OrderedJson::array();
    for (const auto& item : plan.items) {
        OrderedJson line = OrderedJson::object();
        line["source"] = item.source;
        line["relative"] = item.relative;
        line["identity"] = identity_to_json(item.identity);
        items.push_back(std::move(line));
    }
    json["items"] = std::move(items);
    OrderedJson sources = OrderedJson::array();
    for (const auto& [path, identity] : plan.source_directories)
        sources.push_back(OrderedJson::array({path, identity_to_json(identity)}));
    json["source_directories"] = std::move(sources);
    OrderedJson roots = OrderedJson::array();
    for (const auto& root : plan.roots)
        roots.push_back(OrderedJson::array({root.path, identity_to_json(root.identity), root.volume_id}));
    json["roots"] = std::move(roots);
    return json;
}

Result<TransferPreview> read_preview_json(const JsonDocument& document, const Json& value)
{
    auto fields = TRY(StoredFields::of(document, value, "struct TransferPreview", kPreviewFields));
    TransferPreview preview;
    preview.preview_id = TRY(fields.required<std::string>("previewId"));
    preview.kind = TRY(fields.required<std::string>("kind"));
    const Json* entries = TRY(fields.required_array("entries"));
    preview.entries.reserve(entries->size());
    for (const auto& entry : *entries)
        preview.entries.push_back(TRY(read_entry(document, entry)));
    const Json* destinations = TRY(fields.required_array("destinations"));
    for (const auto& destination : *destinations)
        preview.destinations.push_back(TRY(read_destination(document, destination)));
    preview.files_total = TRY(fields.required<std::uint64_t>("filesTotal"));
    preview.bytes_total = TRY(fields.required<std::uint64_t>("bytesTotal"));
    preview.blockers = TRY(read_texts(*TRY(fields.required_array("blockers"))));
    preview.warnings = TRY(read_texts(*TRY(fields.required_array("warnings"))));
    return preview;
}

Result<TransferPlan> read_plan_json(const JsonDocument& document, const Json& value)
{
    auto fields = TRY(StoredFields::of(document, value, "struct TransferPlan", kPlanFields));
    TransferPlan plan;
    if (const Json* folders = TRY(fields.defaulted_object("asset_directories")))
        for (const auto& [name, folder] : folders->items())
            plan.asset_directories[TRY(assets::read_asset_category(Json(name)))] =
                TRY(read_json_as<std::string>(folder));
    plan.preview = TRY(read_preview_json(document, *TRY(fields.required_value("preview"))));
    plan.verify = TRY(fields.required<std::string>("verify"));
    plan.project_id = TRY(fields.optional<std::string>("project_id"));
    plan.project_name = TRY(fields.optional<std::string>("project_name"));
    const Json* items = TRY(fields.required_array("items"));
    plan.items.reserve(items->size());
    for (const auto& element : *items) {
        auto item = TRY(StoredFields::of(document, element, "struct TransferItem", kItemFields));
        plan.items.push_back({TRY(item.required<std::string>("source")), TRY(item.required<std::string>("relative")),
                              TRY(read_identity_json(document, *TRY(item.required_value("identity"))))});
    }
    if (const Json* sources = TRY(fields.defaulted_array("source_directories")))
        for (const auto& element : *sources) {
            const Json& pair = *TRY(tuple_of(element, 2));
            plan.source_directories.emplace_back(TRY(read_json_as<std::string>(pair[0])),
                                                 TRY(read_identity_json(document, pair[1])));
        }
    const Json* roots = TRY(fields.required_array("roots"));
    for (const auto& element : *roots) {
        const Json& triple = *TRY(tuple_of(element, 3));
        plan.roots.push_back({TRY(read_json_as<std::string>(triple[0])), TRY(read_identity_json(document, triple[1])),
                              TRY(read_json_as<std::string>(triple[2]))});
    }
    return plan;
}

}  // namespace kelvarin::core::transfer
