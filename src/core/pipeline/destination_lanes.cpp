#include "core/pipeline/destination_lanes.hpp"

#include "core/pipeline/writers/shared_publication.hpp"
#include "core/pipeline/writers/unnamed_partial.hpp"

#include "platform/files/file_calls.hpp"
#include "platform/files/uncached_io.hpp"
#include "platform/volumes/filesystem_type.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <system_error>
#include <utility>

namespace kelvarin::core::pipeline {

DestinationLanes::DestinationLanes(const CopyPlan& plan, CopyRunContext& run)
    : plan_(plan), run_(run),
      unnamed_files_bound_(std::max<std::size_t>(1, unnamed_partials_bound() / std::max<std::size_t>(1, plan.destinations.size())))
{
    if (run.publish_intent) {
        serialized_intent_ = [this](const std::vector<PublishIntent>& intents) {
            std::lock_guard lock(intent_mutex_);
            return (*run_.publish_intent)(intents);
        };
    }
    const auto destinations = plan.destinations.size();
    lanes_.resize(destinations);
    for (std::size_t k = 0; k < destinations; ++k) {
        auto& lane = lanes_[k];
        lane.progress = std::make_unique<Progress>(run.progress->bytes_total, run.progress->files_total);
        lane.context = std::make_unique<CopyRunContext>();
        auto& context = *lane.context;
        context.scope = run.scope;
        context.guards = run.guards;
        context.probe_paths = run.probe_paths;
        context.anchors = run.anchors;
        context.held.resize(destinations);
        context.strategies = run.strategies;
        context.progress = lane.progress.get();
        context.cancel = run.cancel;
        context.publish_intent = run.publish_intent ? &serialized_intent_ : nullptr;
        // Each lane asks the caller's check of its own destination only (callers' checks of two
        // destinations share nothing they change).
        context.destination_check = run.destination_check;
        context.verify_mode = run.verify_mode;
        context.plan = &plan;
        context.publish_together = run.publish_together;
        context.staged.bound_files(files_per_publication(plan));
    }
}

namespace {

// The next batch's files read from the card on a thread of the crew while the lanes write this
// batch: read first and written after, the card and the destinations took turns, and the reader's
// core sat idle while the lanes wrote. It touches only the run's own source state, which no lane
// uses; it is waited for before this batch's lanes are joined back into the run, and before any
// exit, so it never outlives the batch it overlaps.
class BatchReadAhead {
public:
    BatchReadAhead() = default;
    BatchReadAhead(const BatchReadAhead&) = delete;
    BatchReadAhead& operator=(const BatchReadAhead&) = delete;
    ~BatchReadAhead() { wait(); }

    // Starts reading the batch [first, last) with `read`; when no thread can be had, nothing is
    // read ahead and the batch is read when its turn comes.
    void start(WriterCrew& crew, std::size_t first, std::size_t last, std::function<ReadWholeFiles()> read)
    {
        first_ = first;
        last_ = last;
        try {
            job_ = crew.start([this, read = std::move(read)] {
                try {
                    bytes_ = read();
                } catch (...) {
                    bytes_.reset();   // out of memory: the batch is read again in its turn
                }
            });
        } catch (const std::system_error&) {
        }
    }
    void wait()
    {
        if (job_)
            job_->wait();
        job_.reset();
    }
    // The bytes read ahead for the batch [first, last), if that is the batch read: its end moves
    // when a destination's first file put it on the named road, which lifts the bound of a batch.
    std::optional<ReadWholeFiles> take(std::size_t first, std::size_t last)
    {
        wait();
        if (first != first_ || last != last_)
            return std::nullopt;
        return std::exchange(bytes_, std::nullopt);
    }

private:
    std::shared_ptr<WriterCrew::Job> job_;
    std::size_t first_ = 0;
    std::size_t last_ = 0;
    std::optional<ReadWholeFiles> bytes_;
};

}  // namespace

bool DestinationLanes::copy_all(std::vector<bool>& failed, std::vector<FileResult>& files)
{
    const auto& planned = plan_.planned();
    const auto small = [](const PlannedFileView& file) { return file.size <= kLaneFileBytes; };
    bool stopped_by_cancel = false;
    BatchReadAhead ahead;
    for (std::size_t first = 0; first < planned.size() && !stopped_by_cancel;) {
        if (std::all_of(failed.begin(), failed.end(), [](bool f) { return f; }))
            break;
        std::size_t last = first;
        if (run_.source_lost || !small(planned[first])) {
            // What the lanes staged is published before the run goes on without them.
            if (round_ && end_round(failed, files))
                break;
            // Large files stream to every destination at once; once the card is gone every file
            // left fails at once, which needs no lanes either.
            while (last < planned.size() && (run_.source_lost || !small(planned[last])))
                ++last;
            stopped_by_cancel = copy_in_order(plan_, first, last, run_, failed, files);
        } else {
            last = batch_end(first);
            auto read = ahead.take(first, last);
            const auto bytes = read ? std::move(*read) : read_batch(first, last);
            std::size_t next_files = 0;
            if (last < planned.size() && small(planned[last])) {
                const auto next_last = batch_end(last);
                next_files = next_last - last;
                ahead.start(run_.writers, last, next_last, [this, next = last, next_last] { return read_batch(next, next_last); });
            }
            if (!round_)
                start_round(first, failed);
            round_->files += last - first;
            for (auto i = first; i < last; ++i)
                round_->bytes += planned[i].size;
            // Published once the next batch would take the round past a publication's bounds, and
            // before the run goes on without the lanes.
            const bool publish = last == planned.size() || !small(planned[last]) ||
                                 round_->files + next_files > files_per_publication(plan_) ||
                                 (round_->files + next_files > unnamed_files_bound_ && round_may_hold_unnamed()) ||
                                 round_->bytes + kLaneBatchBytes > kBatchBytes;
            stopped_by_cancel = copy_batch(first, last, bytes, failed, files, publish);
            // The next batch is used only if the run goes on with lanes: a card pulled meanwhile
            // leaves the files after this batch to fail, each as itself.
            ahead.wait();
        }
        first = last;
    }
    // A round left open (every destination given up, a cancel) publishes what it staged.
    if (round_ && end_round(failed, files))
        stopped_by_cancel = true;
    return stopped_by_cancel;
}

bool DestinationLanes::round_may_hold_unnamed() const
{
    return std::any_of(run_.held.begin(), run_.held.end(), [](const std::unique_ptr<RunDestination>& destination) {
        return destination && destination->partial_road().may_be_unnamed();
    });
}

std::size_t DestinationLanes::batch_end(std::size_t first) const
{
    // A batch alone never holds more unnamed partials than a round may: where the process may open
    // few descriptors, the files past that share would take the named road.
    const auto files = round_may_hold_unnamed() ? std::min(kLaneBatchFiles, unnamed_files_bound_) : kLaneBatchFiles;
    std::size_t last = first;
    std::uint64_t bytes = 0;
    while (last < plan_.planned().size() && last - first < files) {
        const auto size = plan_.planned()[last].size;
        if (size > kLaneFileBytes || (last > first && bytes + size > kLaneBatchBytes))
            break;
        bytes += size;
        ++last;
    }
    return last;
}

ReadWholeFiles DestinationLanes::read_batch(std::size_t first, std::size_t last)
{
    ReadWholeFiles read(last - first);
    for (std::size_t i = first; i < last && !run_.cancelled(); ++i) {
        const auto& file = plan_.planned()[i];
        run_.progress->set_current(std::string(file.source));
        // A file that cannot be opened or read here, or that is not the planned size any more, is
        // left to each lane to read as usual: each meets and reports the failure itself.
        auto source = open_source(plan_, file, run_);
        if (source.is_error())
            continue;
        // One byte more than planned, so that a file grown since planning is seen as such.
        auto buffer = std::make_shared<ChunkBuffer>(static_cast<std::size_t>(file.size) + 1);
        auto filled = platform::read_full(source->get(), buffer->data(), buffer->capacity());
        if (filled.is_error() || *filled != file.size)
            continue;
        if (run_.verify_mode == verify::VerifyMode::Full && *filled > 0 && !run_.source_in_memory.value_or(false))
            platform::drop_cached_range(source->get(), 0, static_cast<off_t>(*filled));
        buffer->set_size(*filled);
        auto& chunks = read[i - first].emplace();
        if (*filled > 0)
            chunks.push_back(std::move(buffer));
    }
    return read;
}

void DestinationLanes::run_lane(std::size_t k, std::size_t first, std::size_t last, const ReadWholeFiles& bytes,
                                bool publish)
{
    auto& lane = lanes_[k];
    try {
        lane.stopped_by_cancel =
            copy_in_order(plan_, first, last, *lane.context, lane.failed, lane.files, &bytes, publish);
    } catch (...) {
        lane.crash = std::current_exception();
    }
    // Whatever stopped this lane, the others no longer wait for it.
    if (auto* shared = std::exchange(lane.context->shared_publication, nullptr))
        shared->leave();
}

void DestinationLanes::start_round(std::size_t first, const std::vector<bool>& failed)
{
    const auto destinations = lanes_.size();
    round_.emplace();
    round_->first = first;
    // Lanes on one file system share its flushes, and all lanes the records of their publications:
    // the file systems remembered before any lane writes a file of the round (see
    // shared_publication.hpp).
    FileSystemFlush filesystems;
    for (std::size_t k = 0; k < destinations; ++k) {
        if (failed[k])
            continue;
        auto& lane = lanes_[k];
        lane.failed.assign(destinations, true);
        lane.failed[k] = false;
        lane.files.clear();
        round_->lanes.push_back(k);
        if (!run_.held[k])
            continue;
        const auto& guard = *run_.held[k]->anchor().guard;
        // Not remembered: each lane flushes that file system itself, which is as durable.
        (void)filesystems.add_filesystem(guard.fd(), guard.device(), platform::system_filesystem_types());
    }
    round_->filesystems = std::make_shared<const FileSystemFlush>(std::move(filesystems));
}

bool DestinationLanes::end_round(std::vector<bool>& failed, std::vector<FileResult>& files)
{
    const ReadWholeFiles none;
    const auto at = round_->first + round_->files;
    return copy_batch(at, at, none, failed, files, true);
}

bool DestinationLanes::copy_batch(std::size_t first, std::size_t last, const ReadWholeFiles& bytes,
                                  std::vector<bool>& failed, std::vector<FileResult>& files, bool publish)
{
    const auto destinations = lanes_.size();
    if (!round_)
        start_round(first, failed);
    std::vector<std::size_t> active;
    std::vector<std::uint64_t> bytes_before(destinations, 0);
    std::vector<std::uint64_t> written_before(destinations, 0);
    for (auto k : round_->lanes) {
        if (failed[k])
            continue;
        auto& lane = lanes_[k];
        lane.stopped_by_cancel = false;
        lane.crash = nullptr;
        lane.context->held[k] = std::move(run_.held[k]);
        bytes_before[k] = lane.progress->bytes_done.load(std::memory_order_relaxed);
        written_before[k] = lane.progress->written(plan_.destinations[k]).value_or(0);
        active.push_back(k);
    }

    // The lanes that take part in this batch meet at its shared steps; a lane that leaves it without
    // publishing (its files wait for the round's end) no longer holds the others there.
    std::optional<SharedPublication> shared;
    if (active.size() > 1) {
        shared.emplace(active.size(), round_->filesystems);
        for (auto k : active)
            lanes_[k].context->shared_publication = &*shared;
    }

    // The first lane runs on this thread, the others on the run's crew; a lane whose thread
    // cannot start runs here after it, alone.
    std::vector<std::shared_ptr<WriterCrew::Job>> jobs;
    std::vector<std::size_t> here;
    for (std::size_t n = 0; n < active.size(); ++n) {
        const auto k = active[n];
        if (n == 0) {
            here.push_back(k);
            continue;
        }
        try {
            jobs.push_back(
                run_.writers.start([this, k, first, last, &bytes, publish] { run_lane(k, first, last, bytes, publish); }));
        } catch (const std::system_error&) {
            if (auto* alone = std::exchange(lanes_[k].context->shared_publication, nullptr))
                alone->leave();
            here.push_back(k);
        }
    }
    for (auto k : here)
        run_lane(k, first, last, bytes, publish);
    for (auto& job : jobs)
        job->wait();

    std::uint64_t bytes_done = 0;
    bool stopped_by_cancel = false;
    std::exception_ptr crash;
    for (auto k : active) {
        auto& lane = lanes_[k];
        run_.held[k] = std::move(lane.context->held[k]);
        bytes_done = std::max(bytes_done, lane.progress->bytes_done.load(std::memory_order_relaxed) - bytes_before[k]);
        stopped_by_cancel = stopped_by_cancel || lane.stopped_by_cancel;
        failed[k] = failed[k] || lane.failed[k];
        if (lane.context->uncached_unavailable.load())
            run_.uncached_unavailable = true;
        run_.source_lost = run_.source_lost || lane.context->source_lost;
        if (!crash)
            crash = lane.crash;
    }
    if (crash)
        std::rethrow_exception(crash);
    // Each destination's written bytes join the run's with the batch's bytes, so that its row
    // moves with the run's: its lane wrote that destination alone.
    for (auto k : active)
        run_.progress->end_written(plan_.destinations[k],
                                   lanes_[k].progress->written(plan_.destinations[k]).value_or(0) - written_before[k]);
    run_.progress->bytes_done.fetch_add(bytes_done, std::memory_order_relaxed);
    if (!publish && !stopped_by_cancel)
        return false;
    // A lane stopped by a cancel published what it staged; one that had not seen it yet does now.
    if (!publish)
        for (auto k : active)
            if (!lanes_[k].stopped_by_cancel && !lanes_[k].context->staged.empty())
                run_lane(k, last, last, bytes, true);

    // Each file's outcomes joined in destination order. A lane that stopped early (its destination
    // given up, or a cancel) has no result for the files after: a given-up destination leaves them
    // untouched, a cancel says so.
    std::size_t listed = 0;
    for (auto k : round_->lanes)
        listed = std::max(listed, lanes_[k].files.size());
    std::uint64_t files_done = 0;
    for (std::size_t n = 0; n < listed; ++n) {
        FileResult joined(round_->first + n, DestOutcomes(destinations));
        for (auto k : round_->lanes) {
            auto& lane = lanes_[k];
            if (n < lane.files.size()) {
                joined.outcomes[k] = std::move(lane.files[n].outcomes[k]);
                if (!joined.source_xxh64())
                    joined.set_source_xxh64(lane.files[n].source_xxh64());
            } else if (lane.stopped_by_cancel) {
                joined.outcomes[k] = DestOutcome::failed(std::string(kCancelledText));
            }
        }
        const bool cancelled = std::any_of(joined.outcomes.begin(), joined.outcomes.end(), [](const DestOutcome& o) {
            return o.tag == DestOutcome::Tag::Failed && o.text == kCancelledText;
        });
        if (!cancelled)
            ++files_done;
        files.push_back(std::move(joined));
    }
    for (auto k : round_->lanes)
        lanes_[k].files.clear();
    run_.progress->files_done.fetch_add(files_done, std::memory_order_relaxed);
    round_.reset();
    return stopped_by_cancel;
}

}  // namespace kelvarin::core::pipeline
