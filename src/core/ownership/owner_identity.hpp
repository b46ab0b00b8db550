#pragma once
// The identity written into every directory the application owns (a project root, an archive
// target, a backup target): which project owns it, the root identity of that project, and the
// role the directory plays for it. Two owners are the same only when all four fields are equal,
// texts byte for byte (a root id in upper case is another owner than the same id in lower case).

#include "core/encoding/json.hpp"
#include "result.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvarin::core {

enum class OwnerScope : std::uint8_t { ProjectRoot = 0, ArchiveTarget = 1, BackupTarget = 2 };

// "projectRoot", "archiveTarget", "backupTarget".
std::string_view owner_scope_name(OwnerScope scope);

struct ProjectOwner {
    static constexpr std::uint32_t kSchemaVersion = 1;

    std::uint32_t schema_version = kSchemaVersion;
    OwnerScope scope = OwnerScope::ProjectRoot;
    std::string project_id;
    std::string root_id;   // a UUID v4, hyphenated lower case when written by us

    static ProjectOwner project_root(std::string project_id, std::string root_id);
    // The same project and root in the role of an archive or backup target.
    ProjectOwner archive_target() const;
    ProjectOwner backup_target() const;

    // Refuses an unsupported version or a damaged identity (blank project id, root id that is not
    // a UUID) with the texts that tell the caller to stop writing.
    Result<void> validate_identity() const;
    // As `validate_identity`, and the scope must be `expected`.
    Result<void> validate(OwnerScope expected) const;

    bool operator==(const ProjectOwner&) const = default;
};

// The marker content: two-space indented JSON, keys schemaVersion, scope, projectId, rootId,
// no line feed after the closing brace. It depends on the owner alone, so a later run can
// rebuild the same bytes. Ids that are not UTF-8 cannot be written (a Json error).
Result<std::string> owner_marker_bytes(const ProjectOwner& owner);

// The owner as a JSON object in the key order above, for records that embed it.
Result<OrderedJson> owner_json(const ProjectOwner& owner);

// Reads marker content: one object with the four keys in any order (others ignored), nothing
// but white space after it. Anything else is a Json error: the caller decides what it means.
Result<ProjectOwner> parse_project_owner(std::string_view bytes);
// The same rules for an owner embedded in another record.
Result<ProjectOwner> owner_from_json(const Json& value);

// True when `text` is a UUID in hyphenated, simple (32 hex digits), braced or urn:uuid: form,
// in either letter case.
bool parses_as_uuid(std::string_view text);

}  // namespace kelvarin::core
