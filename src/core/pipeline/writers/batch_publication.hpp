#pragma once
// Publishing a run's files together. A file published on its own costs several waits for the
// device (its partial's name, its content, the rename's two folders, and the caller's record of
// the publication); for many small files those waits are the whole copy. A run that publishes
// together leaves every file it wrote on an atomic-rename volume as a complete partial, and once
// a batch of them is waiting (`StagedFiles::full`) and at the end of the run:
//   1. makes every staged partial durable: with one flush of its file system where that reaches
//      every file on it (through a descriptor opened before the batch's first partial was written,
//      so that it reports every write-back failure of the batch, and followed by the device's
//      cache flush where that flush leaves it out), whether the files are read back later or not,
//      else each file itself, many at once, so that the file system merges them; a failed flush of
//      the file system is told as the failing files' own by then flushing each file itself;
//   2. announces all of them in one call of the publish-intent callback (the caller's record of
//      every publication is durable before any file appears);
//   3. renames each into place without replacing anything, or links an unnamed partial into its
//      folder, which cannot replace either (a name taken meanwhile gets a conflict name, announced
//      on its own before its rename or link);
//   4. flushes every folder a rename or link touched, once.
// Only then are the files reported as landed. A stop anywhere leaves named partials that the next
// run's recovery removes, unnamed ones that the kernel frees (after a crash too, from its journal's
// orphan list), announced files that are either published or absent, and nothing replaced.

#include "core/pipeline/stream/stream_context.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::core::pipeline {

struct CopyRunContext;
struct CopyPlan;
struct FileResult;

// One staged partial of a run: which file (index into the run's results) at which destination,
// under which final path (planned or conflict name), below the destination root as text.
struct StagedFile {
    std::size_t file = 0;
    std::size_t destination = 0;
    std::string relative;   // "/"-joined names
    bool renamed = false;
    std::uint64_t size = 0;
    std::uint64_t xxh64 = 0;
    // The planned destination path when the results may borrow it (CopyPlan::kept_path), else null.
    std::optional<std::string_view> kept_destination;
    std::string source;
    StagedPartial partial;
};

// A batch is published once this many files, or this many of their bytes, wait: a stop loses at
// most that much written but unpublished work (about a second of a card's reading), and a file
// larger than the byte bound is published right after it was written (and a batch whose unnamed
// partials hold the descriptors set aside for them, StagedFiles::full). The reader waits while a
// batch is published, so fewer, larger batches are faster: 1,000 files of 1 MiB to two disks took
// 4.5 s in batches of 16, 3.6 s of 64 and 3.2 s of 256; 20,000 files of 4 KiB in 4,000 folders
// 3.5 s in batches of 256 and 2.9 s of 1,024 (each batch waits for two flushes of each disk and
// a commit of its record, whatever its size). Staged files hold no memory but their names.
inline constexpr std::size_t kBatchFiles = 1024;
inline constexpr std::uint64_t kBatchBytes = 256ull << 20;

// The most files one publication of `plan`'s run holds: its caller's bound, or `kBatchFiles`.
std::size_t files_per_publication(const CopyPlan& plan);

// The partials a run wrote and has not yet published, counted as they are staged: whether a batch
// is full is asked after every file, and a walk of the list each time would cost a batch's length
// per file.
class StagedFiles {
public:
    // A file staged at several destinations comes one destination after the other, and counts once.
    void push_back(StagedFile file);
    bool empty() const { return files_.empty(); }
    // True when the files staged (each counted once, whatever its destinations) reach either bound,
    // or their unnamed partials the bound set for them: published then, the batch gives their
    // descriptors back before any file would have to take the named road for want of one.
    bool full() const
    {
        return files_counted_ >= files_bound_ || bytes_ >= kBatchBytes || (unnamed_ > 0 && unnamed_ >= unnamed_bound_);
    }
    // Every staged partial, in the order staged; the batch starts empty again.
    std::vector<StagedFile> take();
    // The bound of the files one batch holds, `kBatchFiles` until set (`files_per_publication`).
    void bound_files(std::size_t files) { files_bound_ = files; }
    // The bound of the unnamed partials one batch holds (unnamed_partials_bound), none until set: the
    // destination lanes bound their rounds themselves, so that every lane publishes at the same step.
    void bound_unnamed(std::size_t partials) { unnamed_bound_ = partials; }

private:
    std::vector<StagedFile> files_;
    std::size_t files_counted_ = 0;
    std::uint64_t bytes_ = 0;
    std::size_t unnamed_ = 0;
    std::size_t files_bound_ = kBatchFiles;
    std::size_t unnamed_bound_ = SIZE_MAX;
};

// Publishes every file `context` staged and settles its outcome in `files`: copied or renamed
// once durable under its final name, failed otherwise (a failure after which the destination
// cannot be trusted gives it up in `failed`). Clears the staged list.
void publish_staged(const CopyPlan& plan, CopyRunContext& context, std::vector<FileResult>& files,
                    std::vector<bool>& failed);

}  // namespace kelvarin::core::pipeline
