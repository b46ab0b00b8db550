/*
 * Turns JSON into a copy request and back, and brings a request's scope name and schema version to
 * their current form. One table of field rules serves both accepted shapes, an object looked up by
 * key and an array read by position, so the two agree on types and required fields. Reading does
 * not check the scope name: that is left to the two normalizing functions, one for a request made
 * now and one for a stored request, which may carry older meanings.
 */
#include "tasks/card_copy/copy_request.hpp"

#include <array>
#include <fmt/format.h>
#include <functional>

namespace kelvarin::tasks {

namespace {

constexpr std::string_view kScopeInvalid = "文件范围设置无效";

// One field of the request: its key and how a present value (never absent here) is read into
// the request. Absent keys keep the defaults of `CopyRequest`, except the required ones.
struct FieldRule {
    std::string_view key;
    // In the array form this also decides whether a position past the end is an error or keeps its
    // default.
    bool required;
    std::function<Result<void>(const core::Json&, CopyRequest&)> read;
};

// The target is assigned only after the value was read, so a value of the wrong type leaves it as
// it was.
template <typename T>
Result<void> read_into(const core::Json& value, T& target)
{
    target = TRY(core::read_json_as<T>(value));
    return {};
}

// Null means "none"; any other value must be of the field's type.
template <typename T>
Result<void> read_nullable_into(const core::Json& value, std::optional<T>& target)
{
    if (value.is_null())
        target.reset();
    else
        target = TRY(core::read_json_as<T>(value));
    return {};
}

Result<void> read_dates(const core::Json& value, CopyRequest& request)
{
    if (!value.is_array())
        return AppError::json(fmt::format("invalid type: {}, expected a sequence", core::describe_json_value(value)));
    // Cleared first so the list holds just the given dates. An item that is not a string stops the
    // reading with the list half filled, which does no harm because the readers below return the
    // error and drop the request.
    request.dates.clear();
    for (const auto& item : value)
        request.dates.push_back(TRY(core::read_json_as<std::string>(item)));
    return {};
}

// The order is part of the format: the array form matches values to rules by index, so inserting
// or moving a rule changes what existing arrays mean.
const std::array<FieldRule, 17>& field_rules()
{
    static const std::array<FieldRule, 17> rules = {{
        {"schemaVersion", false, [](const core::Json& v, CopyRequest& r) { return read_nullable_into(v, r.schema_version); }},
        {"projectId", true, [](const core::Json& v, CopyRequest& r) { return read_into(v, r.project_id); }},
        {"mountPoint", true, [](const core::Json& v, CopyRequest& r) { return read_into(v, r.mount_point); }},
        {"cameraSlot", true, [](const core::Json& v, CopyRequest& r) { return read_into(v, r.camera_slot); }},
        {"dates", false, read_dates},
        {"filterDates", false, [](const core::Json& v, CopyRequest& r) { return read_nullable_into(v, r.filter_dates); }},
        {"includeUndated", false, [](const core::Json& v, CopyRequest& r) { return read_into(v, r.include_undated); }},
        {"shootDayBoundaryMinutes", false,
         [](const core::Json& v, CopyRequest& r) { return read_into(v, r.shoot_day_boundary_minutes); }},
        {"mediaExtensions", false,
         [](const core::Json& v, CopyRequest& r) -> Result<void> {
             r.media_extensions = TRY(core::MediaExtensionMap::from_json(v));
             return {};
         }},
        {"mediaScope", false, [](const core::Json& v, CopyRequest& r) { return read_into(v, r.media_scope); }},
        {"backupDir", false, [](const core::Json& v, CopyRequest& r) { return read_nullable_into(v, r.backup_dir); }},
        {"verify", true, [](const core::Json& v, CopyRequest& r) { return read_into(v, r.verify); }},
        {"autoEject", false, [](const core::Json& v, CopyRequest& r) { return read_into(v, r.auto_eject); }},
        {"notifyDone", false, [](const core::Json& v, CopyRequest& r) { return read_into(v, r.notify_done); }},
        {"notifySuccess", false, [](const core::Json& v, CopyRequest& r) { return read_into(v, r.notify_success); }},
        {"notifyFailure", false, [](const core::Json& v, CopyRequest& r) { return read_into(v, r.notify_failure); }},
        {"lang", true, [](const core::Json& v, CopyRequest& r) { return read_into(v, r.lang); }},
    }};
    return rules;
}

// The reader's errors name the field they came from, so the page's message says what to fix.
Result<void> read_field(const FieldRule& rule, const core::Json& value, CopyRequest& request)
{
    auto read = rule.read(value, request);
    // Only errors with the code "json" get the field name added; others pass through with their
    // own code and message.
    if (read.is_error() && read.error().code() == "json")
        return AppError::json(fmt::format("{} at field `{}`", read.error().details(), rule.key));
    if (read.is_error())
        return read.error();
    return {};
}

Result<CopyRequest> read_array_form(const core::Json& values)
{
    const auto& rules = field_rules();
    const auto length_error = [&] {
        return AppError::json(
            fmt::format("invalid length {}, expected struct CopyRequest with {} elements", values.size(), rules.size()));
    };
    if (values.size() > rules.size())
        return length_error();
    CopyRequest request;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        // A short array passes only if no required field is cut off. As `lang` is required and
        // last, 16 values fail at index 16, and 18 were already refused above, so just 17 are
        // accepted.
        if (i >= values.size()) {
            if (rules[i].required)
                return length_error();
            continue;
        }
        TRY(read_field(rules[i], values[i], request));
    }
    return request;
}

}  // namespace

Result<MediaScope> parse_media_scope(std::string_view name)
{
    if (name == "all")
        return MediaScope::All;
    // Accepted here because a stored request can be normalized to this name; a new request with it
    // is refused in `normalize_copy_request`.
    if (name == "legacyMedia")
        return MediaScope::LegacyMedia;
    if (name == "media" || name == "video")
        return MediaScope::Media;
    if (name == "photo")
        return MediaScope::Photo;
    if (name == "photoVideo")
        return MediaScope::PhotoVideo;
    return AppError::other(std::string(kScopeInvalid));
}

bool is_flattening_scope(MediaScope scope)
{
    // Written as an exclusion: a scope added to the enum later counts as flattening unless it is
    // named here.
    return scope != MediaScope::All && scope != MediaScope::LegacyMedia;
}

Result<CopyRequest> read_copy_request(const core::Json& value)
{
    if (value.is_array())
        return read_array_form(value);
    if (!value.is_object())
        return AppError::json(
            fmt::format("invalid type: {}, expected struct CopyRequest", core::describe_json_value(value)));
    CopyRequest request;
    // The loop runs over the rules, not the object's keys, so unknown keys are ignored and the
    // first missing required field in table order is the one reported.
    for (const auto& rule : field_rules()) {
        auto it = value.find(std::string(rule.key));
        if (it == value.end()) {
            if (rule.required)
                return AppError::json(fmt::format("missing field `{}`", rule.key));
            continue;
        }
        TRY(read_field(rule, *it, request));
    }
    return request;
}

Result<CopyRequest> read_copy_request_text(std::string_view text)
{
    return read_copy_request(TRY(core::parse_json_strict(text)));
}

core::OrderedJson copy_request_to_json(const CopyRequest& request)
{
    core::OrderedJson out = core::OrderedJson::object();
    if (request.schema_version)
        out["schemaVersion"] = *request.schema_version;
    out["projectId"] = request.project_id;
    out["mountPoint"] = request.mount_point;
    out["cameraSlot"] = request.camera_slot;
    out["dates"] = request.dates;
    if (request.filter_dates)
        out["filterDates"] = *request.filter_dates;
    out["includeUndated"] = request.include_undated;
    out["shootDayBoundaryMinutes"] = request.shoot_day_boundary_minutes;
    out["mediaExtensions"] = request.media_extensions.to_json();
    out["mediaScope"] = request.media_scope;
    // Unlike the optional fields above, an absent backup folder is written as null, which
    // `read_nullable_into` reads back as none.
    out["backupDir"] = request.backup_dir ? core::OrderedJson(*request.backup_dir) : core::OrderedJson(nullptr);
    out["verify"] = request.verify;
    out["autoEject"] = request.auto_eject;
    out["notifyDone"] = request.notify_done;
    out["notifySuccess"] = request.notify_success;
    out["notifyFailure"] = request.notify_failure;
    out["lang"] = request.lang;
    return out;
}

std::string copy_request_stored_text(const CopyRequest& request)
{
    return core::to_compact_json(copy_request_to_json(request));
}

Result<CopyRequest> normalize_copy_request(CopyRequest request)
{
    request.media_extensions = TRY(request.media_extensions.normalized());
    if (request.media_scope == "video")
        request.media_scope = "media";
    else if (request.media_scope == "legacyMedia")
        return AppError::other(std::string(kScopeInvalid));
    // Replaces whatever version the request carried, since its fields now follow the current
    // meanings.
    request.schema_version = kCopyRequestSchemaVersion;
    // Called for its error alone: an unknown scope name is refused, and the parsed value is
    // dropped.
    TRY(parse_media_scope(request.media_scope));
    return request;
}

Result<CopyRequest> normalize_stored_copy_request(CopyRequest request)
{
    // A request without a version counts as 0. It is read before the current version is stamped
    // below, as the scope's meaning depends on it.
    const std::uint16_t version = request.schema_version.value_or(0);
    if (version > kNewestStoredCopyRequestVersion)
        return AppError::other("这条中断记录由更新版本创建，请升级凯林后再恢复");
    request.media_extensions = TRY(request.media_extensions.normalized());
    // In version 0 "media" becomes "legacyMedia", which does not flatten, while "video" becomes
    // "media" in any accepted version. A later "media" stays as it is.
    if (version == 0 && request.media_scope == "media")
        request.media_scope = "legacyMedia";
    else if (request.media_scope == "video")
        request.media_scope = "media";
    request.schema_version = kCopyRequestSchemaVersion;
    TRY(parse_media_scope(request.media_scope));
    return request;
}

}  // namespace kelvarin::tasks
