#pragma once
// The values that commands receive by type: the setup hook registers one value per type
// (catalogue handle, preset store, gates, managers …), and every command asks for the types it
// needs. A second registration of a type keeps the first value, so a late or repeated
// registration can never swap a handle that other services already hold.
//
// A managed type names itself for the dispatch layer's rejection text:
//     class Db { public: static constexpr std::string_view kManagedName = "Db"; … };

#include <memory>
#include <shared_mutex>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace kelvarin::shell {

class ManagedState {
public:
    // Registers `value` for its type; answers false (and drops `value`) when one is there.
    template <typename T>
    bool manage(std::shared_ptr<T> value)
    {
        std::unique_lock lock(mutex_);
        return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
    }

    // The value registered for T, or nullptr when none is.
    template <typename T>
    std::shared_ptr<T> get() const
    {
        std::shared_lock lock(mutex_);
        auto it = values_.find(std::type_index(typeid(T)));
        if (it == values_.end())
            return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace kelvarin::shell
