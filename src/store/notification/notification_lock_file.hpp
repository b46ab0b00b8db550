#pragma once
// The lock files of the notification stores (dispatch ledger, sender, click mailbox): empty
// regular files beside the store whose flock excludes a second copy of the application. A lock
// is tried without blocking every 2 ms for at most 250 ms, so a stuck peer makes one batch or
// command fail instead of hanging the caller.

#include "platform/unique_fd.hpp"
#include "result.hpp"

#include <string>
#include <string_view>

namespace kelvarin::store {

// A held lock; closing the descriptor releases it.
class HeldLockFile {
public:
    explicit HeldLockFile(platform::UniqueFd fd) : fd_(std::move(fd)) {}
    int fd() const { return fd_.get(); }

private:
    platform::UniqueFd fd_;
};

// Opens (creating with mode 0600) `name` beneath `dir` without following a link, checks that it
// is a regular file with exactly one link (else `not_plain_text`, an invalid-data Io error) and
// takes its exclusive lock. A peer that keeps the lock past the deadline gives the would-block
// system error.
Result<HeldLockFile> lock_file_at(int dir, const std::string& name, std::string_view not_plain_text);

}  // namespace kelvarin::store
