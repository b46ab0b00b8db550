#pragma once
// The three routing presets every installation has. They are built by the program on every call
// and never read from presets.json, so a change here reaches every user at the next start.

#include "models/preset.hpp"

#include <string_view>
#include <vector>

namespace kelvarin::store {

inline constexpr std::string_view kBuiltinVideoId = "builtin-video";
inline constexpr std::string_view kBuiltinPhotoId = "builtin-photo";
inline constexpr std::string_view kBuiltinHybridId = "builtin-hybrid";

// True for exactly the three built-in identifiers, compared byte for byte.
bool is_builtin_preset_id(std::string_view id);

// [video, photo, hybrid], a new structure on every call.
std::vector<models::Preset> builtin_presets();
models::Preset builtin_video();
models::Preset builtin_photo();
models::Preset builtin_hybrid();

// Node builders, shared with the code that completes older copies of the video tree.
models::LocalizedNames names_map(std::string_view zh_tw, std::string_view en, std::string_view ja);
// A folder with its base (zh-CN) name and the three translations, nothing else set.
models::PresetNode nd(std::string_view name, std::string_view zh_tw, std::string_view en, std::string_view ja);
// The folder that stands for one folder per camera slot, taking media of `kind`.
models::PresetNode camera_placeholder(models::MediaKind kind, bool roll_subfolder);
models::PresetNode recorder_node();
models::PresetNode reports_node();
// The photo folder inside the video tree's assets folder.
models::PresetNode video_photos_node();

}  // namespace kelvarin::store
