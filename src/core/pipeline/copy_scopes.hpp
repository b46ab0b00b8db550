#pragma once
// The copy scopes in use by runs of this process. Recovery and inspection of a destination
// leave a scope alone while a run here still writes into it: the owner's pid alone cannot tell,
// since it is our own pid.

#include <filesystem>
#include <string>
#include <vector>

namespace kelvarin::core::pipeline {

// The destination root (canonicalised when it can be), a NUL, then the scope text.
std::string copy_scope_key(const std::filesystem::path& root, const std::string& scope);

bool copy_scope_is_active(const std::filesystem::path& root, const std::string& scope);

// One run's registration; dropping it removes exactly the keys it inserted.
class ActiveCopyScopes {
public:
    static ActiveCopyScopes register_scope(const std::vector<std::filesystem::path>& roots, const std::string& scope);
    ActiveCopyScopes(ActiveCopyScopes&& other) noexcept : keys_(std::move(other.keys_)) { other.keys_.clear(); }
    ActiveCopyScopes(const ActiveCopyScopes&) = delete;
    ActiveCopyScopes& operator=(const ActiveCopyScopes&) = delete;
    ActiveCopyScopes& operator=(ActiveCopyScopes&&) = delete;
    ~ActiveCopyScopes();

private:
    explicit ActiveCopyScopes(std::vector<std::string> keys) : keys_(std::move(keys)) {}
    std::vector<std::string> keys_;
};

}  // namespace kelvarin::core::pipeline
