#pragma once
// The nesting rule of owned directories: no two owned directories of any project, of any kind
// (project roots, archive targets, backup targets, NAS archive targets), may be the same
// directory or lie one inside the other. A copy written into a directory that another project
// also owns could be released, cleaned up or trashed with that other project.

#include "result.hpp"
#include "store/catalogue/sqlite.hpp"
#include "store/owned_paths/owned_path_role.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelvarin::store {

// Normalises `path` under the scope's label, then runs the check below.
Result<void> ensure_owned_path_topology(Connection& connection, std::string_view project_id,
                                        OwnedPathScope scope, const std::filesystem::path& path);

// Refuses `candidate` (already normalised) when it equals, contains or lies inside a NAS archive
// target, a project root, a project's archive path, a backup destination of a card copy or a
// registered path. The candidate's own registration (same project, role and path) is not a
// conflict. Registered paths are compared as the catalogue recorded them (normalised when they
// were registered): the check never looks at a folder other than the candidate, so a share that
// stopped answering costs no work elsewhere. Every source is read completely before anything is compared; the first conflict in
// the order NAS targets, projects, copy sessions, registry is the one reported.
//
// A record of any of the four sources that cannot be taken as a folder (its path the file system's
// root, relative, empty or not text; its project, role or destinations unreadable: the rule of
// recorded_folder.hpp) leaves a folder unknown. It costs only itself: a change refuses over it,
// naming its project and path, only when it could concern the change's own folders (the record is
// of the same project, or its path, still a folder a project can own, overlaps the candidate);
// every other change goes on without it, logged with its project and path. A read-only inspection
// (`ForInspection`) goes on without any damaged record, logged: one damaged record must not hide
// every project's detail; nor does it refuse over another project's NAS target, where a look
// writes nothing. A change refused over a NAS target names that attempt's project (by name, by id
// when the catalogue no longer has it) and the target as stored.
enum class TopologyUse : std::uint8_t { ForChange, ForInspection };
Result<void> ensure_normalized_owned_path_topology(Connection& connection, std::string_view project_id,
                                                   OwnedPathScope scope, std::string_view candidate,
                                                   TopologyUse use = TopologyUse::ForChange);

}  // namespace kelvarin::store
