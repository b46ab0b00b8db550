#pragma once
// The key-value store plugin: one JSON object per file in the data directory (the page keeps
// its settings in "settings.json"). Each file has exactly one store in memory for the life of
// the process, shared by the page and the back end, so a value the page saved is what the back
// end reads at once. Saving replaces the file atomically.

#include "core/encoding/json.hpp"
#include "result.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::shell {

class KeyValueStore {
public:
    // Reads `file` when it exists; a missing file is an empty store. A file that is not one
    // JSON object is refused (and left untouched).
    static Result<std::shared_ptr<KeyValueStore>> load(std::filesystem::path file);

    // Values for keys the store does not hold; `reset` restores them. The first defaults given
    // stay.
    void set_defaults(core::OrderedJson defaults);
    // Saves after every change from now on.
    void enable_auto_save();

    std::optional<core::OrderedJson> get(std::string_view key) const;
    Result<void> set(std::string_view key, core::OrderedJson value);
    bool has(std::string_view key) const;
    Result<bool> remove(std::string_view key);
    Result<void> clear();
    Result<void> reset();
    core::OrderedJson entries() const;   // the whole object
    std::size_t length() const;
    Result<void> reload();               // discards unsaved changes
    Result<void> save() const;

private:
    explicit KeyValueStore(std::filesystem::path file) : file_(std::move(file)) {}
    static Result<core::OrderedJson> read_file(const std::filesystem::path& file);
    Result<void> changed();

    const std::filesystem::path file_;
    mutable std::mutex mutex_;
    core::OrderedJson values_ = core::OrderedJson::object();
    std::optional<core::OrderedJson> defaults_;
    bool auto_save_ = false;
    mutable std::mutex save_mutex_;      // one writer of the file at a time
};

// The stores of one data directory, by file name.
class StoreRegistry {
public:
    explicit StoreRegistry(std::filesystem::path directory) : directory_(std::move(directory)) {}

    // The store of `name` (a bare file name such as "settings.json"), loaded on first use.
    Result<std::shared_ptr<KeyValueStore>> open(std::string_view name);
    // The store of `name` when it is loaded.
    std::shared_ptr<KeyValueStore> find(std::string_view name) const;

private:
    const std::filesystem::path directory_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<KeyValueStore>, std::less<>> stores_;
};

// Refuses anything but a plain file name: no folders, no "..", no hidden names.
Result<void> validate_store_name(std::string_view name);

}  // namespace kelvarin::shell
