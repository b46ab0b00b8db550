#pragma once
// The folder names a preset would create, checked before the preset is saved, duplicated, used
// to create a project or used to plan a copy.
//
// Written against the shape of the preset model rather than its type, so the rules do not
// depend on the model's reader and writer: a preset has `root_template` (string),
// `default_slots` (strings) and `tree` (nodes); a node has `name` (string), `names` (an optional
// map from language code to string) and `children` (an optional list of nodes).

#include "core/fs/path_rules.hpp"

#include <fmt/format.h>
#include <string_view>

namespace kelvarin::core {

// The walk over one level of a folder tree, depth first in list order, stopping at the first
// violation. Node n is labelled "<prefix>目录 <n>"; its children get the prefix "<node label> / ".
// A present but empty children list is walked too (it has nothing to report).
template <typename NodeList>
Result<void> validate_nodes_at(const NodeList& nodes, std::string_view prefix)
{
    std::size_t number = 1;
    for (const auto& node : nodes) {
        auto node_label = fmt::format("{}目录 {}", prefix, number++);
        TRY(validate_component(fmt::format("{} 默认名称", node_label), node.name));
        if (node.names) {
            for (const auto& [language, localized] : *node.names)
                TRY(validate_component(fmt::format("{} {} 名称", node_label, language), localized));
        }
        if (node.children)
            TRY(validate_nodes_at(*node.children, fmt::format("{} / ", node_label)));
    }
    return {};
}

// Camera placeholders such as "{机位}" are ordinary names here: braces are allowed. Fields other
// than the root template, the default slots and the tree are not checked.
template <typename Preset>
Result<void> validate_preset(const Preset& preset)
{
    TRY(validate_component("根目录模板", sample_root_folder_name(preset.root_template)));
    std::size_t number = 1;
    for (const auto& slot : preset.default_slots)
        TRY(validate_component(fmt::format("机位 {}", number++), slot));
    return validate_nodes_at(preset.tree, "");
}

}  // namespace kelvarin::core
