#pragma once
// A dismissed interrupted card copy will never be resumed: the partial clips its run left under
// each destination's ".kelvarin/copy-partials" (whole clips each, gigabytes on a real card) would
// otherwise stay until another copy into the same destination happens to recover them, which may
// never come once the project is finished.

#include "store/catalogue/db.hpp"

#include <string>
#include <vector>

namespace kelvarin::tasks {

// The destinations whose clean-up is still to be done, by why it could not be done now.
struct PendingCleanUp {
    std::vector<std::string> unanswered;   // did not answer within the storage deadline
    std::vector<std::string> absent;       // their disk is not connected
    // Missing, while the record of where their disk was mounted was damaged outside the program:
    // nothing tells a disk away from a folder deleted.
    std::vector<std::string> unidentified;
    // Their disk takes no writes (mounted read-only, or turned so by the kernel after an error):
    // what the copy left there cannot go until it does.
    std::vector<std::string> read_only;
    bool empty() const { return unanswered.empty() && absent.empty() && unidentified.empty() && read_only.empty(); }
};

// Removes the partials scope named after session `id` from each of its destination roots, checked
// as recovery checks it (a live run's scope, or one holding anything else, stays). Each
// destination is given the storage deadline; one whose disk is away from where the catalogue `db`
// kept it mounted is not looked at, and one found missing whose kept mount point does not read is
// not taken for cleaned. Answers the destinations it could not reach, identify or write to: their
// clean-up is still to be done. Other failures are logged and never fail the dismissal (the next
// run to that destination recovers what is left).
PendingCleanUp remove_dismissed_copy_partials(const store::Db& db, const std::string& id,
                                              const std::vector<std::string>& destinations);

}  // namespace kelvarin::tasks
