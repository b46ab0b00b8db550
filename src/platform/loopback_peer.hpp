#pragma once
// The user that owns the other end of an accepted loopback TCP connection. Both ends live in
// this kernel, which knows the owner of each: sock_diag answers for the exact address pair, and
// /proc/net/tcp (the same table as text) is read where netlink is not allowed.

#include "result.hpp"

#include <sys/types.h>

namespace kelvarin::platform {

// Needs a descriptor of its own: fails with EMFILE or ENFILE when the process has none to spare.
Result<uid_t> loopback_peer_owner(int connected_fd);

}  // namespace kelvarin::platform
