#include "core/pipeline/destination/copy_scopes.hpp"

#include "core/fs/anchored_files.hpp"

#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <sys/file.h>

namespace kelvarin::core::pipeline {

namespace {

struct HeldOwner {
    std::string scope;
    platform::UniqueFd fd;
};

// A plain mutex: the set stays consistent whatever a holder did, so there is no poison to read.
struct Registry {
    std::mutex mutex;
    std::multiset<std::string> scopes;
    std::map<std::pair<dev_t, ino_t>, HeldOwner> owners;   // by the ".owner" file's identity
};

Registry& registry()
{
    static Registry active;
    return active;
}

}  // namespace

bool copy_scope_is_active(const std::string& scope)
{
    std::lock_guard lock(registry().mutex);
    return registry().scopes.contains(scope);
}

ActiveCopyScopes ActiveCopyScopes::register_scope(const std::string& scope)
{
    std::lock_guard lock(registry().mutex);
    registry().scopes.insert(scope);
    return ActiveCopyScopes(scope);
}

Result<void> lock_scope_owner(int owner_fd)
{
    int locked;
    while ((locked = ::flock(owner_fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0)
        return AppError::io(errno);
    return {};
}

Result<void> hold_scope_owner_lock(const std::string& scope, platform::UniqueFd owner)
{
    auto identity = TRY(identity_of(owner.get()));
    std::lock_guard lock(registry().mutex);
    auto key = std::make_pair(identity.device, identity.inode);
    if (registry().owners.contains(key))
        return {};
    TRY(lock_scope_owner(owner.get()));
    registry().owners.emplace(key, HeldOwner{scope, std::move(owner)});
    return {};
}

void release_scope_owner_lock(const std::string& scope, FileIdentity owner)
{
    std::lock_guard lock(registry().mutex);
    auto held = registry().owners.find(std::make_pair(owner.device, owner.inode));
    if (held != registry().owners.end() && held->second.scope == scope)
        registry().owners.erase(held);
}

Result<bool> scope_owner_is_locked(int owner_fd)
{
    int locked;
    while ((locked = ::flock(owner_fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
        if (errno == EWOULDBLOCK)
            return true;
        return AppError::io(errno);
    }
    ::flock(owner_fd, LOCK_UN);
    return false;
}

ActiveCopyScopes::~ActiveCopyScopes()
{
    if (scope_.empty())
        return;
    std::lock_guard lock(registry().mutex);
    if (auto it = registry().scopes.find(scope_); it != registry().scopes.end())
        registry().scopes.erase(it);
    // A caller that keeps one scope for several runs holds a registration of its own for their
    // whole length: the ".owner" locks stay held between them, so the scope never looks finished.
    if (!registry().scopes.contains(scope_))
        std::erase_if(registry().owners, [&](const auto& held) { return held.second.scope == scope_; });
}

}  // namespace kelvarin::core::pipeline
