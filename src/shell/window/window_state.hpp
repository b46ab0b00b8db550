#pragma once
// The saved frame of each window (".window-state.json" in the data directory), so the window
// reopens where the user left it. All six aspects are kept for every window.

#include "result.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

namespace kelvarin::shell {

struct WindowState {
    int width = 0, height = 0;
    int x = 0, y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;

    bool operator==(const WindowState&) const = default;
};

class WindowStateFile {
public:
    static constexpr std::string_view kFileName = ".window-state.json";

    explicit WindowStateFile(std::filesystem::path data_directory) : file_(data_directory / kFileName) {}

    // The saved state of `label`; nullopt when none was saved. An unreadable file reads as none.
    std::optional<WindowState> read(std::string_view label) const;
    // Saves the state of `label`, keeping the other windows' entries.
    Result<void> write(std::string_view label, const WindowState& state);

private:
    const std::filesystem::path file_;
    std::mutex mutex_;
};

}  // namespace kelvarin::shell
