#pragma once
// The per-run scope directory ".kelvarin/copy-partials/<scope>" of a destination root. It holds
// the run's partial files and exclusive-publish records, and an ".owner" naming the scope and
// the writing process, so that a later run can tell a finished run's leftovers (removable) from
// those of a run still alive (left alone).

#include "core/fs/anchored_files.hpp"
#include "core/fs/directory_durability.hpp"
#include "core/pipeline/destination/destination_anchor.hpp"
#include "result.hpp"

#include <filesystem>
#include <string>

namespace kelvarin::core::pipeline {

inline constexpr std::string_view kCopyPartialsDir = ".kelvarin/copy-partials";
inline constexpr std::string_view kScopeOwnerName = ".owner";
inline constexpr std::size_t kScopeOwnerLimit = 65536;
// What the user is told when the run's staging folder in a destination is gone, or is another
// run's: only someone removing or replacing the destination's folder (or what it holds) does that.
inline constexpr std::string_view kDestinationFolderReplacedText = "目的地文件夹已被删除或替换，这个目的地已停止写入";

// "kelvarin-copy-partials-v1\nscope=<scope>\npid=": an owner's text up to its pid.
std::string partial_owner_header(std::string_view scope);
// The header, this process's pid and a newline.
std::string partial_owner_contents(const std::string& scope);

// Makes sure the scope directory and its ".owner" exist beneath `root` (by path; the exclusive
// writer's road), creating the directories as needed and the root too with `create_root`; an
// ".owner" of another run or process is refused.
Result<void> ensure_partial_scope(const std::filesystem::path& root, const std::string& scope,
                                  DirectoryDurabilityCache& cache, bool create_root);

// The same check and creation of ".owner" inside the open scope directory `scope_dir` (the
// atomic writer's road); answers the identity of the ".owner" now locked for the run.
Result<FileIdentity> ensure_scope_owner_at(int scope_dir, const std::string& scope);

// Removes the scope directory `scope` of the destination `anchor` pins when only its own ".owner"
// is left; anything else (a partial or a record kept after a failure) stays for the next run's
// recovery. A copy-partials directory left empty goes too, also when no scope was made there (a
// run wrote nothing, its recovery having emptied the folder of the scope an earlier run left), so a
// completed copy leaves nothing of its own behind; a removal of a directory only ever succeeds
// while it is empty, so another run's scope is never touched. The run that made the scope calls it
// once it is over, or its caller, which keeps one scope for several runs, once the last is.
void remove_own_scope(const DestinationAnchor& anchor, const std::string& scope);

}  // namespace kelvarin::core::pipeline
