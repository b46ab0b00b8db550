#pragma once
// The preparation of a NAS attempt reads the project's disk and looks at the share, and either may
// stop answering: a call on it then sleeps in the kernel until it comes back. So each part of that
// work runs on a thread whose loss costs only that work, and the preparing thread waits for it while
// it watches: a storage that does not answer is named on the attempt's view as the local archive
// names it, and a cancel the work does not see within the patience gives the work up, so that the
// preparation ends cancelled and lets go of the project while the call still hangs. Work given up
// is fenced: once its call returns it changes nothing on a disk, and its progress is dropped.

#include "core/cancel.hpp"
#include "core/nas/cancellation.hpp"
#include "core/nas/network_progress.hpp"
#include "result.hpp"
#include "tasks/network_archive/manager.hpp"

#include <functional>
#include <memory>
#include <string>

namespace kelvarin::tasks::network_archive {

// Copies share one watch; the work holds a copy to tell it how it goes.
class PreparationWatch {
public:
    // `target` is the folder chosen on the share, `project_folder` the project's root.
    PreparationWatch(NetworkArchiveManager manager, std::string attempt_id, core::Cancel cancel, std::string target,
                     std::string project_folder);

    // Runs `work` on a thread of its own and answers its result. A cancel it has not ended on
    // within the patience gives it up: the answer is then core::nas::kCancelledBeforeCopyingText,
    // naming the storage that did not answer ("…；共享 //server/share 没有响应").
    Result<void> run(std::function<Result<void>()> work) const;

    // Told by the work as it goes (a file listed or hashed, a chunk read): a work that moves is
    // not waiting on its storage.
    void moved() const;
    // The attempt's progress, shown unless the work was given up.
    void report(const core::nas::NetworkProgress& progress) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace kelvarin::tasks::network_archive
