#pragma once
// What runs given up after their cancel left in their destinations is taken away at the next
// start, off the start-up's own path: a destination that does not answer is never waited on past
// the storage deadline, and is left for a later start (or the next run to it).

#include "store/catalogue/db.hpp"

#include <string>
#include <vector>

namespace kelvarin::tasks {

// Records, at a give-up, the staging of the run `scope` below each destination root it wrote.
// A failure is logged: the next run to that destination still recovers what is left.
void record_given_up_staging(const store::Db& db, const std::string& scope, const std::vector<std::string>& roots);

// Starts the removal of every recorded staging on a thread of its own, on either road. Only the
// given-up run's own partials scope goes (a live run's, or one holding anything else, stays): on a
// volume that publishes in place its records are resolved as recovery resolves them: a file the
// run left cut short under its final name goes, for the next copy to write whole, and a whole one
// stays with its record for the next run to that destination, which compares it with its source.
// A record stays until what it names is gone: while its destination's disk is not connected, or a
// file is kept, a later start tries again.
void sweep_given_up_staging_at_start(store::Db db);

}  // namespace kelvarin::tasks
