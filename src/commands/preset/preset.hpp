#pragma once
// The preset commands of the presets page: list, save, duplicate and delete routing presets.
// The three built-ins can be listed and duplicated but never changed or deleted.
//
// Each changing command builds the new list on a copy, has the store write it to presets.json
// while holding the store's lock, and makes the copy the store's list only after the write
// succeeded: a failed write leaves the list as it was.

#include "commands/registry/registry.hpp"
#include "models/preset.hpp"
#include "result.hpp"
#include "store/presets/presets.hpp"

#include <string>
#include <vector>

namespace kelvarin::commands {

Result<std::vector<models::Preset>> list_presets(store::PresetStore& store);

// Stores `preset`: an empty id gets a new one and the preset goes last; the id of a user preset
// replaces it in place; an unknown id is appended under that id. Answers the preset as saved.
Result<models::Preset> save_preset(store::PresetStore& store, models::Preset preset);

// Appends a user copy of the preset with this id under a new id, its names marked as a copy.
Result<models::Preset> duplicate_preset(store::PresetStore& store, const std::string& id);

Result<void> delete_preset(store::PresetStore& store, const std::string& id);

// The presets.json this start found unusable and put aside, for the page to tell the user once:
// {"file": where it is kept now, "reason": why it could not be read}, or null.
core::OrderedJson presets_set_aside(const store::PresetStore& store);

// The five commands on the bridge: synchronous, on the main thread, with the managed store.
void register_preset_commands(CommandRegistry& registry);

}  // namespace kelvarin::commands
