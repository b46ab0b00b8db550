#pragma once
// What tells that a destination of a card copy is being deleted under the run, its media first
// and the program's records last, as `rm -rf` and a file manager's permanent delete do: the run
// met a folder of its own gone there, or a folder its files landed in is gone now, or the reports
// folder it saw there. Such a destination is given up at once; nothing more is made there, so the
// deletion is not left failing on a folder the run filled again.

#include "core/pipeline/copy_outcome.hpp"
#include "tasks/card_copy/copy_job.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace kelvarin::tasks {

class RemovalWatch {
public:
    // Looks at each destination's reports folder as the run starts.
    explicit RemovalWatch(const CopyJob& job);

    // Takes what the copy left at each destination: the folders its files landed in, and whether
    // it met a folder of its own gone there.
    void note_copy(const core::pipeline::CopyOutcome& outcome);
    // The run made destination `i`'s reports folder.
    void note_reports_folder_made(std::size_t i) { reports_seen_.at(i) = true; }
    // Destination `i`'s reports folder was there at the start or made by the run.
    bool reports_folder_seen(std::size_t i) const { return reports_seen_.at(i); }

    // Destination `i` is being deleted under the run (see above); asks the disk.
    bool being_removed(std::size_t i) const;

private:
    const CopyJob& job_;
    std::vector<bool> reports_seen_;
    std::vector<std::vector<std::string>> published_folders_;   // by destination, below its root
    std::vector<bool> copy_met_vanished_;
};

}  // namespace kelvarin::tasks
