#pragma once
// What a caller asks a copy run to do: one source root, the destination roots in destination
// order (every per-destination list of the engine uses this order, so a destination is named by
// its index), and the files in copy order.

#include "core/disproved/disproved_copy.hpp"
#include "core/pipeline/planned_files.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::core::pipeline {

// What the source root is, for the words of a read that failed: a camera card, or a folder (of
// this computer or of a disk) that a file transfer or an archive copies.
enum class SourceKind { Card, Folder };

struct CopyPlan {
    std::filesystem::path source;
    std::vector<std::filesystem::path> destinations;
    PlannedFiles files;
    // The name of the run's partials scope (a UUID): a task that may be dismissed after a crash
    // names it after itself, so that its own partials can be found and removed then. Without
    // one, each run takes a fresh name.
    std::optional<std::string> scope;
    SourceKind source_kind = SourceKind::Card;
    // Every destination root is a folder the caller owns and found in place (a project folder, a
    // backup, a transfer's or an archive's folder). One missing when the run pins it was deleted
    // or moved away by the user meanwhile: it is given up at once and never made again. Without
    // this, a missing root is made by the run's first file.
    bool destinations_exist = false;
    // Every folder a file goes into is there before the run: the caller made or found each (a
    // transfer prepares its folders). One missing was removed meanwhile: the run does not make it
    // again, and gives that destination up.
    bool folders_exist = false;
    // Set instead of `files` when the caller keeps the list for longer than the run (a card job,
    // whose task keeps it for a retry): the run reads it from there, and a big card's list is not
    // held twice. It must outlive the run and its outcome, whose texts borrow its paths.
    const PlannedFiles* kept_files = nullptr;
    // By destination, then planned file: the file goes into a folder the caller made, empty, for
    // the task this run serves, and into which only that task names files. Such a planned name is
    // not looked up before the file is written (a run publishing together, on a volume that renames
    // without replacing): nothing of anyone's was there, and the no-replace rename refuses a name
    // someone took meanwhile, which gives the file a conflict name as after any look. Empty, or
    // shorter than the list: every name is looked up.
    std::vector<std::vector<bool>> names_free{};
    // The places of the destinations where an earlier run's copy of a planned file was proven wrong
    // by its verification: the run meets each before it copies anything (core/disproved/set_aside.hpp),
    // and notes a set-aside through the journal as it makes it. Both must outlive the run.
    const std::vector<disproved::DisprovedCopy>* disproved = nullptr;
    const disproved::DisprovedJournal* disproved_journal = nullptr;
    // The most files a run publishing together publishes at once, where its caller bounds the
    // run's unpublished work itself (a transfer's batch is such a bound): without it, the run's
    // own bound (batch_publication.hpp). The bound of a publication's bytes holds either way.
    std::optional<std::size_t> files_per_publication{};
    // The caller runs several copy runs under one `scope` (a transfer's batches) and removes its
    // scope directories itself once the last is over (`remove_own_scope`), holding the scope's
    // registration meanwhile (copy_scopes.hpp): each destination's ".owner" is then made, flushed
    // and locked once for all of them, not once per run. Without it, a run removes them as it ends.
    bool scope_kept_by_caller = false;

    // The files in copy order: `kept_files` when set, else `files`.
    const PlannedFiles& planned() const { return kept_files ? *kept_files : files; }
    // Whether planned file `file` goes into a folder of the caller's at destination k (`names_free`).
    bool name_free(std::size_t k, std::size_t file) const
    {
        return k < names_free.size() && file < names_free[k].size() && names_free[k][file];
    }
    // `path` (of a planned file) when the results may borrow it: the list is kept.
    std::optional<std::string_view> kept_path(std::string_view path) const
    {
        return kept_files ? std::optional<std::string_view>(path) : std::nullopt;
    }
};

// A relative path as it is stored and reported: components joined with "/", invalid UTF-8
// replaced, the root as "/" and "." / ".." kept as they are.
std::string dest_rel_string(const std::filesystem::path& relative);
// The same for a path already held as text, its names joined by single "/" (as the copy engine
// carries a file's path below its destination root): only the invalid UTF-8 is replaced, as name
// by name above ("/" is never part of a sequence).
std::string dest_rel_text(std::string_view relative);

}  // namespace kelvarin::core::pipeline
