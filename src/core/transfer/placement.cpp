/*
 * Picks an entry's asset category and builds numbered names for placements already taken. A
 * folder's evidence, from its name or from the files below it, is settled in from_categories,
 * unless a pending file decides first. numbered_placement works on text alone, so its caller
 * checks whether the result is free and raises the counter.
 */
#include "core/transfer/placement.hpp"

#include <filesystem>
#include <set>

namespace kelvarin::core::transfer {

namespace {

using assets::AssetCategory;
using assets::AssetClassification;
using assets::filename_reason;

constexpr std::string_view kConflicting = "asset.pending.conflictingEvidence";
constexpr std::string_view kUnmatched = "asset.other.unmatched";

// Being a set, ten files of one category weigh the same as one; only different categories
// conflict.
AssetClassification from_categories(const std::set<AssetCategory>& categories)
{
    if (categories.empty())
        return {AssetCategory::Other, kUnmatched, std::nullopt};
    if (categories.size() == 1)
        return {*categories.begin(), filename_reason(*categories.begin()), std::nullopt};
    return {AssetCategory::Pending, kConflicting, std::nullopt};
}

AssetClassification classify_folder_contents(const TransferItems& items, std::size_t first, std::size_t end)
{
    std::set<AssetCategory> seen;
    for (std::size_t at = first; at < end; ++at) {
        // The range is flat and starts with the folder's own item: skipping folders loses nothing,
        // as their files follow in the same range.
        if (items.identity(at).is_directory)
            continue;
        auto result = assets::classify_asset(items[at].source);
        // Returned whole, so the folder carries that file's reason instead of the conflict reason.
        if (result.category == AssetCategory::Pending)
            return result;
        if (result.category != AssetCategory::Other)
            seen.insert(result.category);
    }
    return from_categories(seen);
}

}  // namespace

AssetClassification classify_entry(const TransferEntry& entry, const TransferItems& items, std::size_t first,
                                   std::size_t end)
{
    const std::filesystem::path path(entry.source_path);
    if (!entry.is_directory)
        return assets::classify_asset(path);
    const auto evidence = assets::name_evidence(path);
    if (evidence.empty())
        return classify_folder_contents(items, first, end);
    return from_categories(std::set<AssetCategory>(evidence.begin(), evidence.end()));
}

std::string numbered_placement(std::string_view placement, bool is_directory, std::uint64_t counter)
{
    const auto slash = placement.rfind('/');
    // The slash stays with the folder part, so a dot in a parent is not taken for an extension:
    // "a.b/c" with 2 gives "a.b/c (2)".
    const std::string_view folder = slash == std::string_view::npos ? std::string_view{} : placement.substr(0, slash + 1);
    const std::string_view name = slash == std::string_view::npos ? placement : placement.substr(slash + 1);
    const std::string number = " (" + std::to_string(counter) + ")";
    const auto dot = name.rfind('.');
    // A hidden name whose only dot leads it (".env") and ".." have no extension.
    const bool has_extension = !is_directory && dot != std::string_view::npos && dot != 0 && name != "..";
    if (!has_extension)
        return std::string(folder) + std::string(name) + number;
    return std::string(folder) + std::string(name.substr(0, dot)) + number + std::string(name.substr(dot));
}

}  // namespace kelvarin::core::transfer
