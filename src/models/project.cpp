/*
 * Converts project records to and from JSON and writes project lists and directory trees. The
 * three enums go through name tables that serve the writers, the public parse functions and the
 * error texts alike. `read_project_text` parses strictly and hands the value to `read_project`,
 * which takes the fields one by one and stops at the first failure. How a missing key is treated
 * depends on the helper used: `required` fails, `defaulted` substitutes a value and
 * `optional_text` leaves the field empty.
 */
#include "models/project.hpp"

#include "models/unreadable_entry.hpp"

#include <array>
#include <fmt/format.h>
#include <utility>

namespace kelvarin::models {

namespace {

using core::Json;
using core::OrderedJson;

// Pairs each value with its JSON spelling. The first entry is also what `name_of` falls back on,
// so the order matters beyond the order of names in error texts.
constexpr std::array<std::pair<ProjectAppearanceColor, std::string_view>, 6> kColorNames = {{
    {ProjectAppearanceColor::Auto, "auto"},
    {ProjectAppearanceColor::Amber, "amber"},
    {ProjectAppearanceColor::Rose, "rose"},
    {ProjectAppearanceColor::Indigo, "indigo"},
    {ProjectAppearanceColor::Blue, "blue"},
    {ProjectAppearanceColor::Green, "green"},
}};

constexpr std::array<std::pair<ProjectAppearanceIcon, std::string_view>, 7> kIconNames = {{
    {ProjectAppearanceIcon::Auto, "auto"},
    {ProjectAppearanceIcon::Video, "video"},
    {ProjectAppearanceIcon::Photo, "photo"},
    {ProjectAppearanceIcon::Hybrid, "hybrid"},
    {ProjectAppearanceIcon::Event, "event"},
    {ProjectAppearanceIcon::Music, "music"},
    {ProjectAppearanceIcon::Folder, "folder"},
}};

// `flat` comes first and is therefore the text for a value outside the enum, whereas a project
// without the key reads as Inherit.
constexpr std::array<std::pair<IngestOrganization, std::string_view>, 3> kOrganizationNames = {{
    {IngestOrganization::Flat, "flat"},
    {IngestOrganization::Rolls, "rolls"},
    {IngestOrganization::Inherit, "inherit"},
}};

template <typename Enum, std::size_t N>
std::string_view name_of(const std::array<std::pair<Enum, std::string_view>, N>& names, Enum value)
{
    for (const auto& [candidate, name] : names) {
        if (candidate == value)
            return name;
    }
    // Reached when the table has no entry for the value. An enumerator added without a table row
    // would thus be written under the first name and read back as a different value.
    return names.front().second;
}

// Exact comparison: "Amber" or " amber" finds nothing.
template <typename Enum, std::size_t N>
std::optional<Enum> value_of(const std::array<std::pair<Enum, std::string_view>, N>& names, std::string_view text)
{
    for (const auto& [value, name] : names) {
        if (name == text)
            return value;
    }
    return std::nullopt;
}

// "unknown variant `X`, expected one of `a`, `b`": the text names the value and what is accepted.
template <typename Enum, std::size_t N>
Result<Enum> read_enum(const std::array<std::pair<Enum, std::string_view>, N>& names, std::string_view type,
                       const Json& value)
{
    if (!value.is_string())
        return AppError::json(fmt::format("invalid type: {}, expected enum {}", core::describe_json_value(value), type));
    const auto& text = value.get_ref<const std::string&>();
    if (auto found = value_of(names, text))
        return *found;
    std::string accepted;
    // Builds the list from the table, so a new row shows up in the message by itself. For the
    // organization table it grows from `flat` to `flat`, `rolls` and then `flat`, `rolls`,
    // `inherit`, the comma being left out while the string is still empty.
    for (const auto& [unused, name] : names)
        accepted += fmt::format("{}`{}`", accepted.empty() ? "" : ", ", name);
    return AppError::json(fmt::format("unknown variant `{}`, expected one of {}", text, accepted));
}

// T appears only in the return type and cannot be deduced, which is why the calls spell it out.
// The message for a missing key names the key; a value that is present but wrong gets whatever
// text `read` gives.
template <typename T, typename Read>
Result<T> required(const Json& object, std::string_view key, Read read)
{
    auto it = object.find(std::string(key));
    if (it == object.end())
        return AppError::json(fmt::format("missing field `{}`", key));
    return read(*it);
}

// A missing key takes `fallback`; a null is read like any other value (and refused as the wrong
// type): only the three optional texts take null for absent.
template <typename T, typename Read>
Result<T> defaulted(const Json& object, std::string_view key, T fallback, Read read)
{
    auto it = object.find(std::string(key));
    if (it == object.end())
        return fallback;
    return read(*it);
}

// Treats null like a missing key. Since the writer omits absent texts, a null in the input
// disappears when the project is written again.
Result<std::optional<std::string>> optional_text(const Json& object, std::string_view key)
{
    auto it = object.find(std::string(key));
    if (it == object.end() || it->is_null())
        return std::optional<std::string>();
    return std::optional<std::string>(TRY(core::read_json_as<std::string>(*it)));
}

// Fails as a whole on the first element that does not read, so no shortened list is returned.
// Order and repeated texts are kept.
Result<std::vector<std::string>> text_list(const Json& value)
{
    if (!value.is_array())
        return AppError::json(fmt::format("invalid type: {}, expected a sequence", core::describe_json_value(value)));
    std::vector<std::string> texts;
    for (const auto& element : value)
        texts.push_back(TRY(core::read_json_as<std::string>(element)));
    return texts;
}

// Keys that are not looked up here are ignored, so they are also lost when the project is written
// again. The order of the reads decides which of several problems is reported.
Result<Project> read_project(const Json& value)
{
    if (!value.is_object())
        return AppError::json(
            fmt::format("invalid type: {}, expected struct Project", core::describe_json_value(value)));
    auto text = core::read_json_as<std::string>;
    Project project;
    project.id = TRY(required<std::string>(value, "id", text));
    project.name = TRY(required<std::string>(value, "name", text));
    project.shoot_date = TRY(required<std::string>(value, "shootDate", text));
    project.root_path = TRY(required<std::string>(value, "rootPath", text));
    project.preset_id = TRY(required<std::string>(value, "presetId", text));
    project.preset_name = TRY(required<std::string>(value, "presetName", text));
    // Taken as any text, unlike a preset's kind, which must be one of four names. `status` below
    // is open in the same way.
    project.kind = TRY(required<std::string>(value, "kind", text));
    // The fallback covers only a missing key. An unknown colour fails the whole project instead of
    // turning into Auto, and the same goes for the icon and the organization.
    project.appearance_color = TRY(defaulted(value, "appearanceColor", ProjectAppearanceColor::Auto, [](const Json& v) {
        return read_enum(kColorNames, "ProjectAppearanceColor", v);
    }));
    project.appearance_icon = TRY(defaulted(value, "appearanceIcon", ProjectAppearanceIcon::Auto, [](const Json& v) {
        return read_enum(kIconNames, "ProjectAppearanceIcon", v);
    }));
    project.ingest_organization =
        TRY(defaulted(value, "ingestOrganization", IngestOrganization::Inherit,
                      [](const Json& v) { return read_enum(kOrganizationNames, "IngestOrganization", v); }));
    project.status = TRY(required<std::string>(value, "status", text));
    project.total_bytes = TRY(required<std::int64_t>(value, "totalBytes", core::read_json_as<std::int64_t>));
    project.total_files = TRY(required<std::int64_t>(value, "totalFiles", core::read_json_as<std::int64_t>));
    project.created_at = TRY(required<std::string>(value, "createdAt", text));
    project.archive_path = TRY(optional_text(value, "archivePath"));
    project.archived_at = TRY(optional_text(value, "archivedAt"));
    project.recycled_at = TRY(optional_text(value, "recycledAt"));
    // The type is given explicitly because the plain 0 would make T deduce as int.
    project.ingest_sessions =
        TRY(defaulted<std::uint64_t>(value, "ingestSessions", 0, core::read_json_as<std::uint64_t>));
    // An empty pair of braces has no type to deduce from, so the vector type is named here too. A
    // missing key and an empty array both end up as an empty list.
    project.camera_slots = TRY(defaulted<std::vector<std::string>>(value, "cameraSlots", {}, text_list));
    project.verified = TRY(defaulted(value, "verified", false, core::read_json_as<bool>));
    project.dual_backed = TRY(defaulted(value, "dualBacked", false, core::read_json_as<bool>));
    return project;
}

}  // namespace

std::string_view appearance_color_text(ProjectAppearanceColor color) { return name_of(kColorNames, color); }
std::string_view appearance_icon_text(ProjectAppearanceIcon icon) { return name_of(kIconNames, icon); }
std::string_view ingest_organization_text(IngestOrganization organization)
{
    return name_of(kOrganizationNames, organization);
}

// Uses the same table as the JSON reader, so it accepts the same spellings, but answers an unknown
// text with an empty optional and no message.
std::optional<ProjectAppearanceColor> parse_appearance_color(std::string_view text)
{
    return value_of(kColorNames, text);
}
std::optional<ProjectAppearanceIcon> parse_appearance_icon(std::string_view text) { return value_of(kIconNames, text); }
std::optional<IngestOrganization> parse_ingest_organization(std::string_view text)
{
    return value_of(kOrganizationNames, text);
}

// Inserts the keys in the order of the output. Fields that have a default on reading are written
// even when they hold that default, so a project read without `cameraSlots` is written with an
// empty array.
OrderedJson project_to_json(const Project& project)
{
    OrderedJson object = OrderedJson::object();
    object["id"] = project.id;
    object["name"] = project.name;
    object["shootDate"] = project.shoot_date;
    object["rootPath"] = project.root_path;
    object["presetId"] = project.preset_id;
    object["presetName"] = project.preset_name;
    object["kind"] = project.kind;
    object["appearanceColor"] = std::string(appearance_color_text(project.appearance_color));
    object["appearanceIcon"] = std::string(appearance_icon_text(project.appearance_icon));
    object["ingestOrganization"] = std::string(ingest_organization_text(project.ingest_organization));
    object["status"] = project.status;
    object["totalBytes"] = project.total_bytes;
    object["totalFiles"] = project.total_files;
    object["createdAt"] = project.created_at;
    // The three optional texts are left out when absent. One that is present but empty is written
    // as "" and stays present when read again.
    if (project.archive_path)
        object["archivePath"] = *project.archive_path;
    if (project.archived_at)
        object["archivedAt"] = *project.archived_at;
    if (project.recycled_at)
        object["recycledAt"] = *project.recycled_at;
    object["ingestSessions"] = project.ingest_sessions;
    object["cameraSlots"] = project.camera_slots;
    object["verified"] = project.verified;
    object["dualBacked"] = project.dual_backed;
    return object;
}

// Gives one array element per entry, in the same order. An entry that could not be read keeps its
// position as an element built from its id and reason, so the array is as long as the list.
OrderedJson project_list_to_json(const std::vector<ListedProject>& projects)
{
    auto array = OrderedJson::array();
    for (const auto& entry : projects) {
        if (const auto* project = std::get_if<Project>(&entry)) {
            array.push_back(project_to_json(*project));
            continue;
        }
        // Relies on the variant holding one of two types: `std::get` would throw if a third
        // alternative were added without a branch above.
        const auto& unreadable = std::get<UnreadableProject>(entry);
        array.push_back(unreadable_entry_to_json(unreadable.id, unreadable.reason));
    }
    return array;
}

std::string to_compact_json(const Project& project) { return core::to_compact_json(project_to_json(project)); }
std::string to_pretty_json(const Project& project) { return core::to_pretty_json(project_to_json(project)); }

// Takes the counts and sizes as stored in the node and does not add up those of the children. It
// and `directory_tree_to_json` call each other, one level of folders per round.
OrderedJson directory_node_to_json(const DirectoryNode& node)
{
    OrderedJson object = OrderedJson::object();
    object["name"] = node.name;
    object["relativePath"] = node.relative_path;
    object["fileCount"] = node.file_count;
    object["totalBytes"] = node.total_bytes;
    // A folder without subfolders gets an empty array here, which also ends the recursion.
    object["children"] = directory_tree_to_json(node.children);
    return object;
}

OrderedJson directory_tree_to_json(const std::vector<DirectoryNode>& nodes)
{
    auto array = OrderedJson::array();
    for (const auto& node : nodes)
        array.push_back(directory_node_to_json(node));
    return array;
}

// A failure ends in an error and never in a partly filled project. Unlike the preset text readers,
// it adds no place in the text to an error that comes from `read_project`.
Result<Project> read_project_text(std::string_view text)
{
    // The strict parse refuses a key given twice ("duplicate field `id`") and trailing content.
    auto value = TRY(core::parse_json_strict(text));
    return read_project(value);
}

}  // namespace kelvarin::models
