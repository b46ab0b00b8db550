#pragma once
// A folder as the catalogue recorded it for a project, in any of the four tables that name one: a
// project's root and archive folder, a card copy's backup destinations, a NAS archive's target and
// the owned-path registry. Every folder the program owns was recorded as an absolute path below the
// file system's root (normalised when it was chosen); a record naming the root itself, a relative
// path, an empty text or a value that does not read as text was damaged, and says nothing of the
// folder it was meant to name. One rule for all four, so that such a record costs the same in each:
// only the changes it could concern, never every page and plan.

#include "error.hpp"
#include "result.hpp"

#include <string_view>

namespace kelvarin::store {

// Whether `recorded` can name a folder of the program's.
bool names_a_program_folder(std::string_view recorded);

// The refusal of a change a damaged folder record could concern: the folder's role (项目根目录,
// 归档目录, 备份目录, NAS 归档目标, 登记目录), its project by name where the catalogue has one
// (else by id) and the path as stored, with the way on. The record itself is left as it is.
AppError damaged_folder_record(std::string_view folder_label, std::string_view project, std::string_view path);

// Nothing when `path` names a folder of the program's; else the refusal above. For the roads that
// would open, walk, release or move a recorded folder: a damaged record must stop them before they
// act on the root or on a path taken relative to wherever the program happens to run.
Result<void> ensure_recorded_folder(std::string_view folder_label, std::string_view project, std::string_view path);

}  // namespace kelvarin::store
