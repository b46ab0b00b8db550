#pragma once
// Bringing a destination to a consistent state after a copy run died. Only what is proven to
// belong to a finished run and to be unchanged is removed or finished; anything else stops the
// run with a manual-handling error naming the object, and the user resolves it.

#include "core/pipeline/destination/destination_anchor.hpp"
#include "core/pipeline/recovery/recovery_inspection.hpp"
#include "result.hpp"

#include <filesystem>
#include <string>

namespace kelvarin::core::pipeline {

AppError manual_atomic_recovery_error(const std::filesystem::path& path, std::string_view detail);
AppError manual_exclusive_recovery_error(const std::filesystem::path& path, std::string_view detail);
// A file an interrupted or given-up copy left under its final name, written only in part: named,
// with its file system as it is, and with the way on (delete it, copy again).
std::string half_written_file_text(const std::filesystem::path& path);

// The pid an ".owner" names, after checking it belongs to the scope directory `scope`.
Result<int> parse_recovery_scope_owner(std::string_view text, std::string_view scope);

// What the ".owner" open at `owner_fd` (a scope of `scope`) says of the run that made it. A run
// is alive while it holds the owner's lock; its pid is checked for form only (it stays in the file
// for people).
enum class ScopeOwnerState {
    Alive,
    Ended,       // a whole owner nobody holds: the run finished or died
    Unwritten,   // nobody holds it and it is empty or cut short: the run died before writing it,
                 // so it made nothing else in the scope either
};
Result<ScopeOwnerState> scope_owner_state(int owner_fd, std::string_view scope, std::string_view too_large_text);

// Atomic volumes: removes the partial files, ".owner" and directory of every finished scope.
Result<void> recover_atomic_partial_scopes(const std::filesystem::path& root, const DestinationAnchor& anchor);

// Whether the open copy-partials directory `partials` holds only scopes of runs that are over, each
// holding nothing but its ".owner" (possibly lost) and partial files: leftovers recovery removes,
// which make a folder no more the user's than an empty one.
Result<bool> holds_only_finished_scopes(int partials);

// The same for the one scope `scope` below the destination root `root`, when it is there and its
// run is over (a scope of a live run, in this process or another, is left alone). Checked as
// recovery checks: anything in it but its owner and partials keeps it for manual handling.
Result<void> remove_finished_partial_scope(const std::filesystem::path& root, const std::string& scope);

// Exclusive volumes, for a dismissed copy: resolves each transaction record of the one scope
// `scope` below `root` when its run is over, as recovery would, except that a file still being
// written under its final name (which no run will ever finish) is removed, proven by its token to
// be the record's own. The scope's owner and directory are left for `remove_finished_partial_scope`.
Result<void> resolve_dismissed_exclusive_records(const std::filesystem::path& root, const std::string& scope);

// Exclusive volumes: resolves each transaction record of every finished scope. A file still
// being written under its final name is kept, with its record, for the user: it stops no run (a
// copy that plans that file fails it alone, naming it). With an inspection record it only reads
// and collects what it finds.
Result<void> visit_exclusive_publish_intents(const std::filesystem::path& root, CopyRecoveryInspection* inspection);

}  // namespace kelvarin::core::pipeline
