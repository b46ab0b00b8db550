/*
 * Builds the built-in folder trees from the leaves up: node builders return values, `with_role`
 * and `with_children` each set one field on a node and pass it on, and nested calls form a whole
 * tree. `builtin` then wraps that tree with its identifier, names and camera slots. No result is
 * cached, so a caller may change what it receives without affecting a later call. The order inside
 * the braces is the order of the folders.
 */
#include "store/presets/builtin_presets.hpp"

namespace kelvarin::store {

using models::MediaKind;
using models::Preset;
using models::PresetKind;
using models::PresetNode;

namespace {

// The braces are stored as plain text in every built-in preset; nothing here fills them in.
constexpr auto kRootTemplate = "{日期}_{项目名}";

PresetNode with_role(PresetNode node, std::string role)
{
    node.role = std::move(role);
    return node;
}

// Replaces whatever children the node had and does not append. A folder that never passes through
// here keeps `children` unset, and `measure` stops at it.
PresetNode with_children(PresetNode node, std::vector<PresetNode> children)
{
    node.children = std::move(children);
    return node;
}

// Folders whose name reads the same in every language carry no translations.
PresetNode unnamed(std::string name, std::optional<std::string> role = std::nullopt)
{
    PresetNode node;
    node.name = std::move(name);
    // With the default argument the role stays unset: `unnamed("PREMIERE")` has none, while
    // `unnamed("LOGO", "asset-logo")` carries one.
    node.role = std::move(role);
    return node;
}

// Four neighbouring parameters share one type, so swapped languages would still compile; keep the
// order base name, zh-TW, en, ja.
Preset builtin(std::string_view id, PresetKind kind, std::string_view name, std::string_view zh_tw,
               std::string_view en, std::string_view ja, std::vector<std::string> slots,
               std::vector<PresetNode> tree)
{
    Preset preset;
    preset.id = std::string(id);
    preset.name = std::string(name);
    preset.names = names_map(zh_tw, en, ja);
    preset.kind = kind;
    // `PresetStore::load` drops saved presets that carry this flag, so the copy written to
    // presets.json does not come back as a duplicate at the next start.
    preset.builtin = true;
    preset.root_template = kRootTemplate;
    preset.default_slots = std::move(slots);
    preset.tree = std::move(tree);
    return preset;
}

}  // namespace

// Keep this in step with `builtin_presets()`. An id left out here would let a saved preset with
// that id and no built-in flag stand beside the program's own.
bool is_builtin_preset_id(std::string_view id)
{
    return id == kBuiltinVideoId || id == kBuiltinPhotoId || id == kBuiltinHybridId;
}

// The base zh-CN name has no key here because it lives in the `name` field. The views are copied,
// so the map does not depend on the caller's text.
models::LocalizedNames names_map(std::string_view zh_tw, std::string_view en, std::string_view ja)
{
    return {{"zh-TW", std::string(zh_tw)}, {"en", std::string(en)}, {"ja", std::string(ja)}};
}

PresetNode nd(std::string_view name, std::string_view zh_tw, std::string_view en, std::string_view ja)
{
    PresetNode node;
    node.name = std::string(name);
    node.names = names_map(zh_tw, en, ja);
    return node;
}

// The node takes exactly one kind of media. `camera_placeholder(MediaKind::Video, false)` gives an
// ingest of {Video} with the roll setting explicitly false, not unset.
PresetNode camera_placeholder(MediaKind kind, bool roll_subfolder)
{
    auto node = nd("{机位}", "{機位}", "{CAMERA}", "{カメラ}");
    node.placeholder = true;
    node.ingest = models::IngestSpec{{kind}, roll_subfolder};
    return node;
}

// Not marked as a placeholder, so this is one fixed folder for audio. The roll setting is left
// unset, unlike the camera folders, which state true or false.
PresetNode recorder_node()
{
    auto node = nd("录音机", "錄音機", "RECORDER", "レコーダー");
    node.ingest = models::IngestSpec{{MediaKind::Audio}, std::nullopt};
    return node;
}

// The role is the same in each preset although the parent folder's number differs: 07 for video,
// 05 for photo, 08 for hybrid.
PresetNode reports_node() { return with_role(nd("拷卡报告", "拷卡報告", "REPORTS", "レポート"), "reports"); }

// The one child of the video assets folder that has no role; it holds a camera placeholder for
// photos instead.
PresetNode video_photos_node()
{
    return with_children(nd("照片素材", "相片素材", "PHOTOS", "写真素材"),
                         {camera_placeholder(MediaKind::Photo, false)});
}

// Both camera placeholders switch the roll subfolder off, unlike those of the other two presets.
// The deepest path, 03_素材库 / 照片素材 / {机位}, counts as 3 levels and the whole tree as 24 folders
// under `check_preset_tree_size`, far inside its limits of 32 and 4096.
Preset builtin_video()
{
    return builtin(
        kBuiltinVideoId, PresetKind::Video, "视频项目", "視訊專案", "Video Project", "映像プロジェクト",
        {"A机", "B机", "无人机", "GoPro"},
        {
            with_children(nd("01_视频素材", "01_視訊素材", "01_FOOTAGE", "01_映像素材"),
                          {camera_placeholder(MediaKind::Video, false)}),
            with_children(nd("02_现场录音", "02_現場錄音", "02_AUDIO", "02_現場録音"), {recorder_node()}),
            with_children(
                with_role(nd("03_素材库", "03_素材庫", "03_ASSETS", "03_素材ライブラリ"), "assets-root"),
                {
                    with_role(nd("音乐", "音樂", "MUSIC", "音楽"), "asset-music"),
                    with_role(nd("音效", "音效", "SFX", "効果音"), "asset-sfx"),
                    with_role(nd("图形包装", "圖形包裝", "GRAPHICS", "グラフィック"), "asset-graphics"),
                    unnamed("LOGO", "asset-logo"),
                    unnamed("LUT", "asset-lut"),
                    with_role(nd("参考图片", "參考圖片", "STILLS", "参考画像"), "asset-stills"),
                    video_photos_node(),
                }),
            with_children(nd("04_工程文件", "04_工程檔案", "04_PROJECTS", "04_プロジェクト"),
                          {
                              unnamed("PREMIERE"),
                              nd("达芬奇", "達文西", "RESOLVE", "DAVINCI"),
                              unnamed("FCPX"),
                          }),
            with_children(nd("05_成片输出", "05_成片輸出", "05_EXPORTS", "05_書き出し"),
                          {
                              nd("审片版", "審片版", "DRAFTS", "確認用"),
                              nd("成片母版", "成片母帶", "MASTER", "マスター"),
                              nd("社交媒体版", "社群媒體版", "SOCIAL", "SNS用"),
                          }),
            nd("06_客户交付", "06_客戶交付", "06_DELIVERY", "06_納品"),
            with_children(nd("07_项目文档", "07_專案文件", "07_DOCS", "07_ドキュメント"), {reports_node()}),
        });
}

// The originals folder holds the only ingest node, so this tree names no destination for video or
// audio.
Preset builtin_photo()
{
    return builtin(
        kBuiltinPhotoId, PresetKind::Photo, "照片项目", "相片專案", "Photo Project", "写真プロジェクト",
        {"A机", "B机"},
        {
            with_children(nd("01_原片", "01_原片", "01_ORIGINALS", "01_オリジナル"),
                          {camera_placeholder(MediaKind::Photo, true)}),
            nd("02_选片", "02_選片", "02_SELECTS", "02_セレクト"),
            with_children(nd("03_成品", "03_成品", "03_FINALS", "03_完成写真"),
                          {
                              nd("无水印", "無浮水印", "CLEAN", "透かしなし"),
                              nd("水印版", "浮水印版", "WATERMARKED", "透かし入り"),
                          }),
            with_children(
                with_role(nd("04_素材库", "04_素材庫", "04_ASSETS", "04_素材ライブラリ"), "assets-root"),
                {unnamed("LOGO", "asset-logo")}),
            with_children(nd("05_项目文档", "05_專案文件", "05_DOCS", "05_ドキュメント"), {reports_node()}),
        });
}

// Video and photos each have their own camera placeholder, both with roll subfolders, and one slot
// list serves the two.
Preset builtin_hybrid()
{
    return builtin(
        kBuiltinHybridId, PresetKind::Hybrid, "混合项目", "混合專案", "Hybrid Project", "ハイブリッド",
        {"A机", "B机", "无人机", "GoPro"},
        {
            with_children(nd("01_视频素材", "01_視訊素材", "01_FOOTAGE", "01_映像素材"),
                          {camera_placeholder(MediaKind::Video, true)}),
            with_children(nd("02_照片", "02_相片", "02_PHOTOS", "02_写真"),
                          {
                              with_children(nd("原片", "原片", "ORIGINALS", "オリジナル"),
                                            {camera_placeholder(MediaKind::Photo, true)}),
                              nd("选片", "選片", "SELECTS", "セレクト"),
                              nd("精修", "精修", "RETOUCH", "レタッチ"),
                          }),
            with_children(nd("03_现场录音", "03_現場錄音", "03_AUDIO", "03_現場録音"), {recorder_node()}),
            with_children(
                with_role(nd("04_素材库", "04_素材庫", "04_ASSETS", "04_素材ライブラリ"), "assets-root"),
                {
                    with_role(nd("音乐", "音樂", "MUSIC", "音楽"), "asset-music"),
                    with_role(nd("音效", "音效", "SFX", "効果音"), "asset-sfx"),
                    with_role(nd("图形包装", "圖形包裝", "GRAPHICS", "グラフィック"), "asset-graphics"),
                    unnamed("LOGO", "asset-logo"),
                    unnamed("LUT", "asset-lut"),
                }),
            nd("05_工程文件", "05_工程檔案", "05_PROJECTS", "05_プロジェクト"),
            with_children(nd("06_成片输出", "06_成片輸出", "06_EXPORTS", "06_書き出し"),
                          {
                              nd("视频", "視訊", "VIDEO", "映像"),
                              nd("照片", "相片", "PHOTO", "写真"),
                          }),
            nd("07_客户交付", "07_客戶交付", "07_DELIVERY", "07_納品"),
            with_children(nd("08_项目文档", "08_專案文件", "08_DOCS", "08_ドキュメント"), {reports_node()}),
        });
}

// This order heads the list in memory. `load` compares that list with the saved one, so reordering
// alone makes the file be rewritten.
std::vector<Preset> builtin_presets() { return {builtin_video(), builtin_photo(), builtin_hybrid()}; }

}  // namespace kelvarin::store
