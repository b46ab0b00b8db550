#pragma once
// A routing preset: the folder template of a project (root-name pattern, default camera slots and
// a tree of folders whose markers tell copy routing, asset import and the copy reports where
// things go). One JSON form serves presets.json, the preset commands and the creation plan
// stored with each project.
//
// Optional fields keep "absent" apart from "present but empty or false" everywhere: both are
// read, compared and written back as they were, because a stored creation plan must compare
// equal to the preset it was made from and presets.json is rewritten only when it differs.

#include "core/encoding/json.hpp"
#include "models/media_kind.hpp"
#include "result.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::models {

enum class PresetKind { Video, Photo, Hybrid, Custom };

std::string_view preset_kind_text(PresetKind kind);

// Name per interface-language code ("zh-TW", "en", "ja"; any key is kept). Equality ignores the
// order of the members, and so does the written form.
using LocalizedNames = std::map<std::string, std::string>;

struct IngestSpec {
    std::vector<MediaKind> media;            // kinds routed into the folder, in order
    std::optional<bool> roll_subfolder;      // absent counts as false for routing

    bool operator==(const IngestSpec&) const = default;
};

struct PresetNode {
    std::string name;                        // base folder name, the zh-CN one
    std::optional<LocalizedNames> names;
    std::optional<bool> placeholder;         // true: one folder per camera slot stands here
    std::optional<std::string> role;         // "assets-root", "asset-logo", …, "reports"
    std::optional<IngestSpec> ingest;
    std::optional<std::vector<PresetNode>> children;

    // The folder name for `lang`: the `names` entry for that exact code when there is one (even
    // an empty one), else `name`. No fallback between languages.
    std::string_view resolved_name(std::string_view lang) const;

    bool operator==(const PresetNode&) const = default;
};

struct Preset {
    std::string id;
    std::string name;                        // display name, the zh-CN one
    std::optional<LocalizedNames> names;
    PresetKind kind = PresetKind::Custom;
    bool builtin = false;
    std::string root_template;               // "{日期}" and "{项目名}" are filled at creation
    std::vector<std::string> default_slots;
    std::vector<PresetNode> tree;

    bool operator==(const Preset&) const = default;
};

// Readers. Unknown keys are skipped, null means absent for optional keys, and the first error
// ends the read with the JSON reader's text; no partial preset is returned. The text readers
// also refuse a key given twice in one object and report where in the text the problem is.
Result<Preset> read_preset(const core::Json& value);
Result<Preset> read_preset_text(std::string_view text);
Result<std::vector<Preset>> read_preset_list_text(std::string_view text);

// Writers: keys in the fixed order, optional fields only when present.
core::OrderedJson preset_to_json(const Preset& preset);
core::OrderedJson preset_list_to_json(const std::vector<Preset>& presets);
std::string to_compact_json(const Preset& preset);
std::string to_compact_json(const std::vector<Preset>& presets);
std::string to_pretty_json(const std::vector<Preset>& presets);

}  // namespace kelvarin::models
