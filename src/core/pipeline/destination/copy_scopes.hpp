#pragma once
// The copy scopes in use by runs of this process. Recovery and inspection of a destination
// leave a scope alone while a run here still writes into it: the owner's pid alone cannot tell,
// since it is our own pid.
//
// Across processes a run proves it is alive by an exclusive `flock` on its scope's ".owner",
// held for the run's life: the kernel drops it when the process dies, however it dies. A pid
// proves nothing after a crash (a reboot or reuse makes it answer again).

#include "core/fs/anchored_files.hpp"
#include "platform/unique_fd.hpp"
#include "result.hpp"

#include <string>

namespace kelvarin::core::pipeline {

// A scope name is a fresh UUID per run, written only into that run's destinations, so the name
// alone says whether a scope directory belongs to a run of this process: keying it on a root path
// would let one root written two ways ("root/", through a link, not yet created) look like two.
bool copy_scope_is_active(const std::string& scope);

// Takes the exclusive lock on a ".owner" this run has just created, before anything is written
// into it: a live run's owner is never seen unlocked, not even while it is still empty.
Result<void> lock_scope_owner(int owner_fd);

// Keeps `owner` (an open ".owner" of this process's scope `scope`) locked until the last
// registration of the scope ends. A file already held is passed over.
Result<void> hold_scope_owner_lock(const std::string& scope, platform::UniqueFd owner);

// Closes the held ".owner" `owner` of the run of scope `scope`, which lets go of its lock, before
// the run that is over takes the file away: a file system that keeps a removed file that is still
// open under a hidden name of its own until it is closed (FUSE does) would otherwise leave that
// name in the scope folder, which then could not be removed. A file not held is passed over.
void release_scope_owner_lock(const std::string& scope, FileIdentity owner);

// True while a live process holds the lock of the ".owner" open at `owner_fd` (this process
// included, through another descriptor).
Result<bool> scope_owner_is_locked(int owner_fd);

// One run's registration; dropping the last registration of a scope releases its ".owner" locks.
class ActiveCopyScopes {
public:
    static ActiveCopyScopes register_scope(const std::string& scope);
    ActiveCopyScopes(ActiveCopyScopes&& other) noexcept : scope_(std::move(other.scope_)) { other.scope_.clear(); }
    ActiveCopyScopes(const ActiveCopyScopes&) = delete;
    ActiveCopyScopes& operator=(const ActiveCopyScopes&) = delete;
    ActiveCopyScopes& operator=(ActiveCopyScopes&&) = delete;
    ~ActiveCopyScopes();

private:
    explicit ActiveCopyScopes(std::string scope) : scope_(std::move(scope)) {}
    std::string scope_;   // empty once moved from; its ".owner" locks are released with it
};

}  // namespace kelvarin::core::pipeline
