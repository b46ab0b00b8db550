#pragma once
// The category of a project asset (logos, music, sound effects, graphics, LUTs, stills), which
// decides the project folder an imported file goes to, and its JSON forms.

#include "core/encoding/json.hpp"
#include "result.hpp"

#include <array>
#include <string_view>

namespace kelvarin::core::assets {

enum class AssetCategory { Logo, Music, Sfx, Graphics, Lut, Stills, Other, Pending };

inline constexpr std::array<AssetCategory, 8> kAllAssetCategories = {
    AssetCategory::Logo, AssetCategory::Music,  AssetCategory::Sfx,   AssetCategory::Graphics,
    AssetCategory::Lut,  AssetCategory::Stills, AssetCategory::Other, AssetCategory::Pending};

// "logo", "music" …: the JSON spelling.
std::string_view asset_category_text(AssetCategory category);
// "Logo", "Music" …: the spelling inside messages.
std::string_view asset_category_debug_name(AssetCategory category);

// One of the eight lower-case names; anything else fails with the reader's unknown-variant or
// invalid-type text.
Result<AssetCategory> read_asset_category(const Json& value);

}  // namespace kelvarin::core::assets
