#pragma once
// The frame of each window as the user last left it, kept across launches in
// ".window-state.json" in the application data directory: one entry per window label.

#include "result.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace kelvarin::shell::window {

inline constexpr std::string_view kWindowStateFileName = ".window-state.json";

// Sizes are the window's content size and positions its outer top-left corner, in logical
// pixels. Size and position are those of the last normal (not maximized, not fullscreen) frame,
// so leaving a restored maximized window goes back to where the user had it.
struct WindowFrame {
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;

    bool operator==(const WindowFrame&) const = default;
};

// The frame kept for `label`; nullopt when the file or the entry does not exist. A file or entry
// that cannot be read is an error: the caller opens the window at its configured frame.
Result<std::optional<WindowFrame>> read_window_frame(const std::filesystem::path& file, std::string_view label);

// Stores the frame of `label`, keeping the entries of other windows. The file is replaced
// atomically, so a crash leaves either the old or the new state, never a torn file. An existing
// file that cannot be parsed is replaced by one holding only this entry.
Result<void> write_window_frame(const std::filesystem::path& file, std::string_view label, const WindowFrame& frame);

struct ScreenArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// True when the top strip of the frame (where the title bar is, `kMinimumVisibleEdge` pixels high
// and at least as wide) lies on one monitor: a window restored after a monitor was unplugged must
// not be placed where the user cannot grab it.
bool frame_reachable(const WindowFrame& frame, const std::vector<ScreenArea>& monitors);
inline constexpr int kMinimumVisibleEdge = 48;

}  // namespace kelvarin::shell::window
