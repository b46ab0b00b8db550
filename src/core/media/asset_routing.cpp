/*
 * Settles which project folder each asset category goes to for one preset and language, and
 * converts the related JSON. freeze_asset_routing builds the routes in layers: roles in the preset
 * tree, then default folders for built-in templates, then the caller's explicit directories, which
 * replace what came before. A category may end up without a route, and missing_asset_route words
 * the error for that. Folder texts are joined with "/" by one helper, so they can be compared as
 * plain strings.
 */
#include "core/media/asset_routing.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace kelvarin::core::assets {

namespace {

using models::PresetNode;

// The position of a language here is the index into each Localized array, so reordering this list
// means reordering all of those.
constexpr std::array<std::string_view, 4> kLanguages = {"zh-CN", "zh-TW", "en", "ja"};

struct RoleCategory {
    std::string_view role;
    AssetCategory category;
};

// Pending has no role, since an undecided asset has no folder of its own.
constexpr std::array<RoleCategory, 7> kRoleCategories = {{
    {"asset-logo", AssetCategory::Logo},
    {"asset-music", AssetCategory::Music},
    {"asset-sfx", AssetCategory::Sfx},
    {"asset-graphics", AssetCategory::Graphics},
    {"asset-lut", AssetCategory::Lut},
    {"asset-stills", AssetCategory::Stills},
    {"asset-other", AssetCategory::Other},
}};

constexpr std::string_view kAssetsRootRole = "assets-root";

// One text per language, in the order of kLanguages.
using Localized = std::array<std::string_view, 4>;

constexpr Localized kVideoAssetsFolder = {"03_素材库", "03_素材庫", "03_ASSETS", "03_素材ライブラリ"};
constexpr Localized kPhotoAssetsFolder = {"04_素材库", "04_素材庫", "04_ASSETS", "04_素材ライブラリ"};

struct DefaultFolder {
    AssetCategory category;
    Localized name;
};

constexpr std::array<DefaultFolder, 7> kDefaultFolders = {{
    {AssetCategory::Logo, {"LOGO", "LOGO", "LOGO", "LOGO"}},
    {AssetCategory::Music, {"音乐", "音樂", "MUSIC", "音楽"}},
    {AssetCategory::Sfx, {"音效", "音效", "SFX", "効果音"}},
    {AssetCategory::Graphics, {"图形包装", "圖形包裝", "GRAPHICS", "グラフィック"}},
    {AssetCategory::Lut, {"LUT", "LUT", "LUT", "LUT"}},
    {AssetCategory::Stills, {"参考图片", "參考圖片", "STILLS", "参考画像"}},
    {AssetCategory::Other, {"其他素材", "其他素材", "OTHER", "その他"}},
}};

// An unlisted language gives kLanguages.size(), one past the last valid index, so the caller must
// test for it before indexing. The match is exact: "en" gives 2, "en-US" gives 4.
std::size_t language_index(std::string_view language)
{
    return static_cast<std::size_t>(std::ranges::find(kLanguages, language) - kLanguages.begin());
}

bool is_placeholder(const PresetNode& node) { return node.placeholder.value_or(false); }

std::string child_folder(const std::string& parent, std::string_view name)
{
    // An empty parent means the project root; without this case top-level folders would start with
    // "/" and no longer be relative.
    return parent.empty() ? std::string(name) : parent + "/" + std::string(name);
}

// The default assets folder of a built-in template, or none for any other preset.
std::optional<Localized> builtin_assets_folder(const models::Preset& preset)
{
    if (!preset.builtin)
        return std::nullopt;
    if (preset.id == "builtin-video")
        return kVideoAssetsFolder;
    if (preset.id == "builtin-photo" || preset.id == "builtin-hybrid")
        return kPhotoAssetsFolder;
    return std::nullopt;
}

// A folder the import may write below the project root: relative, and every component a plain
// name. Repeated slashes and inner "." components are read past, as a path reader does.
bool is_safe_project_folder(std::string_view folder)
{
    // A leading "." component is refused, though an inner one passes: "./a" fails and "a/./b" does
    // not.
    if (folder.empty() || folder.starts_with('/') || folder == "." || folder.starts_with("./"))
        return false;
    std::size_t start = 0;
    while (start <= folder.size()) {
        auto slash = folder.find('/', start);
        auto part = folder.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // Only a whole component counts: "a/../b" is refused at its second part, while "a..b" is
        // an ordinary name.
        if (part == "..")
            return false;
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return true;
}

}  // namespace

// Walks depth first, parents before children, and adds to `routes` and `assets_root` without
// clearing them. When two nodes carry the same role, the one visited last wins.
void collect_role_routes(const std::vector<PresetNode>& nodes, std::string_view language, const std::string& parent,
                         AssetRoutes& routes, std::optional<std::string>& assets_root)
{
    for (const auto& node : nodes) {
        // Skipping a placeholder skips everything beneath it too.
        if (is_placeholder(node))
            continue;
        auto folder = child_folder(parent, node.resolved_name(language));
        if (node.role) {
            if (*node.role == kAssetsRootRole)
                assets_root = folder;
            // The assets-root role is not in the table, so such a node sets the root without
            // becoming a route itself.
            auto role = std::ranges::find(kRoleCategories, *node.role, &RoleCategory::role);
            if (role != kRoleCategories.end())
                routes[role->category] = AssetRoute{folder, false};
        }
        if (node.children)
            collect_role_routes(*node.children, language, folder, routes, assets_root);
    }
}

bool node_path_exists(const std::vector<PresetNode>& nodes, std::string_view language, std::string_view path)
{
    // Walks with the parent folder text, as the routes are built, so the comparison is of the
    // same joined texts.
    auto exists_below = [&](auto& self, const std::vector<PresetNode>& level, const std::string& parent) -> bool {
        for (const auto& node : level) {
            if (is_placeholder(node))
                continue;
            auto folder = child_folder(parent, node.resolved_name(language));
            if (folder == path || (node.children && self(self, *node.children, folder)))
                return true;
        }
        return false;
    };
    return exists_below(exists_below, nodes, std::string());
}

Result<AssetRoutes> freeze_asset_routing(const models::Preset& preset, std::string_view language,
                                         const AssetDirectories& explicit_directories)
{
    // Must come before any use of `index`, which would otherwise read past the end of the
    // localized names.
    auto index = language_index(language);
    if (index == kLanguages.size())
        return AppError::other(fmt::format("不支持的项目语言: {}", language));

    AssetRoutes routes;
    std::optional<std::string> assets_root;
    collect_role_routes(preset.tree, language, std::string(), routes, assets_root);

    if (auto default_root = builtin_assets_folder(preset)) {
        // A node with the assets-root role outranks the name. Without one, a top-level node whose
        // name in this language equals the template's default folder is taken, such as "03_ASSETS"
        // for builtin-video in "en".
        if (!assets_root) {
            auto top = std::ranges::find_if(preset.tree, [&](const PresetNode& node) {
                return node.resolved_name(language) == (*default_root)[index];
            });
            if (top != preset.tree.end())
                assets_root = std::string(top->resolved_name(language));
        }
        // With neither a role nor a matching name there is no root to hang the defaults on, so
        // those categories stay without a route.
        if (assets_root) {
            for (const auto& fallback : kDefaultFolders) {
                // A folder the preset assigned by role is kept; defaults fill only the gaps.
                if (routes.contains(fallback.category))
                    continue;
                auto folder = child_folder(*assets_root, fallback.name[index]);
                // Looked up before `folder` is moved from on the next line. The flag ends up true
                // only for a default folder the tree does not contain: "03_ASSETS/MUSIC" gets
                // false if the template already has that node.
                bool in_template = node_path_exists(preset.tree, language, folder);
                routes[fallback.category] = AssetRoute{std::move(folder), !in_template};
            }
        }
    }

    // Applied last and in the given order, so an explicit folder replaces a role or default route,
    // and a repeated category keeps its last folder. One refused entry fails the whole call, and
    // no routes are returned.
    for (const auto& [category, folder] : explicit_directories) {
        if (category == AssetCategory::Pending || !is_safe_project_folder(folder))
            return AppError::other(fmt::format("素材目录必须是安全的项目相对路径: {}", folder));
        routes[category] = AssetRoute{folder, false};
    }
    return routes;
}

AppError missing_asset_route(AssetCategory category)
{
    return AppError::other(fmt::format("素材类别 {} 需要明确目录映射", asset_category_debug_name(category)));
}

Result<AssetDirectories> read_asset_directories(const Json& value)
{
    if (!value.is_object())
        return AppError::json(fmt::format("invalid type: {}, expected a map", describe_json_value(value)));
    AssetDirectories directories;
    for (const auto& [key, folder] : value.items()) {
        // The key is wrapped as a JSON string so that an unknown category gives the same error
        // text as it would as a value. "pending" is accepted here and refused later by
        // freeze_asset_routing.
        auto category = TRY(read_asset_category(Json(key)));
        directories.emplace_back(category, TRY(read_json_as<std::string>(folder)));
    }
    return directories;
}

// A category listed twice leaves one key holding the later folder, the same one
// freeze_asset_routing would settle on.
OrderedJson asset_directories_to_json(const AssetDirectories& directories)
{
    OrderedJson object = OrderedJson::object();
    for (const auto& [category, folder] : directories)
        object[std::string(asset_category_text(category))] = folder;
    return object;
}

Result<std::map<std::string, AssetCategory>> read_asset_assignments(const Json& value)
{
    if (!value.is_object())
        return AppError::json(fmt::format("invalid type: {}, expected a map", describe_json_value(value)));
    std::map<std::string, AssetCategory> assignments;
    // The first unreadable category ends the call, so a partly filled map is never returned.
    // Unlike a directory mapping, an assignment of "pending" meets no refusal here.
    for (const auto& [path, category] : value.items())
        assignments.emplace(path, TRY(read_asset_category(category)));
    return assignments;
}

Result<std::optional<AssetCategory>> read_optional_asset_category(const Json& value)
{
    // Null is a successful answer meaning no category, kept apart from a wrong value, which fails.
    if (value.is_null())
        return std::optional<AssetCategory>();
    return std::optional<AssetCategory>(TRY(read_asset_category(value)));
}

}  // namespace kelvarin::core::assets
