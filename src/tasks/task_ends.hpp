#pragma once
// Where each task stands between its work and its end. A task whose work has returned has only its
// end left to store (a catalogue write, no call on a user's disk): a quit asked in that moment
// would be refused over a cause that passes milliseconds later, and, asked from a terminal with no
// page to confirm it, lost. So a quit that meets only such tasks waits for their ends to be stored
// and is honoured; a quit that meets a task still working is refused as before.

#include "store/catalogue/sqlite.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelvarin::tasks {

// How long a quit waits for ends being stored: one catalogue write may wait out another writer for
// the catalogue's busy timeout. A store held up longer is stuck elsewhere, and the quit is refused
// with its reason, as for a task still working.
inline constexpr std::chrono::milliseconds kEndStorePatience = store::kBusyTimeout;

class TaskEnds {
public:
    // A run of `id` begins working (again, for a resume under the same id).
    void started(const std::string& id);
    // The work of `id` has returned: only its end is left to store. A task already ended stays so
    // (a run given up while stuck had its end stored before its call returned).
    void work_returned(const std::string& id);
    // The end of `id` is stored, or its run is gone: it counts as ended.
    void ended(const std::string& id);
    // Whether every task of `ids` has ended, after waiting (up to kEndStorePatience) while each one
    // that has not is only storing its end. A task never reported here is working.
    bool all_ended(const std::vector<std::string>& ids) const;
    // Whether the work of `id` has returned, its end stored or still being stored; asked without
    // waiting.
    bool work_has_returned(const std::string& id) const;

private:
    enum class Step { Working, Ending, Ended };
    Step step_of(const std::string& id) const;   // under mutex_

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::unordered_map<std::string, Step> steps_;
};

}  // namespace kelvarin::tasks
