#include "commands/preset/preset.hpp"

#include "core/encoding/uuid.hpp"
#include "core/fs/preset_rules.hpp"
#include "store/presets/builtin_presets.hpp"

#include <algorithm>

namespace kelvarin::commands {

// The `preset` argument of save_preset, read with the preset reader for parsed values.
template <>
struct ArgumentTraits<models::Preset> {
    static constexpr std::string_view kType = "Preset";
    static Result<models::Preset> read(const core::Json& value, shell::Application&) { return models::read_preset(value); }
};

namespace {

using models::Preset;
using store::PresetStore;

PresetStore::List::iterator find_preset(PresetStore::List& list, std::string_view id)
{
    return std::ranges::find_if(list, [&](const Preset& preset) { return preset.id == id; });
}

// The preset `id` of `list`, for the commands that act on a preset that must already exist.
Result<PresetStore::List::iterator> find_existing(PresetStore::List& list, std::string_view id)
{
    auto found = find_preset(list, id);
    if (found == list.end())
        return AppError::preset_not_found();
    return found;
}

// What a preset must pass before it is stored: its own rules, then the size of its folder tree.
Result<void> check_storable(const Preset& preset)
{
    TRY(core::validate_preset(preset));
    return store::check_preset_tree_size(preset);
}

// The copy suffix in the language of each name: the base name is the zh-CN one.
void mark_as_copy(Preset& preset)
{
    preset.name += " 副本";
    if (!preset.names)
        return;
    for (auto& [language, text] : *preset.names) {
        if (language == "en")
            text += " Copy";
        else if (language == "ja")
            text += " コピー";
        else
            text += " 副本";
    }
}

// Writes `changed` and, only when that succeeded, makes it the list held under `presets`.
Result<void> commit(const PresetStore& store, PresetStore::Lock& presets, PresetStore::List changed)
{
    TRY(store.persist(changed));
    *presets = std::move(changed);
    return {};
}

}  // namespace

Result<std::vector<Preset>> list_presets(PresetStore& store)
{
    auto presets = TRY(store.lock());
    return *presets;
}

Result<Preset> save_preset(PresetStore& store, Preset preset)
{
    // The built-in checks come first, so a built-in sent back with a broken name is still told
    // that built-ins cannot be edited; validation runs before the lock, so a broken preset is
    // told what is wrong even when the store is unusable.
    if (preset.builtin || store::is_builtin_preset_id(preset.id))
        return AppError::builtin_not_editable();
    TRY(check_storable(preset));

    auto presets = TRY(store.lock());
    auto changed = *presets;
    if (preset.id.empty()) {
        preset.id = core::Uuid::random_v4().hyphenated();
        changed.push_back(preset);
    } else if (auto existing = find_preset(changed, preset.id); existing != changed.end()) {
        if (existing->builtin)
            return AppError::builtin_not_editable();
        *existing = preset;
    } else {
        changed.push_back(preset);
    }
    TRY(commit(store, presets, std::move(changed)));
    return preset;
}

Result<Preset> duplicate_preset(PresetStore& store, const std::string& id)
{
    auto presets = TRY(store.lock());
    auto changed = *presets;
    const auto original = TRY(find_existing(changed, id));

    Preset copy = *original;
    copy.id = core::Uuid::random_v4().hyphenated();
    copy.builtin = false;
    mark_as_copy(copy);
    TRY(check_storable(copy));

    changed.push_back(copy);
    TRY(commit(store, presets, std::move(changed)));
    return copy;
}

Result<void> delete_preset(PresetStore& store, const std::string& id)
{
    auto presets = TRY(store.lock());
    auto changed = *presets;
    const auto doomed = TRY(find_existing(changed, id));
    if (doomed->builtin || store::is_builtin_preset_id(id))
        return AppError::builtin_not_deletable();
    changed.erase(doomed);
    return commit(store, presets, std::move(changed));
}

core::OrderedJson presets_set_aside(const store::PresetStore& store)
{
    const auto& kept = store.set_aside();
    if (!kept)
        return nullptr;
    core::OrderedJson answer;
    answer["file"] = kept->file.string();
    answer["reason"] = kept->reason;
    return answer;
}

void register_preset_commands(CommandRegistry& registry)
{
    using Store = State<store::PresetStore>;
    registry.implement("list_presets", [](Store store) -> Result<core::OrderedJson> {
        return models::preset_list_to_json(TRY(list_presets(*store)));
    });
    registry.implement("save_preset", [](Store store, Preset preset) -> Result<core::OrderedJson> {
        return models::preset_to_json(TRY(save_preset(*store, std::move(preset))));
    });
    registry.implement("duplicate_preset", [](Store store, std::string id) -> Result<core::OrderedJson> {
        return models::preset_to_json(TRY(duplicate_preset(*store, id)));
    });
    registry.implement("delete_preset", [](Store store, std::string id) { return delete_preset(*store, id); });
    registry.implement("presets_set_aside", [](Store store) { return Result<core::OrderedJson>(presets_set_aside(*store)); });
}

}  // namespace kelvarin::commands
