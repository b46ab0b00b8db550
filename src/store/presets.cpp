#include "store/presets.hpp"

#include "core/fs/anchored_files.hpp"
#include "core/fs/atomic_replace.hpp"
#include "core/encoding/utf8_text.hpp"
#include "store/builtin_presets.hpp"

#include <algorithm>

namespace kelvarin::store {

namespace {

constexpr std::string_view kPresetsLabel = "预设文件";

// Far above any real list (a preset is a few kilobytes) while keeping a stray huge file from
// being read into memory at start-up.
constexpr std::size_t kMaxPresetsFileBytes = 32 * 1024 * 1024;

AppError unreadable(std::string_view reason)
{
    return AppError::other("预设文件无法读取，原文件已保留：" + std::string(reason));
}

// The saved presets, or none when there is no file yet.
Result<std::optional<PresetStore::List>> read_saved_presets(const std::filesystem::path& directory)
{
    auto bytes = core::read_small_file_beneath(directory, kPresetsFileName, kPresetsLabel, kMaxPresetsFileBytes);
    if (bytes.is_error())
        return unreadable(bytes.error().details());
    if (!bytes->has_value())
        return std::optional<PresetStore::List>{};
    const auto& text = **bytes;
    if (!core::is_valid_utf8(text))
        return unreadable("stream did not contain valid UTF-8");
    auto saved = models::read_preset_list_text(text);
    if (saved.is_error())
        return AppError::other("预设文件无法解析，原文件已保留，请检查 presets.json：" + saved.error().details());
    return std::optional<PresetStore::List>(saved.release_value());
}

}  // namespace

PresetStore::PresetStore(std::filesystem::path path, List presets)
    : path_(std::move(path)), presets_(std::move(presets))
{
}

Result<std::unique_ptr<PresetStore>> PresetStore::load(const std::filesystem::path& directory)
{
    auto saved = TRY(read_saved_presets(directory));
    auto list = builtin_presets();
    if (saved) {
        // A built-in as an older version remembers it, or a user preset that claims to be one,
        // would shadow or duplicate the program's own; both are dropped.
        std::copy_if(saved->begin(), saved->end(), std::back_inserter(list), [](const models::Preset& preset) {
            return !preset.builtin && !is_builtin_preset_id(preset.id);
        });
    }
    bool rewrite = !saved || *saved != list;

    std::unique_ptr<PresetStore> store(new PresetStore(directory / kPresetsFileName, std::move(list)));
    if (rewrite) {
        auto presets = TRY(store->lock());
        TRY(store->persist(*presets));
    }
    return store;
}

Result<PresetStore::Lock> PresetStore::lock() { return presets_.lock(); }

Result<void> PresetStore::persist(const List& list) const
{
    auto bytes = models::to_pretty_json(list);
    if (!path_.has_parent_path() || path_.parent_path().empty())
        return AppError::other("预设文件缺少父目录");
    auto file_name = path_.filename().string();
    if (file_name.empty() || file_name == "." || file_name == ".." || !core::is_valid_utf8(file_name))
        return AppError::other("预设文件名无效");
    return core::atomic_write_with_fixed_parent(path_, bytes, kPresetsLabel);
}

Result<std::optional<models::Preset>> PresetStore::get(std::string_view id)
{
    auto presets = TRY(lock());
    auto found = std::ranges::find_if(*presets, [&](const models::Preset& preset) { return preset.id == id; });
    if (found == presets->end())
        return std::optional<models::Preset>{};
    return std::optional<models::Preset>(*found);
}

}  // namespace kelvarin::store
