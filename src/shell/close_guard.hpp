#pragma once
// The application must not end while it writes: a cut-off copy, transfer or archive leaves
// partial files and unfinished records behind. The services of long work (the task manager,
// the local archive manager, the NAS archive manager) register here when they start; the guard
// asks all of them every time, and a service that never registered counts as idle.
//
// A refused quit waits for the user's answer in the page's dialog. The dialog is asked for by an
// event, which only the pages open at the refusal hear; a quit asked from a terminal often comes
// with no page open. So the guard keeps that a refused quit waits, and a page opened later asks.

#include "core/encoding/json.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::shell {

class EventBus;

class CloseGuard {
public:
    struct WorkSource {
        std::string name;                      // "TaskManager", "ArchiveManager", …
        // True while the service has work that must finish. Work that has only its end left to store
        // is waited for (briefly, on the caller's thread) rather than counted, so a quit asked in
        // that moment is honoured instead of refused over a cause that passes a moment later.
        std::function<bool()> has_active;
        // Cancels the service's work and waits (bounded) for it to stop; run by `confirm_close`.
        std::function<void()> cancel_and_wait;
    };

    explicit CloseGuard(EventBus& events) : events_(events) {}

    // Sources are asked in registration order; register in the order the managers are built.
    void add_work_source(WorkSource source);

    // Asks every source (all of them, every time). When any is busy, keeps that a refused quit waits,
    // sends "app://close-blocked" (payload null) to the page and answers true: the close must not
    // happen.
    bool guard_close();

    // Whether a refused quit still waits for the user's answer: a page opened since the refusal
    // shows the quit dialog when this answers true. It stops waiting when the user answers the
    // dialog (`dismiss_refused_quit`; the other answer ends the program), and once no work runs: a
    // quit asked then goes through, so its dialog has nothing left to ask.
    bool refused_quit_waiting();

    // The user kept the work running: the refused quits so far no longer wait.
    void dismiss_refused_quit();

    // Whether the source registered under `name` has active work; a source that never registered
    // is idle. Sends nothing to the page (the update install asks this way).
    bool has_active(std::string_view name) const;

    // Cancels the work of every source, in registration order, waiting for each.
    void cancel_all_work();

private:
    std::vector<WorkSource> snapshot() const;
    bool any_active() const;

    EventBus& events_;
    mutable std::mutex mutex_;
    std::vector<WorkSource> sources_;
    // Refusals counted, and how many of them no longer wait; counts rather than a flag, so that an
    // answer or an end of the work seen for earlier refusals never drops a later one.
    std::uint64_t refused_ = 0;
    std::uint64_t settled_ = 0;
};

}  // namespace kelvarin::shell
