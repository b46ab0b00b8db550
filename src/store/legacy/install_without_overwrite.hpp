#pragma once
// How the migration puts a file it prepared into the data directory: never over anything that
// is there, and only once its contents are on stable storage, so that a crash at any moment
// leaves either no file under the final name or the complete one.

#include "result.hpp"

#include <string>

namespace kelvarin::store::legacy {

// Makes the fully written temporary file `temp_name` in the directory `dir` visible as
// `final_name`: flushes the temporary file, hard-links it to the final name (a link never
// replaces an entry), removes the temporary name and flushes the directory. A final name that
// exists already counts as installed only when it holds the same bytes; other contents are a
// migration conflict naming `final_name`. The temporary name is removed on every road.
Result<void> install_without_overwrite(int dir, const std::string& temp_name, const std::string& final_name);

// True when the two open files hold the same bytes, read from their starts.
Result<bool> same_contents(int a, int b);

}  // namespace kelvarin::store::legacy
