#pragma once
// The answer of a call whose command is still running when the thread that read the call goes
// back to its pool. A command may wait on a share or disk that stopped answering, for as long as
// the kernel keeps it waiting: the bridge's call threads are never lent to such a wait, so the
// answer is taken up by whoever is waiting for it when it arrives, on the thread it arrives on.

#include "commands/registry/registry_spec.hpp"

#include <functional>
#include <mutex>
#include <optional>

namespace kelvarin::shell {

class PendingAnswer {
public:
    using Continuation = std::function<void(commands::CommandAnswer)>;

    // The command's answer; any thread, once.
    void arrive(commands::CommandAnswer answer);
    // The answer, when it has arrived and nothing was set to take it up.
    std::optional<commands::CommandAnswer> take();
    // Has `then` take up the answer: now, on this thread, when it has arrived already, else on
    // the thread that brings it.
    void on_arrival(Continuation then);

private:
    std::mutex mutex_;
    std::optional<commands::CommandAnswer> answer_;
    Continuation then_;
};

}  // namespace kelvarin::shell
