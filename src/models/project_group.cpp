/*
 * Writes the project groups and their memberships as JSON. Each list entry is a variant, so the
 * organisation writer picks the readable or unreadable form entry by entry and keeps its position.
 * Memberships are not checked against the groups written before them.
 */
#include "models/project_group.hpp"

#include "models/unreadable_entry.hpp"

namespace kelvarin::models {

core::OrderedJson project_group_to_json(const ProjectGroup& group)
{
    core::OrderedJson object = core::OrderedJson::object();
    object["id"] = group.id;
    object["name"] = group.name;
    object["sortOrder"] = group.sort_order;
    object["createdAt"] = group.created_at;
    return object;
}

core::OrderedJson project_organization_to_json(const ProjectOrganization& organization)
{
    auto groups = core::OrderedJson::array();
    for (const auto& entry : organization.groups) {
        // get_if gives null for the other alternative. With only two of them the std::get calls
        // below match; a third would make them throw.
        if (const auto* group = std::get_if<ProjectGroup>(&entry))
            groups.push_back(project_group_to_json(*group));
        else
            groups.push_back(unreadable_entry_to_json(std::get<UnreadableProjectGroup>(entry).id,
                                                      std::get<UnreadableProjectGroup>(entry).reason));
    }
    // Starts as an object so that no memberships gives {} and not null.
    auto memberships = core::OrderedJson::object();
    for (const auto& [project_id, group_id] : organization.memberships)
        memberships[project_id] = group_id;
    core::OrderedJson object = core::OrderedJson::object();
    object["groups"] = std::move(groups);
    object["memberships"] = std::move(memberships);
    return object;
}

}  // namespace kelvarin::models
