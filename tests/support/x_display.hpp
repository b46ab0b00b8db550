#pragma once
// Window tests run against a private virtual X server and drive it as a user would: find a
// window by its title, press keys, move and click the pointer, ask a window to close the way a
// window manager does, and take screenshots.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _XDisplay Display;

namespace kelvarin::testing {

// Xvfb on a display number it picks itself; stopped and waited for when the object dies.
class VirtualDisplay {
public:
    explicit VirtualDisplay(int width = 1600, int height = 1000);
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    const std::string& name() const { return name_; }   // ":N", for DISPLAY

private:
    int pid_ = -1;
    std::string name_;
};

struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;   // 0xRRGGBB, row by row

    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    // How many distinct colours the rectangle holds: a blank or unpainted area has one.
    std::size_t distinct_colours(int x, int y, int width, int height) const;
    void save_png(const std::filesystem::path& file) const;
};

struct WindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// One client connection to the display, separate from the program under test.
class XClient {
public:
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    // A mapped top-level window whose title (_NET_WM_NAME or WM_NAME) is `title`.
    std::optional<unsigned long> find_window(std::string_view title);
    WindowRect geometry(unsigned long window);
    // The top-level window that holds the keyboard focus, or 0.
    unsigned long focused_toplevel();
    // Sends WM_DELETE_WINDOW, exactly what a window manager sends for its close button.
    void request_close(unsigned long window);
    // A key press and release, with Control held when asked.
    void press_key(unsigned long keysym, bool control);
    void move_pointer(int x, int y);
    void set_button(int button, bool pressed);
    // Gives the keyboard focus to `window` (as a click on it would, without a window manager).
    void focus(unsigned long window);
    // A plain window of the test's own, to put in front of the program's window.
    unsigned long create_window(int x, int y, int width, int height);
    Screenshot screenshot();
    void sync();
    Display* raw() { return display_; }

private:
    unsigned long toplevel_of(unsigned long window);
    Display* display_;
};

}  // namespace kelvarin::testing
