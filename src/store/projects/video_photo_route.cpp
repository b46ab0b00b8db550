/*
 * Gives a built-in video preset a photo folder when nothing in its tree takes photos. The checks
 * go from the preset's identity to the contents of its tree and return at the first that fails, so
 * the tree changes only in the last step.
 */
#include "store/projects/video_photo_route.hpp"

#include "store/presets/builtin_presets.hpp"

#include <algorithm>
#include <array>

namespace kelvarin::store {

namespace {

using models::MediaKind;
using models::PresetNode;

constexpr std::string_view kAssetsFolderName = "03_素材库";
constexpr std::array<std::string_view, 4> kLanguages = {"zh-CN", "zh-TW", "en", "ja"};

// Searches depth first: a node counts if its own ingest lists Photo or if anything below it does.
// An empty list gives false.
bool routes_photos(const std::vector<PresetNode>& nodes)
{
    return std::any_of(nodes.begin(), nodes.end(), [](const PresetNode& node) {
        if (node.ingest && std::ranges::find(node.ingest->media, MediaKind::Photo) != node.ingest->media.end())
            return true;
        return node.children && routes_photos(*node.children);
    });
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // Comparing sizes first keeps std::equal from reading past the end of `b`. Only A to Z are
    // folded, so Chinese and Japanese names must match byte for byte.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
               return lower(x) == lower(y);
           });
}

// A child that a user may have added by hand under any of the photo folder's names counts as
// the photo folder: adding a second one would give the project two folders of the same name.
bool has_same_named_child(const std::vector<PresetNode>& children, const PresetNode& addition)
{
    return std::any_of(children.begin(), children.end(), [&](const PresetNode& child) {
        // Both names are resolved for the same language, and a match in one of the four is enough.
        return std::any_of(kLanguages.begin(), kLanguages.end(), [&](std::string_view lang) {
            return equal_ignoring_ascii_case(child.resolved_name(lang), addition.resolved_name(lang));
        });
    });
}

}  // namespace

void ensure_video_photo_route(models::Preset& preset)
{
    if (preset.id != kBuiltinVideoId || !preset.builtin || preset.kind != models::PresetKind::Video)
        return;
    if (routes_photos(preset.tree))
        return;
    // Looks at top-level nodes only; a folder of this name deeper in the tree is not found.
    auto assets = std::ranges::find_if(preset.tree, [](const PresetNode& node) {
        return node.name == kAssetsFolderName && node.placeholder != true && !node.ingest;
    });
    // The end test must stay first, as it guards the dereference after it.
    if (assets == preset.tree.end() || !assets->children)
        return;
    auto photos = video_photos_node();
    if (has_same_named_child(*assets->children, photos))
        return;
    assets->children->push_back(std::move(photos));
}

}  // namespace kelvarin::store
