/*
 * Builds the identity record of an owned directory, checks it, and turns it to and from JSON.
 * Writing goes through `owner_json` to `owner_marker_bytes`; reading goes through
 * `parse_project_owner` to `owner_from_json`. Reading settles only the shape and the scope name,
 * so a record with another version or a bad root id still parses. A caller must run
 * `validate_identity` or `validate` before relying on what was read.
 */
#include "core/ownership/owner_identity.hpp"

#include "core/encoding/utf8_text.hpp"
#include "core/encoding/uuid.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

namespace kelvarin::core {

namespace {

// Indexed by the numeric value of `OwnerScope` in both directions: index 1 is "archiveTarget" and
// `ArchiveTarget` is 1. A new scope needs its name at the matching place.
constexpr std::string_view kScopeNames[] = {"projectRoot", "archiveTarget", "backupTarget"};

std::optional<OwnerScope> scope_from_name(std::string_view name)
{
    for (std::size_t i = 0; i < std::size(kScopeNames); ++i) {
        if (kScopeNames[i] == name)
            return static_cast<OwnerScope>(i);
    }
    return std::nullopt;
}

bool blank(std::string_view text)
{
    // Empty text counts as blank too, since `all_of` holds for an empty range.
    auto decoded = decode_utf8(text);
    // Text that is not UTF-8 cannot have come from the catalogue; it is judged damaged too.
    return !decoded || std::all_of(decoded->begin(), decoded->end(), is_unicode_white_space);
}

bool all_hex(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

ProjectOwner with_scope(const ProjectOwner& owner, OwnerScope scope)
{
    // The ids are copied, but the current schema version is stamped whatever version `owner`
    // carried.
    return ProjectOwner{ProjectOwner::kSchemaVersion, scope, owner.project_id, owner.root_id};
}

}  // namespace

std::string_view owner_scope_name(OwnerScope scope) { return kScopeNames[static_cast<std::size_t>(scope)]; }

ProjectOwner ProjectOwner::project_root(std::string project_id, std::string root_id)
{
    return ProjectOwner{kSchemaVersion, OwnerScope::ProjectRoot, std::move(project_id), std::move(root_id)};
}

ProjectOwner ProjectOwner::archive_target() const { return with_scope(*this, OwnerScope::ArchiveTarget); }
ProjectOwner ProjectOwner::backup_target() const { return with_scope(*this, OwnerScope::BackupTarget); }

Result<void> ProjectOwner::validate_identity() const
{
    if (schema_version != kSchemaVersion)
        return AppError::other("项目身份标记版本不受支持，请勿继续写入");
    if (blank(project_id) || !parses_as_uuid(root_id))
        return AppError::other("项目身份标记损坏，请勿继续写入");
    return {};
}

Result<void> ProjectOwner::validate(OwnerScope expected) const
{
    TRY(validate_identity());
    if (scope != expected)
        return AppError::other("项目身份标记用途不受支持，请勿继续写入");
    return {};
}

bool parses_as_uuid(std::string_view text)
{
    // Only one wrapping is taken off: a braced hyphenated id of 38 characters leaves 36. The size
    // test keeps `front` and `back` off empty text.
    if (text.starts_with("urn:uuid:"))
        text.remove_prefix(9);
    else if (text.size() >= 2 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, text.size() - 2);
    if (text.size() == 32)
        return all_hex(text);
    return text.size() == 36 && Uuid::parse(text).has_value();
}

Result<OrderedJson> owner_json(const ProjectOwner& owner)
{
    // The writer would replace broken sequences silently; a marker must hold exactly the ids.
    if (!is_valid_utf8(owner.project_id) || !is_valid_utf8(owner.root_id))
        return AppError::json("项目身份含有无效的 UTF-8 文本");
    // Insertion order is the key order of the marker, so moving these lines changes the bytes
    // written.
    OrderedJson json;
    json["schemaVersion"] = owner.schema_version;
    json["scope"] = owner_scope_name(owner.scope);
    json["projectId"] = owner.project_id;
    json["rootId"] = owner.root_id;
    return json;
}

Result<std::string> owner_marker_bytes(const ProjectOwner& owner)
{
    return to_pretty_json(TRY(owner_json(owner)));
}

Result<ProjectOwner> owner_from_json(const Json& value)
{
    auto reader = TRY(JsonObjectReader::of(value, "struct ProjectOwner"));
    auto schema_version = TRY(reader.required<std::uint32_t>("schemaVersion"));
    auto scope_name = TRY(reader.required<std::string>("scope"));
    // An unknown scope name must fail here because the enum has no value for it; an unknown
    // version is kept for validation to refuse.
    auto scope = scope_from_name(scope_name);
    if (!scope)
        return AppError::json("unknown variant `" + scope_name + "`, expected one of `projectRoot`, `archiveTarget`, `backupTarget`");
    auto project_id = TRY(reader.required<std::string>("projectId"));
    auto root_id = TRY(reader.required<std::string>("rootId"));
    return ProjectOwner{schema_version, *scope, std::move(project_id), std::move(root_id)};
}

Result<ProjectOwner> parse_project_owner(std::string_view bytes)
{
    auto json = TRY(parse_json_strict(bytes));
    return owner_from_json(json);
}

}  // namespace kelvarin::core
