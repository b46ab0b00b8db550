/*
 * Turns a drag event into the JSON object the page receives, with the phase as a lower-case word
 * and the other keys present only when they apply.
 */
#include "shell/window/drag_drop_event.hpp"

namespace kelvarin::shell::window {

namespace {

std::string_view phase_name(DragDropPhase phase)
{
    switch (phase) {
    case DragDropPhase::Enter: return "enter";
    case DragDropPhase::Over: return "over";
    case DragDropPhase::Drop: return "drop";
    case DragDropPhase::Leave: return "leave";
    }
    return "leave";
}

}  // namespace

core::OrderedJson drag_drop_payload(const DragDropEvent& event)
{
    core::OrderedJson payload = core::OrderedJson::object();
    payload["type"] = phase_name(event.phase);
    // A drop whose files were all skipped still carries "paths", as an empty array.
    if (event.phase == DragDropPhase::Drop)
        payload["paths"] = event.paths;
    if (event.position)
        payload["position"] = {{"x", event.position->x}, {"y", event.position->y}};
    return payload;
}

}  // namespace kelvarin::shell::window
