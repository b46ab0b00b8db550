#pragma once
// The earlier identifier's data directory as its build left it: a catalogue with projects, user
// presets, window state and settings, beside a data directory of this build.

#include <filesystem>
#include <string>
#include <vector>

namespace kelvarin::testing {

// The files of a prepared earlier directory, as written.
struct EarlierFiles {
    std::string presets = R"([{"id": "user-1", "name": "纪录片", "names": {"en": "Documentary"}, "kind": "custom",
  "builtin": false, "rootTemplate": "{日期}_{项目名}", "defaultSlots": ["主机"],
  "tree": [{"name": "素材", "children": []}]}])";
    std::string window_state = R"({"main":{"width":1400,"height":900}})";
    std::string settings = R"({"app":{"theme":"dark"},"appLang":"en"})";
};

// Writes presets.json, .window-state.json, settings.json and a catalogue holding one project per
// id into `directory` (created as needed).
void prepare_earlier_directory(const std::filesystem::path& directory, const std::vector<std::string>& project_ids,
                               const EarlierFiles& files = {});

// A catalogue with one project per id.
void write_catalogue_with_projects(const std::filesystem::path& directory, const std::vector<std::string>& project_ids);

// The project ids in the catalogue file, sorted; empty when it cannot be read.
std::vector<std::string> project_ids_in(const std::filesystem::path& catalogue);

}  // namespace kelvarin::testing
