#pragma once
// Telling the page that a running NAS attempt waits on a share that stopped answering. The run
// itself cannot say so: it sleeps in the kernel inside the call the share does not answer. The
// listing asks the share a bounded question instead, and a share that does not answer in time is
// named on the attempt's row.

#include <optional>
#include <string>

namespace kelvarin::tasks::network_archive {

// The share as the user knows it: "//server/share" for the kernel client and the FUSE SMB clients,
// the source of another network mount, else the folder `directory` is mounted on.
std::string share_name(const std::string& directory);

// Nothing while the share holding `directory` answers a look within the page deadline (or
// answers with an error: that is the run's to report); otherwise the row's text naming the share.
std::optional<std::string> unanswered_share_message(const std::string& directory);

}  // namespace kelvarin::tasks::network_archive
