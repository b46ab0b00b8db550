#pragma once
// Which files of a card are video, photo or audio: the user's three extension lists, their
// validation and normalisation, the built-in defaults, and the compiled lookup the scanner uses.

#include "core/encoding/json.hpp"
#include "models/media_kind.hpp"
#include "result.hpp"

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kelvarin::core {

// Extensions of files that always travel beside a clip (metadata, proxies, thumbnails) and so
// can never be configured as media of their own.
bool is_sidecar_ext(std::string_view extension);

// Folders that operating systems leave on removable volumes (trash, search indexes, recycle
// bins): never part of a card's media, so a walk skips them with everything inside.
bool is_junk_dir(std::string_view name);
// Files that operating systems leave beside media: "._" resource forks, folder settings and
// thumbnail caches.
bool is_junk_file(std::string_view name);

class MediaClassifier;

struct MediaExtensionMap {
    std::vector<std::string> video;
    std::vector<std::string> photo;
    std::vector<std::string> audio;

    // The built-in lists.
    static MediaExtensionMap defaults();

    // Reads the JSON form: an object with the optional keys "video", "photo", "audio" (a missing
    // key takes the built-in list, other keys are ignored), or an array of at most three lists in
    // that order (missing trailing lists take the built-ins). The texts are not checked here.
    static Result<MediaExtensionMap> from_json(const Json& value);
    // The same from JSON text; a key given twice is refused.
    static Result<MediaExtensionMap> from_json_text(std::string_view text);

    // {"video": […], "photo": […], "audio": […]}, the lists as held.
    OrderedJson to_json() const;

    // The validated map: every entry trimmed, stripped of one leading dot, lower-cased, unique in
    // its list and in no other list. Fails with the first problem; nothing is partly applied.
    Result<MediaExtensionMap> normalized() const;
    Result<MediaClassifier> compile() const;

    // Order matters: the same extensions in another order are another map.
    bool operator==(const MediaExtensionMap&) const = default;
};

class MediaClassifier {
public:
    // The kind whose list holds `lowercase_extension` (video, then photo, then audio), or none.
    std::optional<models::MediaKind> classify(std::string_view lowercase_extension) const;

private:
    friend struct MediaExtensionMap;
    MediaClassifier() = default;
    std::unordered_set<std::string> video_;
    std::unordered_set<std::string> photo_;
    std::unordered_set<std::string> audio_;
};

// Normalises one list (see `MediaExtensionMap::normalized`). `label` is the list's name in
// messages; `seen` maps every extension accepted for an earlier list to that list's label.
Result<std::vector<std::string>> normalize_group(std::string_view label,
                                                 const std::vector<std::string>& entries,
                                                 std::map<std::string, std::string>& seen);

std::vector<std::string> owned_extensions(std::span<const std::string_view> table);

}  // namespace kelvarin::core
