/*
 * Converts media kinds to and from their JSON texts, singly and as lists. Reading compares the
 * input with the text the writer would produce, so both directions share the spellings in
 * `media_kind_text`.
 */
#include "models/media_kind.hpp"

#include <fmt/format.h>

namespace kelvarin::models {

namespace {

// Spelled out by hand for the error text, so it has to be extended together with `kAllMediaKinds`
// when a kind is added.
constexpr std::string_view kVariantList = "`video`, `photo`, `audio`";

Result<MediaKind> kind_named(std::string_view text)
{
    for (auto kind : kAllMediaKinds) {
        if (media_kind_text(kind) == text)
            return kind;
    }
    return AppError::json(fmt::format("unknown variant `{}`, expected one of {}", text, kVariantList));
}

}  // namespace

std::string_view media_kind_text(MediaKind kind)
{
    switch (kind) {
    case MediaKind::Video: return "video";
    case MediaKind::Photo: return "photo";
    case MediaKind::Audio: return "audio";
    }
    return "video";
}

Result<MediaKind> read_media_kind(const core::Json& value)
{
    if (value.is_string())
        return kind_named(value.get_ref<const std::string&>());
    // The tagged form: {"photo": null} reads as Photo, while {"photo": 1} fails on its value. An
    // object with two keys skips this branch and gets the general type error below.
    if (value.is_object() && value.size() == 1) {
        auto member = value.begin();
        // The key is judged before its value, so an unknown kind is reported first even when the
        // value is wrong too.
        auto kind = TRY(kind_named(member.key()));
        if (!member->is_null())
            return AppError::json(
                fmt::format("invalid type: {}, expected unit variant", core::describe_json_value(*member)));
        return kind;
    }
    return AppError::json(
        fmt::format("invalid type: {}, expected enum MediaKind", core::describe_json_value(value)));
}

Result<std::vector<MediaKind>> read_media_kind_list(const core::Json& value)
{
    if (!value.is_array())
        return AppError::json(
            fmt::format("invalid type: {}, expected a sequence", core::describe_json_value(value)));
    std::vector<MediaKind> kinds;
    kinds.reserve(value.size());
    for (const auto& element : value)
        kinds.push_back(TRY(read_media_kind(element)));
    return kinds;
}

Result<std::vector<MediaKind>> read_media_kind_list_text(std::string_view text)
{
    auto value = TRY(core::parse_json_strict(text));
    return read_media_kind_list(value);
}

core::OrderedJson media_kind_list_to_json(const std::vector<MediaKind>& kinds)
{
    auto array = core::OrderedJson::array();
    for (auto kind : kinds)
        array.push_back(std::string(media_kind_text(kind)));
    return array;
}

}  // namespace kelvarin::models
