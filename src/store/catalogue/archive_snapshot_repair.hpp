#pragma once
// A local archive that was still copying, verifying or writing its MHL when the program stopped
// has no result anyone can trust. At start-up its stored snapshot, which the archive list and
// the reports show, is marked interrupted together with the row's state column.

#include "result.hpp"
#include "store/catalogue/sqlite.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::store {

inline constexpr std::string_view kInterruptedArchiveMessage = "上次运行中断，归档结果未确认";

// In one transaction: every archive attempt in flight gets the state interrupted and the message
// above, followed by a sentence for each copy proven wrong that its run set aside
// (run_set_asides.hpp), in its snapshot and its row. Only `state` and `message` of a snapshot
// change; every other field is written back as it was stored. A snapshot that does not read, or that names
// another attempt than its row, is logged and left as it is; the other rows are repaired.
// Answers the ids of the attempts repaired.
Result<std::vector<std::string>> repair_interrupted_archive_snapshots(Connection& connection);

}  // namespace kelvarin::store
