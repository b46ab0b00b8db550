#pragma once
// Files dragged over the main window, as the front end receives them: an enter, any number of
// overs, then a drop with the paths or a leave. Positions are physical pixels relative to the
// web view's top-left corner.

#include "core/encoding/json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::shell::window {

inline constexpr std::string_view kDragDropEventName = "kelvarin://drag-drop";

enum class DragDropPhase { Enter, Over, Drop, Leave };

struct DragPosition {
    int x = 0;
    int y = 0;
    bool operator==(const DragPosition&) const = default;
};

struct DragDropEvent {
    DragDropPhase phase = DragDropPhase::Enter;
    std::vector<std::string> paths;          // only on Drop
    std::optional<DragPosition> position;    // absent on Leave

    bool operator==(const DragDropEvent&) const = default;
};

// {"type": "enter"|"over"|"drop"|"leave", "paths"?: [...], "position"?: {"x", "y"}}
core::OrderedJson drag_drop_payload(const DragDropEvent& event);

}  // namespace kelvarin::shell::window
