#pragma once
// What a NAS run's end says when the share's client failed a call. The system's own words
// ("Input/output error (os error 5)") name neither what happened to the archive nor where; the
// row says which share, what the failure means for the attempt and at which file, and keeps the
// error number for whoever reads the log. The run's own texts (a refusal, a changed file) pass
// unchanged.

#include "error.hpp"

#include <optional>
#include <string>

namespace kelvarin::tasks::network_archive {

// The row's text for `error`, the run having been at `file` (when known) on the share `share`
// (as share_name() gives it).
std::string run_error_text(const AppError& error, const std::string& share, const std::optional<std::string>& file);

}  // namespace kelvarin::tasks::network_archive
