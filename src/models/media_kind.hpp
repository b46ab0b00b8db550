#pragma once
// The kind of a media file on a card. Ingest rules of routing presets name the kinds they take,
// and the scanner sorts every file into one of them by its extension.

#include "core/encoding/json.hpp"
#include "result.hpp"

#include <array>
#include <string_view>
#include <vector>

namespace kelvarin::models {

enum class MediaKind { Video, Photo, Audio };

inline constexpr std::array<MediaKind, 3> kAllMediaKinds = {MediaKind::Video, MediaKind::Photo,
                                                            MediaKind::Audio};

// "video", "photo" or "audio": the JSON spelling.
std::string_view media_kind_text(MediaKind kind);

// Reads one kind: exactly one of the three lower-case texts, or an object holding one such key
// with the value null (the form a tagged writer produces for a kind without data). Anything else
// fails with the reader's unknown-variant or invalid-type text.
Result<MediaKind> read_media_kind(const core::Json& value);

// Reads a JSON array of kinds in array order; an empty array is an empty list and a repeated
// kind stays repeated. Null or any other value fails the whole read.
Result<std::vector<MediaKind>> read_media_kind_list(const core::Json& value);
Result<std::vector<MediaKind>> read_media_kind_list_text(std::string_view text);

core::OrderedJson media_kind_list_to_json(const std::vector<MediaKind>& kinds);

}  // namespace kelvarin::models
