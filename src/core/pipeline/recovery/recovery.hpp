#pragma once
// Bringing a destination to a consistent state after a copy run died. Only what is proven to
// belong to a finished run and to be unchanged is removed or finished; anything else stops the
// run with a manual-handling error naming the object, and the user resolves it.

#include "core/pipeline/destination/destination_anchor.hpp"
#include "core/pipeline/recovery/own_in_place_file.hpp"
#include "core/pipeline/recovery/recovery_inspection.hpp"
#include "core/pipeline/writers/exclusive_state.hpp"
#include "result.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace kelvarin::core::pipeline {

// Both name the file system the object lies on as it is.
AppError manual_atomic_recovery_error(const std::filesystem::path& path, std::string_view detail);
AppError manual_exclusive_recovery_error(const std::filesystem::path& path, std::string_view detail);
// A file an interrupted or given-up copy left under its final name, written only in part (or not
// at all): named, with its file system as it is, and with what comes of it (the next copy there
// writes it again from its source).
std::string half_written_file_text(const std::filesystem::path& path);
// A file not whole under its final name, still marked by a copy that has not ended: kept, named,
// with the way on (copy again once that copy has ended).
std::string still_being_written_text(const std::filesystem::path& path);
// A file not whole under its final name, marked as being written, that no record of a copy that
// is over proves as that copy left it: kept, named, with the way on (delete it, copy again).
std::string unproven_unfinished_text(const std::filesystem::path& path);
// The same for a file whose every byte was written before the copy stopped in its commit: the
// next copy to it takes it as its copy once it has compared it with its source.
std::string uncommitted_file_text(const std::filesystem::path& path);
// A file a stopped copy left under its final name, still marked as being written, whose bytes
// are not its source's: kept, named, with the way on.
std::string differs_from_source_text(const std::filesystem::path& path);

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


// What is left of the run `scope` below one destination root once it was cleared.
struct ScopeLeftovers {
    enum class State {
        Gone,          // removed, or not there (nor the folder they were in)
        DiskAbsent,    // the destination's disk is not connected: nothing was looked at
        KeptInPlace,   // files the run left under their final names stay, with their records
    };
    State state = State::Gone;
    std::vector<std::filesystem::path> kept;   // those files, for KeptInPlace
};

// Clears what the run `scope`, which is over, left below the destination root `root`, on either
// road: each transaction record is resolved as recovery resolves it (`resolve_in_place_record`: a
// file cut short goes, a whole one still marked as being written is kept or removed as
// `unfinished` says), then its partials, owner and scope folder go,
// checked as recovery checks them (a live run's scope, or one holding anything else, stays). A
// root that is not there is gone with what it held, unless its disk is not connected.
Result<ScopeLeftovers> clear_finished_scope(const std::filesystem::path& root, const std::string& scope,
                                            UnfinishedFile unfinished);

// The steps of `clear_finished_scope`, for a root that is there. The transaction records of the
// one scope `scope`, when its run is over: answers the files kept under their final names.
Result<std::vector<std::filesystem::path>> resolve_scope_records(const std::filesystem::path& root,
                                                                 const std::string& scope, UnfinishedFile unfinished);
// Then its partials, owner and folder, once nothing else is in it (with the copy-partials folder
// once that is empty).
Result<void> remove_finished_partial_scope(const std::filesystem::path& root, const std::string& scope);

// Exclusive volumes: resolves each transaction record of every finished scope as
// `resolve_in_place_record` does: a file the record's copy left cut short under its final name
// goes, so that the run writes it afresh; a whole one is kept, with its record, for the run that
// plans it, which takes it as its copy when it is equal to its source and otherwise fails that
// file alone, naming it. With an inspection record it only reads and collects what it finds.
Result<void> visit_exclusive_publish_intents(const std::filesystem::path& root, CopyRecoveryInspection* inspection);

// What a run found under a planned name still marked `mark` (as being written) and not whole,
// once the file's record was resolved (`resolve_in_place_record`).
enum class MarkedFileLeft {
    Gone,      // the program's own cut-short write, removed: the name is free for the run's write
    InUse,     // the copy that marked it has not ended (in this process or another): kept
    Unproven,  // no record of a copy that is over proves it as its copy left it: kept
};
// Resolves the record of the stopped copy whose token `mark` carries, with the rest of that
// copy's scope, so that its cut-short file at `relative` below `root` is replaced as recovery at a
// run's start replaces it, when that copy ended after this run's recovery looked.
Result<MarkedFileLeft> replace_own_unfinished_file(const std::filesystem::path& root, std::string_view relative,
                                                   const ExclusivePublishState& mark);

// A file a stopped copy left under its final name still marked `mark` (as being written), which
// the run that plans it found whole and equal to its source: taken as that run's copy. The file
// must still be the one compared (`compared`) with that mark; the mark goes, then the record the
// stopped copy kept for it, with that copy's scope once nothing else is left in it.
Result<void> adopt_in_place_file(const std::filesystem::path& root, std::string_view relative, FileIdentity compared,
                                 const ExclusivePublishState& mark);

}  // namespace kelvarin::core::pipeline
