#pragma once
// A project as the page and the project snapshot files see it: the catalogue's columns of one
// production plus four figures derived from its card copies and asset imports, and the folder
// tree shown on the project page.
//
// One JSON form serves the IPC answers (compact) and the snapshot files kept in each project
// root (indented), so every writer and reader of a project goes through this file.

#include "core/encoding/json.hpp"
#include "result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvarin::models {

enum class ProjectAppearanceColor { Auto, Amber, Rose, Indigo, Blue, Green };
enum class ProjectAppearanceIcon { Auto, Video, Photo, Hybrid, Event, Music, Folder };
// "inherit" marks a project from before the choice existed: it keeps its preset's routing.
enum class IngestOrganization { Flat, Rolls, Inherit };

std::string_view appearance_color_text(ProjectAppearanceColor color);
std::string_view appearance_icon_text(ProjectAppearanceIcon icon);
std::string_view ingest_organization_text(IngestOrganization organization);

// Exact, case-sensitive names; anything else is nothing.
std::optional<ProjectAppearanceColor> parse_appearance_color(std::string_view text);
std::optional<ProjectAppearanceIcon> parse_appearance_icon(std::string_view text);
std::optional<IngestOrganization> parse_ingest_organization(std::string_view text);

struct Project {
    std::string id;
    std::string name;
    std::string shoot_date;
    std::string root_path;
    std::string preset_id;
    std::string preset_name;
    std::string kind;                        // the preset's kind at creation, kept as free text
    ProjectAppearanceColor appearance_color = ProjectAppearanceColor::Auto;
    ProjectAppearanceIcon appearance_icon = ProjectAppearanceIcon::Auto;
    IngestOrganization ingest_organization = IngestOrganization::Inherit;
    std::string status;                      // "creating", "active", "completed", "archived"
    std::int64_t total_bytes = 0;
    std::int64_t total_files = 0;
    std::string created_at;
    std::optional<std::string> archive_path;
    std::optional<std::string> archived_at;
    std::optional<std::string> recycled_at;  // set while the project is in the recycle bin

    // Derived from the catalogue's card copies and asset imports; not stored with the project.
    std::uint64_t ingest_sessions = 0;
    std::vector<std::string> camera_slots;
    bool verified = false;
    bool dual_backed = false;

    bool operator==(const Project&) const = default;
};

// A catalogue row of a project that could not be read. The lists show it under its id with the
// reader's reason, so one damaged row costs only itself; nothing else of it is known.
struct UnreadableProject {
    std::string id;          // as stored, made valid UTF-8 for the page; "" when it is NULL
    std::string reason;
    bool operator==(const UnreadableProject&) const = default;
};
using ListedProject = std::variant<Project, UnreadableProject>;

// One folder of the project tree with the files and bytes beneath it.
struct DirectoryNode {
    std::string name;
    std::string relative_path;               // "/"-joined below the project root
    std::uint64_t file_count = 0;
    std::uint64_t total_bytes = 0;
    std::vector<DirectoryNode> children;

    bool operator==(const DirectoryNode&) const = default;
};

// Writers: keys in the fixed order; the three optional texts are left out when absent.
core::OrderedJson project_to_json(const Project& project);
// An unreadable entry is `{"id", "unreadable": true, "reason"}` at its place in the list.
core::OrderedJson project_list_to_json(const std::vector<ListedProject>& projects);
std::string to_compact_json(const Project& project);
std::string to_pretty_json(const Project& project);
core::OrderedJson directory_node_to_json(const DirectoryNode& node);
core::OrderedJson directory_tree_to_json(const std::vector<DirectoryNode>& nodes);

// Reads one project object from text (a snapshot file). Keys that are missing take the values
// of a project from before they existed; unknown keys are skipped; a repeated key, a missing
// required key, a wrong type or an unknown enumeration name is refused with a text naming it.
Result<Project> read_project_text(std::string_view text);

}  // namespace kelvarin::models
