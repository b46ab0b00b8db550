#pragma once
// One copy run: every planned file from the source root to all destination roots at once. The
// run pins each destination, chooses per destination how files are published, brings each
// destination to a consistent state after an interrupted earlier run, copies the files in plan
// order (a run of small files to several destinations on a thread per destination, see
// destination_lanes.hpp), and removes its own scope directories when nothing is left in them.

#include "core/pipeline/writers/batch_publication.hpp"
#include "core/pipeline/copy_outcome.hpp"
#include "core/pipeline/copy_plan.hpp"
#include "core/pipeline/destination/destination_anchor.hpp"
#include "core/pipeline/stream/read_ahead.hpp"
#include "core/pipeline/destination/run_destination.hpp"
#include "core/pipeline/stream/stream_context.hpp"
#include "core/pipeline/stream/writer_crew.hpp"
#include "core/fs/beneath_opener.hpp"
#include "core/fs/filesystem_flush.hpp"
#include "core/fs/durability.hpp"
#include "result.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace kelvarin::core::pipeline {

using StrategyProbe = std::function<Result<PublishStrategy>(const StableDirectoryGuard&)>;
// How much a caller's check of a pinned destination proves. `Full`: all it knows of it, asked as it
// is pinned, where each batch begins and every so many files. `BeforePublishing`: only what is cheap
// enough to ask right before each file gets its final name there, so that nothing is published into
// a folder that stopped being the caller's since the last full check.
enum class DestinationCheckDepth { Full, BeforePublishing };
using DestinationCheck = std::function<Result<void>(std::size_t, const StableDirectoryGuard&, DestinationCheckDepth)>;

// When a run's files appear under their final names. `EachFile`: each as soon as it is written,
// durable on its own. `Together`: on volumes that rename without replacing, in batches of up to
// `kBatchFiles` files (or the plan's `files_per_publication`) or `kBatchBytes` bytes (and at the
// run's end), sharing their flushes
// (batch_publication.hpp); for many small files those flushes are most of the time.
// Exclusive-create volumes always publish each file.
enum class Publication { EachFile, Together };

// What every file of a run shares.
class SharedPublication;

struct CopyRunContext {
    std::string scope;
    DirectoryDurabilityCache durability_cache;
    std::vector<std::shared_ptr<const StableDirectoryGuard>> guards;
    std::vector<std::filesystem::path> probe_paths;
    std::vector<DestinationAnchor> anchors;
    std::vector<std::unique_ptr<RunDestination>> held;   // per destination, what its writers keep open
    std::vector<PublishStrategy> strategies;
    Progress* progress = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    std::atomic<bool> uncached_unavailable{false};
    const PublishIntentCallback* publish_intent = nullptr;
    verify::VerifyMode verify_mode = verify::VerifyMode::None;
    WriterCrew writers;
    const CopyPlan* plan = nullptr;
    std::optional<PlannedFileView> next_file;   // read ahead while the current file is published
    std::optional<ReadAhead> ahead;
    bool publish_together = false;
    std::size_t file_index = 0;          // the file being copied, as an index into the run's results
    StagedFiles staged;                  // written, not yet published (publish_together only)
    // The file systems of the next batch's destinations, remembered before its first partial is
    // written: their flush, at its publication, reports every write-back failure of the batch,
    // whoever else flushed the same file system meanwhile (batch_publication.cpp).
    FileSystemFlush batch_flush;
    // Set for a destination lane whose batch's flushes and publication records are shared with
    // the other lanes' (shared_publication.hpp); null elsewhere.
    SharedPublication* shared_publication = nullptr;
    // Set once the card is found gone.
    bool source_lost = false;
    // The card's files are opened through held folders: a card lists its files folder by folder.
    // Its root is looked up by path at each folder's first file (BeneathOpener::BeforeEachFolder):
    // a card pulled in the middle of a folder fails the reads there, one put in its place is
    // found at the next folder, and a full verification reads the card again by its path.
    std::optional<BeneathOpener> source_files;
    // Whether the card's file system keeps its files in memory (tmpfs), told at its first file
    // opened: its pages are the medium, so none are dropped for a verification to read anew.
    std::optional<bool> source_in_memory;

    bool cancelled() const { return cancel->load(std::memory_order_relaxed); }
    // The caller's check of a pinned destination (the run's `destination_check`), or null.
    const DestinationCheck* destination_check = nullptr;

    // Destination k's pinned root still stands at its path. Asked before and after every file's
    // writes, so most asks take the one-look form and every kFullCheckInterval-th proves the
    // whole path again and asks the caller's check too.
    Result<void> destination_holds(std::size_t k);
    // The caller's check of destination k's pinned root (a folder whose owner's records were
    // removed is no longer the caller's to write to), asked where a batch begins as well, and in
    // its quick form before each file of a batch is published.
    Result<void> destination_still_checked(std::size_t k,
                                           DestinationCheckDepth depth = DestinationCheckDepth::Full) const;
    // True when destination k's root need not be proven again before a file of `folder` (its
    // relative folder, "/"-ended) is written: its files are staged, and the batch that publishes
    // them proves the root before it starts and before each rename, so a root moved or replaced
    // meanwhile still receives none of them. The first file of each folder proves it anyway, so
    // a run gives a moved destination up folder by folder, not only at the next batch. False
    // (and the folder remembered) when the caller must prove it now.
    bool root_proven_for_folder(std::size_t k, std::string_view folder);
    StreamContext stream_context();
    // Remembers anew the file system of every destination not marked in `given_up` for the next
    // batch's flush (publish_together only), before anything of that batch is written.
    void remember_batch_filesystems(const std::vector<bool>& given_up);
    // The chunks read ahead of `file`, when the last read-ahead was of that file.
    std::optional<StreamSource> take_read_ahead(const PlannedFileView& file);

private:
    static constexpr std::size_t kFullCheckInterval = 64;
    std::vector<std::size_t> light_checks_;   // per destination, since its last full check
    std::vector<std::optional<std::string>> proven_folders_;   // per destination, the folder its root was last proven for
    void read_next_file();
    std::function<void()> read_next_ = [this] { read_next_file(); };
};

Result<CopyOutcome> run_plan_observed(const CopyPlan& plan, Progress& progress, const std::atomic<bool>& cancel,
                                      const StrategyProbe& probe, const std::optional<PublishIntentCallback>& publish_intent,
                                      const std::optional<DestinationCheck>& destination_check,
                                      verify::VerifyMode verify_mode, Publication publication = Publication::EachFile);

// The run with the standard probe: the volume's own publish strategy, asked through a duplicate
// of the pinned descriptor.
Result<CopyOutcome> run_plan_for_verification(const CopyPlan& plan, Progress& progress, const std::atomic<bool>& cancel,
                                              const std::optional<PublishIntentCallback>& publish_intent,
                                              const std::optional<DestinationCheck>& destination_check,
                                              verify::VerifyMode verify_mode,
                                              Publication publication = Publication::EachFile);

// Copies one planned file to every destination not yet given up; never fails as a whole.
FileResult copy_one(const CopyPlan& plan, const PlannedFileView& file, std::vector<bool>& failed, CopyRunContext& context);

// The planned file's source opened beneath the card's root through the run's held folders; under
// full verification its pages are not kept.
Result<platform::UniqueFd> open_source(const CopyPlan& plan, const PlannedFileView& file, CopyRunContext& context);

// Files read whole before they are copied, one entry per file of a range: the bytes, or nothing
// when the file is to be read as usual.
using ReadWholeFiles = std::vector<std::optional<std::vector<Chunk>>>;

// Copies plan.files[first, last) one after the other to every destination `failed` does not
// mark, appending each file's result to `files` (a file after which every destination was given
// up, or after a cancel, has none), and publishes whatever it staged before it returns, unless
// `publish_at_end` is false: then files staged short of a full batch wait in `context` for the
// next call, which goes on with the same batch (a cancel publishes them all the same). With
// `read_whole`, each file's bytes come from there instead of being read ahead. Answers whether a
// cancel stopped it.
bool copy_in_order(const CopyPlan& plan, std::size_t first, std::size_t last, CopyRunContext& context,
                   std::vector<bool>& failed, std::vector<FileResult>& files, const ReadWholeFiles* read_whole = nullptr,
                   bool publish_at_end = true);

// The n-th sibling name of `path` that says why it stands beside it: "<stem>_<tag>-<n>[.<ext>]",
// or "<stem>_<tag>-<uuid>" for n 0 (the extension dropped). Only the last name changes.
inline constexpr int kNumberedConflictNames = 999;
std::filesystem::path tagged_sibling(const std::filesystem::path& path, std::string_view tag, int n);
// A free sibling name for a taken one: "<stem>_conflict-<n>[.<ext>]", n from 1 to 999, then
// "<stem>_conflict-<uuid>". Only a proposal: publishing it still refuses to replace.
std::filesystem::path conflict_path(const std::filesystem::path& path);
// The conflict names of `path` already taken, in the order `conflict_path` hands them out (up to
// the first free one): where an earlier copy of the same file may already lie.
std::vector<std::filesystem::path> taken_conflict_paths(const std::filesystem::path& path);
// `conflict_path` for a file named by its path below `root` as text ("/"-joined names): the
// conflict name's path below `root` in the same form.
std::string conflict_relative(const std::filesystem::path& root, std::string_view relative);

}  // namespace kelvarin::core::pipeline
