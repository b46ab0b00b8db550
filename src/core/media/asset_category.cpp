/*
 * Spells asset categories for JSON and for messages, and reads the JSON spelling back. The reader
 * compares its input with asset_category_text for each entry of kAllAssetCategories, so writing
 * and reading share one set of names. A new category needs a case in both switches and a place in
 * that array.
 */
#include "core/media/asset_category.hpp"

#include <fmt/format.h>

namespace kelvarin::core::assets {

namespace {

// Kept by hand beside the enum: a category added there is missing from the error text until it is
// added here too.
constexpr std::string_view kVariantList = "`logo`, `music`, `sfx`, `graphics`, `lut`, `stills`, `other`, `pending`";

}  // namespace

std::string_view asset_category_text(AssetCategory category)
{
    switch (category) {
    case AssetCategory::Logo: return "logo";
    case AssetCategory::Music: return "music";
    case AssetCategory::Sfx: return "sfx";
    case AssetCategory::Graphics: return "graphics";
    case AssetCategory::Lut: return "lut";
    case AssetCategory::Stills: return "stills";
    case AssetCategory::Other: return "other";
    case AssetCategory::Pending: return "pending";
    }
    // Reached only by a value that is none of the enumerators, such as one made by a cast.
    return "other";
}

std::string_view asset_category_debug_name(AssetCategory category)
{
    switch (category) {
    case AssetCategory::Logo: return "Logo";
    case AssetCategory::Music: return "Music";
    case AssetCategory::Sfx: return "Sfx";
    case AssetCategory::Graphics: return "Graphics";
    case AssetCategory::Lut: return "Lut";
    case AssetCategory::Stills: return "Stills";
    case AssetCategory::Other: return "Other";
    case AssetCategory::Pending: return "Pending";
    }
    return "Other";
}

Result<AssetCategory> read_asset_category(const Json& value)
{
    if (!value.is_string())
        return AppError::json(fmt::format("invalid type: {}, expected enum AssetCategory", describe_json_value(value)));
    const auto& text = value.get_ref<const std::string&>();
    // The match is exact and case-sensitive: "logo" gives Logo, while "Logo" falls through to the
    // unknown-variant error.
    for (auto category : kAllAssetCategories) {
        if (asset_category_text(category) == text)
            return category;
    }
    return AppError::json(fmt::format("unknown variant `{}`, expected one of {}", text, kVariantList));
}

}  // namespace kelvarin::core::assets
