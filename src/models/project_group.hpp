#pragma once
// The one level of organisation of the project list: named groups in a fixed order and, for
// each grouped project, its group. Groups live only in the catalogue; they never move a
// project's folder.

#include "core/encoding/json.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace kelvarin::models {

struct ProjectGroup {
    std::string id;
    std::string name;
    std::int64_t sort_order = 0;
    std::string created_at;

    bool operator==(const ProjectGroup&) const = default;
};

// A group whose catalogue row could not be read: listed at its place under its id with the
// reader's reason, so one damaged row costs only itself; its name and place are unknown.
struct UnreadableProjectGroup {
    std::string id;          // as stored, made valid UTF-8 for the page; "" when it is NULL
    std::string reason;
    bool operator==(const UnreadableProjectGroup&) const = default;
};
using ListedProjectGroup = std::variant<ProjectGroup, UnreadableProjectGroup>;

// What every group command answers: the whole organisation after its change.
struct ProjectOrganization {
    std::vector<ListedProjectGroup> groups;            // in listing order
    std::map<std::string, std::string> memberships;    // project id -> group id

    bool operator==(const ProjectOrganization&) const = default;
};

core::OrderedJson project_group_to_json(const ProjectGroup& group);
// {"groups":[…],"memberships":{…}}; an unreadable group is `{"id", "unreadable": true, "reason"}`.
core::OrderedJson project_organization_to_json(const ProjectOrganization& organization);

}  // namespace kelvarin::models
