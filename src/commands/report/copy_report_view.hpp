#pragma once
// The HTML report a card copy wrote, read back so that an interface without a file manager (a
// headless run, a desktop without one) can show it. Only the file the catalogue records as that
// copy's report is read: the caller names a copy, never a path.

#include "result.hpp"
#include "store/catalogue/db.hpp"

#include <cstddef>
#include <string>

namespace kelvarin::commands {

// The reports the program writes stay far below this; a file above it was not written by it.
inline constexpr std::size_t kMaxShownReportBytes = 8 * 1024 * 1024;

// The report of the card copy `task_id` as text. A copy without a report, a report no longer
// where it was written, a link or a non-regular file there, or a file above the limit is
// refused; a disk that does not answer is refused after the storage deadline.
Result<std::string> read_copy_report(const store::Db& db, const std::string& task_id);

}  // namespace kelvarin::commands
