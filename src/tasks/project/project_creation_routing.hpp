#pragma once
// Which folder tree a project routes media into: the preset frozen into its creation plan, or,
// for a project from before plans were stored, the built-in tree of that time. Card-copy
// planning and asset-import planning route by this; later edits of a preset never move the
// folders of an existing project.

#include "models/preset.hpp"
#include "result.hpp"
#include "store/catalogue/sqlite.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::tasks {

struct ProjectCreationRouting {
    models::Preset preset;
    std::optional<std::string> lang;   // the plan's language; none for the legacy reconstruction
};

// None: the project has no routing of its own (or no row); the caller uses the current preset
// with the project's preset id. A stored plan that cannot be trusted is refused.
Result<std::optional<ProjectCreationRouting>> load_project_creation_routing(store::Connection& connection,
                                                                           std::string_view project_id);

// The built-in tree that projects created before stored plans were routed with; none for any id
// but the three built-ins (and for a built-in whose tree lacks what the reconstruction changes).
std::optional<models::Preset> legacy_builtin_routing_preset(std::string_view preset_id);

}  // namespace kelvarin::tasks
