#pragma once
// A dismissed interrupted card copy will never be resumed: the partial clips its run left under
// each destination's ".kelvarin/copy-partials" (whole clips each, gigabytes on a real card) would
// otherwise stay until another copy into the same destination happens to recover them, which may
// never come once the project is finished.

#include <string>
#include <vector>

namespace kelvarin::tasks {

// Removes the partials scope named after session `id` from each of its destination roots, checked
// as recovery checks it (a live run's scope, or one holding anything else, stays). Each
// destination is given the storage deadline. Answers the destinations that did not answer within
// it: their clean-up is still to be done. Other failures are logged and never fail the dismissal
// (the next run to that destination recovers what is left).
std::vector<std::string> remove_dismissed_copy_partials(const std::string& id, const std::vector<std::string>& destinations);

}  // namespace kelvarin::tasks
