#pragma once
// The copy scopes in use by runs of this process. Recovery and inspection of a destination
// leave a scope alone while a run here still writes into it: the owner's pid alone cannot tell,
// since it is our own pid.
//
// Across processes a run proves it is alive by an exclusive `flock` on its scope's ".owner",
// held for the run's life: the kernel drops it when the process dies, however it dies. A pid
// proves nothing after a crash (a reboot or reuse makes it answer again).

#include "platform/unique_fd.hpp"
#include "result.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace kelvarin::core::pipeline {

// The destination root (canonicalised when it can be), a NUL, then the scope text.
std::string copy_scope_key(const std::filesystem::path& root, const std::string& scope);

bool copy_scope_is_active(const std::filesystem::path& root, const std::string& scope);

// Keeps `owner` (an open ".owner" of this process's scope `scope`) locked until the run that
// registered the scope ends. A file already held is passed over.
Result<void> hold_scope_owner_lock(const std::string& scope, platform::UniqueFd owner);

// True while a live process holds the lock of the ".owner" open at `owner_fd` (this process
// included, through another descriptor).
Result<bool> scope_owner_is_locked(int owner_fd);

// One run's registration; dropping it removes exactly the keys it inserted.
class ActiveCopyScopes {
public:
    static ActiveCopyScopes register_scope(const std::vector<std::filesystem::path>& roots, const std::string& scope);
    ActiveCopyScopes(ActiveCopyScopes&& other) noexcept
        : keys_(std::move(other.keys_)), scope_(std::move(other.scope_))
    {
        other.keys_.clear();
        other.scope_.clear();
    }
    ActiveCopyScopes(const ActiveCopyScopes&) = delete;
    ActiveCopyScopes& operator=(const ActiveCopyScopes&) = delete;
    ActiveCopyScopes& operator=(ActiveCopyScopes&&) = delete;
    ~ActiveCopyScopes();

private:
    ActiveCopyScopes(std::vector<std::string> keys, std::string scope) : keys_(std::move(keys)), scope_(std::move(scope)) {}
    std::vector<std::string> keys_;
    std::string scope_;   // its ".owner" locks are released with it
};

}  // namespace kelvarin::core::pipeline
