#pragma once
// A run of many small files to several destinations, one thread per destination. Written by one
// thread, a small file's copy is mostly system calls of one destination after the other's: its
// partial made, written and dated at each, then its batch flushed and renamed into place at each.
// The destinations share nothing but the bytes read, so the card's reader reads a batch of small
// files whole, once, and hands the same buffers to a lane per destination; each lane stages,
// flushes and publishes its own destination's files of the batch as a run with that one
// destination would, except that the lanes' flushes of one file system and their publication
// records are made once for all of them (shared_publication.hpp), and the batch is done when
// every lane is. Files larger than a lane takes
// are streamed to every destination at once, as before, so the card is never read twice.
//
// What each destination receives, and in which order, is what the single-threaded run gives it:
// a lane keeps the plan's order, publishes a file only after its partial is durable, and the
// results are joined per file in destination order. Only the order between two destinations'
// system calls is no longer fixed.

#include "core/pipeline/copy_run.hpp"

#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kelvarin::core::pipeline {

// The largest file a lane takes, and the most files and bytes a batch holds read at once (every
// lane writes from the same buffers; with the next batch read meanwhile, the run holds at most two
// batches). The files staged by consecutive batches are published together, up to the bounds of
// one publication (batch_publication.hpp): its flushes and record are paid once for them all, and
// what is held read stays a batch's.
inline constexpr std::uint64_t kLaneFileBytes = 256 * 1024;
inline constexpr std::size_t kLaneBatchFiles = 256;
inline constexpr std::uint64_t kLaneBatchBytes = 8ull << 20;

class DestinationLanes {
public:
    // `run`: the run's context, whose destinations' held state each lane borrows for a batch.
    DestinationLanes(const CopyPlan& plan, CopyRunContext& run);
    DestinationLanes(const DestinationLanes&) = delete;
    DestinationLanes& operator=(const DestinationLanes&) = delete;

    // Copies every planned file: runs of small files through the lanes, the others as a run with
    // all destinations at once. Same contract as copy_in_order over the whole plan.
    bool copy_all(std::vector<bool>& failed, std::vector<FileResult>& files);

private:
    struct Lane {
        std::unique_ptr<CopyRunContext> context;
        std::unique_ptr<Progress> progress;   // the lane's own: the run counts each file once
        std::vector<bool> failed;             // every other destination marked, so the lane leaves it alone
        std::vector<FileResult> files;
        bool stopped_by_cancel = false;
        std::exception_ptr crash;
    };

    // Consecutive batches whose files are published together: from `first`, by the lanes that
    // took part from its start, their destinations' file systems remembered before any of its
    // files was written.
    struct Round {
        std::size_t first = 0;
        std::size_t files = 0;
        std::uint64_t bytes = 0;
        std::vector<std::size_t> lanes;
        std::shared_ptr<const FileSystemFlush> filesystems;
    };

    // Whether the round's files may be staged as unnamed partials, at a destination that has not
    // taken the named road for good (then the round is bounded by `unnamed_files_bound_`).
    bool round_may_hold_unnamed() const;
    // The end of the run of small files starting at `first`, within one batch's bounds and the
    // unnamed partials a round may hold.
    std::size_t batch_end(std::size_t first) const;
    ReadWholeFiles read_batch(std::size_t first, std::size_t last);
    // Copies a batch through the lanes, publishing what the round staged when `publish` (or a
    // cancel) ends the round; the round's results are joined into `files` then.
    bool copy_batch(std::size_t first, std::size_t last, const ReadWholeFiles& bytes, std::vector<bool>& failed,
                    std::vector<FileResult>& files, bool publish);
    void start_round(std::size_t first, const std::vector<bool>& failed);
    // Publishes what an open round staged and joins its results.
    bool end_round(std::vector<bool>& failed, std::vector<FileResult>& files);
    void run_lane(std::size_t k, std::size_t first, std::size_t last, const ReadWholeFiles& bytes, bool publish);

    const CopyPlan& plan_;
    CopyRunContext& run_;
    // The files a round holds at most: each holds an unnamed partial at every lane until the
    // round is published (unnamed_partials_bound).
    std::size_t unnamed_files_bound_;
    std::vector<Lane> lanes_;
    std::optional<Round> round_;
    // Lanes announce publications one at a time: the caller's record is not made for two writers.
    std::mutex intent_mutex_;
    PublishIntentCallback serialized_intent_;
};

}  // namespace kelvarin::core::pipeline
