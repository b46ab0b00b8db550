#pragma once
// The category of one project asset, decided from its name, its format and, for audio, its
// length and tags. When the evidence disagrees or is not enough the answer is pending and the
// user decides: a guess that puts a client's logo among the sound effects costs more than a
// question.

#include "core/media/asset_category.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kelvarin::core::assets {

struct AssetClassification {
    AssetCategory category = AssetCategory::Other;
    std::string_view reason;                  // "asset.logo.filename" …, turned into a sentence by the page
    std::optional<double> duration_seconds;   // only when the length decided

    bool operator==(const AssetClassification&) const = default;
};

// Never fails: an unreadable file or a name in another encoding only changes the answer.
AssetClassification classify_asset(const std::filesystem::path& path);

// The page's reason key for a category decided by the file's name alone.
std::string_view filename_reason(AssetCategory category);

// The categories (at most once each, in category order, without other and pending) whose words
// occur in the lower-case stem of the path's last component.
std::vector<AssetCategory> name_evidence(const std::filesystem::path& path);

// Whether any word occurs in `lower_text`. Words with a non-ASCII character match anywhere; an
// ASCII word only where no ASCII letter or digit touches it on either side.
bool has_word(std::string_view lower_text, std::span<const std::string_view> words);

}  // namespace kelvarin::core::assets
