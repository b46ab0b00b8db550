#pragma once
// A run that was given up while one of its threads is stuck in a call on a disk that stopped
// answering must change nothing once that call returns: the task is already stored cancelled and
// the folders it held are someone else's again. Each run puts a fence on every thread it works
// on; the give-up raises it, and from then on the system-call seam refuses that thread every call
// that would change a folder (`sys()` checks it, whatever table is in force). Reads go on: they
// change nothing, and every change they could lead to is refused in turn.

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelvarin::platform {

// The errno a fenced call fails with: no disk reports it for a file call, so a refusal is never
// taken for a disk's fault.
inline constexpr int kGivenUpErrno = ECANCELED;

class RunFence {
public:
    // From now on every thread under this fence is refused its changes. Called before the run is
    // stored as cancelled, so nothing it does after the stored end reaches a disk.
    void give_up() noexcept { given_up_.store(true, std::memory_order_release); }
    bool given_up() const noexcept { return given_up_.load(std::memory_order_acquire); }

    // The files the run is writing under their final names (the write-in-place road), each as the
    // words that tell the user what was left of it: what a give-up leaves there, said by the
    // give-up's own message without asking the disk that stopped.
    std::vector<std::string> left_in_place_texts() const;

private:
    friend class WritingInPlace;
    std::atomic<bool> given_up_{false};
    mutable std::mutex in_place_mutex_;
    std::map<std::uint64_t, std::string> in_place_;
    std::uint64_t next_in_place_ = 0;
};

// The fence of the calling thread's run; null outside a run.
const std::shared_ptr<RunFence>& current_run_fence() noexcept;
// True when the calling thread works for a run that was given up.
bool current_run_given_up() noexcept;

// Puts `fence` on the calling thread for the life of this object (the previous one comes back).
class ScopedRunFence {
public:
    explicit ScopedRunFence(std::shared_ptr<RunFence> fence);
    ~ScopedRunFence();
    ScopedRunFence(const ScopedRunFence&) = delete;
    ScopedRunFence& operator=(const ScopedRunFence&) = delete;

private:
    std::shared_ptr<RunFence> previous_;
};

// Notes, on the calling thread's run fence (if any), a file being written under its final name
// for as long as this object lives; `left_text` tells the user what a give-up would leave of it.
// Made without a text, it notes nothing until the first `tell`: a file not made yet is named by no
// give-up.
class WritingInPlace {
public:
    WritingInPlace() : WritingInPlace(std::nullopt) {}
    explicit WritingInPlace(std::string left_text) : WritingInPlace(std::optional<std::string>(std::move(left_text))) {}
    ~WritingInPlace();
    // From now on a give-up leaves the file as `left_text` tells (once its every byte is written,
    // a give-up no longer leaves it part-written).
    void tell(std::string left_text);
    WritingInPlace(const WritingInPlace&) = delete;
    WritingInPlace& operator=(const WritingInPlace&) = delete;

private:
    explicit WritingInPlace(std::optional<std::string> left_text);

    std::shared_ptr<RunFence> fence_;
    std::optional<std::uint64_t> key_;
};

// `work` wrapped so that it runs under the calling thread's fence on whichever thread takes it:
// for every hand-over of a run's work to another thread (helpers, writer threads, async parts).
std::function<void()> carrying_run_fence(std::function<void()> work);

}  // namespace kelvarin::platform
