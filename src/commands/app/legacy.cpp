/*
 * Registers two commands about the earlier build's data. One answers the migration warning's text
 * from managed state; the other reads the old web view's preferences from disk at each call and
 * shapes them as JSON.
 */
#include "commands/app/legacy.hpp"

#include "commands/registry/registry_binding.hpp"
#include "store/legacy/migration_warning.hpp"

namespace kelvarin::commands {

core::OrderedJson legacy_webkit_preferences_to_json(const store::legacy::LegacyWebkitPreferences& read)
{
    // Created as an object rather than left null, so a read that found no preferences still
    // answers {}.
    core::OrderedJson preferences = core::OrderedJson::object();
    for (const auto& [key, value] : read.preferences)
        preferences[key] = value;
    core::OrderedJson answer;
    answer["preferences"] = std::move(preferences);
    answer["complete"] = read.complete;
    return answer;
}

void register_legacy_commands(CommandRegistry& registry)
{
    registry.implement("migration_warning", [](State<store::legacy::MigrationWarning> warning) {
        return Result<std::optional<std::string>>(warning->text());
    });
    registry.implement("legacy_webview_preferences", [](shell::Application& app) -> Result<core::OrderedJson> {
        auto root = store::legacy::legacy_webview_directory(app.data_directory());
        // TRY hands a failed read to the caller as the command's error.
        return legacy_webkit_preferences_to_json(TRY(store::legacy::read_webkit_preferences(root)));
    });
}

}  // namespace kelvarin::commands
