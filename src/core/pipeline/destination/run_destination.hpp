#pragma once
// What a copy run holds on one atomic destination for its whole length: the directories its
// files go into and its scope directory with the ".owner", which the first file makes and locks.
// Later files check by name that the scope directory and its ".owner" are still the ones the run
// made instead of opening and reading them again.

#include "core/fs/parent_flush.hpp"
#include "core/pipeline/destination/destination_anchor.hpp"
#include "core/pipeline/destination/held_directories.hpp"
#include "core/pipeline/writers/unnamed_partial.hpp"
#include "result.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvarin::core::pipeline {

class RunDestination {
public:
    // `held_in_round`: how many folders it may hold within rounds (HeldDirectories::in_round_share);
    // `before_making`: the caller's proof, asked before a missing folder is made there;
    // `makes_media_folders` false: every folder a file goes into was made or found by the caller
    // before the run, so one missing was removed meanwhile and is not made (the run's own scope
    // directory is made all the same).
    RunDestination(DestinationAnchor anchor, std::size_t held_in_round, HeldDirectories::BeforeMaking before_making = {},
                   bool makes_media_folders = true)
        : anchor_(std::move(anchor)), held_in_round_(held_in_round), before_making_(std::move(before_making)),
          makes_media_folders_(makes_media_folders)
    {
    }

    // Whether a file's folder is made when missing (see the constructor).
    bool makes_media_folders() const { return makes_media_folders_; }

    const DestinationAnchor& anchor() const { return anchor_; }

    // The road that writes by path (in place) holds no directories: before each of its files, the
    // destination root as it is now. Answers whether a missing root is the run's to make: only one
    // that did not exist when the run pinned it, until the run made it (`note_root_by_path`). One
    // the run found or made and that is missing now, or another folder in the place of the one it
    // made, gives the destination up, as on the held road.
    Result<bool> root_to_make_by_path() const;
    // The destination root is there now, made or found by the road by path: one that did not exist
    // when the run pinned it must stay this folder.
    Result<void> note_root_by_path();

    // The held directories below the fixed root, ready for the next file. A destination root the
    // run made below the fixed root (a folder that did not exist yet) must still be the folder it
    // made: one deleted or replaced meanwhile gives the destination up instead of being made
    // again, empty, with nothing but this run's partials in it.
    Result<HeldDirectories*> directories_for_next_file();

    // The same directories for checks between files: the destination root is checked as above,
    // and nothing held is let go.
    Result<HeldDirectories*> directories_in_place();

    // The folder `relative` (below the fixed root) as the current round trusts it
    // (HeldDirectories::trusted_in_round), or nothing.
    std::optional<int> folder_trusted_in_round(std::string_view relative) const
    {
        return directories_ ? directories_->trusted_in_round(relative) : std::nullopt;
    }
    // Whether that folder is held since this run made it (HeldDirectories::made_by_run).
    bool folder_made_by_run(std::string_view relative) const
    {
        return directories_ && directories_->made_by_run(relative);
    }

    // The run's scope directory, its path below the fixed root, for the next partial. Made with
    // its ".owner" by the first file; for every later one the directory must still be the one
    // made then and hold the same ".owner" (still locked by this run). One removed or replaced
    // behind the run's back is refused, not made again: recovery elsewhere may have looked at
    // it meanwhile, and the partials of a run must never sit in a scope it cannot prove its own.
    // With ParentFlush::ByCaller the folders the first call makes (the scope directory and those
    // above it) are not flushed into their parents at once: the caller takes those parents
    // (`take_unflushed_scope_parents`) into the flush that precedes any publication from the scope.
    // The ".owner" and its name are flushed at once either way: recovery relies on them.
    Result<HeldDirectories::Directory> scope_directory(const std::string& scope,
                                                       ParentFlush flush = ParentFlush::Now);
    std::vector<HeldDirectories::Unflushed> take_unflushed_scope_parents()
    {
        return std::exchange(unflushed_scope_parents_, {});
    }
    const std::string& scope_relative() const { return scope_->relative; }
    // Whether the scope directory's file system keeps its files in memory (tmpfs), as told when
    // the scope was made: its partials have no write-back to start.
    bool partials_in_memory() const { return scope_ && scope_->in_memory; }

    // A name for the next partial in the scope directory, "<uuid>.kvpart": a random UUID drawn
    // once, then the same with its last 48 bits counted up, so a card of many files does not ask
    // the kernel's random source once per file. The names stay unique within the run's own scope
    // directory; `after_taken` (the last name was found taken) draws a fresh random start, so
    // names set in place ahead of the run cannot make it fail.
    std::string next_partial_name(bool after_taken = false);

    // Whether the destination's partials are made unnamed in their final folders, decided at its
    // first file (PartialRoad).
    PartialRoad& partial_road() { return partial_road_; }

    // Starts a round of the held directories (see HeldDirectories::begin_round): within it, the
    // scope directory and its ".owner" are checked by name once, at their first use.
    void begin_round();

private:
    // The destination root the run made, found as `now`: still that folder, or the failure that
    // gives the destination up.
    Result<void> made_root_holds(const Result<FileIdentity>& now) const;
    Result<FileIdentity> root_identity_by_path() const;

    struct HeldScope {
        std::string relative;
        FileIdentity directory;
        FileIdentity owner;
        bool in_memory = false;
    };

    DestinationAnchor anchor_;
    std::size_t held_in_round_;
    HeldDirectories::BeforeMaking before_making_;
    bool makes_media_folders_;
    std::optional<HeldDirectories> directories_;
    std::optional<HeldScope> scope_;
    std::optional<FileIdentity> made_root_;
    std::vector<HeldDirectories::Unflushed> unflushed_scope_parents_;
    PartialRoad partial_road_;
    std::string partial_prefix_;            // the first 24 characters of the random UUID
    std::uint64_t partial_counter_ = 0;     // its last 48 bits, counted up per name
    bool rounds_ = false;
    bool scope_checked_in_round_ = false;   // the destination root below the fixed root, once there
};

}  // namespace kelvarin::core::pipeline
