#pragma once
// Where a kept window frame may be restored: only where the user can still reach it.

#include "shell/window/window_state.hpp"

#include <vector>

namespace kelvarin::shell::window {

struct ScreenArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

inline constexpr int kMinimumVisibleEdge = 48;

// True when the top strip of the frame (where the title bar is, `kMinimumVisibleEdge` pixels high
// and at least as wide) lies on one monitor: a window restored after a monitor was unplugged must
// not be placed where the user cannot grab it.
bool frame_reachable(const WindowState& frame, const std::vector<ScreenArea>& monitors);

}  // namespace kelvarin::shell::window
