/*
 * Saves window frames to a JSON file in a temporary directory, reads them back, and checks which
 * saved positions can still be used. Reading tells a missing file or entry, which is success
 * without a value, from content it cannot read, which is an error. Saving goes through a temporary
 * file and a rename, and the failure test swaps single system calls to stop it at different steps.
 * The reachability test needs no files, only frames and monitor rectangles.
 */
#include "shell/window/window_state.hpp"

#include "support/test_support.hpp"

#include "platform/syscalls.hpp"

#include <cerrno>

namespace kelvarin::shell::window {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The flags follow the order of the JSON keys: maximized, visible, decorated, fullscreen.
const WindowFrame kFrame{1100, 700, 40, 30, true, true, true, false};

TEST(WindowState, WritesOneEntryPerWindowAndReadsItBack)
{
    TempDir dir;
    auto file = dir / ".window-state.json";
    EXPECT_EQ(read_window_frame(file, "main")->has_value(), false) << "no file: no kept frame";

    ASSERT_OK(write_window_frame(file, "main", kFrame));
    ASSERT_OK(write_window_frame(file, "other", WindowFrame{800, 600, 0, 0, false, false, false, true}));
    // The second save for "main" must replace its entry and keep "other", so a save has to merge
    // with what the file already holds.
    ASSERT_OK(write_window_frame(file, "main", WindowFrame{1200, 760, 5, 6, false, true, true, false}));

    EXPECT_EQ(read_file(file), R"({
  "main": {
    "width": 1200,
    "height": 760,
    "x": 5,
    "y": 6,
    "maximized": false,
    "visible": true,
    "decorated": true,
    "fullscreen": false
  },
  "other": {
    "width": 800,
    "height": 600,
    "x": 0,
    "y": 0,
    "maximized": false,
    "visible": false,
    "decorated": false,
    "fullscreen": true
  }
})");
    auto other = read_window_frame(file, "other");
    ASSERT_OK(other);
    // The first star opens the result and the second the optional frame inside it.
    EXPECT_EQ(**other, (WindowFrame{800, 600, 0, 0, false, false, false, true}));
    EXPECT_EQ(read_window_frame(file, "absent")->has_value(), false);

    // Only the state file itself is left in the directory: the temporary file was renamed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(WindowState, RefusesWhatItCannotRead)
{
    struct Case {
        std::string_view content;
        std::string_view error;
    };
    // An empty error means that only the failure is checked, not its wording.
    const Case cases[] = {
        {"{", ""},
        {"[]", "invalid type: sequence, expected a map of window frames"},
        {R"({"main": {"width": 10}})", "missing field `height`"},
        {R"({"main": {"width": 0, "height": 5, "x": 0, "y": 0, "maximized": false, "visible": true,
            "decorated": true, "fullscreen": false}})", "window size must be positive"},
        {R"({"main": {"width": "wide", "height": 5, "x": 0, "y": 0, "maximized": false, "visible": true,
            "decorated": true, "fullscreen": false}})", ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto file = dir / ".window-state.json";
        write_file(file, c.content);
        auto read = read_window_frame(file, "main");
        ASSERT_TRUE(read.is_error()) << c.content;
        if (!c.error.empty()) {
            EXPECT_NE(read.error().message().find(c.error), std::string::npos) << read.error().message();
        }

        // A state file that cannot be read does not stop the next save.
        ASSERT_OK(write_window_frame(file, "main", kFrame));
        // If no frame came back, value_or supplies a default one that differs from kFrame, so the
        // check fails instead of reading an empty optional.
        EXPECT_EQ(read_window_frame(file, "main")->value_or(WindowFrame{}), kFrame) << c.content;
    }
}

// Like the real call, each of these three replacements returns -1 and sets errno, here to "no
// space left on device".
ssize_t failing_write(int, const void*, size_t)
{
    errno = ENOSPC;
    return -1;
}
int failing_fsync(int)
{
    errno = EIO;
    return -1;
}
int failing_rename(int, const char*, int, const char*, unsigned)
{
    errno = EXDEV;
    return -1;
}

TEST(WindowState, AFailedSaveLeavesTheKeptStateAndNoLeftovers)
{
    struct Case {
        std::string_view step;
        void (*fail)(platform::SysCalls&);
    };
    // Each entry breaks one step of a save: filling the temporary file, flushing it to disk, or
    // moving it over the old state.
    const Case cases[] = {
        {"write", [](platform::SysCalls& t) { t.write = failing_write; }},
        {"fsync", [](platform::SysCalls& t) { t.fsync = failing_fsync; }},
        {"rename", [](platform::SysCalls& t) { t.renameat2 = failing_rename; }},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto file = dir / ".window-state.json";
        ASSERT_OK(write_window_frame(file, "main", kFrame));
        auto before = read_file(file);
        // The table starts as a copy of the real calls and c.fail replaces one entry, so every
        // other step of the save still works.
        auto table = platform::real_syscalls();
        c.fail(table);
        {
            // The block confines the failing table to this one save; the next case's first save
            // needs the real calls again.
            platform::ScopedSysCalls failing(table);
            // The size 999 by 999 differs from the kept frame, so a save that got through would
            // show in the file.
            EXPECT_TRUE(write_window_frame(file, "main", WindowFrame{999, 999, 0, 0}).is_error()) << c.step;
        }
        EXPECT_EQ(read_file(file), before) << c.step;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1)
            << c.step << ": the temporary file must not be left behind";
    }
}

TEST(WindowState, AFrameIsReachableOnlyWithItsTitleBarOnAMonitor)
{
    // The monitors stand side by side: the first covers x from 0 to 1920, the second from 1920 to
    // 3200. The second is 56 pixels shorter, so the lowest usable y depends on the monitor.
    const std::vector<ScreenArea> monitors{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    struct Case {
        WindowFrame frame;
        bool reachable;
    };
    // For a frame off the left edge, x plus width is what still shows: -1200 + 1280 leaves 80,
    // -1250 + 1280 leaves 30. At the bottom, y 1050 is 30 pixels above the first monitor's end at
    // 1080 and y 1000 is 24 above the second's at 1024; neither is enough.
    const Case cases[] = {
        {{1280, 820, 100, 100}, true},
        {{1280, 820, 2000, 50}, true},        // on the second monitor
        {{1280, 820, -1200, 10}, true},       // mostly off the left edge, 80 pixels still on screen
        {{1280, 820, -1250, 10}, false},      // only 30 pixels left to grab
        {{1280, 820, 100, -20}, false},       // title bar above the top edge
        {{1280, 820, 100, 1050}, false},      // title bar below the bottom edge
        {{1280, 820, 3300, 100}, false},      // where a third monitor used to be
        {{1280, 820, 2500, 1000}, false},     // below the shorter second monitor's bottom
    };
    for (const auto& c : cases)
        EXPECT_EQ(frame_reachable(c.frame, monitors), c.reachable) << c.frame.x << "," << c.frame.y;
    // With no monitors no frame is reachable, not even one at the origin.
    EXPECT_FALSE(frame_reachable(WindowFrame{1280, 820, 0, 0}, {}));
}

}  // namespace
}  // namespace kelvarin::shell::window
