#pragma once
// The directories a run writes into on one destination, held open for the run instead of being
// opened again, component by component, for every file. A held directory is only a shortcut:
// before each use every component of its path is looked up again by name from the fixed root
// (one fstatat each), and a name that now leads to another directory (renamed, replaced,
// swapped for a link) is opened afresh exactly as a first open would, dropping what was held
// below it. So a file always lands in the directory its path names at that moment, as when
// every directory was reopened.
//
// A run that publishes its files in batches may trust a folder for the rest of a round once it
// was looked up in that round (`begin_round`): the publication that ends the round looks every
// folder up again by name and compares each one it renamed into afterwards, so a folder replaced
// in the middle of a batch is still never trusted for the files published from it.
//
// A folder the run used (looked up, made or wrote into) and found gone later was removed by
// someone: it is never made again, and every look that meets it fails with the vanished-folder
// failure (core/fs/vanished_folder.hpp), so the run stops writing to a destination being deleted
// instead of filling folders the deletion has just emptied. A folder the run has not used yet is
// made only after the caller's proof that the destination is still its own.
//
// Used by one writer at a time: the run streams one file at a time and joins its writers
// before the next file starts. A descriptor handed out stays open until the next file begins,
// even when a later look-up of the same file drops it from the held set.

#include "core/fs/anchored_files.hpp"
#include "platform/unique_fd.hpp"
#include "result.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::core::pipeline {

class HeldDirectories {
public:
    struct Directory {
        int fd;   // owned by the HeldDirectories
        FileIdentity identity;
    };

    // Within rounds: a round publishes at most a batch of files (a few hundred), and in a deep tree
    // each of them may lie in a folder of its own. Held by all destinations together, this leaves
    // room within the usual 1,024 descriptors a process may open for everything else a run holds
    // (a transfer's folders being made at every destination among them): 320 each for two.
    static constexpr std::size_t kInRoundDescriptors = 640;

    // How many folders one destination may hold within rounds when a run writes to
    // `destinations`: a share of the budget of kInRoundDescriptors, so more destinations each
    // hold fewer.
    static std::size_t in_round_share(std::size_t destinations);

    // Asked right before a missing folder is made: the destination is still the caller's.
    using BeforeMaking = std::function<Result<void>()>;

    // `root`: a descriptor of the destination's fixed root, whose identity is `identity`;
    // `in_round_bound`: how many folders may be held within rounds (see `in_round_share`);
    // `before_making`: the caller's proof, when it has one.
    HeldDirectories(platform::UniqueFd root, FileIdentity identity, std::size_t in_round_bound,
                    BeforeMaking before_making = {})
        : root_(std::move(root)), root_identity_(identity), in_round_bound_(in_round_bound),
          before_making_(std::move(before_making))
    {
    }

    // Called before each file: closes what earlier files dropped, and lets go of folders when
    // many are held. Within rounds the folders used in the current or the last round are kept
    // (up to a larger bound): a batch writes into its folders in one round and renames into them
    // and looks each of them up again in the next, and one let go meanwhile would have to be
    // opened afresh, component by component, for that.
    void next_file();

    // From here on, a folder looked up once is trusted until the next call (see above). Until
    // the first call every use looks the path up again.
    void begin_round();

    // A folder a new entry was made in and not yet flushed into: a descriptor of its own, kept
    // open until the caller's flush, and its identity.
    struct Unflushed {
        platform::UniqueFd fd;
        FileIdentity identity;
    };

    // Every folder is named by its path below the root as text, its names joined by single "/"
    // ("" the root itself): a file's folders are looked up for each file, and a path split into
    // components for each look-up cost more than the look-up.

    // The directory at `relative` (plain names below the root), checked as above. With
    // `create`, missing components are made and each new entry flushed at once, or, given
    // `unflushed`, each folder a new entry was made in is added there for the caller to flush
    // before anything relies on the entry; without `create`, a missing one is an error.
    Result<Directory> open(std::string_view relative, bool create,
                           std::vector<Unflushed>* unflushed = nullptr);

    // The held folder at `relative` when a look-up of the current round found it in place, so
    // that the round may trust it (see above), without looking it up again; nothing otherwise
    // (outside rounds, or not looked up in this one).
    std::optional<int> trusted_in_round(std::string_view relative) const;

    // Whether the folder at `relative` is held since this run made it (so it held nothing then).
    // A folder let go and opened again, or found replaced, no longer counts as made.
    bool made_by_run(std::string_view relative) const;

    // Folders found in place by earlier look-ups of one pass of checks (keys as held).
    using FoundInPlace = std::set<std::string, std::less<>>;

    // The identity of the directory `relative` names now, looked up name by name without
    // opening what is held; an entry that is not a directory is an error. With `found`, a held
    // folder an earlier look-up of the same pass found in place is not looked up again (a pass
    // checks many folders of one tree after one batch: their shared parents once), and the
    // folders this look-up finds in place are added.
    Result<FileIdentity> identity_now(std::string_view relative, FoundInPlace* found = nullptr) const;

private:
    struct Held {
        platform::UniqueFd fd;
        FileIdentity identity;
        std::uint64_t checked_in_round = 0;
        bool made = false;   // created by this run's open
    };
    void forget_from(std::string_view key);
    // The folders used below `key`, which now names another folder than the one they lay in.
    void forget_used_below(std::string_view key);
    // The held folder at `relative` when a look-up of the current round found it in place.
    const Held* found_in_round(std::string_view relative) const;
    // The same for `open`, which asks it for every file: tried first among the folders it asked
    // for last (see `recent_`).
    const Held* found_in_round_recently(std::string_view relative);

    platform::UniqueFd root_;
    FileIdentity root_identity_;
    std::size_t in_round_bound_;
    std::uint64_t round_ = 0;   // 0: no rounds, every use is checked
    std::uint64_t pruned_in_round_ = 0;   // the round whose older folders were let go
    BeforeMaking before_making_;
    std::map<std::string, Held, std::less<>> held_;   // by the folder's path below the root
    // The entries of `held_` that `open` found last: a file's look-ups alternate between the run's
    // scope folder and the file's own folder, which a look-up in the map finds only after comparing
    // its path with many held paths that share a long prefix. Emptied before any entry is erased.
    std::array<const std::pair<const std::string, Held>*, 2> recent_{};
    // Every folder the run has used, held or let go since: one missing now was removed.
    std::set<std::string, std::less<>> used_;
    std::vector<platform::UniqueFd> dropped_;   // handed out during this file, no longer held
};

}  // namespace kelvarin::core::pipeline
