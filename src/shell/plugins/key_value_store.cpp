/*
 * Keeps JSON settings in memory and writes them back to one file per store. StoreRegistry hands
 * out one shared store per name, loading it on first use. In a store, mutex_ guards the values,
 * defaults and auto-save flag, while save_mutex_ orders the writers. Changes are made under
 * mutex_, which is released before changed() decides whether to save, because changed() and save()
 * lock it again and a std::mutex cannot be locked twice by one thread.
 */
#include "shell/plugins/key_value_store.hpp"

#include "core/fs/atomic_replace.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>

namespace kelvarin::shell {

namespace {
// Load and save both accept a text of exactly this size, 16777216 bytes, and refuse one byte more.
constexpr std::size_t kMaxStoreBytes = 16 * 1024 * 1024;

// The file `values` would be written as, when the next load would accept it: a store that saved
// what it then refuses to read would leave settings and notifications broken at every start.
Result<std::string> readable_file_text(const core::OrderedJson& values)
{
    auto text = core::to_pretty_json(values);
    if (text.size() > kMaxStoreBytes)
        return AppError::other("设置文件将超过 " + std::to_string(kMaxStoreBytes >> 20) + " MiB 的上限，未保存");
    if (auto readable = core::parse_ordered_json_strict(text); readable.is_error())
        return AppError::other("设置文件将无法再次读取，未保存：" + readable.error().details());
    return text;
}
}  // namespace

Result<void> validate_store_name(std::string_view name)
{
    // The empty check must stay first, since front() needs at least one character. The leading-dot
    // test is what stops "..", whose characters all pass the loop below.
    bool plain = !name.empty() && name.size() <= 255 && name.front() != '.';
    for (char c : name) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_';
        plain = plain && allowed;
    }
    if (!plain)
        return AppError::other("store path must be a plain file name such as settings.json: " + std::string(name));
    return {};
}

Result<core::OrderedJson> KeyValueStore::read_file(const std::filesystem::path& file)
{
    std::error_code ec;
    // Does not follow a symbolic link, so a link is refused below as not being a regular file.
    auto status = std::filesystem::symlink_status(file, ec);
    if (ec || status.type() == std::filesystem::file_type::not_found)
        return core::OrderedJson::object();
    if (status.type() != std::filesystem::file_type::regular)
        return AppError::other(file.string() + " is not a regular file");
    // When the size cannot be read, file_size returns the largest possible value, so that failure
    // ends here too.
    if (std::filesystem::file_size(file, ec) > kMaxStoreBytes)
        return AppError::other(file.string() + " is too large for a settings store");
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return AppError::io(errno);
    std::ostringstream text;
    text << in.rdbuf();
    auto parsed = TRY(core::parse_ordered_json_strict(text.str()));
    if (!parsed.is_object())
        return AppError::json(file.filename().string() + " does not hold a JSON object");
    return parsed;
}

Result<std::shared_ptr<KeyValueStore>> KeyValueStore::load(std::filesystem::path file)
{
    // The constructor is private, so std::make_shared could not call it.
    std::shared_ptr<KeyValueStore> store(new KeyValueStore(std::move(file)));
    store->values_ = TRY(read_file(store->file_));
    return store;
}

void KeyValueStore::set_defaults(core::OrderedJson defaults)
{
    std::lock_guard lock(mutex_);
    // Defaults that are not an object are ignored without an error.
    if (!defaults_ && defaults.is_object())
        defaults_ = std::move(defaults);
}

void KeyValueStore::enable_auto_save()
{
    std::lock_guard lock(mutex_);
    auto_save_ = true;
}

std::optional<core::OrderedJson> KeyValueStore::get(std::string_view key) const
{
    std::lock_guard lock(mutex_);
    // A stored null counts as present and hides a default for the same key.
    if (auto it = values_.find(key); it != values_.end())
        return *it;
    if (defaults_) {
        if (auto it = defaults_->find(key); it != defaults_->end())
            return *it;
    }
    return std::nullopt;
}

// True for a key that has only a default as well.
bool KeyValueStore::has(std::string_view key) const { return get(key).has_value(); }

Result<void> KeyValueStore::set(std::string_view key, core::OrderedJson value)
{
    {
        std::lock_guard lock(mutex_);
        // Works on a copy, so a refused value leaves values_ as it was. If the later save fails,
        // the caller gets the error but the new value stays in memory.
        auto candidate = values_;
        candidate[std::string(key)] = std::move(value);
        // Refused before anything changes, in memory or on disk.
        TRY(readable_file_text(candidate));
        values_ = std::move(candidate);
    }
    return changed();
}

Result<bool> KeyValueStore::remove(std::string_view key)
{
    bool removed;
    {
        std::lock_guard lock(mutex_);
        // Erases the stored value only; a default for the key shows through again in get and has.
        removed = values_.erase(std::string(key)) > 0;
    }
    if (removed)
        TRY(changed());
    return removed;
}

Result<void> KeyValueStore::clear()
{
    {
        std::lock_guard lock(mutex_);
        values_ = core::OrderedJson::object();
    }
    return changed();
}

Result<void> KeyValueStore::reset()
{
    {
        std::lock_guard lock(mutex_);
        // Copies the defaults into the stored values, so the next save writes them to the file.
        // After clear they are only looked up.
        values_ = defaults_.value_or(core::OrderedJson::object());
    }
    return changed();
}

core::OrderedJson KeyValueStore::entries() const
{
    std::lock_guard lock(mutex_);
    // Stored values are laid over the defaults: {a:1, b:2} under {b:3} gives {a:1, b:3}, so length
    // counts 2.
    auto all = defaults_.value_or(core::OrderedJson::object());
    for (auto it = values_.begin(); it != values_.end(); ++it)
        all[it.key()] = it.value();
    return all;
}

std::size_t KeyValueStore::length() const { return entries().size(); }

Result<void> KeyValueStore::reload()
{
    // Read before locking, so a failed read keeps the current values.
    auto fresh = TRY(read_file(file_));
    std::lock_guard lock(mutex_);
    values_ = std::move(fresh);
    return {};
}

Result<void> KeyValueStore::save() const
{
    // Taken before mutex_ and held through the write; otherwise an older snapshot could replace a
    // newer one on disk. mutex_ is released earlier, so readers do not wait for the disk.
    std::lock_guard writer(save_mutex_);
    std::string text;
    {
        std::lock_guard lock(mutex_);
        text = TRY(readable_file_text(values_));
    }
    return core::atomic_write_with_fixed_parent(file_, text, "设置文件");
}

Result<void> KeyValueStore::changed()
{
    bool save_now;
    {
        std::lock_guard lock(mutex_);
        save_now = auto_save_;
    }
    if (save_now)
        return save();
    return {};
}

Result<std::shared_ptr<KeyValueStore>> StoreRegistry::open(std::string_view name)
{
    TRY(validate_store_name(name));
    // Held while loading, so two first calls for a name cannot create two stores for one file. A
    // failed load is not kept, and the next call tries again.
    std::lock_guard lock(mutex_);
    if (auto it = stores_.find(name); it != stores_.end())
        return it->second;
    auto store = TRY(KeyValueStore::load(directory_ / std::string(name)));
    stores_.emplace(std::string(name), store);
    return store;
}

std::shared_ptr<KeyValueStore> StoreRegistry::find(std::string_view name) const
{
    std::lock_guard lock(mutex_);
    if (auto it = stores_.find(name); it != stores_.end())
        return it->second;
    return nullptr;
}

}  // namespace kelvarin::shell
