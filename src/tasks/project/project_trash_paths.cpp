/*
 * Works out the quarantine name for a project root, looks for a quarantine already on the disk,
 * and words the refusal for a volume without a usable Trash. The name is built from the end
 * backwards: the marker and root id are measured first, and the root's own name is cut to the room
 * they leave. Nothing is renamed or created here.
 */
#include "tasks/project/project_trash_paths.hpp"

#include "core/encoding/utf8_text.hpp"
#include "core/fs/real_directory_entry.hpp"
#include "core/ownership/owner_identity.hpp"
#include "platform/files/trash.hpp"

#include <fmt/format.h>
#include <unistd.h>

namespace kelvarin::tasks {

namespace fs = std::filesystem;

namespace {

// Finder and the Trash limit names in UTF-16 units; Linux file systems limit them to 255 bytes,
// which a name of Chinese characters reaches long before 240 units.
constexpr std::size_t kMaxQuarantineNameUnits = 240;
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::string_view kQuarantineMarker = " — 凯林回收 — ";
constexpr std::string_view kLegacyQuarantinePrefix = ".kelvarin-trash-";
constexpr std::string_view kFallbackName = "项目";

// A character beyond U+FFFF takes a surrogate pair, so an emoji such as U+1F600 counts as 2 units,
// and as 4 bytes against the other limit.
std::size_t utf16_units(char32_t c) { return c >= 0x10000 ? 2 : 1; }


// "/a/b/" names the same directory as "/a/b"; its parent is "/a", not "/a/b".
fs::path without_trailing_separators(const fs::path& path)
{
    // The size test keeps the last slash, so "/" stays "/" and is refused later for having no
    // name.
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return fs::path(text);
}

// The longest prefix of whole characters of `name` that fits in `units` UTF-16 units and in
// `bytes` bytes.
std::string fitting_prefix(std::string_view name, const std::u32string& characters, std::size_t units,
                           std::size_t bytes)
{
    std::size_t used_units = 0;
    std::size_t used_bytes = 0;
    for (char32_t c : characters) {
        // Stops at the first character that does not fit, even if a shorter one follows, so the
        // result stays a true prefix. `characters` must be the decoding of `name`, since the byte
        // count is used to cut it.
        if (used_units + utf16_units(c) > units || used_bytes + core::utf8_width(c) > bytes)
            break;
        used_units += utf16_units(c);
        used_bytes += core::utf8_width(c);
    }
    return std::string(name.substr(0, used_bytes));
}

// A failed check is passed on as an error, not taken to mean that the directory is absent.
Result<std::optional<fs::path>> existing(const fs::path& path, std::string_view label)
{
    if (TRY(core::real_directory_present(path, label)))
        return std::optional<fs::path>(path);
    return std::optional<fs::path>();
}

}  // namespace

Result<ProjectTrashPaths> inspect_project_trash_paths(const fs::path& root_path, std::string_view root_id)
{
    // The id becomes part of two directory names below, so it is checked before any path is built
    // from it.
    if (!core::parses_as_uuid(root_id))
        return AppError::other("项目根身份无效，不能建立系统回收站安全路径");
    auto root = without_trailing_separators(root_path);
    // Refuses "/" (no relative part) and a bare "foo" (no parent), as the quarantine must sit
    // beside the root.
    if (!root.has_relative_path() || !root.has_parent_path())
        return AppError::other("项目根目录没有可用的父目录");
    auto parent = root.parent_path();
    const std::string name = root.filename().native();
    auto characters = core::decode_utf8(name);
    if (name.empty() || name == "." || name == ".." || !characters)
        return AppError::other("项目根目录名称无效");

    std::string suffix = std::string(kQuarantineMarker) + std::string(root_id);
    std::size_t suffix_units = 0;
    for (char32_t c : core::decode_utf8(suffix).value_or(std::u32string()))
        suffix_units += utf16_units(c);
    // Also keeps the unsigned subtractions below from wrapping round to a huge allowance.
    if (suffix_units > kMaxQuarantineNameUnits || suffix.size() > kMaxNameBytes)
        return AppError::other("系统回收站安全隔离名称过长");
    // With a 36-character root id the suffix takes 46 units and 58 bytes, leaving 194 units and
    // 197 bytes. An ASCII name is then cut at 194 characters by the unit limit, a name of 3-byte
    // Chinese characters at 65 (195 bytes) by the byte limit.
    auto name_part =
        fitting_prefix(name, *characters, kMaxQuarantineNameUnits - suffix_units, kMaxNameBytes - suffix.size());
    if (name_part.empty())
        name_part = kFallbackName;

    ProjectTrashPaths paths;
    paths.quarantine_path = parent / (name_part + suffix);
    auto legacy_path = parent / (std::string(kLegacyQuarantinePrefix) + std::string(root_id));
    auto visible = TRY(existing(paths.quarantine_path, "项目安全隔离目录（可见）"));
    auto legacy = TRY(existing(legacy_path, "项目安全隔离目录（旧版）"));
    if (visible && legacy)
        return AppError::other("项目安全隔离目录的新旧路径同时存在，已停止操作");
    // Stays empty when neither exists. A legacy quarantine is reported under its old name, while
    // `quarantine_path` keeps the new one.
    paths.existing_quarantine = visible ? visible : legacy;
    return paths;
}

// Only builds the message; the caller must already know which outcome holds. `directory` selects
// the advice in each case but is named in the text only for PutBack and LeftReleased, converted
// lossily so that a path that is not UTF-8 can still be shown.
AppError project_folder_without_trash(const AppError& why, FolderWithoutTrash outcome, const fs::path& directory)
{
    const auto advice = platform::trash_advice(directory);
    switch (outcome) {
    case FolderWithoutTrash::StillOwned:
        return AppError::other(fmt::format("项目文件夹所在的卷没有可用的系统回收站（{}），项目文件夹仍归凯林管理，没有任何改动。{}",
                                           why.details(), advice));
    case FolderWithoutTrash::PutBack:
        return AppError::other(fmt::format("项目文件夹所在的卷没有可用的系统回收站（{}），上次未完成的清理已撤回：项目文件夹已放回"
                                           "“{}”，重新归凯林管理。{}",
                                           why.details(), core::to_text_lossy(directory.native()), advice));
    case FolderWithoutTrash::LeftReleased:
        return AppError::other(fmt::format("项目文件夹所在的卷没有可用的系统回收站（{}）。项目文件夹在上次未完成的删除中已解除凯林管理，"
                                           "仍在“{}”，这次没有任何改动。{}，或选择保留文件彻底删除",
                                           why.details(), core::to_text_lossy(directory.native()), advice));
    }
    // Reached only by a value without a case above; the Trash's own refusal is then returned
    // unchanged.
    return why;
}

}  // namespace kelvarin::tasks
