#include "store/presets/presets.hpp"

#include "core/encoding/utf8_text.hpp"
#include "core/fs/anchored_files.hpp"
#include "core/fs/atomic_replace.hpp"
#include "core/log.hpp"
#include "platform/files/file_calls.hpp"
#include "store/presets/builtin_presets.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>

namespace kelvarin::store {

namespace {

constexpr std::string_view kPresetsLabel = "预设文件";
constexpr int kSetAsideAttempts = 100;

auto presets_logger() { return core::log_target("kelvarin_lib::store::presets"); }

AppError unreadable(std::string_view reason)
{
    return AppError::other("预设文件无法读取，原文件已保留：" + std::string(reason));
}

// What the file holds: the saved presets (none when there is no file yet), or why its content
// cannot be used. An error is a failure to read it at all, which says nothing about the content.
struct SavedPresets {
    std::optional<PresetStore::List> list;
    std::optional<AppError> unusable;
};

Result<SavedPresets> read_saved_presets(const std::filesystem::path& directory)
{
    auto bytes = core::read_small_file_beneath(directory, kPresetsFileName, kPresetsLabel, kMaxPresetsFileBytes);
    if (bytes.is_error()) {
        // Only a file over the limit is known to be unusable; a failed read (EIO, EACCES, EMFILE
        // …) may pass on the next start, and the user's presets must not vanish because of it.
        if (bytes.error().kind() == ErrorKind::Other && bytes.error().details().ends_with("异常过大"))
            return SavedPresets{{}, unreadable(bytes.error().details())};
        // Start-up stops on it: the text names the file the user has to look at.
        const auto file = directory / kPresetsFileName;
        std::error_code ec;
        const bool link = std::filesystem::is_symlink(file, ec);
        return unreadable(fmt::format("{}（{}{}）", bytes.error().details(), file.string(),
                                      link ? " 是符号链接，请换成普通文件" : ""));
    }
    if (!bytes->has_value())
        return SavedPresets{};
    const auto& text = **bytes;
    if (!core::is_valid_utf8(text))
        return SavedPresets{{}, unreadable("stream did not contain valid UTF-8")};
    auto saved = models::read_preset_list_text(text);
    if (saved.is_error())
        return SavedPresets{
            {}, AppError::other("预设文件无法解析，原文件已保留，请检查 presets.json：" + saved.error().details())};
    return SavedPresets{saved.release_value(), {}};
}

bool is_regular_file_here(const std::filesystem::path& path)
{
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::regular;
}

// Renames presets.json to a dated name that no file has yet, then flushes the folder so the
// user's file is found under its new name after a crash too. Answers the new path.
Result<std::filesystem::path> move_aside(const std::filesystem::path& directory)
{
    auto folder = TRY(platform::open_at(AT_FDCWD, directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const auto stamp = fmt::format("{:%Y%m%dT%H%M%SZ}", fmt::gmtime(std::time(nullptr)));
    const std::string from(kPresetsFileName);
    for (int attempt = 1; attempt <= kSetAsideAttempts; ++attempt) {
        auto name = attempt == 1 ? fmt::format("presets-unreadable-{}.json", stamp)
                                 : fmt::format("presets-unreadable-{}-{}.json", stamp, attempt);
        auto renamed = platform::rename_no_replace(folder.get(), from.c_str(), folder.get(), name.c_str());
        if (renamed.is_error()) {
            if (renamed.error().os_error() == EEXIST)
                continue;
            return renamed.release_error();
        }
        if (*renamed == platform::NoReplaceRename::Unsupported)
            return AppError::other("预设文件所在的文件系统不支持安全改名");
        TRY(platform::full_sync(folder.get()));
        return directory / name;
    }
    return AppError::io(EEXIST);
}

struct TreeSize {
    std::size_t depth = 0;
    std::size_t nodes = 0;
};

// Measures `nodes` and what lies beneath them, stopping as soon as the tree is known to be too
// large, so the walk itself stays bounded.
void measure(const std::vector<models::PresetNode>& nodes, std::size_t depth, TreeSize& size)
{
    if (nodes.empty())
        return;
    size.depth = std::max(size.depth, depth);
    size.nodes += nodes.size();
    if (size.depth > kMaxPresetTreeDepth || size.nodes > kMaxPresetTreeNodes)
        return;
    for (const auto& node : nodes) {
        if (node.children)
            measure(*node.children, depth + 1, size);
    }
}

}  // namespace

Result<void> check_preset_tree_size(const models::Preset& preset)
{
    TreeSize size;
    measure(preset.tree, 1, size);
    if (size.depth > kMaxPresetTreeDepth || size.nodes > kMaxPresetTreeNodes)
        return AppError::other(fmt::format("预设目录树过大：最多 {} 层、{} 个文件夹", kMaxPresetTreeDepth,
                                           kMaxPresetTreeNodes));
    return {};
}

PresetStore::PresetStore(std::filesystem::path path, List presets)
    : path_(std::move(path)), presets_(std::move(presets))
{
}

Result<std::unique_ptr<PresetStore>> PresetStore::load(const std::filesystem::path& directory, WriteBack write_back)
{
    auto read = TRY(read_saved_presets(directory));
    std::optional<SetAside> put_aside;
    if (read.unusable) {
        // The user's file is kept whole under another name rather than blocking every start
        // until it is edited by hand; when it cannot be moved, start-up stops as before.
        if (!is_regular_file_here(directory / kPresetsFileName))
            return *read.unusable;
        auto kept = move_aside(directory);
        if (kept.is_error()) {
            presets_logger()->error("无法保留无法使用的预设文件:{}", kept.error().message());
            return *read.unusable;
        }
        presets_logger()->error("预设文件无法使用，已改名保留为 {}，本次以内置预设启动:{}", kept->string(),
                        read.unusable->message());
        put_aside = SetAside{kept.release_value(), read.unusable->message()};
    }
    auto& saved = read.list;
    auto list = builtin_presets();
    if (saved) {
        // A built-in as an older version remembers it, or a user preset that claims to be one,
        // would shadow or duplicate the program's own; both are dropped.
        std::copy_if(saved->begin(), saved->end(), std::back_inserter(list), [](const models::Preset& preset) {
            return !preset.builtin && !is_builtin_preset_id(preset.id);
        });
    }
    bool rewrite = write_back == WriteBack::WhenChanged && (!saved || *saved != list);

    std::unique_ptr<PresetStore> store(new PresetStore(directory / kPresetsFileName, std::move(list)));
    store->set_aside_ = std::move(put_aside);
    store->borrowed_ = write_back == WriteBack::Never;
    if (rewrite) {
        auto presets = TRY(store->lock());
        TRY(store->persist(*presets));
    }
    return store;
}

Result<PresetStore::Lock> PresetStore::lock() { return presets_.lock(); }

Result<void> PresetStore::persist(const List& list) const
{
    if (borrowed_)
        return AppError::other("旧版数据尚未迁移完成，预设暂时只能查看；请先按窗口中的迁移提示处理冲突并重新启动程序");
    auto bytes = models::to_pretty_json(list);
    // The next start reads no more than this; a longer file would lock the user out of the program.
    if (bytes.size() > kMaxPresetsFileBytes)
        return AppError::other(fmt::format("预设文件将超过 {} MiB 的上限，未保存", kMaxPresetsFileBytes >> 20));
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
