#pragma once
// Asking something that may hang without letting the test hang with it: the question runs on a
// thread of its own, and the test waits a generous time for the answer. A question that never
// answers (a call stuck on a stopped share) leaves its thread behind, which owns everything it
// touches and ends once the share answers again.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace kelvarin::testing {

// Generous for a question that should answer at once or after its own deadline of a few seconds.
inline constexpr std::chrono::seconds kAnswerWait{30};

// `question`'s answer, or nothing when it has not answered within `wait`.
template <typename T>
std::optional<T> answer_within(std::function<T()> question, std::chrono::milliseconds wait = kAnswerWait)
{
    struct Slot {
        std::mutex mutex;
        std::condition_variable answered;
        std::optional<T> answer;
    };
    auto slot = std::make_shared<Slot>();
    std::thread([slot, question = std::move(question)] {
        auto answer = question();
        std::lock_guard lock(slot->mutex);
        slot->answer.emplace(std::move(answer));
        slot->answered.notify_all();
    }).detach();
    std::unique_lock lock(slot->mutex);
    slot->answered.wait_for(lock, wait, [&] { return slot->answer.has_value(); });
    return slot->answer;
}

}  // namespace kelvarin::testing
