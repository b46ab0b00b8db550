/*
 * Checks that ensure_video_photo_route adds the photo folder to a built-in video preset that lacks
 * it, and changes nothing in other presets. Both tests start from older_video_preset(), the
 * current built-in with that folder taken out, and compare whole presets after the call.
 */
#include "store/projects/video_photo_route.hpp"

#include "store/presets/builtin_presets.hpp"
#include "support/test_support.hpp"

using namespace kelvarin::models;
using namespace kelvarin::store;

namespace {

constexpr std::size_t kAssets = 2;   // "03_素材库" in the video tree

// The video preset as projects created before photos were routed stored it: the assets folder
// without its photo folder.
Preset older_video_preset()
{
    // Built from the current preset, so later changes to the built-in carry over here without a
    // second copy of the tree.
    auto preset = builtin_video();
    auto& assets = *preset.tree[kAssets].children;
    // Nodes are compared whole, so a child that differs in any compared field from
    // video_photos_node() would stay.
    assets.erase(std::remove(assets.begin(), assets.end(), video_photos_node()), assets.end());
    return preset;
}

TEST(EnsureVideoPhotoRoute, AddsThePhotoFolderOnceToAnOlderVideoTree)
{
    auto preset = older_video_preset();
    auto children_before = preset.tree[kAssets].children->size();
    ensure_video_photo_route(preset);
    ASSERT_EQ(preset.tree[kAssets].children->size(), children_before + 1);
    EXPECT_EQ(preset.tree[kAssets].children->back(), video_photos_node());
    EXPECT_EQ(preset, builtin_video());   // the photo folder is the assets folder's last child today

    // A second call must find the folder already there; adding it again would make the preset
    // differ from the built-in.
    ensure_video_photo_route(preset);
    EXPECT_EQ(preset, builtin_video());
}

// Each case makes one change to a preset that would otherwise get the folder, so an unchanged
// result is down to that change.
TEST(EnsureVideoPhotoRoute, LeavesEverythingElseAlone)
{
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(Preset&);
    };
    const Case cases[] = {
        {"a user preset", [](Preset& p) { p.id = "mine"; }},
        {"not flagged built-in", [](Preset& p) { p.builtin = false; }},
        {"another kind", [](Preset& p) { p.kind = PresetKind::Hybrid; }},
        {"photos routed elsewhere",
         [](Preset& p) { (*p.tree[0].children)[0].ingest->media.push_back(MediaKind::Photo); }},
        {"assets folder renamed", [](Preset& p) { p.tree[kAssets].name = "03_素材"; }},
        {"assets folder is a placeholder", [](Preset& p) { p.tree[kAssets].placeholder = true; }},
        {"assets folder takes media",
         [](Preset& p) { p.tree[kAssets].ingest = IngestSpec{{MediaKind::Audio}, std::nullopt}; }},
        {"assets folder without children", [](Preset& p) { p.tree[kAssets].children.reset(); }},
        {"a child named photos in English, any case",
         [](Preset& p) {
             // The node's own name is unrelated; its lower-case English name alone marks the photo
             // folder as taken. The next case matches on the name itself.
             PresetNode mine;
             mine.name = "我的图";
             mine.names = LocalizedNames{{"en", "photos"}};
             p.tree[kAssets].children->push_back(mine);
         }},
        {"a child named 照片素材 without translations",
         [](Preset& p) {
             PresetNode mine;
             mine.name = "照片素材";
             p.tree[kAssets].children->push_back(mine);
         }},
        {"an empty tree", [](Preset& p) { p.tree.clear(); }},
    };
    for (const auto& c : cases) {
        auto preset = older_video_preset();
        c.change(preset);
        // Copied after the change and before the call, so the comparison shows what the call did
        // and not what the case did.
        auto before = preset;
        ensure_video_photo_route(preset);
        EXPECT_EQ(preset, before) << c.what;
    }
}

}  // namespace
