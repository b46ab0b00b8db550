/*
 * Lets several lanes share one flush, one merged set or one record call. Each call adds an arrival
 * to the current round and blocks; once as many have arrived as there are lanes, one lane runs the
 * round for all and the others wake to read its result. A lane that stops taking part must call
 * leave(), or the rest wait forever.
 */
#include "core/pipeline/writers/shared_publication.hpp"

#include <iterator>
#include <utility>

namespace kelvarin::core::pipeline {

SharedPublication::SharedPublication(std::size_t lanes, std::shared_ptr<const FileSystemFlush> filesystems)
    : filesystems_(std::move(filesystems)), lanes_(lanes)
{
}

std::map<dev_t, AppError> SharedPublication::flush(const FileSystemFlush& mine)
{
    auto round = arrive({mine.filesystems(), nullptr, nullptr});
    return mine.flush(round->flushed);
}

// The set is copied out, since the other lanes of the round read the same one.
std::set<dev_t> SharedPublication::told(const std::set<dev_t>& mine)
{
    Arrival arrival;
    arrival.told = &mine;
    return arrive(std::move(arrival))->told;
}

Result<void> SharedPublication::record(std::vector<PublishIntent> intents, const PublishIntentCallback& record)
{
    const bool any = !intents.empty();
    auto round = arrive({{}, &intents, &record});
    // A failed record is reported just to lanes that brought intents; the others succeed.
    if (any && round->record_failure)
        return *round->record_failure;
    return {};
}

void SharedPublication::leave()
{
    std::lock_guard lock(mutex_);
    // With three lanes and two waiting, this drops the target to 2, and the wake-up lets one of
    // them run the round.
    --lanes_;
    changed_.notify_all();
}

std::shared_ptr<SharedPublication::Round> SharedPublication::arrive(Arrival arrival)
{
    std::unique_lock lock(mutex_);
    auto round = current_;
    round->arrivals.push_back(std::move(arrival));
    changed_.notify_all();
    // Arrivals hold pointers into the callers' arguments, which stay valid because no caller
    // returns before `done`. Replacing `current_` under the lock also stops a second waiter from
    // running the same round.
    changed_.wait(lock, [&] { return round->done || (round == current_ && round->arrivals.size() >= lanes_); });
    if (!round->done) {
        // Every lane is here (or gone): this one does the step for all, while later arrivals,
        // if any lane goes on meanwhile, form the next round.
        current_ = std::make_shared<Round>();
        lock.unlock();
        try {
            run(*round);
        } catch (...) {
            // Kept so that every lane of the round rethrows it; otherwise the others would never
            // see `done`.
            round->crash = std::current_exception();
        }
        lock.lock();
        round->done = true;
        changed_.notify_all();
    }
    if (round->crash)
        std::rethrow_exception(round->crash);
    return round;
}

void SharedPublication::run(Round& round) const
{
    std::set<dev_t> devices;
    std::vector<PublishIntent> intents;
    const PublishIntentCallback* record = nullptr;
    for (const auto& arrival : round.arrivals) {
        devices.insert(arrival.devices.begin(), arrival.devices.end());
        if (arrival.told)
            round.told.insert(arrival.told->begin(), arrival.told->end());
        if (arrival.intents && !arrival.intents->empty()) {
            intents.insert(intents.end(), std::make_move_iterator(arrival.intents->begin()),
                           std::make_move_iterator(arrival.intents->end()));
            // One callback serves all the intents, the last one seen, so lanes must pass
            // equivalent ones.
            record = arrival.record;
        }
    }
    round.flushed = filesystems_->flush_shared(devices);
    if (record) {
        if (auto recorded = (*record)(intents); recorded.is_error())
            round.record_failure = recorded.release_error();
    }
}

}  // namespace kelvarin::core::pipeline
