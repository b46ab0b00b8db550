/*
 * Keeps window frames in one JSON file, an object with an entry for each label. read() and write()
 * both start from read_all(), which answers an empty object for a file that is missing or does not
 * parse. write() changes one entry and puts the whole file back, while read() gives a frame only
 * when the entry is complete.
 */
#include "shell/window/window_state.hpp"

#include "core/encoding/json.hpp"
#include "core/fs/atomic_replace.hpp"

#include <fstream>
#include <sstream>

namespace kelvarin::shell {

namespace {

core::OrderedJson read_all(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return core::OrderedJson::object();
    std::ostringstream text;
    text << in.rdbuf();
    auto parsed = core::parse_ordered_json_strict(text.str());
    if (parsed.is_error() || !parsed->is_object())
        return core::OrderedJson::object();
    return parsed.release_value();
}

}  // namespace

std::optional<WindowState> WindowStateFile::read(std::string_view label) const
{
    auto all = read_all(file_);
    auto it = all.find(label);
    if (it == all.end() || !it->is_object())
        return std::nullopt;
    const auto entry = core::Json::parse(it->dump());
    auto reader = core::JsonObjectReader::of(entry, "window state");
    if (reader.is_error())
        return std::nullopt;
    WindowState state;
    auto field = [&](std::string_view key, auto& out) {
        using T = std::remove_reference_t<decltype(out)>;
        auto value = reader->required<std::conditional_t<std::is_same_v<T, bool>, bool, std::int32_t>>(key);
        if (value.is_error())
            return false;
        out = *value;
        return true;
    };
    // The chain stops at the first field that is missing or of the wrong type, and one such field
    // drops the entry: a half-filled frame would mix saved values with defaults.
    bool complete = field("width", state.width) && field("height", state.height) && field("x", state.x) &&
                    field("y", state.y) && field("maximized", state.maximized) && field("visible", state.visible) &&
                    field("decorated", state.decorated) && field("fullscreen", state.fullscreen);
    if (!complete)
        return std::nullopt;
    return state;
}

Result<void> WindowStateFile::write(std::string_view label, const WindowState& state)
{
    // Held from reading to replacing: otherwise two writers could start from the same text and the
    // later would drop the earlier one's entry.
    std::lock_guard lock(mutex_);
    auto all = read_all(file_);
    all[std::string(label)] = {
        {"width", state.width},         {"height", state.height},       {"x", state.x},
        {"y", state.y},                 {"maximized", state.maximized}, {"visible", state.visible},
        {"decorated", state.decorated}, {"fullscreen", state.fullscreen},
    };
    return core::atomic_write_with_fixed_parent(file_, core::to_pretty_json(all), "窗口状态文件");
}

}  // namespace kelvarin::shell
