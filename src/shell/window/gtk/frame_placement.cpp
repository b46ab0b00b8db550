/*
 * Checks that a saved frame's top strip can still be reached on a single monitor.
 */
#include "shell/window/gtk/frame_placement.hpp"

#include <algorithm>

namespace kelvarin::shell::window {

bool frame_reachable(const WindowState& frame, const std::vector<ScreenArea>& monitors)
{
    return std::any_of(monitors.begin(), monitors.end(), [&](const ScreenArea& m) {
        // On a 1920 pixel wide monitor at 0, an 800 wide frame at x = 1880 overlaps by 40 and
        // fails; at 1872 it overlaps by 48 and passes.
        int overlap_x = std::min(frame.x + frame.width, m.x + m.width) - std::max(frame.x, m.x);
        bool top_strip_inside = frame.y >= m.y && frame.y + kMinimumVisibleEdge <= m.y + m.height;
        return overlap_x >= kMinimumVisibleEdge && top_strip_inside;
    });
}

}  // namespace kelvarin::shell::window
