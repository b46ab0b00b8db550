/*
 * Converts routing presets between their records and JSON. Text is parsed first, then a
 * `PresetReader` walks the parsed value from the preset down through its folder tree, and
 * `read_from_text` turns the path left behind by a failure into a place in the text. The writers
 * mirror the reader: they insert keys in a fixed order and skip absent optional fields, so writing
 * a record and reading it again keeps which of those fields were present.
 */
#include "models/preset.hpp"

#include "core/encoding/json_location.hpp"

#include <array>
#include <fmt/format.h>

namespace kelvarin::models {

namespace {

using core::Json;
using core::OrderedJson;

// The kinds a reader can recognise. A kind added to the enum but not here would be written by
// `preset_kind_text` and then refused on reading; the list in the error text below needs the same
// addition.
constexpr std::array<PresetKind, 4> kAllPresetKinds = {PresetKind::Video, PresetKind::Photo,
                                                       PresetKind::Hybrid, PresetKind::Custom};

Result<PresetKind> read_preset_kind(const Json& value)
{
    if (!value.is_string())
        return AppError::json(
            fmt::format("invalid type: {}, expected enum PresetKind", core::describe_json_value(value)));
    const auto& text = value.get_ref<const std::string&>();
    for (auto kind : kAllPresetKinds) {
        if (preset_kind_text(kind) == text)
            return kind;
    }
    return AppError::json(
        fmt::format("unknown variant `{}`, expected one of `video`, `photo`, `hybrid`, `custom`", text));
}

// Reads the records and keeps, in `path`, the way to the value being read. Each step is pushed
// before a value is read and popped after it read well; a failure returns early past the pop,
// so after a failed read `path` leads to the value that failed, for the text readers to locate.
class PresetReader {
public:
    // Useful after a failed read. After a successful one it is empty again, since each push has
    // been matched by a pop.
    const core::JsonPath& path() const { return path_; }

    Result<std::vector<Preset>> preset_list(const Json& value)
    {
        return list(value, [this](const Json& v) { return preset(v); });
    }

    // Reads the fields in the order below, not in the order of the text, so with several bad
    // fields the one listed first here is reported. For example, a preset lacking both `id` and
    // `tree` fails with "missing field `id`".
    Result<Preset> preset(const Json& value)
    {
        TRY(expect_object(value, "struct Preset"));
        Preset preset;
        preset.id = TRY(required(value, "id", core::read_json_as<std::string>));
        preset.name = TRY(required(value, "name", core::read_json_as<std::string>));
        // An empty object gives a present, empty map, which is not equal to an absent one.
        preset.names = TRY(optional(value, "names", [this](const Json& v) { return names(v); }));
        preset.kind = TRY(required(value, "kind", read_preset_kind));
        preset.builtin = TRY(required(value, "builtin", core::read_json_as<bool>));
        preset.root_template = TRY(required(value, "rootTemplate", core::read_json_as<std::string>));
        preset.default_slots = TRY(required(value, "defaultSlots", [this](const Json& v) {
            return list(v, core::read_json_as<std::string>);
        }));
        preset.tree = TRY(required(value, "tree", [this](const Json& v) { return nodes(v); }));
        return preset;
    }

private:
    Result<std::vector<PresetNode>> nodes(const Json& value)
    {
        return list(value, [this](const Json& v) { return node(v); });
    }

    // Calls `nodes` for its children, which calls back here for each of them, so the recursion
    // goes as deep as the folder tree in the input. `path_` grows and shrinks along with it.
    Result<PresetNode> node(const Json& value)
    {
        TRY(expect_object(value, "struct PresetNode"));
        PresetNode node;
        node.name = TRY(required(value, "name", core::read_json_as<std::string>));
        node.names = TRY(optional(value, "names", [this](const Json& v) { return names(v); }));
        node.placeholder = TRY(optional(value, "placeholder", core::read_json_as<bool>));
        node.role = TRY(optional(value, "role", core::read_json_as<std::string>));
        node.ingest = TRY(optional(value, "ingest", [this](const Json& v) { return ingest(v); }));
        node.children = TRY(optional(value, "children", [this](const Json& v) { return nodes(v); }));
        return node;
    }

    // Once an ingest object is present its `media` list is mandatory, though it may be empty. A
    // node that takes no files leaves out the whole object.
    Result<IngestSpec> ingest(const Json& value)
    {
        TRY(expect_object(value, "struct IngestSpec"));
        IngestSpec spec;
        spec.media = TRY(required(value, "media", [this](const Json& v) { return list(v, read_media_kind); }));
        spec.roll_subfolder = TRY(optional(value, "rollSubfolder", core::read_json_as<bool>));
        return spec;
    }

    Result<LocalizedNames> names(const Json& value)
    {
        if (!value.is_object())
            return AppError::json(fmt::format("invalid type: {}, expected a map", core::describe_json_value(value)));
        LocalizedNames names;
        for (const auto& [language, text] : value.items()) {
            // The language code is a path step like any other key, so a bad text is located at its
            // own entry and not at the whole map.
            path_.emplace_back(language);
            names.emplace(language, TRY(core::read_json_as<std::string>(text)));
            path_.pop_back();
        }
        return names;
    }

    // Applies `read` to the elements in order and stops at the first failure. The element type is
    // whatever `read` wraps in its Result, so `node` yields a vector of PresetNode and
    // `read_media_kind` one of MediaKind; the calls inside decltype are never run.
    template <typename Read>
    auto list(const Json& value, Read read)
        -> Result<std::vector<std::decay_t<decltype(read(value).release_value())>>>
    {
        if (!value.is_array())
            return AppError::json(
                fmt::format("invalid type: {}, expected a sequence", core::describe_json_value(value)));
        std::vector<std::decay_t<decltype(read(value).release_value())>> elements;
        elements.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            path_.emplace_back(i);
            elements.push_back(TRY(read(value[i])));
            path_.pop_back();
        }
        return elements;
    }

    static Result<void> expect_object(const Json& value, std::string_view what)
    {
        if (!value.is_object())
            return AppError::json(
                fmt::format("invalid type: {}, expected {}", core::describe_json_value(value), what));
        return {};
    }

    // A missing key fails with the path still at the object, where the key should have been.
    template <typename Read>
    auto required(const Json& object, std::string_view key, Read read) -> decltype(read(object))
    {
        // A null found here still goes to `read`, unlike in `optional`, so the key's presence
        // alone does not satisfy the field.
        auto it = object.find(std::string(key));
        if (it == object.end())
            return AppError::json(fmt::format("missing field `{}`", key));
        path_.emplace_back(std::string(key));
        auto value = TRY(read(*it));
        path_.pop_back();
        return value;
    }

    // Gives an empty optional for a missing key and for null alike. Any other value goes to
    // `read`, and its result is kept as present even when it is false, "" or an empty list; a
    // value of the wrong type fails instead of counting as absent.
    template <typename Read>
    auto optional(const Json& object, std::string_view key, Read read)
        -> Result<std::optional<std::decay_t<decltype(read(object).release_value())>>>
    {
        using Value = std::decay_t<decltype(read(object).release_value())>;
        auto it = object.find(std::string(key));
        if (it == object.end() || it->is_null())
            return std::optional<Value>{};
        path_.emplace_back(std::string(key));
        auto value = TRY(read(*it));
        path_.pop_back();
        return std::optional<Value>(std::move(value));
    }

    // Steps from the document root: object keys and array indexes. A bad `name` in the first child
    // of the second top-level folder of a single preset leaves "tree", 1, "children", 0, "name".
    // Nothing clears it after a failure, so a reader that has failed must not be used for another
    // document.
    core::JsonPath path_;
};

// Reads a document from text: a parse failure (syntax, a repeated key) already names its place;
// a record that does not read is located in the text afterwards.
template <typename Record, typename Read>
Result<Record> read_from_text(std::string_view text, Read read)
{
    auto value = TRY(core::parse_json_strict(text));
    PresetReader reader;
    auto record = read(reader, value);
    // The path is resolved against the same text that was parsed, and the place is appended to the
    // reader's message in a new Json error. Parse failures have already returned above, so they do
    // not get a second place.
    if (record.is_error())
        return AppError::json(record.error().details() + core::json_location_suffix(text, reader.path()));
    return record;
}

OrderedJson names_to_json(const LocalizedNames& names)
{
    auto object = OrderedJson::object();
    // The map iterates in key order, so "en" is written before "ja" and "ja" before "zh-TW",
    // however the input had them.
    for (const auto& [language, text] : names)
        object[language] = text;
    return object;
}

OrderedJson node_to_json(const PresetNode& node)
{
    OrderedJson object = OrderedJson::object();
    object["name"] = node.name;
    if (node.names)
        object["names"] = names_to_json(*node.names);
    if (node.placeholder)
        object["placeholder"] = *node.placeholder;
    if (node.role)
        object["role"] = *node.role;
    if (node.ingest) {
        OrderedJson ingest = OrderedJson::object();
        // Written even when the list is empty, because `ingest` requires the key on reading.
        ingest["media"] = media_kind_list_to_json(node.ingest->media);
        if (node.ingest->roll_subfolder)
            ingest["rollSubfolder"] = *node.ingest->roll_subfolder;
        object["ingest"] = std::move(ingest);
    }
    // A present but empty list is written as [] and reads back as present; testing for emptiness
    // here would turn it into an absent one.
    if (node.children) {
        auto children = OrderedJson::array();
        for (const auto& child : *node.children)
            children.push_back(node_to_json(child));
        object["children"] = std::move(children);
    }
    return object;
}

}  // namespace

std::string_view preset_kind_text(PresetKind kind)
{
    switch (kind) {
    case PresetKind::Video: return "video";
    case PresetKind::Photo: return "photo";
    case PresetKind::Hybrid: return "hybrid";
    case PresetKind::Custom: return "custom";
    }
    return "custom";
}

// The view points into this node's own strings, so it must not outlive the node or a change to its
// names. With an entry for "en" only, "en" gives that entry while "en-US" gives `name`.
std::string_view PresetNode::resolved_name(std::string_view lang) const
{
    if (names) {
        if (auto it = names->find(std::string(lang)); it != names->end())
            return it->second;
    }
    return name;
}

// Starts from an already parsed value, so there is no text to locate an error in and the message
// goes out without a place. The creation plan reader comes in this way for its embedded preset.
Result<Preset> read_preset(const Json& value)
{
    PresetReader reader;
    return reader.preset(value);
}

Result<Preset> read_preset_text(std::string_view text)
{
    return read_from_text<Preset>(text, [](PresetReader& reader, const Json& value) { return reader.preset(value); });
}

Result<std::vector<Preset>> read_preset_list_text(std::string_view text)
{
    return read_from_text<std::vector<Preset>>(
        text, [](PresetReader& reader, const Json& value) { return reader.preset_list(value); });
}

OrderedJson preset_to_json(const Preset& preset)
{
    OrderedJson object = OrderedJson::object();
    object["id"] = preset.id;
    object["name"] = preset.name;
    if (preset.names)
        object["names"] = names_to_json(*preset.names);
    object["kind"] = std::string(preset_kind_text(preset.kind));
    object["builtin"] = preset.builtin;
    object["rootTemplate"] = preset.root_template;
    object["defaultSlots"] = preset.default_slots;
    // Always written, even as [], since the reader treats a missing `tree` as an error. The same
    // holds for `defaultSlots`.
    auto tree = OrderedJson::array();
    for (const auto& node : preset.tree)
        tree.push_back(node_to_json(node));
    object["tree"] = std::move(tree);
    return object;
}

OrderedJson preset_list_to_json(const std::vector<Preset>& presets)
{
    auto array = OrderedJson::array();
    for (const auto& preset : presets)
        array.push_back(preset_to_json(preset));
    return array;
}

std::string to_compact_json(const Preset& preset) { return core::to_compact_json(preset_to_json(preset)); }

std::string to_compact_json(const std::vector<Preset>& presets)
{
    return core::to_compact_json(preset_list_to_json(presets));
}

// Same content and order as the compact form; only the layout of the text differs.
std::string to_pretty_json(const std::vector<Preset>& presets)
{
    return core::to_pretty_json(preset_list_to_json(presets));
}

}  // namespace kelvarin::models
