#pragma once
// The one level of organisation of the project list: named groups in a fixed order and, for
// each grouped project, its group. Groups live only in the catalogue; they never move a
// project's folder.

#include "core/encoding/json.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kelvarin::models {

struct ProjectGroup {
    std::string id;
    std::string name;
    std::int64_t sort_order = 0;
    std::string created_at;

    bool operator==(const ProjectGroup&) const = default;
};

// What every group command answers: the whole organisation after its change.
struct ProjectOrganization {
    std::vector<ProjectGroup> groups;                  // in listing order
    std::map<std::string, std::string> memberships;    // project id -> group id

    bool operator==(const ProjectOrganization&) const = default;
};

core::OrderedJson project_group_to_json(const ProjectGroup& group);
// {"groups":[…],"memberships":{…}}
core::OrderedJson project_organization_to_json(const ProjectOrganization& organization);

}  // namespace kelvarin::models
