#pragma once
// Where each asset category goes in a project, fixed once before an asset import: from the
// roles the project's folder template gives its folders, from default folders below the assets
// folder of the built-in templates, and from the folders the user chose.

#include "core/media/asset_category.hpp"
#include "core/encoding/json.hpp"
#include "models/preset.hpp"
#include "result.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvarin::core::assets {

struct AssetRoute {
    std::string folder;             // relative to the project root, "/"-joined
    bool outside_template = false;  // a default folder the template itself does not have

    bool operator==(const AssetRoute&) const = default;
};

using AssetRoutes = std::map<AssetCategory, AssetRoute>;
// The user's explicit folders, in the order they were given.
using AssetDirectories = std::vector<std::pair<AssetCategory, std::string>>;

// The route of every category that has one (pending never has). Fails with "不支持的项目语言: {}"
// for a language other than zh-CN, zh-TW, en and ja, and with "素材目录必须是安全的项目相对路径: {}"
// for an explicit folder that is empty, absolute, climbs with "..", starts with "." or is given
// for pending.
Result<AssetRoutes> freeze_asset_routing(const models::Preset& preset, std::string_view language,
                                         const AssetDirectories& explicit_directories);

// "素材类别 {} 需要明确目录映射": the refusal for a file whose category has no route.
AppError missing_asset_route(AssetCategory category);

// Fills `routes` from the role nodes below `nodes` and `assets_root` from the last
// "assets-root" node; camera placeholder subtrees are skipped.
void collect_role_routes(const std::vector<models::PresetNode>& nodes, std::string_view language,
                         const std::string& parent, AssetRoutes& routes, std::optional<std::string>& assets_root);

// Whether a folder of the tree (placeholder subtrees not counted) has exactly this path.
bool node_path_exists(const std::vector<models::PresetNode>& nodes, std::string_view language, std::string_view path);

// JSON forms: {"logo": "04_ASSETS/LOGO", …} and {"<source path>": "music", …}.
Result<AssetDirectories> read_asset_directories(const Json& value);
OrderedJson asset_directories_to_json(const AssetDirectories& directories);
Result<std::map<std::string, AssetCategory>> read_asset_assignments(const Json& value);
// Null or a category name.
Result<std::optional<AssetCategory>> read_optional_asset_category(const Json& value);

}  // namespace kelvarin::core::assets
