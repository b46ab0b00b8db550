#pragma once
// Project creation: a user's request (name, shoot date, preset, parent folder, language,
// appearance, ingest organisation) becomes a pending catalogue row carrying an immutable
// creation plan, and staged creation turns it into a project root. Nothing is written (no row,
// no folder) before every check passed; once the row exists, a request with the same parameters
// continues that same project instead of starting a second one, so repeating a creation after a
// crash or an error is safe.

#include "core/encoding/json.hpp"
#include "models/preset.hpp"
#include "models/project.hpp"
#include "result.hpp"
#include "store/catalogue/db.hpp"
#include "tasks/project/project_storage.hpp"

#include <string>
#include <string_view>

namespace kelvarin::commands {

struct CreateProjectInput {
    std::string name;
    std::string shoot_date;
    std::string preset_id;
    std::string parent_dir;
    std::string lang;
    models::IngestOrganization ingest_organization = models::IngestOrganization::Flat;
    models::ProjectAppearanceColor appearance_color = models::ProjectAppearanceColor::Auto;
    models::ProjectAppearanceIcon appearance_icon = models::ProjectAppearanceIcon::Auto;
};

// The command's `input` object: the five texts required, the three choices optional (absent or
// null take their defaults), unknown keys skipped. The error text says which key is wrong.
Result<CreateProjectInput> read_create_project_input(const core::Json& value);

// The name as it may stand in a folder name: the characters no volume accepts and control
// characters removed, white space and full stops trimmed at both ends. Empty means refused.
std::string sanitize_project_name(std::string_view name);

// Checks the request, records the pending row and runs staged creation, on a catalogue connection
// of its own from the pending-row lookup to the end (never the shared writer: the work looks at
// the parent folder throughout). A second creation of the same folder while one runs is refused.
// A parent folder whose disk or share does not answer is refused within the storage deadline,
// naming it. `preset` is the preset the request names.
Result<models::Project> create_project_with_preset(const store::Db& db, const models::Preset& preset,
                                                   const CreateProjectInput& input,
                                                   const tasks::ProjectStorage& storage = {});

}  // namespace kelvarin::commands
