/*
 * Hands a command's answer to its continuation whichever comes first: an early answer waits in
 * answer_, an early continuation in then_, and the side that comes second runs the continuation on
 * its own thread.
 */
#include "shell/bridge/pending_answer.hpp"

#include <utility>

namespace kelvarin::shell {

void PendingAnswer::arrive(commands::CommandAnswer answer)
{
    std::unique_lock lock(mutex_);
    if (!then_) {
        answer_ = std::move(answer);
        return;
    }
    auto then = std::move(then_);
    then_ = nullptr;
    // Unlocked first, since a continuation that called back into this object would otherwise
    // deadlock.
    lock.unlock();
    then(std::move(answer));
}

std::optional<commands::CommandAnswer> PendingAnswer::take()
{
    std::lock_guard lock(mutex_);
    return std::exchange(answer_, std::nullopt);
}

void PendingAnswer::on_arrival(Continuation then)
{
    std::unique_lock lock(mutex_);
    if (!answer_) {
        then_ = std::move(then);
        return;
    }
    auto answer = std::move(*answer_);
    answer_.reset();
    lock.unlock();
    then(std::move(answer));
}

}  // namespace kelvarin::shell
