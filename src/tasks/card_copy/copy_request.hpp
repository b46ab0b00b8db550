#pragma once
// Everything the user chose for one card copy, as the ingest page sends it to planning and start,
// and as the start stores it with the queued session so that an interrupted copy can be resumed
// with exactly the same choices.

#include "core/encoding/json.hpp"
#include "core/media/classify.hpp"
#include "result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::tasks {

// Which clips and which of their files a copy takes.
enum class MediaScope : std::uint8_t {
    All = 0,          // every clip, every file
    LegacyMedia = 1,  // clips with a media kind, every file (only in stored requests of old builds)
    Media = 2,        // video clips, files of the video list
    Photo = 3,        // photo clips, files of the photo list
    PhotoVideo = 4,   // video and photo clips, files of the clip's own kind
};

// Exact names: "all", "legacyMedia", "media" or "video", "photo", "photoVideo"; anything else is
// "文件范围设置无效".
Result<MediaScope> parse_media_scope(std::string_view name);
// The scope of a request that names none.
inline constexpr std::string_view default_media_scope() { return "all"; }
// The scopes that put a clip's files straight into the route folder, losing the card's layout.
bool is_flattening_scope(MediaScope scope);

// The request version every normalized request carries.
inline constexpr std::uint16_t kCopyRequestSchemaVersion = 2;

struct CopyRequest {
    std::optional<std::uint16_t> schema_version;
    std::string project_id;
    std::string mount_point;
    std::string camera_slot;
    std::vector<std::string> dates;              // "%Y-%m-%d" texts; unparsable ones are ignored
    std::optional<bool> filter_dates;            // none: filter exactly when `dates` is not empty
    bool include_undated = false;
    std::uint16_t shoot_day_boundary_minutes = 240;
    core::MediaExtensionMap media_extensions = core::MediaExtensionMap::defaults();
    std::string media_scope = std::string(default_media_scope());
    std::optional<std::string> backup_dir;
    std::string verify;
    bool auto_eject = false;
    bool notify_done = true;
    bool notify_success = true;
    bool notify_failure = true;
    std::string lang;
};

// Reads the request from its JSON object (or the array of its 17 values in field order). Only
// missing keys take defaults; null is accepted only for the version, the date switch and the
// backup directory. Unknown keys are ignored; errors are Json errors naming the key.
Result<CopyRequest> read_copy_request(const core::Json& value);
// Reads a stored request text; a key given twice or anything after the object is refused.
Result<CopyRequest> read_copy_request_text(std::string_view text);

// The stored form: one compact object, keys in field order, the version and the date switch only
// when present, the backup directory always (null when none).
core::OrderedJson copy_request_to_json(const CopyRequest& request);
std::string copy_request_stored_text(const CopyRequest& request);

// Normalizes the extension lists, spells "video" as "media", refuses "legacyMedia" and unknown
// scopes, and stamps the current version. Nothing else is checked here: the steps that use the
// other fields check them.
Result<CopyRequest> normalize_copy_request(CopyRequest request);

// The newest request version a stored request may carry; a later one was written by a newer build.
inline constexpr std::uint16_t kNewestStoredCopyRequestVersion = 2;
// Normalizes a request stored with an earlier session, for a resume or a retry. Before version 1
// "media" meant every clip with a media kind, so an unversioned "media" becomes "legacyMedia";
// "legacyMedia" is kept. A version above the newest is refused: "这条中断记录由更新版本创建，请升级凯林后再恢复".
Result<CopyRequest> normalize_stored_copy_request(CopyRequest request);

}  // namespace kelvarin::tasks
