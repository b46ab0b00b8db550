#include "core/pipeline/copy_scopes.hpp"

#include "core/encoding/lossy_utf8.hpp"

#include <mutex>
#include <set>

namespace kelvarin::core::pipeline {

namespace {

// A plain mutex: the set stays consistent whatever a holder did, so there is no poison to read.
struct Registry {
    std::mutex mutex;
    std::multiset<std::string> keys;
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
    std::vector<std::string> keys;
    for (const auto& root : roots)
        keys.push_back(copy_scope_key(root, scope));
    std::lock_guard lock(registry().mutex);
    for (const auto& key : keys)
        registry().keys.insert(key);
    return ActiveCopyScopes(std::move(keys));
}

ActiveCopyScopes::~ActiveCopyScopes()
{
    if (keys_.empty())
        return;
    std::lock_guard lock(registry().mutex);
    for (const auto& key : keys_) {
        auto it = registry().keys.find(key);
        if (it != registry().keys.end())
            registry().keys.erase(it);
    }
}

}  // namespace kelvarin::core::pipeline
