/*
 * Keeps one process-wide registry, behind a mutex, of the scope keys in use and of the ".owner"
 * descriptors held under `flock`. A run registers its keys first and may then hand over its locked
 * descriptors; dropping the `ActiveCopyScopes` object takes both out again. `copy_scope_is_active`
 * answers from the keys alone, while `scope_owner_is_locked` asks the kernel and so sees other
 * processes too.
 */
#include "core/pipeline/copy_scopes.hpp"

#include "core/encoding/lossy_utf8.hpp"
#include "core/fs/anchored_files.hpp"

#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <sys/file.h>

namespace kelvarin::core::pipeline {

namespace {

// A plain mutex: the set stays consistent whatever a holder did, so there is no poison to read.
struct HeldOwner {
    std::string scope;
    platform::UniqueFd fd;
};

struct Registry {
    std::mutex mutex;
    // A multiset, because two registrations may share a key: when one ends, the other's entry
    // still marks the scope active.
    std::multiset<std::string> keys;
    std::map<std::pair<dev_t, ino_t>, HeldOwner> owners;   // by the ".owner" file's identity
};

Registry& registry()
{
    static Registry active;
    return active;
}

}  // namespace

std::string copy_scope_key(const std::filesystem::path& root, const std::string& scope)
{
    std::error_code error;
    auto canonical = std::filesystem::canonical(root, error);
    const auto& shown = error ? root : canonical;
    std::string key = lossy_utf8(shown.native());
    // A path cannot contain NUL, so root "/a" with scope "bc" and root "/ab" with scope "c" get
    // different keys.
    key.push_back('\0');
    return key + scope;
}

bool copy_scope_is_active(const std::filesystem::path& root, const std::string& scope)
{
    auto key = copy_scope_key(root, scope);
    std::lock_guard lock(registry().mutex);
    return registry().keys.contains(key);
}

ActiveCopyScopes ActiveCopyScopes::register_scope(const std::vector<std::filesystem::path>& roots,
                                                  const std::string& scope)
{
    // Keys are built before locking, since resolving the roots touches the file system.
    std::vector<std::string> keys;
    for (const auto& root : roots)
        keys.push_back(copy_scope_key(root, scope));
    std::lock_guard lock(registry().mutex);
    for (const auto& key : keys)
        registry().keys.insert(key);
    return ActiveCopyScopes(std::move(keys), scope);
}

Result<void> hold_scope_owner_lock(const std::string& scope, platform::UniqueFd owner)
{
    auto identity = TRY(identity_of(owner.get()));
    std::lock_guard lock(registry().mutex);
    auto key = std::make_pair(identity.device, identity.inode);
    // A second open of a file we hold would conflict with our own `flock`, so it is answered here
    // without trying.
    if (registry().owners.contains(key))
        return {};
    // LOCK_NB makes a lock held elsewhere an error at once, instead of a wait with the registry
    // mutex held.
    int locked;
    while ((locked = ::flock(owner.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0)
        return AppError::io(errno);
    registry().owners.emplace(key, HeldOwner{scope, std::move(owner)});
    return {};
}

Result<bool> scope_owner_is_locked(int owner_fd)
{
    int locked;
    // A shared request conflicts only with an exclusive holder, so simultaneous probes do not
    // mistake each other for an owner.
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
    // A moved-from object has no keys and must release nothing.
    if (keys_.empty())
        return;
    std::lock_guard lock(registry().mutex);
    std::erase_if(registry().owners, [&](const auto& held) { return held.second.scope == scope_; });
    for (const auto& key : keys_) {
        // Erasing by iterator removes one entry; erasing by key would also drop those of other
        // registrations.
        auto it = registry().keys.find(key);
        if (it != registry().keys.end())
            registry().keys.erase(it);
    }
}

}  // namespace kelvarin::core::pipeline
