#pragma once
// The commands of the earlier identifier: the warning of a migration that did not finish, and
// the interface preferences the earlier build's web view kept.

#include "commands/registry/registry.hpp"
#include "core/encoding/json.hpp"
#include "store/legacy/webkit_preferences.hpp"

namespace kelvarin::commands {

// {"preferences": {key: text …}, "complete": bool}
core::OrderedJson legacy_webkit_preferences_to_json(const store::legacy::LegacyWebkitPreferences& read);

void register_legacy_commands(CommandRegistry& registry);

}  // namespace kelvarin::commands
